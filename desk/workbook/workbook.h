// Reading the first worksheet of a meter workbook (.xls or .xlsx, chosen by the file's content).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace desk {

// One cell as the workbook holds it.
struct CellValue {
    enum class Kind { Empty, Text, Number, Boolean, Date };
    Kind kind = Kind::Empty;
    std::string text;   // Text (UTF-8)
    double number = 0;  // Number; Date as a serial day count (1900 date system, day 1 = 1900-01-01)
    bool boolean = false;

    static CellValue Text(std::string t) { return {Kind::Text, std::move(t), 0, false}; }
    static CellValue Number(double v) { return {Kind::Number, {}, v, false}; }
    static CellValue Boolean(bool b) { return {Kind::Boolean, {}, 0, b}; }
    static CellValue Date(double serial) { return {Kind::Date, {}, serial, false}; }
    bool operator==(const CellValue&) const = default;
};

// The first worksheet, reduced to the columns asked for.  Rows and columns count from 1; the used
// range ends at the last row and the last column that hold a value.
class Sheet {
  public:
    explicit Sheet(std::vector<int> columns = {}) : columns_(std::move(columns)) {}

    int rowCount() const { return rows_; }
    int columnCount() const { return cols_; }
    // The cell at (row, column) when column is one of the kept columns; Empty otherwise.
    const CellValue& cell(int row, int column) const;

    // Filled by the readers.
    void put(int row, int column, CellValue value);
    bool keeps(int column) const;
    // The used range reaches at least to (rows, columns), whatever cells it holds.
    void extend(int rows, int columns);

  private:
    std::vector<int> columns_;                  // kept columns; empty means all
    std::vector<std::vector<CellValue>> data_;  // [row - 1][index of kept column]
    int rows_ = 0;
    int cols_ = 0;
    int slot(int column) const;
    int width() const;
};

// Raised when the file is no workbook this program can read, or is damaged.  what() is the reason in
// words an operator understands, one sentence without the file's name (the caller names the file).
class WorkbookError : public std::runtime_error {
  public:
    enum class Reason {
        Unreadable,    // the file cannot be opened or read (missing, a folder, no permission)
        NotWorkbook,   // neither an .xls nor an .xlsx workbook
        Damaged,       // a workbook whose structure is broken
        CutShort,      // a workbook that ends before its structure does
        TooLarge,      // more than any real worksheet needs (memory or time)
        NoWorksheet,   // a workbook without a first worksheet
        Locked,        // a workbook encrypted with a password of its own
        NoSavedValue,  // a kept cell holds a formula whose value was never saved with the file
        ReaderEnded,   // the separate .xls reader gave no answer to use (crashed, hung or killed at a
                       // limit, answered malformed, or could not be started)
    };
    WorkbookError(Reason reason, const std::string& text) : std::runtime_error(text), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

// Called again and again while a workbook is read (after every few hundred kilobytes of an .xlsx, at
// least every few tens of milliseconds while the .xls reader works), so that a caller on a window's
// thread can keep its window painted.  An exception it raises ends the reading.
using ReadTick = std::function<void()>;

// How an .xls is read: by a reader program of the desk's own (kelvanorm-xls-reader) in a child
// process, bounded in memory, in processor and wall time and in the size of its answer, so that
// nothing a hostile file does to the reading ends the desk.  The defaults suit the desk; tests name a
// stand-in reader or tighter limits.
struct XlsReader {
    // The reader program; empty: the one installed with the desk (FindXlsReader).
    std::string program;
    // Given to the program before its own arguments (a stand-in reader's script, for instance).
    std::vector<std::string> arguments;
    uint64_t memory_bytes = uint64_t{1} << 30;  // address space (resident size under AddressSanitizer)
    unsigned cpu_seconds = 60;                  // processor time
    std::chrono::milliseconds wall{120000};     // from start to answer; then the reader is killed
    size_t answer_bytes = size_t{64} << 20;     // the cells as they cross to the desk
};

// The reader program installed with the desk whose program lies in program_dir (the running
// program's folder when empty): beside it, else in its ../libexec/kelvanorm; empty when neither holds
// one.
std::string FindXlsReader(const std::string& program_dir = {});

// Reads the first worksheet of the workbook at path; keeps only the given columns (all when empty).
// An .xls is read by the reader program that xls names, tick called meanwhile every few tens of
// milliseconds.
Sheet ReadFirstSheet(const std::string& path, const std::vector<int>& columns = {}, const ReadTick& tick = {},
                     const XlsReader& xls = {});

// The .xlsx reader itself, for tests and benchmarks that know what they hand over: a file, or a
// workbook held in memory (the bytes stay the caller's).
Sheet ReadXlsx(const std::string& path, const std::vector<int>& columns, const ReadTick& tick = {});
Sheet ReadXlsx(std::span<const unsigned char> bytes, const std::vector<int>& columns,
               const ReadTick& tick = {});

// Serial day count of a calendar date and time (1900 date system as spreadsheets count it).
double DateSerial(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

// The serial of a date cell (1900 date system) for a serial in the workbook's own date system
// (date1904: days from 1904-01-01).  A serial from 0 to below 1 is a time of day in either system and
// stays one; any other 1904 serial is moved by the 1,462 days between the two systems' first days.
double DateSerialOfBook(double serial, bool date1904);

}  // namespace desk
