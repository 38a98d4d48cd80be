// The .xls reader program's reading (kelvanorm-xls-reader, xls_reader_main.cpp): freexl reads the
// cells of the first worksheet, texts, numbers and dates.  Only the reader program links this, never
// the desk: freexl faults on some damaged files.
#pragma once

#include <vector>

#include "workbook.h"

namespace desk {

// Throws WorkbookError when freexl cannot read the file.
Sheet ReadWithFreexl(const char* path, const std::vector<int>& columns);

// What the reader program reads: the file's structure checked and its own records read by the desk's
// record reader (ReadXlsRecords) first, so that a file whose structure does not hold never reaches
// freexl, then freexl's cells with the records' cells put over them.  Throws WorkbookError.
Sheet ReadXlsFile(const char* path, const std::vector<int>& columns);

// The reader program: arguments [--columns LIST] [--] FILE, the sheet that read gives written on
// standard output as an answer (xls_answer.h), a refusal for a WorkbookError; the exit status.
int XlsReaderMain(int argc, char** argv, Sheet (*read)(const char* path, const std::vector<int>& columns));

}  // namespace desk
