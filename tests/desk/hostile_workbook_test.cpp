// Workbooks made to hurt the reader, and .xls readers that break down, hang or overrun: each is refused
// through "Import data from excel" with its reason and the operator's sentence, within a bound, Meter
// stays as it was, and the same window then imports a good workbook.  The .xlsx bombs are made at
// test time and small on disk; the bound here only guards against a hang (times and peak memory are
// shown by bench/desk_hostile_bench).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <functional>
#include <span>

#include "helpers.h"
#include "meter_db.h"
#include "reader_process.h"
#include "xlsx_maker.h"

using desk::WorkbookError;
using desktest::Desk;
using Reason = WorkbookError::Reason;
using xlsxmaker::Entry;
using xlsxmaker::kMiB;
using xlsxmaker::Mebibyte;
using xlsxmaker::SheetPart;
using xlsxmaker::StringsPart;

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

// A real .xls of 2,100 rows whose column A refers each time to the one shared text of a cell's greatest
// length (32,767 characters): 69 MB of text in a kept column, more than the reader keeps.
QString LongestTextIn2100KeptCells(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("longest-text.xls"));
    desktest::RunPython(QStringLiteral("make_xls.py"), {path},
                        R"({"rows": [[")" + QByteArray(32767, 'm') + R"("]], "repeat": 2099})");
    return path;
}

// The file name in dir, holding bytes.
QString Written(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}

// An Excel 2.x to 4.0 file (a plain record stream) of the given records, each an id and its data,
// written as many times as asked, with the length of its data unless it says another.
struct EarlyRecord {
    uint16_t id;
    QByteArray data;
    int times = 1;
    int says_length = -1;
};
std::function<QString(const QTemporaryDir&)> Early(std::vector<EarlyRecord> records) {
    return [records](const QTemporaryDir& dir) {
        QByteArray bytes;
        for (const EarlyRecord& r : records) {
            QByteArray one;
            for (uint16_t v :
                 {r.id, static_cast<uint16_t>(r.says_length < 0 ? r.data.size() : r.says_length)}) {
                one.append(static_cast<char>(v & 0xFF));
                one.append(static_cast<char>(v >> 8));
            }
            one += r.data;
            bytes += one.repeated(r.times);
        }
        return Written(dir, "early.xls", bytes);
    };
}

// A workbook of the tests' own with bytes put at places counted from the start of its workbook
// stream (its globals' BOF), each {place, bytes}.
std::function<QString(const QTemporaryDir&)> Patched(const char* name,
                                                     std::vector<std::pair<qsizetype, QByteArray>> patches) {
    return [name, patches](const QTemporaryDir& dir) {
        QByteArray bytes = desktest::FileBytes(Workbook(name));
        const qsizetype stream = bytes.indexOf(QByteArray("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
        EXPECT_GE(stream, 0);
        for (const auto& [at, put] : patches) bytes.replace(stream + at, put.size(), put);
        return Written(dir, "patched.xls", bytes);
    };
}

const QByteArray kBiff2Bof("\x02\x00\x10\x00", 4);
const QByteArray kBiff3Bof("\x00\x00\x10\x00\x00\x00", 6);
const QByteArray kBiff4WorkbookBof("\x00\x00\x00\x01\x00\x00", 6);
const QByteArray kBiff4Bof("\x00\x00\x10\x00\x00\x00", 6);

desk::XlsReader Build() {
    return desktest::XlsReaderOfBuild();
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

// ---- .xlsx workbooks made at test time, small on disk: a part of gigabytes is packed once per
// repeated piece.

const std::string kFirstRow = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";

// n characters beyond the first plane: 2n characters as a cell counts them, in 4n bytes.
std::string Faces(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\xF0\x9F\x98\x80";
    return s;
}

// A document type declaring l0 to l9, each ten of the one before: l9 is "ha" a billion times.
std::string Laughs() {
    std::string d = R"(<!DOCTYPE worksheet [<!ENTITY l0 "ha">)";
    for (int i = 1; i <= 9; ++i) {
        d += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) d += "&l" + std::to_string(i - 1) + ";";
        d += "\">";
    }
    return d + "]>";
}

// The workbook of the given parts, written into the test's folder when the case runs.
std::function<QString(const QTemporaryDir&)> Xlsx(std::function<std::vector<Entry>()> parts) {
    return [parts](const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("hostile.xlsx"));
        EXPECT_TRUE(xlsxmaker::WriteZip(QFile::encodeName(path).toStdString(), parts()));
        return path;
    };
}

// A workbook of the given sheet part with one entry's listed size changed.
std::vector<Entry> Listed(std::vector<Entry> parts, const std::string& name, uint64_t listed) {
    for (Entry& e : parts)
        if (e.name == name) e.listed_size = listed;
    return parts;
}

// An encrypted .xlsx whose header says what spec asks (see make_encrypted_xlsx.py).
std::function<QString(const QTemporaryDir&)> Encrypted(const char* spec) {
    return [spec](const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("encrypted.xlsx"));
        desktest::RunPython(QStringLiteral("make_encrypted_xlsx.py"), {path}, spec);
        return path;
    };
}

