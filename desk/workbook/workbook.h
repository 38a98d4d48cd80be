// Reading the first worksheet of a meter workbook (.xls or .xlsx, chosen by the file's content).
#pragma once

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
        Unreadable,   // the file cannot be opened or read (missing, a folder, no permission)
        NotWorkbook,  // neither an .xls nor an .xlsx workbook
        Damaged,      // a workbook whose structure is broken
        CutShort,     // a workbook that ends before its structure does
        TooLarge,     // more than any real worksheet needs (memory or time)
        NoWorksheet,  // a workbook without a first worksheet
        ReaderEnded,  // the separate .xls reader ended without an answer (crashed, killed, hung)
    };
    WorkbookError(Reason reason, const std::string& text) : std::runtime_error(text), reason_(reason) {}
    Reason reason() const { return reason_; }

  private:
    Reason reason_;
};

// Called again and again while a workbook is read (after every few hundred kilobytes of it), so that
// a caller on a window's thread can keep its window painted.  An exception it raises ends the reading.
using ReadTick = std::function<void()>;

// Reads the first worksheet of the workbook at path; keeps only the given columns (all when empty).
Sheet ReadFirstSheet(const std::string& path, const std::vector<int>& columns = {},
                     const ReadTick& tick = {});

// The two formats, for tests and benchmarks that know what they hand over.
Sheet ReadXlsx(const std::string& path, const std::vector<int>& columns, const ReadTick& tick = {});
Sheet ReadXls(const std::string& path, const std::vector<int>& columns);
// An .xlsx workbook held in memory (the bytes stay the caller's).
Sheet ReadXlsx(std::span<const unsigned char> bytes, const std::vector<int>& columns,
               const ReadTick& tick = {});

// The boolean and error cells of the first worksheet of a .xls file, by zero-based (row, column):
// booleans as Boolean, errors as their text ("#DIV/0!").  Empty when the file's structure is not
// understood, so the reader keeps what freexl gave.
std::map<std::pair<uint32_t, uint32_t>, CellValue> XlsBoolErrCells(const std::string& path);

// Serial day count of a calendar date and time (1900 date system as spreadsheets count it).
double DateSerial(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);

}  // namespace desk
