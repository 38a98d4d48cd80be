// Workbooks made to hurt the reader, and .xls readers that break down, hang or overrun: each is refused
// through "Import data from excel" with its reason and the operator's sentence, within a bound, Meter
// stays as it was, and the same window then imports a good workbook.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "helpers.h"
#include "meter_db.h"
#include "reader_process.h"

using desk::WorkbookError;
using desktest::Desk;
using Reason = WorkbookError::Reason;

namespace {

QString Workbook(const char* name) {
    return QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/") + QLatin1String(name);
}

// The first bytes of a workbook of the tests' own, as a file cut short.
QString CutShort(const QTemporaryDir& dir, const char* name, qsizetype bytes) {
    const QString path = dir.filePath(QLatin1String(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(desktest::FileBytes(Workbook("formulas.xls")).left(bytes));
    return path;
}

// A real small .xls whose sheet says it spans 65 536 rows of 256 columns: freexl allocates a cell for
// each (some 270 MB).
QString WholeSheetDimensions(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("whole-sheet.xls"));
    desktest::WriteXls(path, {{QStringLiteral("NID")}, {1}});
    QByteArray bytes = desktest::FileBytes(path);
    const qsizetype at = bytes.indexOf(QByteArray("\x00\x02\x0e\x00", 4));  // DIMENSIONS, 14 bytes
    EXPECT_GT(at, 0);
    const char dimensions[] = {0, 0, 0, 0, 0, 0, 1,
                               0, 0, 0, 0, 1, 0, 0};  // rows 0 to 65536, columns 0 to 256
    bytes.replace(at + 4, 14, QByteArray(dimensions, 14));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    return path;
}

desk::XlsReader Build() {
    return desktest::XlsReaderOfBuild();
}

desk::XlsReader FreexlOnly() {
    desk::XlsReader reader;
    reader.program = DESK_FREEXL_ONLY_READER;
    return reader;
}

// A shell script in place of the reader program (given the reader's arguments as $1...).
desk::XlsReader Script(const char* script) {
    desk::XlsReader reader;
    reader.program = "/bin/sh";
    reader.arguments = {"-c", script, "reader"};
    return reader;
}

template <typename Change>
desk::XlsReader With(desk::XlsReader reader, Change change) {
    change(reader);
    return reader;
}

// A hostile workbook, how the desk reads it, and the refusal it must end in.
struct HostileWorkbook {
    const char* name;
    std::function<QString(const QTemporaryDir&)> file;
    std::function<desk::XlsReader()> reader;
    Reason reason;
    const char* says;  // part of the operator's sentence
};

// The .xls cases; .xlsx ones join the same table.
std::vector<HostileWorkbook> HostileWorkbooks() {
    auto fixture = [](const char* name) { return [name](const QTemporaryDir&) { return Workbook(name); }; };
    return {
        // Damaged files that the desk's own record reader refuses before freexl sees them.
        {"SegfaultsFreexl", fixture("damaged-segv.xls"), Build, Reason::Damaged,
         "its list of contents is broken"},
        {"OverreadsInFreexl", fixture("damaged-overread.xls"), Build, Reason::Damaged,
         "its list of contents has no root"},
        {"SegfaultsFreexlByItsRecords", fixture("damaged-records.xls"), Build, Reason::Damaged,
         "one of its records is broken"},
        {"CutInItsHeader", [](const QTemporaryDir& d) { return CutShort(d, "header.xls", 300); }, Build,
         Reason::CutShort, "cut short"},
        {"CutInHalf", [](const QTemporaryDir& d) { return CutShort(d, "half.xls", 3584); }, Build,
         Reason::CutShort, "cut short"},
        {"NeedsMoreMemoryThanAllowed", WholeSheetDimensions,
         [] { return With(Build(), [](desk::XlsReader& r) { r.memory_bytes = uint64_t{128} << 20; }); },
         Reason::TooLarge, "needs more memory"},
        // freexl itself let at the damaged files: its segfault, and its read past a stack buffer, which
        // AddressSanitizer stops and a plain build survives (freexl_open then fails); a fault the
        // sanitizer catches ends the reader with exit status 1 after its report.
        {"FreexlSegfaultsInTheReader", fixture("damaged-segv.xls"), FreexlOnly, Reason::ReaderEnded,
         desk::kAddressSanitizer ? "without an answer (exit status 1)"
                                 : "broke down on this workbook (signal 11"},
        {"FreexlSegfaultsByRecordsInTheReader", fixture("damaged-records.xls"), FreexlOnly,
         Reason::ReaderEnded,
         desk::kAddressSanitizer ? "without an answer (exit status 1)"
                                 : "broke down on this workbook (signal 11"},
        {"FreexlOverreadsInTheReader", fixture("damaged-overread.xls"), FreexlOnly,
         desk::kAddressSanitizer ? Reason::ReaderEnded : Reason::Damaged,
         desk::kAddressSanitizer ? "without an answer (exit status 1)" : "its structure cannot be read"},
        // Readers that break down, hang, spin or answer too much or out of form.
        {"ReaderCrashes", fixture("formulas.xls"), [] { return Script("kill -SEGV $$"); },
         Reason::ReaderEnded, "broke down on this workbook (signal 11"},
        {"ReaderHangs", fixture("formulas.xls"),
         [] {
             return With(Script("exec sleep 30"),
                         [](desk::XlsReader& r) { r.wall = std::chrono::milliseconds(300); });
         },
         Reason::ReaderEnded, "did not finish this workbook within 1 s"},
        {"ReaderSpins", fixture("formulas.xls"),
         [] { return With(Script("while :; do :; done"), [](desk::XlsReader& r) { r.cpu_seconds = 1; }); },
         Reason::ReaderEnded, "limit of 1 s of processor time"},
        {"ReaderAnswersEndlessly", fixture("formulas.xls"),
         [] {
             return With(Script("exec cat /dev/zero"), [](desk::XlsReader& r) { r.answer_bytes = 1 << 20; });
         },
         Reason::TooLarge, "more than the import takes"},
        {"ReaderAnswersOutOfForm", fixture("formulas.xls"),
         [] { return Script("printf 'KELVANORM-XLS 1\\nrange 70000 3\\nend\\n'"); }, Reason::ReaderEnded,
         "out of form (a row count out of range)"},
        {"ReaderIsMissing", fixture("formulas.xls"),
         [] {
             return With(Build(),
                         [](desk::XlsReader& r) { r.program = "/nonexistent/kelvanorm-xls-reader"; });
         },
         Reason::ReaderEnded, "cannot be started (No such file or directory)"},
    };
}

class Hostile : public ::testing::TestWithParam<HostileWorkbook> {};

TEST_P(Hostile, RefusedWithItsReasonAndMeterKept) {
    const HostileWorkbook& c = GetParam();
    QTemporaryDir dir;
    const QString path = c.file(dir);
    const desk::XlsReader reader = c.reader();

    // The reader's own refusal, with its reason.
    QString sentence;
    try {
        desk::ReadFirstSheet(QFile::encodeName(path).toStdString(), desk::kImportColumns, {}, reader);
        ADD_FAILURE() << "read without a refusal";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.reason(), c.reason) << e.what();
        sentence = QString::fromUtf8(e.what());
        EXPECT_TRUE(sentence.contains(QLatin1String(c.says))) << e.what();
    }

    // Through the command: the old box with the file and the sentence, Meter as it was.
    Desk d;
    d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'kept')"));
    const auto before = d.data.meterRows();
    d.form->setXlsReader(reader);
    QElapsedTimer clock;
    clock.start();
    d.import(path);
    EXPECT_LT(clock.elapsed(), 10000) << "refused within 10 s";
    EXPECT_EQ(d.ui.last(),
              QStringLiteral("You Excel did not install!\n%1: %2").arg(QFileInfo(path).fileName(), sentence));
    EXPECT_EQ(d.ui.messages.back().caption, QStringLiteral("ERROR!"));
    EXPECT_EQ(d.data.meterRows(), before);

