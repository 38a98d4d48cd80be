// Which number formats show a date or a time: a number cell with such a format is a date to the import,
// in either workbook format.
#pragma once

#include <string_view>

namespace desk {

// Built-in number formats (by their index) that show a date or a time.
bool BuiltinDateFormat(int id);

// A custom format shows a date when it holds a date or time letter outside quotes, escapes and
// bracketed parts (colours, conditions; "[h]" elapsed hours count as a time).
bool CustomDateFormat(std::string_view code);

}  // namespace desk