// A hostile workbook, how the desk reads it, and the refusal it must end in.
struct HostileWorkbook {
    const char* name;
    std::function<QString(const QTemporaryDir&)> file;
    std::function<desk::XlsReader()> reader;
    Reason reason;
    const char* says;  // part of the operator's sentence
};

// Damaged .xls files, .xls readers that fail in every way, and .xlsx bombs.
std::vector<HostileWorkbook> HostileWorkbooks() {
    auto fixture = [](const char* name) { return [name](const QTemporaryDir&) { return Workbook(name); }; };
    return {
        // Damaged .xls files: broken lists of contents, and files cut short.
        {"ListOfContentsBroken", fixture("damaged-segv.xls"), Build, Reason::Damaged,
         "its list of contents is broken"},
        {"ListOfContentsWithoutRoot", fixture("damaged-overread.xls"), Build, Reason::Damaged,
         "its list of contents has no root"},
        {"CutInItsHeader", [](const QTemporaryDir& d) { return CutShort(d, "header.xls", 300); }, Build,
         Reason::CutShort, "cut short"},
        {"CutInHalf", [](const QTemporaryDir& d) { return CutShort(d, "half.xls", 3584); }, Build,
         Reason::CutShort, "cut short"},
        {"XlsLongestTextIn2100KeptCells", LongestTextIn2100KeptCells, Build, Reason::TooLarge,
         "hold more than 64 MB of text"},
        // Excel 2.x to 4.0 streams: a LABEL that says 60,000 bytes where 5 follow; 300,000 BOFs of
        // sheets inside the sheet, none ended; an Excel 4.0 workbook whose worksheet never ends, nor
        // it.
        {"EarlyStreamRecordLongerThanTheFile",
         Early({{0x0009, kBiff2Bof}, {0x0004, QByteArray(5, 'x'), 1, 60000}}), Build, Reason::Damaged,
         "run past the end"},
        {"EarlyStreamOfBofsWithoutEnd", Early({{0x0209, kBiff3Bof}, {0x0209, kBiff3Bof, 300000}}), Build,
         Reason::Damaged, "has no end"},
        {"Excel4WorkbookWithoutEnd",
         Early({{0x0409, kBiff4WorkbookBof},
                {0x008F, QByteArray("\x00\x00\x00\x00\x01S", 6)},
                {0x0409, kBiff4Bof},
                {0x0203, QByteArray(14, '\0'), 100000}}),
         Build, Reason::Damaged, "has no end"},
        // Encrypted in their own forms, which are not read: their cells are never taken as plain, in a
        // worksheet or in a workbook whose worksheet follows the encryption record.
        {"EarlyWorksheetEncrypted",
         Early({{0x0209, kBiff3Bof},
                {0x002F, QByteArray(4, '\x11')},
                {0x0203, QByteArray(14, '\0')},
                {0x000A, {}}}),
         Build, Reason::Locked, "locked with a password"},
        {"Excel4WorkbookEncrypted",
         Early({{0x0409, kBiff4WorkbookBof},
                {0x002F, QByteArray(4, '\x11')},
                {0x008F, QByteArray("\x00\x00\x00\x00\x01S", 6)},
                {0x0409, kBiff4Bof},
                {0x0203, QByteArray(14, '\0')},
                {0x000A, {}},
                {0x000A, {}}}),
         Build, Reason::Locked, "locked with a password"},
        // Encrypted .xls files: a password of their own, and encryption records that lie (the
        // FILEPASS record lies at 20 in their workbook streams, its data at 24).
        {"XlsWithAPasswordOfItsOwn", fixture("lo-password.xls"), Build, Reason::Locked,
         "locked with a password. Remove the password"},
        {"XlsEncryptionRecordCutShort", Patched("lo-protected.xls", {{22, QByteArray("\x14\x00", 2)}}), Build,
         Reason::Damaged, "encryption record is cut short"},
        {"XlsEncryptionOfAnUnknownVersion",
         Patched("lo-protected.xls", {{26, QByteArray("\x09\x00\x09\x00", 4)}}), Build, Reason::Damaged,
         "form no spreadsheet program writes"},
        // Its FILEPASS made another record, and a later record made a FILEPASS.
        {"XlsEncryptionRecordInTheWrongPlace",
         Patched("lo-protected.xls", {{20, QByteArray("\x12\x00", 2)}, {78, QByteArray("\x2F\x00", 2)}}),
         Build, Reason::Damaged, "encryption record where none belongs"},
        {"XlsEncryptionHeaderLargerThanItsRecord",
         Patched("cryptoapi.xls", {{34, QByteArray("\xF0\xFF\xFF\xFF", 4)}}), Build, Reason::Damaged,
         "sizes that do not fit"},
        {"XlsEncryptionKeyOf4096Bits", Patched("cryptoapi.xls", {{54, QByteArray("\x00\x10\x00\x00", 4)}}),
         Build, Reason::Damaged, "sizes that do not fit"},
        {"XlsEncryptionSaltOf64KiB", Patched("cryptoapi.xls", {{164, QByteArray("\x00\x00\x01\x00", 4)}}),
         Build, Reason::Damaged, "sizes that do not fit"},
        {"XlsEncryptedCutInHalf",
         [](const QTemporaryDir& d) {
             const QString path = d.filePath(QStringLiteral("encrypted-half.xls"));
             QFile out(path);
             EXPECT_TRUE(out.open(QIODevice::WriteOnly));
             const QByteArray whole = desktest::FileBytes(Workbook("lo-protected.xls"));
             out.write(whole.left(whole.size() / 2));
             return path;
         },
         Build, Reason::CutShort, "cut short"},
        // Readers that break down, hang, spin or answer too much or out of form.  A fault inside the
        // reader ends in its own process: a segfault, or a fault that AddressSanitizer catches, which
        // ends the reader with exit status 1 after its report.
        {"ReaderCrashes", fixture("formulas.xls"), [] { return Script("kill -SEGV $$"); },
         Reason::ReaderEnded, "broke down on this workbook (signal 11"},
        {"ReaderEndsWithoutAnAnswer", fixture("formulas.xls"), [] { return Script("exit 1"); },
         Reason::ReaderEnded, "without an answer (exit status 1)"},
        {"ReaderHangs", fixture("formulas.xls"),
         [] {
             return With(Script("exec sleep 30"),
                         [](desk::XlsReader& r) { r.wall = std::chrono::milliseconds(300); });
         },
         Reason::ReaderEnded, "did not finish this workbook within 1 s"},
        {"ReaderSpins", fixture("formulas.xls"),
         [] { return With(Script("while :; do :; done"), [](desk::XlsReader& r) { r.cpu_seconds = 1; }); },
         Reason::ReaderEnded, "limit of 1 s of processor time"},
        // One that lets the limit's first signal pass is killed at the hard limit: still its limit.
        {"ReaderSpinsPastTheLimitsWarning", fixture("formulas.xls"),
         [] {
             return With(Script("trap '' XCPU; while :; do :; done"),
                         [](desk::XlsReader& r) { r.cpu_seconds = 1; });
         },
         Reason::ReaderEnded, "limit of 1 s of processor time"},
        // Ended from outside a moment after it started (as the system does when short of memory), by
        // the very signals the limit sends: not blamed on the limit, nor on the workbook.
        {"ReaderKilledFromOutside", fixture("formulas.xls"),
         [] { return Script("(sleep 0.1; kill -KILL $$) & exec sleep 30"); }, Reason::ReaderEnded,
         "stopped from outside while it read this workbook (signal 9"},
        {"ReaderSentTheLimitsSignalFromOutside", fixture("formulas.xls"),
         [] { return Script("kill -XCPU $$"); }, Reason::ReaderEnded,
         "stopped from outside while it read this workbook (signal 24"},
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

        // .xlsx bombs and damage, read by the desk itself within its bounds.  1 GiB of small shared
        // texts, honestly listed and listed as 1,000 bytes:
        {"SmallSharedTextsOf1GiB", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(kFirstRow),
                                        StringsPart("", Mebibyte("<si><t>a</t></si>"), 1024));
         }),
         Build, Reason::TooLarge, "times its packed size"},
        {"SmallSharedTextsOf1GiBListedSmall", Xlsx([] {
             return Listed(xlsxmaker::Workbook(SheetPart(kFirstRow),
                                               StringsPart("", Mebibyte("<si><t>a</t></si>"), 1024)),
                           "xl/sharedStrings.xml", 1000);
         }),
         Build, Reason::Damaged, "unpacks to more than its container lists"},
        // One shared text of 1 GiB; listed as 16 MiB it is refused at a cell's length.
        {"OneSharedTextOf1GiB", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(kFirstRow),
                                        StringsPart("<si><t>", std::string(kMiB, 'a'), 1024, "</t></si>"));
         }),
         Build, Reason::TooLarge, "unpacks to more than 1024 MB"},
        {"OneSharedTextOf1GiBListedAs16MiB", Xlsx([] {
             return Listed(
                 xlsxmaker::Workbook(SheetPart(kFirstRow),
                                     StringsPart("<si><t>", std::string(kMiB, 'a'), 1024, "</t></si>")),
                 "xl/sharedStrings.xml", 16 * kMiB);
         }),
         Build, Reason::TooLarge, "longer than a cell's 32767 characters"},
        // Sheet markup of 4 GiB (blanks between its elements); rows listed as 8 MiB are refused where
        // they pass that.
        {"SheetOf4GiB", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(kFirstRow, std::string(kMiB, ' '), 4095),
                                        StringsPart("<si><t>a</t></si>"));
         }),
         Build, Reason::TooLarge, "unpacks to more than 1024 MB"},
        {"SheetOf64MiBListedAs8MiB", Xlsx([] {
             return Listed(
                 xlsxmaker::Workbook(SheetPart(
                     R"(<row r="1"><c r="A1"><v>0</v></c></row>)",
                     Mebibyte(R"(<row r="2"><c r="A2"><v>1</v></c><c r="G2"><v>2</v></c></row>)"), 64)),
                 "xl/worksheets/sheet1.xml", 8 * kMiB);
         }),
         Build, Reason::Damaged, "unpacks to more than its container lists"},
        // Texts past a cell's 32,767 characters, in a cell and in a shared text no cell uses.
        {"InlineTextOf40000Characters", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(R"(<row r="2"><c r="B2" t="inlineStr"><is><t>)" +
                                                  std::string(40000, 'x') + "</t></is></c></row>"));
         }),
         Build, Reason::TooLarge, "longer than a cell's"},
        {"UnusedSharedTextOf32768CharactersBeyondTheFirstPlane", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(kFirstRow),
                                        StringsPart("<si><t>a</t></si><si><t>" + Faces(16384) + "</t></si>"));
         }),
         Build, Reason::TooLarge, "longer than a cell's"},
        // The longest text a cell takes, in a kept cell of 9,000 rows: more text than the reader keeps.
        {"LongestTextIn9000KeptCells", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart("", R"(<row><c t="s"><v>0</v></c></row>)", 9000),
                                        StringsPart("<si><t>" + std::string(32767, 'm') + "</t></si>"));
         }),
         Build, Reason::TooLarge, "of text"},
        // 40 MiB in one tag, packed only about 30 times (so the packing ratio lets it through).
        {"TagOf40MiB", Xlsx([] {
             return xlsxmaker::Workbook(
                 SheetPart(R"(<row r="1" x=")", xlsxmaker::SparseText(kMiB, 50), 40, R"("/>)"));
         }),
         Build, Reason::TooLarge, "piece of markup"},
        // The container and the markup's structure.
        {"TwentyThousandParts", Xlsx([] {
             std::vector<Entry> crowded = xlsxmaker::Workbook(SheetPart(kFirstRow));
             for (int i = 0; i < 20000; ++i)
                 crowded.push_back(xlsxmaker::Part("x/" + std::to_string(i), "", true));
             return crowded;
         }),
         Build, Reason::TooLarge, "lists more parts"},
        {"ElementsNested100000Deep", Xlsx([] {
             std::string nested;
             for (int i = 0; i < 100000; ++i) nested += "<is>";
             return xlsxmaker::Workbook(SheetPart("<row r=\"1\">" + nested));
         }),
         Build, Reason::TooLarge, "nests its elements deeper"},
        // Elements of another namespace are passed over unread, but their nesting counts all the same.
        {"ForeignElementsNested100000Deep", Xlsx([] {
             std::string nested = R"(<x:a xmlns:x="urn:other">)";
             for (int i = 0; i < 100000; ++i) nested += "<x:a>";
             return xlsxmaker::Workbook(SheetPart("<row r=\"1\">" + nested));
         }),
         Build, Reason::TooLarge, "nests its elements deeper"},
        // Namespace declarations are held to what a workbook declares.
        {"FiveThousandNamespacesDeclared", Xlsx([] {
             std::string declarations;
             for (int i = 0; i < 5000; ++i)
                 declarations += " xmlns:p" + std::to_string(i) + "=\"urn:" + std::to_string(i) + "\"";
             return xlsxmaker::Workbook(SheetPart("<row r=\"1\"" + declarations + "/>"));
         }),
         Build, Reason::TooLarge, "declares more namespaces"},
        // A workbook listing 100,000 chart sheets: those past the first few thousand are not kept.
        {"AHundredThousandChartSheets", Xlsx([] {
             std::vector<Entry> parts = xlsxmaker::Workbook(SheetPart(kFirstRow));
             std::string sheets;
             for (int i = 0; i < 100000; ++i)
                 sheets += R"(<sheet name="C)" + std::to_string(i) + R"(" sheetId="1" r:id="rId)" +
                           std::to_string(i) + R"("/>)";
             std::string rels;
             for (int i = 0; i < 100000; ++i)
                 rels +=
                     xlsxmaker::Relationship("rId" + std::to_string(i), "chartsheet", "chartsheets/c.xml");
             for (Entry& e : parts) {
                 if (e.name == "xl/workbook.xml")
                     e = xlsxmaker::Part(
                         e.name,
                         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                         "<sheets>" +
                             sheets + "</sheets></workbook>");
                 if (e.name == "xl/_rels/workbook.xml.rels")
                     e = xlsxmaker::Part(e.name, xlsxmaker::Relationships(rels));
             }
             return parts;
         }),
         Build, Reason::NoWorksheet, "has no worksheet"},
        // A formula in a kept column whose value the file does not hold: refused naming the cell.
        {"FormulaWithoutItsValue", Xlsx([] {
             return xlsxmaker::Workbook(
                 SheetPart(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f>A1*2</f><v></v></c></row>)"));
         }),
         Build, Reason::NoSavedValue, "cell B1 holds a formula"},
        {"EntitiesExpandingABillionTimes", Xlsx([] {
             Entry laughs = SheetPart(R"(<row r="1"><c r="A1" t="str"><v>&l9;</v></c></row>)");
             laughs.head = Laughs() + laughs.head;
             return xlsxmaker::Workbook(laughs);
         }),
         Build, Reason::Damaged, "document type declaration"},
        {"ExternalEntity", Xlsx([] {
             Entry external = SheetPart(R"(<row r="1"><c r="A1" t="str"><v>&x;</v></c></row>)");
             external.head =
                 R"(<!DOCTYPE worksheet [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" + external.head;
             return xlsxmaker::Workbook(external);
         }),
         Build, Reason::Damaged, "document type declaration"},
        {"RowsWithoutNumbersPastTheLast", Xlsx([] {
             std::string empty_rows;
             for (int i = 0; i < 1024; ++i) empty_rows += "<row/>";
             return xlsxmaker::Workbook(SheetPart("", empty_rows, 1025));
         }),
         Build, Reason::Damaged, "row number is out of range"},
        {"CellsWithoutReferencesPastTheLastColumn", Xlsx([] {
             std::string empty_cells;
             for (int i = 0; i < 16385; ++i) empty_cells += "<c/>";
             return xlsxmaker::Workbook(SheetPart("<row r=\"1\">" + empty_cells + "</row>"));
         }),
         Build, Reason::Damaged, "column is out of range"},
        {"SharedTextPastTheLast", Xlsx([] {
             return xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"),
                                        StringsPart(Mebibyte("<si><t>a</t></si>").substr(0, 17 * 2)));
         }),
         Build, Reason::Damaged, "refers to a text that does not exist"},
        {"SharedTextWithoutAny", Xlsx([] { return xlsxmaker::Workbook(SheetPart(kFirstRow)); }), Build,
         Reason::Damaged, "refers to a text that does not exist"},
        {"PartShorterThanListed", Xlsx([] {
             std::vector<Entry> parts =
                 xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
             for (Entry& e : parts) {
                 e.stored = true;
                 if (e.name == "xl/worksheets/sheet1.xml") e.listed_size = e.size() + 10;
             }
             return parts;
         }),
         Build, Reason::Damaged, "does not hold what its container lists"},
        // Encrypted .xlsx whose headers lie or ask too much: refused before the work they ask for,
        // the hashing at the bound within a second or so.
        {"EncryptedSpinCountFarAbove",
         Encrypted(R"({"form": "agile", "password": {"spinCount": "4000000000"}})"), Build, Reason::TooLarge,
         "hash its password 4000000000 times"},
        {"EncryptedSpinCountAtTheBound",
         Encrypted(R"({"form": "agile", "password": {"spinCount": "1000000"}})"), Build, Reason::Locked,
         "locked with a password"},
        {"EncryptedSaltSizeOutOfRange", Encrypted(R"({"form": "agile", "key": {"saltSize": "100000"}})"),
         Build, Reason::Damaged, "salt size out of range"},
        {"EncryptedKeySizeOutOfRange", Encrypted(R"({"form": "standard", "bits": 4096})"), Build,
         Reason::Damaged, "key size"},
        {"EncryptedUnknownHash", Encrypted(R"({"form": "agile", "key": {"hashAlgorithm": "MD5"}})"), Build,
         Reason::NotWorkbook, "encrypted in a way the import does not read"},
        {"EncryptedPackageLongerThanItsStream",
         Encrypted(R"({"form": "agile", "declared": 4294967295, "package": 4096})"), Build, Reason::CutShort,
         "cut short"},
        {"EncryptedPackageCutShort",
         [](const QTemporaryDir& d) {
             const QString path = d.filePath(QStringLiteral("cut.xlsx"));
             QFile out(path);
             EXPECT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(desktest::FileBytes(Workbook("enc-agile-sha512-aes256.xlsx")).left(6000));
             return path;
         },
         Build, Reason::CutShort, "cut short"},
    };
}