    // The desk goes on: the same window imports a good workbook.
    d.form->setXlsReader(Build());
    d.import(Workbook("lo-meters.xls"));
    EXPECT_EQ(d.ui.last(), QStringLiteral("Data has been imported\uFF01"));
    EXPECT_EQ(d.data.meterRows().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Workbooks, Hostile, ::testing::ValuesIn(HostileWorkbooks()),
                         [](const ::testing::TestParamInfo<HostileWorkbook>& info) {
                             return info.param.name;
                         });

// While the reader works the window's events are served (its painting among them), and the import
// then goes on as usual.
TEST(HostileReader, TheWindowIsServedWhileTheReaderWorks) {
    Desk d;
    const std::string slow = "sleep 0.5; exec '" + std::string(DESK_XLS_READER) + "' \"$@\"";
    d.form->setXlsReader(Script(slow.c_str()));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    d.import(Workbook("lo-meters.xls"));
    EXPECT_EQ(d.ui.last(), QStringLiteral("Data has been imported\uFF01"));
    // The window is served every 50 ms or so while the reader works (about ten times here); a wait
    // that held the events back would let the timer fire once at most.
    EXPECT_GE(ticks, 5) << "the window's events waited for the reader";
}

// A reader that leaves a process of its own behind holding its answer open is stopped at the time
// limit with everything it started.
TEST(HostileReader, WhatTheReaderStartedIsStoppedWithIt) {
    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("pid"));
    const std::string script =
        "sleep 30 & echo $! > '" + QFile::encodeName(pid_file).toStdString() + "'; exit 0";
    desk::XlsReader reader = Script(script.c_str());
    reader.wall = std::chrono::milliseconds(500);
    EXPECT_THROW(
        desk::ReadFirstSheet(QFile::encodeName(Workbook("formulas.xls")).toStdString(), {}, {}, reader),
        WorkbookError);
    const pid_t left = QString::fromLatin1(desktest::FileBytes(pid_file)).trimmed().toInt();
    ASSERT_GT(left, 0);
    // Gone, or ended and not yet reaped by whoever adopted it.
    auto ended = [left] {
        const QByteArray stat = desktest::FileBytes(QStringLiteral("/proc/%1/stat").arg(left));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    };
    EXPECT_TRUE(desktest::WaitUntil(ended, std::chrono::seconds(5)))
        << "the reader's own child " << left << " still runs";
}

}  // namespace
