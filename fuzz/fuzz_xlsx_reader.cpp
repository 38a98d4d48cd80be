// The .xlsx reader on any bytes, in two forms chosen by the first byte: the rest as a zip container
// as it is, or (odd first byte) as the XML of the sheet, the shared texts and the styles, and, when
// the bytes go on, of the workbook's and the package's relationships and of the workbook part itself
// (its sheets and their kinds, its date system), cut at 0xFF bytes and put into a workbook's
// container here, so that changes to the markup reach the parser instead of breaking the container's
// checksums.  Whatever the bytes, the reader returns a sheet within a worksheet's limits
// or refuses with a WorkbookError.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workbook.h"
#include "xlsx_maker.h"

namespace {

std::string Packed(std::string_view markup) {
    std::vector<std::string> pieces(6);
    size_t k = 0;
    for (char ch : markup) {
        if (ch == '\xFF') {
            if (++k == pieces.size()) break;
        } else {
            pieces[k] += ch;
        }
    }
    xlsxmaker::Entry sheet = xlsxmaker::Part("", pieces[0], true);
    std::vector<xlsxmaker::Entry> parts =
        xlsxmaker::Workbook(std::move(sheet), xlsxmaker::Part("", pieces[1], true));
    for (xlsxmaker::Entry& e : parts) {
        e.stored = true;
        if (e.name == "xl/styles.xml") e.head = pieces[2];
        if (e.name == "xl/_rels/workbook.xml.rels" && k >= 3) e.head = pieces[3];
        if (e.name == "_rels/.rels" && k >= 4) e.head = pieces[4];
        if (e.name == "xl/workbook.xml" && k >= 5) e.head = pieces[5];
    }
    return xlsxmaker::ZipBytes(parts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string zip = mode & 1 ? Packed(rest) : std::string(rest);
    // The import's columns, or every column.
    const std::vector<int> columns = mode & 2 ? std::vector<int>{} : std::vector<int>{1, 2, 3, 4, 5, 6, 14};
    try {
        const desk::Sheet sheet = desk::ReadXlsx(
            std::span(reinterpret_cast<const unsigned char*>(zip.data()), zip.size()), columns);
        if (sheet.rowCount() < 0 || sheet.rowCount() > 1048576) __builtin_trap();
        if (sheet.columnCount() < 0 || sheet.columnCount() > 16384) __builtin_trap();
        if ((sheet.rowCount() == 0) != (sheet.columnCount() == 0)) __builtin_trap();
        for (int r = 1; r <= sheet.rowCount(); ++r) {
            for (int c = 1; c <= std::min(sheet.columnCount(), 16); ++c) {
                const desk::CellValue& v = sheet.cell(r, c);
                // No stand-in for a shared text is left, and no text is longer than a cell's.
                if (v.kind == desk::CellValue::Kind::Text && (v.text.empty() || v.text.size() > 4 * 32767))
                    __builtin_trap();
            }
        }
    } catch (const desk::WorkbookError& e) {
        if (std::string_view(e.what()).empty()) __builtin_trap();
    }
    return 0;
}
