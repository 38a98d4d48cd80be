// The desk's own .xls reader on any bytes: the compound file, the workbook stream's records (or an
// Excel 2.x to 4.0 file's plain record stream), the shared-string table and the first worksheet's
// cells, all columns and the import's columns.  A
// refusal with its reason or a sheet within a sheet's bounds, never a read past the bytes; the cells
// cross to the desk in the reader's answer and read back the same.
#include <cmath>
#include <cstdint>

#include "xls_answer.h"
#include "xls_records.h"

namespace {

void Check(const uint8_t* data, size_t size, const std::vector<int>& columns, bool answer_too) {
    const desk::XlsRecords records = desk::ReadXlsRecords({data, size}, columns);
    const desk::Sheet& sheet = records.sheet;
    if (records.refusal) {
        if (sheet.rowCount() != 0 || records.refusal->reason() == desk::WorkbookError::Reason::ReaderEnded)
            __builtin_trap();
        return;
    }
    if (sheet.rowCount() > desk::kXlsMaxRows || sheet.columnCount() > desk::kXlsMaxColumns) __builtin_trap();
    if (!answer_too) return;
    try {
        // Numbers that no double of the answer holds (not finite) are refused on the way back, as the
        // reader never gives them.
        const std::string answer = desk::XlsAnswer(sheet, columns);
        const desk::Sheet back = desk::ReadXlsAnswer(answer, columns, size_t{1} << 30);
        if (desk::XlsAnswer(back, columns) != answer) __builtin_trap();
    } catch (const desk::WorkbookError& e) {
        // Only a text that no cell can hold (not UTF-8) is refused on the way.
        if (e.reason() != desk::WorkbookError::Reason::Damaged) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(data, size, {1, 2, 3, 4, 5, 6, 14}, true);
    Check(data, size, {2, 256}, false);
    return 0;
}
