/*
 * Reads the first worksheet of an .xls in two passes for the reader program. First the file's
 * bytes are loaded, up to kMaxXlsBytes, and checked by ReadXlsRecords, whose refusal is thrown
 * before freexl ever opens the path. Then ReadWithFreexl walks freexl's used range cell by cell
 * into a Sheet, and the record reader's own cells are put over freexl's. XlsReaderMain parses the
 * arguments, calls the reading function it is given, and writes an answer or a refusal on standard
 * output.
 */
#include "xls_freexl.h"

#include <freexl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string_view>

#include "xls_answer.h"
#include "xls_records.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;

// What freexl holds for each cell of a sheet's used range (measured: 270 MB for 65 536 x 256).
constexpr uint64_t kFreexlCellBytes = 16;

// freexl hands dates and times over as text: "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS".
CellValue DateFromText(const char* text, bool has_date, bool has_time) {
    // A date cell without text gives an empty value.
    if (!text) return {};
    // The defaults fill the fields a form lacks: a time alone keeps the day 1899-12-30, and a date
    // alone keeps midnight.
    int y = 1899, mo = 12, d = 30, h = 0, mi = 0, s = 0;
    if (has_date && has_time) {
        // Fewer than 3 fields read means even the date part failed; a date whose time part did not
        // parse still counts, with the time left at zero.
        if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3)
            return CellValue::Text(text);
    } else if (has_date) {
        if (std::sscanf(text, "%d-%d-%d", &y, &mo, &d) != 3) return CellValue::Text(text);
    } else if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) < 2) {
        return CellValue::Text(text);
    }
    return CellValue::Date(DateSerial(y, mo, d, h, mi, s));
}

// Owns the freexl handle, so every throw after freexl_open still closes it.
struct XlsHandle {
    const void* h = nullptr;
    ~XlsHandle() {
        if (h) freexl_close(h);
    }
};

// Maps freexl's result code to a refusal: memory gives TooLarge, a missing file gives Unreadable,
// and any other code gives Damaged with what in the message.
[[noreturn]] void FreexlFailed(int result, const char* what) {
    if (result == FREEXL_INSUFFICIENT_MEMORY)
        throw WorkbookError(Reason::TooLarge, "The workbook needs more memory than the .xls reader may use.");
    if (result == FREEXL_FILE_NOT_FOUND)
        throw WorkbookError(Reason::Unreadable, "The file cannot be opened for reading.");
    throw WorkbookError(Reason::Damaged, std::string("The workbook is damaged: ") + what + ".");
}

// Appends comma-separated column numbers, each from 1 to kXlsMaxColumns, so a repeated --columns
// adds to the list. For example "1,2,14" gives 1, 2, 14, while "1,,2", "1,", "0" and "2x" return
// false.
bool ParseColumns(std::string_view list, std::vector<int>& columns) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        int c = 0;
        const auto r = std::from_chars(item.data(), item.data() + item.size(), c);
        if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() || c < 1 ||
            c > kXlsMaxColumns)
            return false;
        columns.push_back(c);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
        // A trailing comma leaves an empty item, which is refused.
        if (list.empty()) return false;
    }
    return !columns.empty();
}

// Exit status 2 is the one for wrong arguments.
int Usage() {
    std::fputs(
        "Usage: kelvanorm-xls-reader [--columns LIST] [--] FILE\n"
        "Writes the cells of the first worksheet of the .xls FILE for the meter desk.\n",
        stderr);
    return 2;
}

}  // namespace

