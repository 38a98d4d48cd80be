// The reader program's answer as the desk reads it, on any bytes: the reader has read a file that may
// be hostile, so its answer is untrusted.  A refusal with a reason or a sheet within a sheet's bounds.
#include <cstdint>
#include <string_view>

#include "xls_answer.h"
#include "xls_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::vector<int> columns = {1, 2, 3, 4, 5, 6, 14};
    try {
        const desk::Sheet sheet = desk::ReadXlsAnswer(answer, columns, 1 << 20);
        if (sheet.rowCount() > desk::kXlsMaxRows || sheet.columnCount() > desk::kXlsMaxColumns)
            __builtin_trap();
        for (int r = 1; r <= sheet.rowCount(); ++r)
            if (sheet.cell(r, 7).kind != desk::CellValue::Kind::Empty) __builtin_trap();
    } catch (const desk::WorkbookError&) {
    }
    return 0;
}
