/*
 * Reads the first worksheet of an .xls with the record reader alone. ReadXlsFile loads the file's
 * bytes, bounded by kMaxXlsBytes, and hands them with the requested columns to ReadXlsRecords,
 * throwing its refusal or returning its sheet. XlsReaderMain parses the arguments, runs the
 * reading function it is given, and writes an answer or a refusal on standard output.
 */
#include "xls_reader.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <new>
#include <string_view>

#include "xls_answer.h"
#include "xls_records.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;

// Appends 1-based column numbers from a comma list; an empty item, a trailing comma or a number
// outside 1 to kXlsMaxColumns returns false.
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
        if (list.empty()) return false;
    }
    return !columns.empty();
}

int Usage() {
    std::fputs(
        "Usage: kelvanorm-xls-reader [--columns LIST] [--] FILE\n"
        "Writes the cells of the first worksheet of the .xls FILE for the meter desk.\n",
        stderr);
    return 2;
}

}  // namespace

Sheet ReadXlsFile(const char* path, const std::vector<int>& columns) {
    // Opened at its end, so tellg gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw WorkbookError(Reason::Unreadable, "The file cannot be opened for reading.");
    const std::streamoff size = in.tellg();
    if (size < 0) throw WorkbookError(Reason::Unreadable, "The file cannot be read.");
    // The size is bounded before the buffer is allocated.
    if (static_cast<uint64_t>(size) > kMaxXlsBytes)
        throw WorkbookError(Reason::TooLarge, "The workbook is larger than the import reads (more than " +
                                                  std::to_string(kMaxXlsBytes >> 20) + " MB).");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw WorkbookError(Reason::Unreadable, "The file cannot be read.");
    // The columns are passed here, so the sheet is already kept to them.
    XlsRecords records = ReadXlsRecords(bytes, columns);
    if (records.refusal) throw *records.refusal;
    return std::move(records.sheet);
}

int XlsReaderMain(int argc, char** argv, Sheet (*read)(const char* path, const std::vector<int>& columns)) {
    std::vector<int> columns;
    const char* path = nullptr;
    bool options = true;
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
        answer = XlsAnswer(read(path, columns), columns);
    } catch (const WorkbookError& e) {
        answer = XlsRefusal(e);
    } catch (const std::bad_alloc&) {
        answer = XlsRefusal(
            WorkbookError(Reason::TooLarge, "The workbook needs more memory than the .xls reader may use."));
    }
    // Exit status 1 when the answer cannot be written or flushed.
    if (std::fwrite(answer.data(), 1, answer.size(), stdout) != answer.size() || std::fflush(stdout) != 0)
        return 1;
    return 0;
}

}  // namespace desk