class Hostile : public ::testing::TestWithParam<HostileWorkbook> {};

TEST_P(Hostile, RefusedWithItsReasonAndMeterKept) {
    const HostileWorkbook& c = GetParam();
    QTemporaryDir dir;
    const QString path = c.file(dir);
    EXPECT_LT(QFileInfo(path).size(), 8 * static_cast<qint64>(kMiB)) << "small on disk";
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

// A desk started with its standard input and output closed (as some launchers start a program) gets
// the reader's pipe as those very numbers: the reader still has its input and output.  Tried in a
// process of its own made here, with 0 and 1 closed.
TEST(HostileReader, ADeskWithoutStandardInputAndOutputStillHearsTheReader) {
    const pid_t process = fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
        close(0);
        close(1);
        const desk::ChildEnd end = desk::RunBounded(
            {"/bin/sh", "-c", "echo answer"}, {uint64_t{1} << 30, 10, std::chrono::seconds(10), 4096}, {});
        _exit(end.how == desk::ChildEnd::How::Exited && end.code == 0 && end.output == "answer\n" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(process, &status, 0), process);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the reader lost its standard input or output";
}

// A workbook cut anywhere is refused, as cut short where the cut takes the container's directory.
TEST(HostileXlsx, CutContainersAreRefused) {
    const std::string whole =
        xlsxmaker::ZipBytes(xlsxmaker::Workbook(SheetPart(kFirstRow), StringsPart("<si><t>a</t></si>")));
    for (size_t cut : {size_t{0}, size_t{30}, whole.size() / 2, whole.size() - 23, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(whole.data()), cut);
        try {
            (void)desk::ReadXlsx(bytes, desk::kImportColumns);
            ADD_FAILURE() << "read";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.reason(), WorkbookError::Reason::CutShort) << e.what();
        }
    }
    // A stored part with one byte changed: the container's checksum tells.
    std::vector<Entry> parts = xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    for (Entry& e : parts) e.stored = true;
    std::string changed = xlsxmaker::ZipBytes(parts);
    changed[changed.find("<v>1</v>") + 3] = '2';
    try {
        (void)desk::ReadXlsx(
            std::span(reinterpret_cast<const unsigned char*>(changed.data()), changed.size()),
            desk::kImportColumns);
        ADD_FAILURE() << "read";
    } catch (const WorkbookError& e) {
        EXPECT_EQ(e.reason(), WorkbookError::Reason::Damaged) << e.what();
        EXPECT_THAT(e.what(), ::testing::HasSubstr("does not hold what its container lists"));
    }
}

}  // namespace
