// The desk's own .xls record reader on any bytes: the compound file, the workbook stream's records and
// the first worksheet's cells.  A refusal with its reason or cells within a sheet's bounds, never a
// read past the bytes; the cells cross to the desk in the reader's answer and read back the same.
#include <cmath>
#include <cstdint>

#include "xls_answer.h"
#include "xls_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using desk::CellValue;
    const desk::XlsRecords records = desk::ReadXlsRecords({data, size});
    if (records.refusal) {
        if (!records.cells.empty() || records.refusal->reason() == desk::WorkbookError::Reason::ReaderEnded)
            __builtin_trap();
        return 0;
    }
    desk::Sheet sheet;
    for (const auto& [at, value] : records.cells) {
        if (at.first >= static_cast<uint32_t>(desk::kXlsMaxRows) ||
            at.second >= static_cast<uint32_t>(desk::kXlsMaxColumns))
            __builtin_trap();
        if ((value.kind == CellValue::Kind::Number || value.kind == CellValue::Kind::Date) &&
            !std::isfinite(value.number))
            __builtin_trap();
        sheet.put(static_cast<int>(at.first) + 1, static_cast<int>(at.second) + 1, value);
    }
    try {
        const desk::Sheet back = desk::ReadXlsAnswer(desk::XlsAnswer(sheet, {}), {}, size_t{1} << 30);
        for (const auto& [at, value] : records.cells)
            if (back.cell(static_cast<int>(at.first) + 1, static_cast<int>(at.second) + 1) != value &&
                value.kind != CellValue::Kind::Empty)
                __builtin_trap();
    } catch (const desk::WorkbookError& e) {
        // Only a text that no cell can hold (longer than a cell's, or not UTF-8) is refused on the way.
        if (e.reason() != desk::WorkbookError::Reason::Damaged) __builtin_trap();
    }
    return 0;
}
