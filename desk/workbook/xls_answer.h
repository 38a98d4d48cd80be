// The form in which the reader program hands the first worksheet of a .xls over to the desk on its
// standard output.  The program has read a file that may be hostile, so the desk takes its answer as
// untrusted input: every number, length and place is checked, and anything out of form refuses the
// workbook.
//
//   KELVANORM-XLS 1                      the form and its version
//   range ROWS COLUMNS                   the used range (0 to 65536 rows, 0 to 256 columns)
//   ROW COLUMN n NUMBER                  a number (shortest text that reads back the same double)
//   ROW COLUMN d SERIAL                  a date as its serial day count
//   ROW COLUMN b 0|1                     a boolean
//   ROW COLUMN t LENGTH                  a text: LENGTH bytes of UTF-8 (at most 98 301) follow on
//   TEXT                                 the next line, then a line end
//   end                                  the answer is whole
//
// or, when the reader refuses the workbook:
//
//   KELVANORM-XLS 1
//   refused REASON SENTENCE              REASON: unreadable, not-workbook, damaged, cut-short,
//                                        too-large or no-worksheet; SENTENCE: the operator's words
//
// Cells lie inside the range and in the columns asked for; every line ends with a line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workbook.h"

namespace desk {

// The answer that gives sheet's cells in the given columns (all when empty).
std::string XlsAnswer(const Sheet& sheet, const std::vector<int>& columns);
// The answer that refuses the workbook (a reason the reader can give: not ReaderEnded).
std::string XlsRefusal(const WorkbookError& refusal);

// The sheet an answer gives, kept to the columns asked for (all when empty).  Throws WorkbookError:
// the reader's own refusal with its reason, or ReaderEnded when the answer is out of form or longer
// than limit bytes.
Sheet ReadXlsAnswer(std::string_view answer, const std::vector<int>& columns, size_t limit);

}  // namespace desk
