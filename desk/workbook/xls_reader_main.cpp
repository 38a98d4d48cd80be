// kelvanorm-xls-reader [--columns LIST] [--] FILE
//
// Reads the first worksheet of the .xls workbook FILE and writes its cells (those of the columns in
// LIST, e.g. "1,2,14", or all) on standard output in the form the desk reads (xls_answer.h); a workbook
// it cannot read is answered with a refusal and its reason.  The desk runs it in a child process of its
// own with limits on memory, time and answer size, so that whatever a hostile file does to this
// process, the desk goes on.  Exit status 0 with an answer; 2 for wrong arguments; 1 when the answer
// cannot be written.
#include "xls_reader.h"

int main(int argc, char** argv) {
    return desk::XlsReaderMain(argc, argv, desk::ReadXlsFile);
}
