// The .xls reader program's reading (kelvanorm-xls-reader, xls_reader_main.cpp): the file read into
// memory and its first worksheet read by the desk's record reader (xls_records.h).  The desk runs the
// program as a bounded child process and reads its answer (xls_answer.h).
#pragma once

#include <vector>

#include "workbook.h"

namespace desk {

// The first worksheet of the .xls at path, kept to the given columns (all when empty).  Throws
// WorkbookError.
Sheet ReadXlsFile(const char* path, const std::vector<int>& columns);

// The reader program: arguments [--columns LIST] [--] FILE, the sheet that read gives written on
// standard output as an answer (xls_answer.h), a refusal for a WorkbookError; the exit status.
int XlsReaderMain(int argc, char** argv, Sheet (*read)(const char* path, const std::vector<int>& columns));

}  // namespace desk