Sheet ReadWithFreexl(const char* path, const std::vector<int>& columns) {
    XlsHandle xls;
    if (const int r = freexl_open(path, &xls.h); r != FREEXL_OK)
        FreexlFailed(r, "its structure cannot be read");
    unsigned int sheets = 0;
    // A failed count is treated like a count of 0, as NoWorksheet, which ReadXlsFile then tells
    // apart by a memory probe.
    if (freexl_get_info(xls.h, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK || sheets == 0)
        throw WorkbookError(Reason::NoWorksheet, "The workbook has no worksheet.");
    if (const int r = freexl_select_active_worksheet(xls.h, 0); r != FREEXL_OK)
        FreexlFailed(r, "its first worksheet cannot be read");
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (const int r = freexl_worksheet_dimensions(xls.h, &rows, &cols); r != FREEXL_OK)
        FreexlFailed(r, "its first worksheet cannot be read");
    // Bounding the range before the loop keeps it at most 65 536 x 256 cells.
    if (rows > static_cast<unsigned>(kXlsMaxRows) || cols > kXlsMaxColumns)
        throw WorkbookError(Reason::Damaged,
                            "The workbook is damaged: its sheet is larger than a sheet can be.");

    Sheet sheet(columns);
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            // A cell freexl cannot give is skipped and is not put.
            if (freexl_get_cell_value(xls.h, r, c, &v) != FREEXL_OK) continue;
            CellValue value;
            switch (v.type) {
                case FREEXL_CELL_INT:
                    value = CellValue::Number(v.value.int_value);
                    break;
                case FREEXL_CELL_DOUBLE:
                    value = CellValue::Number(v.value.double_value);
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    // An empty text is no value: the cell counts as empty.
                    if (v.value.text_value && *v.value.text_value)
                        value = CellValue::Text(v.value.text_value);
                    break;
                case FREEXL_CELL_DATE:
                    value = DateFromText(v.value.text_value, true, false);
                    break;
                case FREEXL_CELL_DATETIME:
                    value = DateFromText(v.value.text_value, true, true);
                    break;
                case FREEXL_CELL_TIME:
                    value = DateFromText(v.value.text_value, false, true);
                    break;
                default:
                    break;
            }
            // freexl counts rows and columns from 0 and the sheet from 1. Every cell in the range
            // is put, the empty ones as an empty value.
            sheet.put(static_cast<int>(r) + 1, c + 1, std::move(value));
        }
    }
    return sheet;
}

Sheet ReadXlsFile(const char* path, const std::vector<int>& columns) {
    // The desk's own record reader first, on the file's bytes: a file whose structure does not hold
    // never reaches freexl.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw WorkbookError(Reason::Unreadable, "The file cannot be opened for reading.");
    // The stream was opened at its end, so tellg gives the file's size.
    const std::streamoff size = in.tellg();
    if (size < 0) throw WorkbookError(Reason::Unreadable, "The file cannot be read.");
    if (static_cast<uint64_t>(size) > kMaxXlsBytes)
        throw WorkbookError(Reason::TooLarge, "The workbook is larger than the import reads (more than " +
                                                  std::to_string(kMaxXlsBytes >> 20) + " MB).");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw WorkbookError(Reason::Unreadable, "The file cannot be read.");
    XlsRecords records = ReadXlsRecords(bytes);
    if (records.refusal) throw *records.refusal;
    // Releases the bytes before freexl reads its own copy of the file.
    bytes = {};

    Sheet sheet;
    try {
        sheet = ReadWithFreexl(path, columns);
    } catch (const WorkbookError& e) {
        // freexl counts no worksheet where the record reader has found one when it is damaged in a way
        // freexl does not say, or when freexl finds no memory for the sheet's cells: then neither is
        // there memory for as many here.
        if (e.reason() != Reason::NoWorksheet) throw;
        // Probes for freexl's share of memory: a full 65 536 x 256 sheet is 16 777 216 cells x 16
        // = 268 435 456 bytes. If that is not there the workbook is TooLarge, otherwise Damaged.
        void* cells = std::malloc(static_cast<size_t>(records.first_sheet_cells * kFreexlCellBytes));
        if (!cells)
            throw WorkbookError(Reason::TooLarge,
                                "The workbook needs more memory than the .xls reader may use.");
        std::free(cells);
        throw WorkbookError(Reason::Damaged, "The workbook is damaged: its first worksheet cannot be read.");
    }
    // What freexl gives wrongly or not at all (a boolean as 1 or 0, a formula as empty) is taken from
    // the cells' own records.
    for (auto& [at, value] : records.cells)
        sheet.put(static_cast<int>(at.first) + 1, static_cast<int>(at.second) + 1, std::move(value));
    return sheet;
}

int XlsReaderMain(int argc, char** argv, Sheet (*read)(const char* path, const std::vector<int>& columns)) {
    std::vector<int> columns;
    const char* path = nullptr;
    bool options = true;
    // "--" ends the options. "--columns" as the last argument has no list and falls to the dash
    // branch, as does any other dash argument, which gives the usage. A second path is refused
    // too.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--columns" && i + 1 < argc) {
            if (!ParseColumns(argv[++i], columns)) return Usage();
        } else if (options && arg.starts_with("-")) {
            return Usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path) return Usage();

    std::string answer;
    try {
        // The whole answer is built before anything is written, so a refusal never follows part of
        // a sheet.
        answer = XlsAnswer(read(path, columns), columns);
    } catch (const WorkbookError& e) {
        answer = XlsRefusal(e);
    } catch (const std::bad_alloc&) {
        answer = XlsRefusal(
            WorkbookError(Reason::TooLarge, "The workbook needs more memory than the .xls reader may use."));
    }
    // Exit status 1 when the answer is written only in part or cannot be flushed.
    if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() || std::fflush(stdout) != 0)
        return 1;
    return 0;
}

}  // namespace desk
