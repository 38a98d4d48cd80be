// Which number formats show a date, a time or an elapsed time: a number cell with such a format is a
// date to the import, in either workbook format.
#pragma once

#include <cstdint>
#include <string_view>

#include "workbook.h"

namespace desk {

// What a number format makes of a number: a number, a date (or time of day), or an elapsed time
// (a duration: hours, minutes or seconds counted past their day, "[h]:mm:ss"), which belongs to no
// date system.
enum class FormatKind : uint8_t { Number, Date, Duration };

// Built-in number formats by their index.
FormatKind BuiltinFormatKind(int id);

// A custom format shows a date when its first section holds a date or time letter, or an AM/PM or
// A/P marker, outside quotes, escapes and bracketed parts (colours, conditions, locales); it shows
// an elapsed time when it holds "[h]", "[mm]", "[s]" and the like, in either case.
FormatKind CustomFormatKind(std::string_view code);

// The cell of a number under a format of the given kind, in a workbook of the given date system: a
// date moved into the 1900 date system, a duration as it is, and a number outside the years 1 to
// 9999 (no calendar shows it) as the number it is.  Inline: every number cell of a sheet comes here.
inline CellValue NumberCell(double value, FormatKind kind, bool date1904) {
    if (kind == FormatKind::Number) return CellValue::Number(value);
    // The days a calendar shows, from 0001-01-01 to the end of 9999-12-31, counted from 1899-12-30.
    constexpr double kFirstDay = -693593.0, kPastLastDay = 2958466.0;
    const double serial = kind == FormatKind::Date ? DateSerialOfBook(value, date1904) : value;
    if (!(serial >= kFirstDay && serial < kPastLastDay)) return CellValue::Number(value);
    return CellValue::Date(serial);
}

}  // namespace desk
