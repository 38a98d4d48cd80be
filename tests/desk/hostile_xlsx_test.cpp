// Hostile .xlsx workbooks, made at test time and small on disk: each is refused by the reader for its
// reason and within seconds (the bound here only guards against a hang; the times and the memory are
// shown by bench/desk_hostile_bench), and the import through the desk's command leaves Meter as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>

#include "helpers.h"
#include "meter_db.h"
#include "xlsx_maker.h"

using desk::WorkbookError;
using desktest::Desk;
using xlsxmaker::Entry;
using xlsxmaker::kMiB;
using xlsxmaker::Mebibyte;
using xlsxmaker::SheetPart;
using xlsxmaker::StringsPart;
using xlsxmaker::Workbook;

namespace {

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

struct Hostile {
    const char* what;
    std::vector<Entry> parts;
    WorkbookError::Reason reason;
    const char* says;  // part of the refusal's sentence
};

std::vector<Hostile> Cases() {
    using R = WorkbookError::Reason;
    std::vector<Hostile> cases;

    // 1 GiB of small shared texts, honestly listed and listed as 1,000 bytes.
    const std::string small_texts = Mebibyte("<si><t>a</t></si>");
    Entry many = StringsPart("", small_texts, 1024);
    cases.push_back({"1 GiB of small shared texts", Workbook(SheetPart(kFirstRow), many), R::TooLarge,
                     "times its packed size"});
    many.listed_size = 1000;
    cases.push_back({"1 GiB of small shared texts listed as 1,000 bytes",
                     Workbook(SheetPart(kFirstRow), many), R::Damaged,
                     "unpacks to more than its container lists"});

    // One shared text of 1 GiB; listed as 16 MiB it is refused at a cell's length.
    Entry huge = StringsPart("<si><t>", std::string(kMiB, 'a'), 1024, "</t></si>");
    cases.push_back({"one shared text of 1 GiB", Workbook(SheetPart(kFirstRow), huge), R::TooLarge,
                     "unpacks to more than 1024 MB"});
    huge.listed_size = 16 * kMiB;
    cases.push_back({"one shared text of 1 GiB listed as 16 MiB", Workbook(SheetPart(kFirstRow), huge),
                     R::TooLarge, "longer than a cell's 32767 characters"});

    // Sheet XML of 4 GiB (blanks between its elements); rows listed as 8 MiB are refused where
    // they pass that.
    cases.push_back(
        {"sheet XML of 4 GiB",
         Workbook(SheetPart(kFirstRow, std::string(kMiB, ' '), 4095), StringsPart("<si><t>a</t></si>")),
         R::TooLarge, "unpacks to more than 1024 MB"});
    Entry rows = SheetPart(R"(<row r="1"><c r="A1"><v>0</v></c></row>)",
                           Mebibyte(R"(<row r="2"><c r="A2"><v>1</v></c><c r="G2"><v>2</v></c></row>)"), 64);
    rows.listed_size = 8 * kMiB;
    cases.push_back({"sheet XML of 64 MiB listed as 8 MiB", Workbook(rows), R::Damaged,
                     "unpacks to more than its container lists"});

    // Texts past a cell's 32,767 characters, in a cell and in a shared text no cell uses.
    cases.push_back({"an inline text of 40,000 characters",
                     Workbook(SheetPart(R"(<row r="2"><c r="B2" t="inlineStr"><is><t>)" +
                                        std::string(40000, 'x') + "</t></is></c></row>")),
                     R::TooLarge, "longer than a cell's"});
    cases.push_back(
        {"an unused shared text of 32,768 characters beyond the first plane",
         Workbook(SheetPart(kFirstRow), StringsPart("<si><t>a</t></si><si><t>" + Faces(16384) + "</t></si>")),
         R::TooLarge, "longer than a cell's"});

    // The longest text a cell takes, in a kept cell of 9,000 rows: more text than the reader keeps.
    cases.push_back({"a text of 32,767 characters in 9,000 kept cells",
                     Workbook(SheetPart("", R"(<row><c t="s"><v>0</v></c></row>)", 9000),
                              StringsPart("<si><t>" + std::string(32767, 'm') + "</t></si>")),
                     R::TooLarge, "of text"});

    // 40 MiB in one tag, packed only about 30 times (so the packing ratio lets it through).
    Entry tag = SheetPart(R"(<row r="1" x=")", xlsxmaker::SparseText(kMiB, 50), 40, R"("/>)");
    cases.push_back({"a tag of 40 MiB", Workbook(tag), R::TooLarge, "piece of markup"});

    // The container.
    std::vector<Entry> crowded = Workbook(SheetPart(kFirstRow));
    for (int i = 0; i < 20000; ++i) crowded.push_back(xlsxmaker::Part("x/" + std::to_string(i), "", true));
    cases.push_back({"20,000 parts", crowded, R::TooLarge, "lists more parts"});

    // Structure.
    std::string nested;
    for (int i = 0; i < 100000; ++i) nested += "<is>";
    cases.push_back({"elements nested 100,000 deep", Workbook(SheetPart("<row r=\"1\">" + nested)),
                     R::TooLarge, "nests its elements deeper"});
    Entry laughs = SheetPart(R"(<row r="1"><c r="A1" t="str"><v>&l9;</v></c></row>)");
    laughs.head = Laughs() + laughs.head;
    cases.push_back(
        {"entities expanding a billion times", Workbook(laughs), R::Damaged, "document type declaration"});
    Entry external = SheetPart(R"(<row r="1"><c r="A1" t="str"><v>&x;</v></c></row>)");
    external.head = R"(<!DOCTYPE worksheet [<!ENTITY x SYSTEM "file:///etc/passwd">]>)" + external.head;
    cases.push_back({"an external entity", Workbook(external), R::Damaged, "document type declaration"});
    std::string empty_rows, empty_cells;
    for (int i = 0; i < 1024; ++i) empty_rows += "<row/>";
    for (int i = 0; i < 16385; ++i) empty_cells += "<c/>";
    cases.push_back({"1,049,600 rows without numbers", Workbook(SheetPart("", empty_rows, 1025)), R::Damaged,
                     "row number is out of range"});
    cases.push_back({"16,385 cells in a row without references",
                     Workbook(SheetPart("<row r=\"1\">" + empty_cells + "</row>")), R::Damaged,
                     "column is out of range"});
    cases.push_back({"a cell using a shared text past the last",
                     Workbook(SheetPart(R"(<row r="1"><c r="A1" t="s"><v>7</v></c></row>)"),
                              StringsPart(Mebibyte("<si><t>a</t></si>").substr(0, 17 * 2))),
                     R::Damaged, "refers to a text that does not exist"});
    cases.push_back({"a cell using a shared text without any", Workbook(SheetPart(kFirstRow)), R::Damaged,
                     "refers to a text that does not exist"});
    std::vector<Entry> mismatched = Workbook(SheetPart(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    for (Entry& e : mismatched) e.stored = true;
    mismatched[4].listed_size = mismatched[4].size() + 10;
    cases.push_back(
        {"a part shorter than listed", mismatched, R::Damaged, "does not hold what its container lists"});
    return cases;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(HostileXlsx, RefusedForTheirReasonInTimeAndMeterUnchanged) {
    Desk d;
    d.data.exec(QStringLiteral("INSERT INTO Meter (NID, meterid) VALUES (9, 'kept')"));
    QTemporaryDir books;
    int n = 0;
    for (const Hostile& h : Cases()) {
        SCOPED_TRACE(h.what);
        const QString path = books.filePath(QStringLiteral("hostile%1.xlsx").arg(++n));
        const std::string local = QFile::encodeName(path).toStdString();
        ASSERT_TRUE(xlsxmaker::WriteZip(local, h.parts));
        EXPECT_LT(QFileInfo(path).size(), 8 * static_cast<qint64>(kMiB)) << "small on disk";

        const auto t0 = std::chrono::steady_clock::now();
        std::string said;
        try {
            (void)desk::ReadFirstSheet(local, desk::kImportColumns);
            ADD_FAILURE() << "read";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.reason(), h.reason) << e.what();
            EXPECT_THAT(e.what(), ::testing::HasSubstr(h.says));
            said = e.what();
        }
        EXPECT_LT(Seconds(t0), 30.0) << "hang guard";

        d.import(path);
        EXPECT_EQ(d.ui.last(), QStringLiteral("You Excel did not install!\nhostile%1.xlsx: %2")
                                   .arg(n)
                                   .arg(QString::fromStdString(said)));
        const auto meter = d.data.meterRows();
        ASSERT_EQ(meter.size(), 1u);
        EXPECT_EQ(meter[0][3].toString(), QStringLiteral("kept"));
        QFile::remove(path);
    }
}

// A workbook cut anywhere is refused, as cut short where the cut takes the container's directory.
TEST(HostileXlsx, CutContainers) {
    const std::string whole =
        xlsxmaker::ZipBytes(Workbook(SheetPart(kFirstRow), StringsPart("<si><t>a</t></si>")));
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
    std::vector<Entry> parts = Workbook(SheetPart(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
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
