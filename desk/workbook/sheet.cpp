/*
 * Stores a sheet's cells row by row in data_. Only the columns listed in columns_ are kept, or
 * every column when that list is empty. rows_ and cols_ record the extent of everything put, kept
 * or not. Also turns calendar dates and 1904-system serials into 1900-system day serials.
 */
#include <algorithm>

#include "workbook.h"

namespace desk {

// Maps a 1-based column to its index in a stored row: with columns_ {3, 7}, column 7 gives 1, and
// column 5 gives -1, meaning not kept.
int Sheet::slot(int column) const {
    if (columns_.empty()) return column - 1;
    auto it = std::find(columns_.begin(), columns_.end(), column);
    return it == columns_.end() ? -1 : static_cast<int>(it - columns_.begin());
}

int Sheet::width() const {
    return columns_.empty() ? cols_ : static_cast<int>(columns_.size());
}

bool Sheet::keeps(int column) const {
    return slot(column) >= 0;
}

void Sheet::put(int row, int column, CellValue value) {
    if (row < 1 || column < 1 || value.kind == CellValue::Kind::Empty) return;
    // The extent grows before the column filter, so a cell in a dropped column still widens cols_
    // and lengthens rows_.
    extend(row, column);
    int s = slot(column);
    if (s < 0) return;
    // Rows, and each line within a row, grow only as far as the last stored cell; the gaps hold
    // default-constructed cells.
    if (static_cast<int>(data_.size()) < row) data_.resize(static_cast<size_t>(row));
    auto& line = data_[static_cast<size_t>(row - 1)];
    if (static_cast<int>(line.size()) <= s) line.resize(static_cast<size_t>(s + 1));
    line[static_cast<size_t>(s)] = std::move(value);
}

void Sheet::extend(int rows, int columns) {
    rows_ = std::max(rows_, rows);
    cols_ = std::max(cols_, columns);
}

const CellValue& Sheet::cell(int row, int column) const {
    // One shared default cell stands for every cell never put, so the returned reference stays
    // valid.
    static const CellValue empty;
    int s = slot(column);
    if (row < 1 || s < 0 || row > static_cast<int>(data_.size())) return empty;
    const auto& line = data_[static_cast<size_t>(row - 1)];
    if (s >= static_cast<int>(line.size())) return empty;
    return line[static_cast<size_t>(s)];
}

double DateSerial(int year, int month, int day, int hour, int minute, double second) {
    // Days from 1899-12-30, which is what the 1900 date system counts from March 1900 on.
    // In 64 bits: a year or a day from a damaged file may be anything an int holds.
    auto days_from_civil = [](long long y, long long m, long long d) {
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const long long yoe = y - era * 400;
        const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    };
    // For example, 1900-03-01 gives 61: the same function counts both days, and their difference
    // is the serial.
    const double days =
        static_cast<double>(days_from_civil(year, month, day) - days_from_civil(1899, 12, 30));
    return days + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

double DateSerialOfBook(double serial, bool date1904) {
    // Serials of the 1904 system move by 1462 days, while a value in [0, 1) is only a time of day
    // and stays as it is.
    if (!date1904 || (serial >= 0 && serial < 1)) return serial;
    return serial + 1462;
}

}  // namespace desk
