// Time and peak memory of reading hostile .xlsx workbooks, and of importing a real sheet of
// 1,048,576 rows:  desk_hostile_bench [--no-million]
// Each read runs in a child process of its own (this program again), which tells its own peak
// resident memory (VmHWM: the high-water mark of the program it runs, not of the copy of this one it
// was forked from, which getrusage would count); the files are made in a temporary folder first (the
// million rows take a while to write).
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desk_bench_data.h"
#include "meter_db.h"
#include "workbook.h"
#include "xlsx_maker.h"

using xlsxmaker::Entry;
using xlsxmaker::kMiB;
using xlsxmaker::Mebibyte;
using xlsxmaker::SheetPart;
using xlsxmaker::StringsPart;
using xlsxmaker::Workbook;

namespace {

const std::string kFirstRow = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";

struct Case {
    std::string what;
    std::vector<Entry> parts;
};

// The packed size of the sheet part of these parts (written once to find out).
uint64_t PackedSheet(const std::vector<Entry>& parts) {
    std::vector<Entry> alone;
    for (const Entry& e : parts)
        if (e.name == "xl/worksheets/sheet1.xml") alone.push_back(e);
    return xlsxmaker::ZipBytes(alone).size();
}

// The sheet part among these parts.
Entry& SheetOf(std::vector<Entry>& parts) {
    for (Entry& e : parts)
        if (e.name == "xl/worksheets/sheet1.xml") return e;
    throw std::logic_error("no sheet part");
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    Entry many = StringsPart("", Mebibyte("<si><t>a</t></si>"), 1024);
    cases.push_back({"1 GiB of small shared texts", Workbook(SheetPart(kFirstRow), many)});
    many.listed_size = 16 * kMiB;
    cases.push_back({"  the same, listed as 16 MiB", Workbook(SheetPart(kFirstRow), many)});
    Entry huge = StringsPart("<si><t>", std::string(kMiB, 'a'), 1023, "</t></si>");
    cases.push_back({"one shared text of 1 GiB", Workbook(SheetPart(kFirstRow), huge)});
    huge.listed_size = 16 * kMiB;
    cases.push_back({"  the same, listed as 16 MiB", Workbook(SheetPart(kFirstRow), huge)});
    const std::string rows = Mebibyte(R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c></row>)");
    std::vector<Entry> sheet = Workbook(SheetPart(kFirstRow, rows, 4095), StringsPart("<si><t>a</t></si>"));
    cases.push_back({"sheet XML of 4 GiB", sheet});
    // The container lying as far as the packing bound lets it (49 times): the most a packed part
    // makes the reader read.
    SheetOf(sheet).listed_size = std::min<uint64_t>(49 * PackedSheet(sheet), 1024 * kMiB - 1);
    cases.push_back({"  the same, listed at 49 times its packed size", sheet});
    // The same with its rows in a column not read, so that nothing but the part's size ends it.
    sheet = Workbook(SheetPart(kFirstRow, Mebibyte(R"(<row r="2"><c r="G2"><v>1</v></c></row>)"), 4095),
                     StringsPart("<si><t>a</t></si>"));
    SheetOf(sheet).listed_size = std::min<uint64_t>(49 * PackedSheet(sheet), 1024 * kMiB - 1);
    cases.push_back({"  in column G, listed at 49 times its packed size", sheet});
    cases.push_back({"a text of 32,767 characters in 9,000 kept cells",
                     Workbook(SheetPart("", R"(<row><c t="s"><v>0</v></c></row>)", 9000),
                              StringsPart("<si><t>" + std::string(32767, 'm') + "</t></si>"))});
    cases.push_back({"a tag of 40 MiB", Workbook(SheetPart(R"(<row r="1" x=")",
                                                           xlsxmaker::SparseText(kMiB, 50), 40, R"("/>)"))});
    std::vector<Entry> crowded = Workbook(SheetPart(kFirstRow));
    for (int i = 0; i < 20000; ++i) crowded.push_back(xlsxmaker::Part("x/" + std::to_string(i), "", true));
    cases.push_back({"20,000 parts", crowded});
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<is>";
    cases.push_back({"elements nested 100,000 deep", Workbook(SheetPart("<row r=\"1\">" + nested))});
    return cases;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The peak resident memory of this process, in kB, from /proc.
long PeakKb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// What a child says of its reading, after its peak memory and a tab: the sheet's rows, or the refusal.
void Tell(const std::function<std::string()>& work) {
    std::string said;
    try {
        said = work();
    } catch (const desk::WorkbookError& e) {
        static const char* const reasons[] = {"Unreadable", "NotWorkbook",  "Damaged",
                                              "CutShort",   "TooLarge",     "NoWorksheet",
                                              "Locked",     "NoSavedValue", "ReaderEnded"};
        said = std::string("refused, ") + reasons[static_cast<int>(e.reason())] + ": " + e.what();
    } catch (const std::exception& e) {
        said = std::string("failed: ") + e.what();
    }
    std::printf("%ld\t%s", PeakKb(), said.c_str());
}

// Runs this program again as "how file" in a child process (so that its memory is its own, not the
// cases this one holds); prints what the child said, its time and its peak memory.
void Measure(const std::string& what, const char* how, const std::string& file) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/proc/self/exe", "desk_hostile_bench", how, file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = Seconds(t0);
    const size_t tab = said.find('\t');
    const double peak_mb = tab == std::string::npos ? -1 : std::atol(said.c_str()) / 1024.0;
    said = tab == std::string::npos ? "ended without an answer" : said.substr(tab + 1);
    std::printf("%-48s %8.1f MB %8.2f s %8.0f MB  %s\n", what.c_str(),
                QFileInfo(QString::fromStdString(file)).size() / 1e6, wall, peak_mb, said.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // The children: "--read FILE" reads the first sheet, "--import FILE" imports it into a new db.mdb.
    if (argc == 3 && std::strcmp(argv[1], "--read") == 0) {
        Tell([&] {
            desk::XlsReader reader;
            reader.program = DESK_XLS_READER;
            const desk::Sheet sheet = desk::ReadFirstSheet(argv[2], desk::kImportColumns, {}, reader);
            return "read, " + std::to_string(sheet.rowCount()) + " rows";
        });
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--import") == 0) {
        QCoreApplication app(argc, argv);
        QTemporaryDir data;
        Tell([&] {
            if (!deskbench::MakeDatabase(data.path())) return std::string("no database");
            QSqlDatabase db = desk::OpenMeterDatabase(data.path(), QStringLiteral("bench"));
            const desk::Sheet sheet = desk::ReadFirstSheet(argv[2], desk::kImportColumns);
            desk::ImportMeters(db, sheet);
            return "imported, " + std::to_string(sheet.rowCount() - 1) + " meters";
        });
        return 0;
    }

    const bool million = !(argc > 1 && std::strcmp(argv[1], "--no-million") == 0);
    QTemporaryDir dir;
    std::printf("%-48s %11s %10s %11s  %s\n", "workbook", "on disk", "time", "peak", "outcome");
    int n = 0;
    for (const Case& c : Cases()) {
        const std::string path =
            QFile::encodeName(dir.filePath(QStringLiteral("h%1.xlsx").arg(++n))).toStdString();
        if (!xlsxmaker::WriteZip(path, c.parts)) return 1;
        Measure(c.what, "--read", path);
        std::remove(path.c_str());
    }
    // Encrypted .xlsx whose headers ask much (written by the tests' maker of such files): the hashing
    // of the password at the bound, and the refusals before any work.
    const std::pair<const char*, const char*> encrypted[] = {
        {"encrypted, password hashed 1,000,000 times",
         R"({"form": "agile", "password": {"spinCount": "1000000"}})"},
        {"encrypted, password hashed 4,000,000,000 times",
         R"({"form": "agile", "password": {"spinCount": "4000000000"}})"},
        {"encrypted, a package of 4 GiB in 4 KiB", R"({"form": "agile", "declared": 4294967295})"},
        {"encrypted, a package of 6 MiB, another password",
         R"({"form": "agile", "declared": 6291456, "package": 6291456})"},
    };
    for (const auto& [what, spec] : encrypted) {
        const QString path = dir.filePath(QStringLiteral("h%1.xlsx").arg(++n));
        QProcess maker;
        maker.start(QStringLiteral("/usr/bin/python3"),
                    {QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/make_encrypted_xlsx.py"), path});
        maker.write(spec);
        maker.closeWriteChannel();
        if (!maker.waitForFinished(60000) || maker.exitCode() != 0) return 1;
        Measure(what, "--read", QFile::encodeName(path).toStdString());
        QFile::remove(path);
    }
    // Encrypted .xls workbooks (tests/desk/workbooks), read through the reader program: the forms
    // read, a password of its own, and an encryption record whose header claims 4 GiB.
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    for (const char* name : {"lo-protected.xls", "cryptoapi.xls", "xor.xls", "lo-password.xls"})
        Measure(std::string("encrypted .xls: ") + name, "--read",
                QFile::encodeName(books + name).toStdString());
    {
        QByteArray bytes;
        QFile in(books + QStringLiteral("cryptoapi.xls"));
        if (in.open(QIODevice::ReadOnly)) bytes = in.readAll();
        const qsizetype stream = bytes.indexOf(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
        if (stream >= 0) bytes.replace(stream + 34, 4, QByteArray("\xF0\xFF\xFF\xFF", 4));
        const QString lying = dir.filePath(QStringLiteral("lying.xls"));
        QFile out(lying);
        if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        out.close();
        Measure("encrypted .xls: a header claiming 4 GiB", "--read", QFile::encodeName(lying).toStdString());
    }
    if (!million) return 0;

    // A real sheet of 1,048,576 rows (headings and 1,048,575 meters), read alone and imported.
    const QString book = dir.filePath(QStringLiteral("million.xlsx"));
    {
        QCoreApplication app(argc, argv);
        if (!deskbench::WriteBook(book, 1048575)) return 1;
    }
    const std::string path = QFile::encodeName(book).toStdString();
    Measure("1,048,576 rows, read", "--read", path);
    Measure("1,048,576 rows, imported into Meter", "--import", path);
    return 0;
}
