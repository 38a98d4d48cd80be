// A stand-in for kelvanorm-xls-reader that lets freexl at the file without the desk's record reader
// checking it first, as the desk once read every .xls: with it the hostile workbook tests show that a
// fault inside freexl itself ends in the reader's process, and the desk goes on.
#include "xls_freexl.h"

int main(int argc, char** argv) {
    return desk::XlsReaderMain(argc, argv, desk::ReadWithFreexl);
}
