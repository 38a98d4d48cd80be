// Importing a 100 000-row meter workbook (.xlsx) into db.mdb, against openpyxl reading the same file
// in the same run:  desk_import_bench [ROWS]   (or --write BOOK [ROWS] / --import BOOK / --read-xls
// BOOK, below)
// Prints the times of reading the sheet, of the whole import (read, convert, replace Meter in one
// transaction, pad the serials), of the same with the progress bar following it, and of fetching every
// row for the grid, and the ratio of the import to openpyxl's read-only pass over the same cells; then
// the time of reading the same rows (as many as an .xls holds) from an .xls through the reader program
// and the reader's peak memory.
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "desk_bench_data.h"
#include "meter_db.h"
#include "progress_pump.h"
#include "workbook.h"

using deskbench::Seconds;

int main(int argc, char** argv) {
    // Whole-process timing from outside: "--write BOOK [ROWS]" writes the workbook, "--import BOOK"
    // imports it into a fresh db.mdb and ends, as the window's command does its work (without a window:
    // the desk's is up before any import).
    if (argc >= 3 && (std::strcmp(argv[1], "--write") == 0 || std::strcmp(argv[1], "--import") == 0)) {
        QCoreApplication core(argc, argv);
        if (std::strcmp(argv[1], "--write") == 0)
            return deskbench::WriteBook(QString::fromLocal8Bit(argv[2]),
                                        argc > 3 ? std::atoi(argv[3]) : 100000)
                       ? 0
                       : 1;
        QTemporaryDir dir;
        if (!deskbench::MakeDatabase(dir.path())) return 1;
        QSqlDatabase db = desk::OpenMeterDatabase(dir.path(), QStringLiteral("bench"));
        // An .xls through the reader program built with this bench, as the desk finds its own.
        desk::XlsReader reader;
        reader.program = DESK_XLS_READER;
        try {
            desk::ImportMeters(db, desk::ReadFirstSheet(argv[2], desk::kImportColumns, {}, reader));
        } catch (const desk::WorkbookError& e) {
            // Refused, as the desk's command refuses it: the reason, not an abort.
            std::fprintf(stderr, "desk_import_bench: %s: %s\n", argv[2], e.what());
            return 1;
        }
        return 0;
    }
    // "--read-xls BOOK": reads the .xls through the reader program, as the import does, and prints the
    // time, the reader's peak resident size in KB (this process's only child) and the rows.
    if (argc == 3 && std::strcmp(argv[1], "--read-xls") == 0) {
        desk::XlsReader reader;
        reader.program = DESK_XLS_READER;
        const auto t0 = std::chrono::steady_clock::now();
        const desk::Sheet sheet = desk::ReadFirstSheet(argv[2], desk::kImportColumns, {}, reader);
        const double seconds = Seconds(t0);
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("%f %ld %d\n", seconds, children.ru_maxrss, sheet.rowCount());
        return 0;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const QString book = dir.filePath(QStringLiteral("meters.xlsx"));
    if (!deskbench::WriteBook(book, rows) || !deskbench::MakeDatabase(dir.path())) return 1;

    auto t0 = std::chrono::steady_clock::now();
    const desk::Sheet probe =
        desk::ReadFirstSheet(QFile::encodeName(book).toStdString(), desk::kImportColumns);
    const double read_only = Seconds(t0);

    double import = 0, grid = 0, with_bar = 0, replace = 0;
    {
        QSqlDatabase db = desk::OpenMeterDatabase(dir.path(), QStringLiteral("bench"));
        t0 = std::chrono::steady_clock::now();
        const desk::Sheet sheet =
            desk::ReadFirstSheet(QFile::encodeName(book).toStdString(), desk::kImportColumns);
        desk::ImportMeters(db, sheet);
        import = Seconds(t0);
        t0 = std::chrono::steady_clock::now();
        QSqlQueryModel model;
        model.setQuery(QString::fromLatin1(desk::kGridQueryStatement), db);
        while (model.canFetchMore()) model.fetchMore();
        grid = Seconds(t0);

        // Replacing the full table, without and with the window's progress bar following it
        // (repainted every 50 ms), in turns; the best of three of each, as other work on the machine
        // only ever adds time.
        QProgressBar bar;
        bar.resize(793, 17);
        bar.show();
        replace = with_bar = 1e9;
        for (int turn = 0; turn < 3; ++turn) {
            t0 = std::chrono::steady_clock::now();
            desk::ImportMeters(
                db, desk::ReadFirstSheet(QFile::encodeName(book).toStdString(), desk::kImportColumns));
            replace = std::min(replace, Seconds(t0));

            t0 = std::chrono::steady_clock::now();
            const desk::Sheet again =
                desk::ReadFirstSheet(QFile::encodeName(book).toStdString(), desk::kImportColumns);
            bar.setRange(0, again.rowCount());
            desk::ProgressPump pump(&bar);
            desk::ImportMeters(db, again, [&pump](int k) { pump.set(k); });
            pump.flush();
            with_bar = std::min(with_bar, Seconds(t0));
        }
        if (model.rowCount() != rows) {
            std::fprintf(stderr, "desk_import_bench: the grid holds %d rows, not %d\n", model.rowCount(),
                         rows);
            return 1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));

    // openpyxl's read-only pass over every cell of the same file.
    QProcess py;
    const QString script = QStringLiteral(
        "import sys,time,openpyxl\n"
        "t=time.monotonic()\n"
        "wb=openpyxl.load_workbook(sys.argv[1],read_only=True)\n"
        "n=sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))\n"
        "print(time.monotonic()-t, n)\n");
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, book});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "desk_import_bench: openpyxl failed: %s\n",
                     py.readAllStandardError().constData());
        return 1;
    }
    double openpyxl = py.readAllStandardOutput().split(' ').front().toDouble();
    // A second pass, the better one counting, as for the desk.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, book});
    if (py.waitForFinished(600000) && py.exitCode() == 0)
        openpyxl = std::min(openpyxl, py.readAllStandardOutput().split(' ').front().toDouble());

    // The same rows, as many as an .xls holds, written by xlwt, read through the reader program; the
    // better of two runs.
    const QString xls = dir.filePath(QStringLiteral("meters.xls"));
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys,openpyxl,xlwt\n"
                             "rows=openpyxl.load_workbook(sys.argv[1],read_only=True).worksheets[0]\n"
                             "book=xlwt.Workbook(); sheet=book.add_sheet('Meters')\n"
                             "for r,row in enumerate(rows.iter_rows(values_only=True,max_row=65536)):\n"
                             "  for c,v in enumerate(row):\n"
                             "    if v is not None: sheet.write(r,c,v)\n"
                             "book.save(sys.argv[2])\n"),
              book, xls});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "desk_import_bench: xlwt failed: %s\n", py.readAllStandardError().constData());
        return 1;
    }
    double xls_read = 1e9;
    long xls_peak_kb = 0;
    int xls_rows = 0;
    for (int turn = 0; turn < 2; ++turn) {
        QProcess self;
        self.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--read-xls"), xls});
        if (!self.waitForFinished(600000) || self.exitCode() != 0) {
            std::fprintf(stderr, "desk_import_bench: the .xls read failed: %s\n",
                         self.readAllStandardError().constData());
            return 1;
        }
        const QList<QByteArray> figures = self.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 3) return 1;
        xls_read = std::min(xls_read, figures[0].toDouble());
        xls_peak_kb = std::max(xls_peak_kb, figures[1].toLong());
        xls_rows = figures[2].toInt();
    }

    std::printf("desk import of %d rows (%.1f MB .xlsx)\n", rows, QFileInfo(book).size() / 1e6);
    std::printf("  read sheet           %8.3f s\n", read_only);
    std::printf("  import into Meter    %8.3f s  (read, convert, replace, pad)\n", import);
    std::printf("  grid fetch           %8.3f s\n", grid);
    std::printf("  openpyxl read-only   %8.3f s  (best of 2)\n", openpyxl);
    std::printf("  import, replacing    %8.3f s  (Meter full; best of 3)\n", replace);
    std::printf("  same, with progress  %8.3f s  (best of 3; %+.1f %% for the repainted bar)\n", with_bar,
                replace > 0 ? (with_bar / replace - 1) * 100 : 0.0);
    std::printf(
        "  .xls read            %8.3f s  (%d rows, %.1f MB .xls, through kelvanorm-xls-reader; its peak "
        "%.0f MB; best of 2)\n",
        xls_read, xls_rows, QFileInfo(xls).size() / 1e6, xls_peak_kb / 1024.0);
    const double best = std::min(import, replace);
    std::printf("  ratio import/openpyxl %7.3f  (the import is %.1fx the speed of openpyxl)\n",
                openpyxl > 0 ? best / openpyxl : 0.0, best > 0 ? openpyxl / best : 0.0);
    return probe.rowCount() == rows + 1 ? 0 : 1;
}
