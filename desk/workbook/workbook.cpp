/*
 * Opens a workbook by its first eight bytes. A zip signature goes to the .xlsx reader. A compound
 * file is first tried as a password-encrypted .xlsx package; otherwise it, like an early record
 * stream, is read as .xls by a separate reader program. ReadXlsInChild runs that program under
 * RunBounded, turns each way the child can end into a WorkbookError, and parses a clean answer
 * with ReadXlsAnswer.
 */
#include "workbook.h"

#include <csignal>
#include <cstring>
#include <fstream>

#include "platform/process.h"
#include "reader_process.h"
#include "xls_answer.h"
#include "xls_records.h"
#include "xlsx_decrypt.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;

// A macro as well as a constant, so that FindXlsReader can join the name to other string literals
// at compile time.
#define XLS_READER_NAME "kelvanorm-xls-reader"
constexpr const char* kXlsReaderName = XLS_READER_NAME;

std::string Seconds(std::chrono::milliseconds t) {
    // Rounds up to whole seconds: 1500 ms gives "2 s", and 1 ms gives "1 s".
    return std::to_string((t.count() + 999) / 1000) + " s";
}

// The first worksheet of an .xls, read by the reader program in a child process (see XlsReader).
Sheet ReadXlsInChild(const std::string& path, const std::vector<int>& columns, const XlsReader& xls,
                     const ReadTick& tick) {
    const std::string program = xls.program.empty() ? FindXlsReader() : xls.program;
    if (program.empty())
        throw WorkbookError(Reason::ReaderEnded, std::string("The .xls reader ") + kXlsReaderName +
                                                     " is not installed with the desk.");
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), xls.arguments.begin(), xls.arguments.end());
    // The columns go as one comma-separated list, so {3, 7} becomes "--columns 3,7"; with no
    // columns the option is left out.
    if (!columns.empty()) {
        std::string list;
        for (int c : columns) {
            if (!list.empty()) list += ',';
            list += std::to_string(c);
        }
        argv.insert(argv.end(), {"--columns", list});
    }
    // The "--" ends the options, so that by the usual convention a path beginning with '-' is
    // taken as a file.
    argv.insert(argv.end(), {"--", path});
    const ChildEnd end =
        RunBounded(argv, {xls.memory_bytes, xls.cpu_seconds, xls.wall, xls.answer_bytes}, tick);
    switch (end.how) {
        case ChildEnd::How::NotStarted:
            throw WorkbookError(Reason::ReaderEnded, "The .xls reader cannot be started (" +
                                                         std::string(std::strerror(end.code)) + ").");
        case ChildEnd::How::TimedOut:
            throw WorkbookError(Reason::ReaderEnded, "The .xls reader did not finish this workbook within " +
                                                         Seconds(xls.wall) + " and was stopped.");
        case ChildEnd::How::OutputTooLarge:
            // The size in the message is answer_bytes in whole mebibytes, rounded down.
            throw WorkbookError(Reason::TooLarge, "The workbook holds more than the import takes (over " +
                                                      std::to_string(xls.answer_bytes >> 20) +
                                                      " MB of cells in the columns it reads).");
        case ChildEnd::How::Signalled:
            // This check comes first because SIGKILL and SIGXCPU also appear in the outside
            // signals below; at the processor limit they mean the limit, not a stop from outside.
            if (end.at_cpu_limit)
                throw WorkbookError(Reason::ReaderEnded,
                                    "The .xls reader was stopped on this workbook at its limit of " +
                                        std::to_string(xls.cpu_seconds) + " s of processor time.");
            // Signals that come from outside the reader (a kill, the system short of memory, the
            // session ending), not from a fault in it: the workbook is not to blame.
            if (end.code == SIGKILL || end.code == SIGXCPU || end.code == SIGTERM || end.code == SIGINT ||
                end.code == SIGHUP)
                throw WorkbookError(
                    Reason::ReaderEnded,
                    "The .xls reader was stopped from outside while it read this workbook (signal " +
                        std::to_string(end.code) + ", " + strsignal(end.code) + "), before its limit of " +
                        std::to_string(xls.cpu_seconds) +
                        " s of processor time: perhaps the system ended it for lack of "
                        "memory.  The import can be tried again.");
            // Any other signal is taken as the reader failing on the file's content.
            throw WorkbookError(Reason::ReaderEnded, "The .xls reader broke down on this workbook (signal " +
                                                         std::to_string(end.code) + ", " +
                                                         strsignal(end.code) +
                                                         "); the file is probably damaged.");
        case ChildEnd::How::Exited:
            // Only exit status 0 means the output is a complete answer to parse.
            if (end.code != 0)
                throw WorkbookError(Reason::ReaderEnded,
                                    "The .xls reader ended on this workbook without an answer (exit status " +
                                        std::to_string(end.code) + "); the file is probably damaged.");
            break;
    }
    return ReadXlsAnswer(end.output, columns, xls.answer_bytes);
}

}  // namespace

std::string FindXlsReader(const std::string& program_dir) {
    // Looks beside the program first, then at the reader's place relative to it; the first
    // executable found wins.
    return FindExecutable(program_dir.empty() ? tarvix::platform::ProgramFolder() : program_dir,
                          {XLS_READER_NAME, DESK_XLS_READER_FROM_BIN "/" XLS_READER_NAME});
}

Sheet ReadFirstSheet(const std::string& path, const std::vector<int>& columns, const ReadTick& tick,
                     const XlsReader& xls) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw WorkbookError(Reason::Unreadable, "The file cannot be opened for reading.");
    // Zeroed so that a file shorter than eight bytes compares known bytes; the gcount checks then
    // decide which signatures it may match.
    unsigned char magic[8] = {};
    in.read(reinterpret_cast<char*>(magic), sizeof magic);
    // Four bytes are enough for the zip signature, while the compound and early-record checks need
    // all eight.
    if (in.gcount() >= 4 && std::memcmp(magic, "PK\x03\x04", 4) == 0) return ReadXlsx(path, columns, tick);
    static const unsigned char kCompound[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (in.gcount() == 8 && std::memcmp(magic, kCompound, 8) == 0) {
        // An .xlsx saved with a password is its package, encrypted, in a compound file.
        if (const auto package = DecryptedPackageAt(path, tick)) return ReadXlsx(*package, columns, tick);
        return ReadXlsInChild(path, columns, xls, tick);
    }
    // An Excel 2.x to 4.0 file: the plain record stream, read by the same reader program.
    if (in.gcount() == 8 && IsEarlyBiffStream(magic)) return ReadXlsInChild(path, columns, xls, tick);
    throw WorkbookError(Reason::NotWorkbook, "The file is not a workbook (neither .xls nor .xlsx).");
}

}  // namespace desk
