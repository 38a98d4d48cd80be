// The workbook readers: both formats, every cell kind, the used range and damaged files.
#include "workbook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <bit>
#include <clocale>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "compound_file.h"
#include "helpers.h"
#include "number_formats.h"
#include "xls_answer.h"
#include "xls_records.h"
#include "xlsx_maker.h"

using desk::CellValue;
using desktest::Rows;

namespace desk {
void PrintTo(const CellValue& v, std::ostream* os) {
    *os << "{kind " << static_cast<int>(v.kind) << ", text \"" << v.text << "\", number " << v.number
        << ", boolean " << v.boolean << "}";
}
}  // namespace desk

namespace {

std::string Local(const QString& p) {
    return QFile::encodeName(p).toStdString();
}

// Either format, an .xls read by this build's reader program.
desk::Sheet Read(const std::string& path, const std::vector<int>& columns = {}) {
    return desk::ReadFirstSheet(path, columns, {}, desktest::XlsReaderOfBuild());
}

std::vector<uint8_t> Bytes(const QByteArray& b) {
    return {b.begin(), b.end()};
}

class BothFormats : public ::testing::TestWithParam<const char*> {
  protected:
    QTemporaryDir dir;
    QString write(const Rows& rows) {
        const QString path = dir.filePath(QStringLiteral("book.") + GetParam());
        if (QString::fromLatin1(GetParam()) == QLatin1String("xlsx"))
            desktest::WriteXlsx(path, rows);
        else
            desktest::WriteXls(path, rows);
        return path;
    }
};

TEST_P(BothFormats, CellKindsAndUsedRange) {
    const QString path = write({
        {QStringLiteral("NID"), QStringLiteral("name"), {}, QStringLiteral("when")},
        {1, QStringLiteral("Ana \u00d1u\u00f1ez \u4e2d"), true, QDate(2024, 3, 5)},
        {2.5, QString(), false, {}},
        {},
        {{}, {}, {}, {}, {}, QStringLiteral("last")},
    });
    const desk::Sheet sheet = Read(Local(path));
    EXPECT_EQ(sheet.rowCount(), 5);
    EXPECT_EQ(sheet.columnCount(), 6);
    EXPECT_EQ(sheet.cell(1, 1), CellValue::Text("NID"));
    EXPECT_EQ(sheet.cell(2, 1), CellValue::Number(1));
    EXPECT_EQ(sheet.cell(2, 2), CellValue::Text("Ana \xc3\x91u\xc3\xb1"
                                                "ez \xe4\xb8\xad"));
    // Both formats give booleans as booleans.
    EXPECT_EQ(sheet.cell(2, 3), CellValue::Boolean(true));
    EXPECT_EQ(sheet.cell(3, 3), CellValue::Boolean(false));
    EXPECT_EQ(sheet.cell(2, 4), CellValue::Date(desk::DateSerial(2024, 3, 5)));
    EXPECT_EQ(sheet.cell(3, 1), CellValue::Number(2.5));
    EXPECT_EQ(sheet.cell(3, 2).kind, CellValue::Kind::Empty);
    EXPECT_EQ(sheet.cell(4, 1).kind, CellValue::Kind::Empty);
    EXPECT_EQ(sheet.cell(5, 6), CellValue::Text("last"));
    EXPECT_EQ(sheet.cell(99, 99).kind, CellValue::Kind::Empty);
}

TEST_P(BothFormats, KeepsOnlyTheColumnsAskedForButCountsAll) {
    const QString path = write({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}});
    const desk::Sheet sheet = Read(Local(path), {1, 14});
    EXPECT_EQ(sheet.columnCount(), 15);
    EXPECT_EQ(sheet.cell(1, 1), CellValue::Number(1));
    EXPECT_EQ(sheet.cell(1, 14), CellValue::Number(14));
    EXPECT_EQ(sheet.cell(1, 7).kind, CellValue::Kind::Empty);
}

TEST_P(BothFormats, EmptySheetHasNoUsedRange) {
    const desk::Sheet sheet = Read(Local(write({})));
    EXPECT_EQ(sheet.rowCount(), 0);
    EXPECT_EQ(sheet.columnCount(), 0);
}

// Each case is named after its file extension.
INSTANTIATE_TEST_SUITE_P(Workbooks, BothFormats, ::testing::Values("xlsx", "xls"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// .xls booleans and error cells hold a number, which the record's flag tells from a boolean or an error.
TEST(XlsReader, BooleanAndErrorCellsAsTheXlsxReaderGivesThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("b.xls"));
    desktest::RunPython(QStringLiteral("make_xls.py"), {path},
                        R"({"rows": [["head"], [true, false, {"error": "#DIV/0!"}, 1, {"error": 42}]],
                            "sheets": ["second"]})");
    const desk::Sheet sheet = Read(Local(path));
    EXPECT_EQ(sheet.cell(2, 1), CellValue::Boolean(true));
    EXPECT_EQ(sheet.cell(2, 2), CellValue::Boolean(false));
    EXPECT_EQ(sheet.cell(2, 3), CellValue::Text("#DIV/0!"));
    EXPECT_EQ(sheet.cell(2, 4), CellValue::Number(1));
    EXPECT_EQ(sheet.cell(2, 5), CellValue::Text("#N/A"));
    EXPECT_EQ(sheet.columnCount(), 5);

    // A file cut short is refused for what it is, and no damage makes the record reader read past
    // the bytes it has (the fuzz target fuzz_xls_records tries far more).
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    for (qsizetype cut : {qsizetype{100}, qsizetype{512}, good.size() / 2, good.size() - 1}) {
        const desk::XlsRecords records = desk::ReadXlsRecords(Bytes(good.left(cut)));
        ASSERT_TRUE(records.refusal) << cut;
        EXPECT_EQ(records.refusal->reason(), desk::WorkbookError::Reason::CutShort) << cut;
        EXPECT_EQ(records.sheet.rowCount(), 0);
    }
    for (qsizetype at = 0; at < good.size(); at += 97) {
        QByteArray bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
        (void)desk::ReadXlsRecords(Bytes(bytes));
    }
}

// A formula's saved date counts in the workbook's date system, as a date cell of it does.
TEST(XlsReader, FormulaDatesCountInTheWorkbooksDateSystem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d1904.xls"));
    // 43894 days after 1904-01-01 is 2024-03-05.
    desktest::RunPython(
        QStringLiteral("make_xls.py"), {path},
        R"({"rows": [[{"date": "2024-03-05"}, {"formula": "43894", "value": 43894, "date": true},
                                      {"formula": "43894", "value": 43894}]], "dates_1904": true})");
    const desk::Sheet sheet = Read(Local(path));
    EXPECT_EQ(sheet.cell(1, 1), CellValue::Date(desk::DateSerial(2024, 3, 5)));
    EXPECT_EQ(sheet.cell(1, 2), CellValue::Date(desk::DateSerial(2024, 3, 5)));
    EXPECT_EQ(sheet.cell(1, 3), CellValue::Number(43894));  // no date format: a number as saved
}

// Records of a workbook stream, put together by hand.
struct Biff {
    std::vector<uint8_t> bytes;
    size_t sheet_offset_at = 0;
    void u16(std::vector<uint8_t>& to, unsigned v) {
        to.push_back(static_cast<uint8_t>(v));
        to.push_back(static_cast<uint8_t>(v >> 8));
    }
    void record(unsigned id, const std::vector<uint8_t>& data) {
        u16(bytes, id);
        u16(bytes, static_cast<unsigned>(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    // The globals' sheet record (its offset filled in by sheet()), in BIFF8 or BIFF5 form.
    void boundSheet(bool biff5) {
        sheet_offset_at = bytes.size() + 4;
        record(0x0085, biff5 ? std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 'S'}
                             : std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 1, 0, 'S'});
    }
    // The first worksheet begins here.
    void sheet() {
        const auto at = static_cast<uint32_t>(bytes.size());
        for (int i = 0; i < 4; ++i)
            bytes[sheet_offset_at + static_cast<size_t>(i)] = static_cast<uint8_t>(at >> (8 * i));
    }
};

// A compound file put together by hand around a workbook stream shorter than the cut-off, which so lies
// in the root's small-sector stream: sector 0 the allocation table, 1 the directory, 2 the small-sector
// table, 3 the small sectors themselves.
std::vector<uint8_t> SmallCompoundFile(const std::vector<uint8_t>& biff, const char* stream) {
    if (biff.size() > 512) throw std::length_error("a workbook stream longer than one sector");
    const auto pieces = static_cast<uint32_t>((biff.size() + 63) / 64);
    std::vector<uint8_t> file(512 * 5, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(magic), std::end(magic), file.begin());
    file[24] = 0x3E, file[26] = 3, file[28] = 0xFE, file[29] = 0xFF, file[30] = 9, file[32] = 6;
    put32(44, 1), put32(48, 1), put32(56, 4096), put32(60, 2), put32(64, 1), put32(68, 0xFFFFFFFE);
    for (int i = 0; i < 109; ++i) put32(76 + 4 * static_cast<size_t>(i), i == 0 ? 0 : 0xFFFFFFFF);
    const size_t fat = 512, dir = 1024, mini_fat = 1536, mini = 2048;
    for (size_t i = 0; i < 128; ++i) put32(fat + 4 * i, 0xFFFFFFFF);
    put32(fat, 0xFFFFFFFD), put32(fat + 4, 0xFFFFFFFE), put32(fat + 8, 0xFFFFFFFE),
        put32(fat + 12, 0xFFFFFFFE);
    for (size_t i = 0; i < 128; ++i)
        put32(mini_fat + 4 * i, i + 1 < pieces    ? static_cast<uint32_t>(i + 1)
                                : i + 1 == pieces ? 0xFFFFFFFE
                                                  : 0xFFFFFFFF);
    auto entry = [&](size_t at, const char* name, uint8_t type, uint32_t start, uint32_t size) {
        size_t n = 0;
        for (; name[n]; ++n) file[at + 2 * n] = static_cast<uint8_t>(name[n]);
        file[at + 64] = static_cast<uint8_t>(2 * (n + 1));
        file[at + 66] = type;
        put32(at + 68, 0xFFFFFFFF), put32(at + 72, 0xFFFFFFFF), put32(at + 76, 0xFFFFFFFF);
        put32(at + 116, start), put32(at + 120, size);
    };
    entry(dir, "Root Entry", 5, 3, pieces * 64);
    entry(dir + 128, stream, 2, 0, static_cast<uint32_t>(biff.size()));
    std::copy(biff.begin(), biff.end(), file.begin() + static_cast<std::ptrdiff_t>(mini));
    return file;
}

TEST(XlsReader, BooleansOfASmallWorkbookStream) {
    Biff b;
    const std::vector<uint8_t> bof(16, 0);
    b.record(0x0809, bof);
    b.boundSheet(false);
    b.record(0x000A, {});
    b.sheet();
    b.record(0x0809, bof);
    b.record(0x0205, {1, 0, 0, 0, 0, 0, 1, 0});     // row 2, column 1: true
    b.record(0x0205, {1, 0, 1, 0, 0, 0, 0x07, 1});  // row 2, column 2: #DIV/0!
    b.record(0x000A, {});

    const desk::XlsRecords records = desk::ReadXlsRecords(SmallCompoundFile(b.bytes, "Workbook"));
    ASSERT_FALSE(records.refusal) << records.refusal->what();
    EXPECT_EQ(records.sheet.rowCount(), 2);
    EXPECT_EQ(records.sheet.columnCount(), 2);
    EXPECT_EQ(records.sheet.cell(2, 1), CellValue::Boolean(true));
    EXPECT_EQ(records.sheet.cell(2, 2), CellValue::Text("#DIV/0!"));
}

// A list of contents laid out as other writers lay it: a name's length without its closing zero, an
// unused entry with the leftovers of an earlier one, links to siblings that lead nowhere (nothing here
// follows them).  An entry of a kind no compound file has is a list of contents overwritten by other
// bytes, and refused.
TEST(XlsReader, ListsOfContentsAsOtherWritersLayThem) {
    Biff b;
    const std::vector<uint8_t> bof(16, 0);
    b.record(0x0809, bof);
    b.boundSheet(false);
    b.record(0x000A, {});
    b.sheet();
    b.record(0x0809, bof);
    b.record(0x0205, {1, 0, 0, 0, 0, 0, 1, 0});  // row 2, column 1: true
    b.record(0x000A, {});
    const size_t dir = 1024, stream = dir + 128, unused = dir + 256;
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> lay_out;
        bool read;
    };
    const Case cases[] = {
        {"name lengths without their closing zero",
         [&](std::vector<uint8_t>& f) { f[dir + 64] = 20, f[stream + 64] = 16; }, true},
        {"an unused entry's leftovers",
         [&](std::vector<uint8_t>& f) {
             for (size_t i = 0; i < 64; ++i) f[unused + i] = static_cast<uint8_t>('x' + (i & 1));
             f[unused + 64] = 200, f[unused + 68] = 0x77;
         },
         true},
        {"links to siblings and children out of range",
         [&](std::vector<uint8_t>& f) { f[stream + 70] = 0x12, f[dir + 78] = 0x34; }, true},
        {"an entry of no kind", [&](std::vector<uint8_t>& f) { f[unused + 66] = 110; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = SmallCompoundFile(b.bytes, "Workbook");
        c.lay_out(file);
        const desk::XlsRecords records = desk::ReadXlsRecords(file);
        if (!c.read) {
            ASSERT_TRUE(records.refusal);
            EXPECT_EQ(records.refusal->reason(), desk::WorkbookError::Reason::Damaged);
            EXPECT_THAT(records.refusal->what(), ::testing::HasSubstr("list of contents"));
            continue;
        }
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        EXPECT_EQ(records.sheet.rowCount(), 2);
        EXPECT_EQ(records.sheet.cell(2, 1), CellValue::Boolean(true));
    }
}

// A first worksheet listed where no BOF begins (on the record after the sheet's BOF, as some writers
// list it, or inside a record) is found as spreadsheet programs find it: the sheets in their order
// after the globals, each a BOF at the top level, here a chart sheet and then the worksheet.  Bytes
// inside a record that read as a sheet of their own (a BOF, a number, an EOF) are never read; a place
// beyond the stream, or a worksheet missing from the order, is refused.
TEST(XlsReader, FirstSheetFoundInOrderWhereItsListedPlaceIsOff) {
    const std::vector<uint8_t> bof(16, 0);
    const std::vector<uint8_t> two = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};  // A1: 2
    struct Case {
        const char* name;
        int listed_from_bof;  // where the worksheet is listed, from its BOF; -1 beyond the stream
        bool worksheet_there;
        std::optional<desk::WorkbookError::Reason> refused;
    };
    const Case cases[] = {
        {"at its BOF", 0, true, {}},
        {"on the record after its BOF", 20, true, {}},
        {"inside a record, on the bytes of a sheet", 20 + 18 + 4, true, {}},
        {"beyond the stream", -1, true, desk::WorkbookError::Reason::Damaged},
        {"inside a record, no worksheet in order", 20 + 18 + 4, false, desk::WorkbookError::Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Biff b;
        b.record(0x0809, bof);
        b.record(0x0085, {0, 0, 0, 0, 0, 2, 1, 0, 'C'});  // a chart sheet, listed nowhere near
        b.boundSheet(false);
        b.record(0x000A, {});
        b.record(0x0809, bof);  // the chart sheet
        b.record(0x000A, {});
        const size_t sheet = b.bytes.size();
        if (c.worksheet_there) b.record(0x0809, bof);
        b.record(0x0203, two);
        // A record whose bytes read as a sheet of its own: a BOF, A1 = 99, an EOF.
        b.record(0x1234, {0x09, 0x08, 0, 0, 0x03, 0x02, 14,   0,    0,    0,    0, 0, 0, 0,
                          0,    0,    0, 0, 0,    0,    0xC0, 0x58, 0x40, 0x0A, 0, 0, 0});
        b.record(0x000A, {});
        const uint64_t listed = c.listed_from_bof < 0 ? b.bytes.size() + 100 : sheet + c.listed_from_bof;
        for (int i = 0; i < 4; ++i)
            b.bytes[b.sheet_offset_at + static_cast<size_t>(i)] = static_cast<uint8_t>(listed >> (8 * i));

        const desk::XlsRecords records = desk::ReadXlsRecords(SmallCompoundFile(b.bytes, "Workbook"));
        if (c.refused) {
            ASSERT_TRUE(records.refusal);
            EXPECT_EQ(records.refusal->reason(), *c.refused);
            EXPECT_THAT(records.refusal->what(), ::testing::HasSubstr("first worksheet"));
            EXPECT_EQ(records.sheet.rowCount(), 0);
            continue;
        }
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        EXPECT_EQ(records.sheet.cell(1, 1), CellValue::Number(2));
        EXPECT_EQ(records.sheet.rowCount(), 1);
        EXPECT_EQ(records.sheet.columnCount(), 1);
    }
}

// A BIFF5 workbook (Excel 95, in a stream named "Book"): 8-bit texts in its code page, its own forms of
// the sheet, format and text records; a date format of its own and a built-in one.
TEST(XlsReader, FormulaValuesOfABiff5Workbook) {
    Biff b;
    b.record(0x0809, {0x00, 0x05, 0x05, 0x00, 0, 0, 0, 0});  // BIFF5, globals
    b.record(0x0042, {0xE4, 0x04});                          // code page 1252
    b.record(0x041E, {164, 0, 10, 'y', 'y', 'y', 'y', '-', 'm', 'm', '-', 'd', 'd'});
    std::vector<uint8_t> xf(16, 0);
    xf[2] = 164;  // cell format 0: number format 164
    b.record(0x00E0, xf);
    xf[2] = 0;  // cell format 1: General
    b.record(0x00E0, xf);
    xf[2] = 14;  // cell format 2: the built-in date format 14, which no FORMAT record names
    b.record(0x00E0, xf);
    b.boundSheet(true);
    b.record(0x000A, {});
    b.sheet();
    b.record(0x0809, {0x00, 0x05, 0x10, 0x00, 0, 0, 0, 0});
    auto formula = [&](uint8_t row, uint8_t col, uint8_t xf_index, std::vector<uint8_t> value) {
        std::vector<uint8_t> data = {row, 0, col, 0, xf_index, 0};
        data.insert(data.end(), value.begin(), value.end());
        data.insert(data.end(), {0, 0, 0, 0, 0, 0, 1, 0, 0x1D});  // options, chain, a one-byte formula
        b.record(0x0006, data);
    };
    formula(0, 0, 0, {0, 0, 0, 0, 0x80, 0x26, 0xE6, 0x40});  // 45364 as a date
    formula(0, 1, 1, {0, 0, 0, 0, 0x80, 0x26, 0xE6, 0x40});  // 45364 as a number
    formula(0, 2, 1, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});        // a text, in the STRING record after it
    b.record(0x0207, {6, 0, 'P', 'e', 0xF1, 'a', ' ', 0x80});
    formula(0, 3, 1, {1, 0, 1, 0, 0, 0, 0xFF, 0xFF});        // true
    formula(0, 4, 2, {0, 0, 0, 0, 0x80, 0x26, 0xE6, 0x40});  // 45364 as a built-in date
    b.record(0x000A, {});

    const desk::XlsRecords records = desk::ReadXlsRecords(SmallCompoundFile(b.bytes, "Book"));
    ASSERT_FALSE(records.refusal) << records.refusal->what();
    const desk::Sheet& sheet = records.sheet;
    EXPECT_EQ(sheet.cell(1, 1), CellValue::Date(45364));
    EXPECT_EQ(sheet.cell(1, 2), CellValue::Number(45364));
    EXPECT_EQ(sheet.cell(1, 3), CellValue::Text("Pe\xC3\xB1"
                                                "a \xE2\x82\xAC"));
    EXPECT_EQ(sheet.cell(1, 4), CellValue::Boolean(true));
    EXPECT_EQ(sheet.cell(1, 5), CellValue::Date(45364));
}

// A small BIFF8 workbook stream: globals with the given records, then one worksheet of the given cell
// records.
std::vector<uint8_t> Biff8(const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& globals,
                           const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& cells) {
    Biff b;
    const std::vector<uint8_t> bof(16, 0);
    b.record(0x0809, bof);
    for (const auto& [id, data] : globals) b.record(id, data);
    b.boundSheet(false);
    b.record(0x000A, {});
    b.sheet();
    b.record(0x0809, bof);
    for (const auto& [id, data] : cells) b.record(id, data);
    b.record(0x000A, {});
    return SmallCompoundFile(b.bytes, "Workbook");
}

std::vector<uint8_t> Cell(unsigned row, unsigned column, unsigned xf, std::vector<uint8_t> value) {
    value.insert(value.begin(), {static_cast<uint8_t>(row), static_cast<uint8_t>(row >> 8),
                                 static_cast<uint8_t>(column), static_cast<uint8_t>(column >> 8),
                                 static_cast<uint8_t>(xf), static_cast<uint8_t>(xf >> 8)});
    return value;
}

std::vector<uint8_t> Le(uint64_t v, int bytes) {
    std::vector<uint8_t> out;
    // (Wider than the number: zeros past its eight bytes.)
    for (int i = 0; i < bytes; ++i) out.push_back(i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0);
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> Ascii(const char* s) {
    return {s, s + std::strlen(s)};
}

// The shared-string table as writers split it: characters continued in the next record after a flags
// byte of their own (here changing from one byte to two a character), formatting runs and an
// extension block crossing a record's end, a record that ends between two texts, an empty text; its
// counts, which say one text, are advisory; a last text that the records end in is no text.  Only the
// kept columns' texts are kept, an empty text is no value, also for the used range, and a cell past a
// sheet's last column is left out.
TEST(XlsReader, SharedTextsAcrossContinueRecords) {
    const std::vector<std::pair<unsigned, std::vector<uint8_t>>> globals = {
        {0x00FC, Cat({Le(1, 4), Le(1, 4), Le(3, 2), {0}, Ascii("ab")})},  // "abc", cut after "ab"
        {0x003C, Cat({{1},
                      Le('c', 2),  // its "c", two bytes wide
                      Le(0, 2),
                      {0},  // "" (1)
                      Le(2, 2),
                      {0x08},
                      Le(2, 2),
                      Ascii("xy"),
                      Le(0x00010000, 4)})},  // "xy", 2 runs (2)
        {0x003C, Le(0x00020001, 4)},         // the second run; the record ends between two texts
        {0x003C, Cat({Le(1, 2), {0x05}, Le(3, 4), Le(0x4E2D, 2), {0xAA, 0xBB}})},  // wide, an extension (3)
        {0x003C, Cat({{0xCC},                                                      // the extension's end
                      Le(3, 2),
                      {0},
                      Ascii("end"),  // "end" (4)
                      Le(5, 2),
                      {0},
                      Ascii("cu")})},  // cut: no text
    };
    auto sst = [](unsigned row, unsigned column, uint32_t i) {
        return std::pair<unsigned, std::vector<uint8_t>>{0x00FD, Cell(row, column, 0, Le(i, 4))};
    };
    const auto file = Biff8(globals, {sst(0, 0, 0), sst(0, 1, 1), sst(0, 2, 2), sst(0, 3, 3), sst(0, 4, 4),
                                      sst(1, 7, 1), sst(2, 0, 1), sst(0, 300, 0)});
    for (const std::vector<int>& columns : {std::vector<int>{}, std::vector<int>{1, 3}}) {
        const desk::XlsRecords records = desk::ReadXlsRecords(file, columns);
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        const desk::Sheet& sheet = records.sheet;
        EXPECT_EQ(sheet.rowCount(), 1) << "rows of empty texts only are not in the used range";
        EXPECT_EQ(sheet.columnCount(), 5);
        EXPECT_EQ(sheet.cell(1, 1), CellValue::Text("abc"));
        EXPECT_EQ(sheet.cell(1, 2).kind, CellValue::Kind::Empty);
        EXPECT_EQ(sheet.cell(1, 3), CellValue::Text("xy"));
        EXPECT_EQ(sheet.cell(1, 4), columns.empty() ? CellValue::Text("\xE4\xB8\xAD") : CellValue{});
        EXPECT_EQ(sheet.cell(1, 5), columns.empty() ? CellValue::Text("end") : CellValue{});
    }

    // A cell that refers to a text the table does not hold (the cut one) refuses the workbook.
    const desk::XlsRecords past = desk::ReadXlsRecords(Biff8(globals, {sst(0, 0, 5)}));
    ASSERT_TRUE(past.refusal);
    EXPECT_EQ(past.refusal->reason(), desk::WorkbookError::Reason::Damaged);
    EXPECT_THAT(past.refusal->what(), ::testing::HasSubstr("refers to a text that does not exist"));
    EXPECT_EQ(past.sheet.rowCount(), 0);
}

// Number cells in every form (NUMBER, RK in its four forms, MULRK), dates by their cell's format with
// their time whatever the format shows, texts of LABEL and RSTRING records, and cells past a sheet's
// last column, which are left out.
TEST(XlsReader, NumberAndTextCellRecords) {
    std::vector<uint8_t> xf(20, 0);
    auto xf_of = [&](unsigned format) {
        xf[2] = static_cast<uint8_t>(format);
        return std::pair<unsigned, std::vector<uint8_t>>{0x00E0, xf};
    };
    const std::vector<std::pair<unsigned, std::vector<uint8_t>>> globals = {
        xf_of(0),   // 0: General
        xf_of(14),  // 1: a date
        xf_of(20),  // 2: a time of day ("h:mm")
        {0x041E, Cat({Le(164, 2), Le(10, 2), {0}, Ascii("yyyy-mm-dd")})},
        xf_of(164),  // 3: a date format of the file's own
    };
    auto rk = [](int32_t integer, bool hundredths) {
        return static_cast<uint32_t>(integer) << 2 | 2u | (hundredths ? 1u : 0u);
    };
    const uint32_t rk_one_and_a_half = 0x3FF80000u;  // the high half of 1.5
    const std::vector<std::pair<unsigned, std::vector<uint8_t>>> cells = {
        {0x0203, Cell(0, 0, 0, Le(std::bit_cast<uint64_t>(2.25), 8))},
        {0x027E, Cell(0, 1, 0, Le(rk(-5, false), 4))},
        {0x027E, Cell(0, 2, 0, Le(rk(12345, true), 4))},
        {0x027E, Cell(0, 3, 0, Le(rk_one_and_a_half, 4))},
        {0x027E, Cell(0, 4, 0, Le(rk_one_and_a_half | 1, 4))},
        // MULRK: row 2, columns 1 to 3 (formats 1, 2, 3), then its last column.
        {0x00BD,
         Cat({Le(1, 2), Le(0, 2), Le(1, 2), Le(rk(45356, false), 4), Le(2, 2),
              Le(std::bit_cast<uint64_t>(0.75) >> 32, 4), Le(3, 2), Le(rk(4535675, true), 4), Le(2, 2)})},
        {0x0203, Cell(1, 3, 1, Le(std::bit_cast<uint64_t>(45356.354166666664), 8))},  // a date-time
        {0x0204, Cell(2, 0, 0, Cat({Le(4, 2), {1}, Le(0x00D1, 2), Le('u', 2), Le(0x00F1, 2), Le('o', 2)}))},
        {0x00D6, Cell(2, 1, 0, Cat({Le(4, 2), {0}, Ascii("rich"), Le(1, 2), Le(0x00010000, 4)}))},
        {0x0203, Cell(3, 256, 0, Le(std::bit_cast<uint64_t>(9.0), 8))},  // past the last column
        {0x00BD, Cat({Le(3, 2), Le(255, 2), Le(0, 2), Le(rk(1, false), 4), Le(0, 2), Le(rk(2, false), 4),
                      Le(256, 2)})},
    };
    const desk::XlsRecords records = desk::ReadXlsRecords(Biff8(globals, cells));
    ASSERT_FALSE(records.refusal) << records.refusal->what();
    const desk::Sheet& sheet = records.sheet;
    const std::tuple<int, int, CellValue> want[] = {
        {1, 1, CellValue::Number(2.25)},
        {1, 2, CellValue::Number(-5)},
        {1, 3, CellValue::Number(123.45)},
        {1, 4, CellValue::Number(1.5)},
        {1, 5, CellValue::Number(0.015)},
        {2, 1, CellValue::Date(45356)},
        {2, 2, CellValue::Date(0.75)},
        {2, 3, CellValue::Date(45356.75)},
        {2, 4, CellValue::Date(45356.354166666664)},
        {3, 1, CellValue::Text("\xC3\x91u\xC3\xB1o")},
        {3, 2, CellValue::Text("rich")},
        {4, 256, CellValue::Number(1)},
    };
    for (const auto& [row, column, value] : want)
        EXPECT_EQ(sheet.cell(row, column), value) << row << "," << column;
    EXPECT_EQ(sheet.rowCount(), 4);
    EXPECT_EQ(sheet.columnCount(), 256);
}

// The first worksheet is the first sheet of the worksheet kind: a chart sheet before it is passed over.
// A workbook of chart sheets only has no worksheet.
TEST(XlsReader, FirstWorksheetPassesOverChartSheets) {
    for (bool with_worksheet : {true, false}) {
        Biff b;
        const std::vector<uint8_t> bof(16, 0);
        b.record(0x0809, bof);
        const size_t chart_at = b.bytes.size() + 4;
        b.record(0x0085, {0, 0, 0, 0, 0, 2, 1, 0, 'C'});  // a chart sheet
        if (with_worksheet) b.boundSheet(false);
        b.record(0x000A, {});
        const auto chart = static_cast<uint32_t>(b.bytes.size());
        for (int i = 0; i < 4; ++i)
            b.bytes[chart_at + static_cast<size_t>(i)] = static_cast<uint8_t>(chart >> (8 * i));
        b.record(0x0809, bof);
        b.record(0x0203, Cell(0, 0, 0, Le(std::bit_cast<uint64_t>(1.0), 8)));  // the chart's own data
        b.record(0x000A, {});
        if (with_worksheet) {
            b.sheet();
            b.record(0x0809, bof);
            b.record(0x0203, Cell(0, 0, 0, Le(std::bit_cast<uint64_t>(2.0), 8)));
            b.record(0x000A, {});
        }
        const desk::XlsRecords records = desk::ReadXlsRecords(SmallCompoundFile(b.bytes, "Workbook"));
        if (with_worksheet) {
            ASSERT_FALSE(records.refusal) << records.refusal->what();
            EXPECT_EQ(records.sheet.cell(1, 1), CellValue::Number(2));
        } else {
            ASSERT_TRUE(records.refusal);
            EXPECT_EQ(records.refusal->reason(), desk::WorkbookError::Reason::NoWorksheet);
        }
    }
}

// A BIFF5 workbook in the given code page (none: no CODEPAGE record), with the given FONT records'
// character sets and one cell format (xf 0) of font fonts.size() - 1; its first row holds the given
// cells.  (No program here writes BIFF5: LibreOffice reads it but saves
// BIFF8 only, so the records are put together by hand.)
std::vector<uint8_t> Biff5Book(std::optional<unsigned> page, const std::vector<uint8_t>& charsets,
                               const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& cells) {
    Biff b;
    b.record(0x0809, {0x00, 0x05, 0x05, 0x00, 0, 0, 0, 0});
    if (page) b.record(0x0042, Le(*page, 2));
    for (uint8_t charset : charsets)  // height, flags, colour, weight, escapement, underline, family
        b.record(0x0031,
                 Cat({{200, 0, 0, 0, 0xFF, 0x7F, 0x90, 1, 0, 0, 0, 0, charset, 0, 5}, Ascii("Arial")}));
    b.record(0x00E0, Cat({Le(charsets.size() - 1, 2), Le(0, 2), Le(1, 2), Le(0, 10)}));
    b.boundSheet(true);
    b.record(0x000A, {});
    b.sheet();
    b.record(0x0809, {0x00, 0x05, 0x10, 0x00, 0, 0, 0, 0});
    for (const auto& [id, data] : cells) b.record(id, data);
    b.record(0x000A, {});
    return SmallCompoundFile(b.bytes, "Book");
}

// A BIFF5 workbook's 8-bit texts (LABEL and RSTRING records) in the code page its CODEPAGE record
// names, as LibreOffice reads them: a page of one byte a character keeps a mark after a letter as its
// own character, and keeps the text's last letter (Vietnamese and Hebrew, whose marks follow their
// letters); the Mac pages by Apple's tables (LibreOffice 7.4 reads them as Windows-1252, which is what
// a page not known here reads as: the Mac Arabic, Hebrew, Thai and East Asian pages among them).
TEST(XlsReader, Biff5TextsInTheirCodePage) {
    struct Case {
        unsigned page;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    const std::vector<uint8_t> high = {0x80, 0xC0, 0xE9};
    const Case cases[] = {
        {1252, high, "\xE2\x82\xAC\xC3\x80\xC3\xA9"},
        {0x8001, high, "\xE2\x82\xAC\xC3\x80\xC3\xA9"},
        {9999, high, "\xE2\x82\xAC\xC3\x80\xC3\xA9"},
        {367, high, "\xE2\x82\xAC\xC3\x80\xC3\xA9"},    // ASCII, and bytes above it
        {10004, high, "\xE2\x82\xAC\xC3\x80\xC3\xA9"},  // Mac Arabic
        {1251, high, "\xD0\x82\xD0\x90\xD0\xB9"},
        {10000, high, "\xC3\x84\xC2\xBF\xC3\x88"},
        {0x8000, high, "\xC3\x84\xC2\xBF\xC3\x88"},
        {932, {0x93, 0xFA, 0x96, 0x7B}, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {1258, Ascii("Format"), "Format"},
        // "Việt": e with circumflex, then the combining dot below.
        {1258, {'V', 'i', 0xEA, 0xF2, 't'}, "Vi\xC3\xAA\xCC\xA3t"},
        {1255, Ascii("Format"), "Format"},
        {1255, {0xF9, 0xEC, 0xE5, 0xED}, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // "שלום"
        {1255, {0xF9, 0xD1}, "\xD7\xA9\xD7\x81"},  // shin, then its dot: not joined into one
        {10029,
         {0xFC, 'a', 'd', 'o', 'w', 'n', 'o', 0xE6, 0x8D},  //
         "\xC5\x81"
         "adowno\xC5\x9B\xC4\x87"},                                                    // "Ładowność"
        {10079, {0xDE, 0x8E, 0x72, 0xA0, 0xDC}, "\xC3\x9E\xC3\xA9r\xC3\x9D\xC3\x90"},  // "ÞérÝÐ"
        {10006, {0xE1, 0xE2, 0xE7}, "\xCE\xB1\xCE\xB2\xCE\xB3"},                       // Mac Greek "αβγ"
        {10007, {0x8F, 0xF0, 0xE8}, "\xD0\x9F\xD1\x80\xD0\xB8"},                // Mac Cyrillic "При"
        {10017, {0xA2, 0xB6}, "\xD2\x90\xD2\x91"},                              // Mac Ukrainian "Ґґ"
        {10081, {0xDA, 0xDB, 0xDC, 0xDD}, "\xC4\x9E\xC4\x9F\xC4\xB0\xC4\xB1"},  // Mac Turkish "Ğğİı"
        {10082, {0xA9, 0xE8, 0xC6}, "\xC5\xA0\xC4\x8D\xC4\x86"},                // Mac Croatian "ŠčĆ"
        {10010, {0xAF, 0xBF}, "\xC8\x98\xC8\x99"},                              // Mac Romanian "Șș"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        SCOPED_TRACE(std::string(c.bytes.begin(), c.bytes.end()));
        const desk::XlsRecords records = desk::ReadXlsRecords(
            Biff5Book(c.page, {0},
                      {{0x0204, Cell(0, 0, 0, Cat({Le(c.bytes.size(), 2), c.bytes}))},
                       // An RSTRING: its text, then its formatting runs (a count byte and two bytes each).
                       {0x00D6, Cell(0, 1, 0, Cat({Le(c.bytes.size(), 2), c.bytes, {1, 0, 1}}))}}));
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        EXPECT_EQ(records.sheet.cell(1, 1), CellValue::Text(c.text));
        EXPECT_EQ(records.sheet.cell(1, 2), CellValue::Text(c.text));
    }
}

// A BIFF5 LABEL cell's text is in the code page of its own font's character set (through its cell
// format), whatever the CODEPAGE record says or where it says nothing; the ANSI and the default set,
// and a font that is not there, leave the workbook's page; an RSTRING is in the workbook's page.  As
// LibreOffice reads them.
TEST(XlsReader, Biff5LabelsInTheirFontsCharacterSet) {
    const std::vector<uint8_t> bytes = {0xCF, 0xF0, 0xE8};  // "При" in Windows-1251
    struct Case {
        std::optional<unsigned> page;
        std::vector<uint8_t> charsets;  // the cell's font is the last
        const char* label;
        const char* rstring;
    };
    const char* cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8";
    const char* latin = "\xC3\x8F\xC3\xB0\xC3\xA8";   // the same bytes in Windows-1252
    const char* polish = "\xC4\x8E\xC4\x91\xC4\x8D";  // and in Windows-1250
    const char* mac_ce = "\xC5\x8C\xC5\xAB\xC5\xA4";  // and in Mac Central European
    const Case cases[] = {
        {std::nullopt, {204}, cyrillic, latin},     // no CODEPAGE: the font's set (Russian)
        {std::nullopt, {0, 204}, cyrillic, latin},  // the cell's font, not the first one
        {std::nullopt, {204, 0}, latin, latin},
        {1250, {204}, cyrillic, polish},  // the font's set before the CODEPAGE
        {10029, {238, 238}, polish, mac_ce},
        {1251, {0}, cyrillic, cyrillic},                           // ANSI: the CODEPAGE
        {1251, {1}, cyrillic, cyrillic},                           // default
        {std::nullopt, {0, 0, 0, 0, 204}, latin, latin},           // font 4, which no workbook has
        {std::nullopt, {163}, "\xC3\x8F\xC4\x91\xC3\xA8", latin},  // Vietnamese
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.value_or(0));
        SCOPED_TRACE(c.charsets.back());
        const desk::XlsRecords records = desk::ReadXlsRecords(
            Biff5Book(c.page, c.charsets,
                      {{0x0204, Cell(0, 0, 0, Cat({Le(bytes.size(), 2), bytes}))},
                       {0x00D6, Cell(0, 1, 0, Cat({Le(bytes.size(), 2), bytes, {0}}))}}));
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        EXPECT_EQ(records.sheet.cell(1, 1), CellValue::Text(c.label));
        EXPECT_EQ(records.sheet.cell(1, 2), CellValue::Text(c.rstring));
    }
}

// The long text that make_odd_xls.py puts into its workbooks, of the given length.
std::string LongStreet(size_t length) {
    std::string s;
    for (int i = 1; s.size() < length; ++i)
        s += QStringLiteral("Calle %1; ").arg(i, 5, 10, QLatin1Char('0')).toStdString();
    return s.substr(0, length);
}

// Workbooks that other programs wrote, as the import finds them (tests/desk/workbooks/README.md):
// each cell as the program that saved it holds it.
TEST(XlsReader, WorkbooksOfOtherWriters) {
    std::string cjk;
    for (int i = 1; i <= 300; ++i)
        cjk += QStringLiteral("\u4e2d\u6587\u5730\u5740\u7b2c%1\u53f7\u3002").arg(i).toStdString();
    std::string rich;
    for (int i = 0; i < 450; ++i) rich += "Ruta larga";
    struct Case {
        const char* book;
        int row, column;
        CellValue value;
    };
    const Case cases[] = {
        // The npm package xlsx 0.18.5: BIFF5 and BIFF8 in a compound file of its own layout.
        {"js-biff5.xls", 2, 1, CellValue::Number(1)},
        // (The package writes a character beyond ASCII as "_" into BIFF5 texts.)
        {"js-biff5.xls", 2, 2, CellValue::Text("Pe_a")},
        {"js-biff5.xls", 3, 2, CellValue::Text("Jos_")},
        {"js-biff5.xls", 4, 2, CellValue{}},
        {"js-biff5.xls", 4, 3, CellValue::Number(12.5)},
        {"js-biff5.xls", 2, 14, CellValue::Date(45356)},
        {"js-biff8.xls", 2, 2,
         CellValue::Text("Pe\xC3\xB1"
                         "a")},
        {"js-biff8.xls", 3, 2, CellValue::Text("Jos\xC3\xA9")},
        {"js-biff8.xls", 4, 3, CellValue::Number(12.5)},
        {"js-biff8.xls", 2, 14, CellValue::Date(45356)},
        // LibreOffice: long, CJK and rich texts across CONTINUE records; a chart on the first sheet.
        {"lo-long-texts.xls", 2, 3, CellValue::Text(LongStreet(10000))},
        {"lo-long-texts.xls", 3, 3, CellValue::Text(cjk)},
        {"lo-long-texts.xls", 4, 3, CellValue::Text(rich)},
        {"lo-long-texts.xls", 5, 2, CellValue::Text("\xE5\xBC\xA0\xE4\xBC\x9F")},
        {"lo-long-texts.xls", 5, 4, CellValue::Text("000000000004")},
        {"lo-sst-count.xls", 4, 3, CellValue::Text(rich)},
        {"lo-sst-count.xls", 5, 3, CellValue::Text("Av. \xE6\x9D\xB1\xE4\xBA\xAC 1")},
        {"lo-chart.xls", 3, 3, CellValue::Text("Calle 2")},
        {"lo-chart.xls", 3, 5, CellValue::Number(2)},
        // xlwt: a text of 20,000 characters; an empty shared text among 150 meters.
        {"xlwt-long-text.xls", 2, 2, CellValue::Text(LongStreet(20000))},
        {"xlwt-long-text.xls", 2, 3, CellValue::Text("after")},
        {"xlwt-empty-text.xls", 76, 2, CellValue::Text("C-075")},
        {"xlwt-empty-text.xls", 76, 4, CellValue{}},
        {"xlwt-empty-text.xls", 77, 4, CellValue::Text("000000000076")},
        {"xlwt-empty-text.xls", 151, 4, CellValue::Text("000000000150")},
    };
    std::map<std::string, desk::Sheet> read;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book);
        auto it = read.find(c.book);
        if (it == read.end())
            it = read.emplace(c.book, Read(Local(QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/") +
                                                 QLatin1String(c.book))))
                     .first;
        EXPECT_EQ(it->second.cell(c.row, c.column), c.value) << c.row << "," << c.column;
    }
    EXPECT_EQ(read.at("xlwt-empty-text.xls").rowCount(), 151);
    EXPECT_EQ(read.at("lo-chart.xls").rowCount(), 3);
    EXPECT_EQ(read.at("lo-chart.xls").columnCount(), 14);
}

// The cells of hand-made workbooks (make_early_xls.py), each as LibreOffice reads it
// (make_early_xls.lo.txt), read as the import reads them (the reader program, chosen by content).
void ExpectCells(const std::vector<std::tuple<const char*, int, int, CellValue>>& cases,
                 const std::map<std::string, std::pair<int, int>>& ranges) {
    std::map<std::string, desk::Sheet> read;
    for (const auto& [book, row, column, value] : cases) {
        SCOPED_TRACE(book);
        auto it = read.find(book);
        if (it == read.end())
            it = read.emplace(book, Read(Local(QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/") +
                                               QLatin1String(book))))
                     .first;
        EXPECT_EQ(it->second.cell(row, column), value) << row << "," << column;
    }
    for (const auto& [book, range] : ranges) {
        SCOPED_TRACE(book);
        EXPECT_EQ(read.at(book).rowCount(), range.first);
        EXPECT_EQ(read.at(book).columnCount(), range.second);
    }
}

// BIFF8 records as some writers make them: FORMULA records of the earlier ids 0x0206 and 0x0406 (a
// number, a text in the STRING after it, a date); a shared text continued after an empty CONTINUE and
// one of its flags byte alone, with the texts after it; a LABEL of 8 bytes (an empty text without its
// flags byte) among other cells; a worksheet listed 20 bytes past its BOF.
TEST(XlsReader, RecordsAsOtherWritersMakeThem) {
    ExpectCells(
        {
            {"odd-formula-ids.xls", 2, 1, CellValue::Number(1403)},
            {"odd-formula-ids.xls", 2, 2, CellValue::Text("Calle 9")},
            {"odd-formula-ids.xls", 2, 14, CellValue::Date(45356)},
            {"odd-empty-continue.xls", 2, 1, CellValue::Text("Calle 1")},
            {"odd-empty-continue.xls", 2, 2, CellValue::Text("Norte")},
            {"odd-empty-continue.xls", 2, 3, CellValue::Text("Sur")},
            {"odd-empty-continue.xls", 3, 1, CellValue::Text("Sur")},
            {"odd-label8.xls", 1, 1, CellValue::Text("NID")},
            {"odd-label8.xls", 2, 1, CellValue{}},
            {"odd-label8.xls", 2, 2, CellValue::Text("Calle 1")},
            {"odd-label8.xls", 3, 1, CellValue::Number(2)},
            {"odd-boundsheet-off.xls", 2, 1, CellValue::Number(7)},
            {"odd-boundsheet-off.xls", 2, 2, CellValue::Text("Calle 7")},
        },
        {{"odd-formula-ids.xls", {2, 14}}, {"odd-empty-continue.xls", {3, 3}}, {"odd-label8.xls", {3, 2}}});
}

// Excel 2.x, 3.0 and 4.0 files, plain record streams: each cell kind in its earlier records; formats
// numbered in order (an Excel 4.0 FORMAT's index field is not used) and named by the XF records of
// each version, by IXFE, never by a built-in number (biff2-no-xf.xls: no XF records, so no date);
// dates by DATEMODE (biff3 counts from 1904); texts in the CODEPAGE (0x8001 for 1252, 1251).  An
// Excel 4.0 workbook gives its first worksheet, after a macro sheet too, its numbers without the
// sheet's formats, as LibreOffice reads it.
TEST(XlsReader, Excel2To4Files) {
    const char* const petrov = "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2";
    const char* const jose = "Jos\xC3\xA9 \xC3\x81";
    std::vector<std::tuple<const char*, int, int, CellValue>> cases = {
        {"biff2-meters.xls", 1, 14, CellValue::Text("RESET")},
        {"biff2-meters.xls", 2, 1, CellValue::Number(1)},
        {"biff2-meters.xls", 2, 2,
         CellValue::Text("Pe\xC3\xB1"
                         "a \xE2\x82\xAC")},
        {"biff2-meters.xls", 2, 3, CellValue::Number(12.5)},
        {"biff2-meters.xls", 2, 4, CellValue::Text("000000000001")},
        {"biff2-meters.xls", 2, 5, CellValue::Boolean(true)},
        {"biff2-meters.xls", 2, 6, CellValue::Text("#DIV/0!")},
        {"biff2-meters.xls", 2, 14, CellValue::Date(45356)},
        {"biff2-meters.xls", 3, 2, CellValue::Number(1403)},
        {"biff2-meters.xls", 3, 3, CellValue::Text("Norte 2")},
        {"biff2-meters.xls", 3, 5, CellValue::Boolean(false)},
        {"biff2-meters.xls", 3, 14, CellValue::Date(0.75)},
        {"biff2-meters.xls", 4, 1, CellValue::Number(65535)},
        {"biff2-meters.xls", 4, 2, CellValue::Number(-0.125)},
        {"biff2-no-xf.xls", 2, 1, CellValue::Number(45356)},
        {"biff2-no-xf.xls", 2, 2, CellValue::Number(45356)},
        {"biff3-meters.xls", 1, 2, CellValue::Text(petrov)},
        {"biff3-meters.xls", 2, 1, CellValue::Number(7)},
        {"biff3-meters.xls", 2, 2, CellValue::Number(12.34)},
        {"biff3-meters.xls", 2, 3, CellValue::Date(desk::DateSerial(2024, 3, 4))},
        {"biff3-meters.xls", 2, 4, CellValue::Boolean(false)},
        {"biff3-meters.xls", 2, 5, CellValue::Text("#N/A")},
        {"biff3-meters.xls", 3, 2, CellValue::Text("Sur 3")},
        {"biff3-meters.xls", 3, 3, CellValue::Date(desk::DateSerial(2024, 3, 5))},
        {"biff4-meters.xls", 2, 2, CellValue::Text(jose)},
        {"biff4-meters.xls", 2, 3, CellValue::Number(2.5)},
        {"biff4-meters.xls", 2, 4, CellValue::Text("000000000012")},
        {"biff4-meters.xls", 2, 14, CellValue::Date(45356)},
        {"biff4-meters.xls", 3, 1, CellValue::Number(2)},
    };
    for (const char* book : {"biff4w-book.xls", "biff4w-macro-first.xls"}) {
        cases.insert(cases.end(), {{book, 1, 1, CellValue::Text("NID")},
                                   {book, 2, 2, CellValue::Text(jose)},
                                   {book, 2, 4, CellValue::Text("000000000012")},
                                   {book, 2, 14, CellValue::Number(45356)},
                                   {book, 3, 2, CellValue::Number(1.5)}});
    }
    ExpectCells(cases, {{"biff2-meters.xls", {4, 14}},
                        {"biff3-meters.xls", {3, 14}},
                        {"biff4-meters.xls", {3, 14}},
                        {"biff4w-macro-first.xls", {3, 14}}});

    // What holds no worksheet is refused, named for what it is.
    const std::pair<const char*, const char*> refused[] = {
        {"biff3-chart.xls", "The file is an Excel 3.0 chart, not a worksheet"},
        {"biff4w-charts.xls", "The file is an Excel 4.0 workbook without a worksheet"},
    };
    for (const auto& [book, says] : refused) {
        SCOPED_TRACE(book);
        try {
            Read(Local(QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/") + QLatin1String(book)));
            ADD_FAILURE() << "read";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::NoWorksheet);
            EXPECT_THAT(e.what(), ::testing::HasSubstr(says));
        }
    }
}

// Excel 2.x records put together by hand where the files above have none: a cell past a sheet's last
// column is left out and the last row is kept; a cell format of 63 is the one the last IXFE gave; a
// LABEL or NUMBER cut short, a record running past the stream and a sheet without an EOF are refused.
TEST(XlsReader, Excel2RecordsByHand) {
    auto stream = [](std::vector<std::vector<uint8_t>> records) {
        std::vector<uint8_t> s = {0x09, 0, 4, 0, 2, 0, 0x10, 0};
        for (const auto& r : records) s.insert(s.end(), r.begin(), r.end());
        return s;
    };
    auto rec = [](unsigned id, std::vector<uint8_t> data) {
        return Cat({Le(id, 2), Le(data.size(), 2), data});
    };
    const auto format = [&](const char* code) {
        return rec(0x001E, Cat({{uint8_t(strlen(code))}, Ascii(code)}));
    };
    const auto eof = rec(0x000A, {});
    const auto integer = [&](unsigned row, unsigned column, uint8_t xf, unsigned v) {
        return rec(0x0002, Cat({Le(row, 2), Le(column, 2), {xf, 0, 0}, Le(v, 2)}));
    };
    const std::vector<uint8_t> good =
        stream({format("General"), format("d/m/yy"), rec(0x0043, {0, 0, 0, 0}), rec(0x0043, {0, 0, 1, 0}),
                integer(65535, 0, 1, 3), integer(0, 255, 0, 4), integer(0, 300, 0, 5), rec(0x0044, Le(1, 2)),
                integer(1, 0, 63, 6), integer(1, 1, 63, 7), integer(1, 2, 0, 8), eof});
    const desk::XlsRecords records = desk::ReadXlsRecords(good);
    ASSERT_FALSE(records.refusal) << records.refusal->what();
    EXPECT_EQ(records.sheet.rowCount(), 65536);
    EXPECT_EQ(records.sheet.columnCount(), 256);
    EXPECT_EQ(records.sheet.cell(65536, 1), CellValue::Date(3));
    EXPECT_EQ(records.sheet.cell(1, 256), CellValue::Number(4));
    EXPECT_EQ(records.sheet.cell(2, 1), CellValue::Date(6));
    EXPECT_EQ(records.sheet.cell(2, 2), CellValue::Date(7));
    EXPECT_EQ(records.sheet.cell(2, 3), CellValue::Number(8));

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        desk::WorkbookError::Reason reason;
        const char* says;
    };
    std::vector<uint8_t> past_end = stream({integer(0, 0, 0, 1)});
    past_end.insert(past_end.end(), {0x04, 0, 0x60, 0xEA, 0, 0, 0, 0});  // a LABEL of 60,000 bytes
    const Case cases[] = {
        {"a LABEL shorter than its text",
         stream({rec(0x0004, Cat({Le(0, 4), {0, 0, 0}, {5}, Ascii("abc")})), eof}),
         desk::WorkbookError::Reason::Damaged, "shorter than it says"},
        {"a NUMBER cut short", stream({rec(0x0003, Cat({Le(0, 4), {0, 0, 0}, Le(0, 4)})), eof}),
         desk::WorkbookError::Reason::Damaged, "records is broken"},
        {"a record past the stream", past_end, desk::WorkbookError::Reason::Damaged, "run past the end"},
        {"no EOF", stream({integer(0, 0, 0, 1)}), desk::WorkbookError::Reason::Damaged, "has no end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const desk::XlsRecords r = desk::ReadXlsRecords(c.file);
        ASSERT_TRUE(r.refusal);
        EXPECT_EQ(r.refusal->reason(), c.reason);
        EXPECT_THAT(r.refusal->what(), ::testing::HasSubstr(c.says));
        EXPECT_EQ(r.sheet.rowCount(), 0);
    }
}

// A LibreOffice .xls and the .xlsx it saved of the same sheets fill every cell alike; and an .xls whose
// second sheet is damaged where the reader never reads (damaged-records.xls: formulas.xls with its
// second sheet's WINDOW2 record turned into a DIMENSIONS record of nonsense) gives its first sheet whole.
// Every cell of two sheets alike, and their used ranges.
void ExpectSameSheets(const desk::Sheet& one, const desk::Sheet& two) {
    ASSERT_EQ(one.rowCount(), two.rowCount());
    ASSERT_EQ(one.columnCount(), two.columnCount());
    ASSERT_GT(one.rowCount(), 1);
    for (int r = 1; r <= one.rowCount(); ++r)
        for (int c = 1; c <= one.columnCount(); ++c)
            EXPECT_EQ(one.cell(r, c), two.cell(r, c)) << r << "," << c;
}

TEST(XlsReader, SameSheetsAlike) {
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    const std::pair<const char*, const char*> pairs[] = {
        {"lo-long-texts.xls", "lo-long-texts.xlsx"},
        {"lo-chart.xls", "lo-chart.xlsx"},
        {"damaged-records.xls", "formulas.xls"},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(a);
        ExpectSameSheets(Read(Local(books + QLatin1String(a))), Read(Local(books + QLatin1String(b))));
    }
}

QString Fixture(const char* name) {
    return QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/") + QLatin1String(name);
}

// Encrypted workbooks of every form (tests/desk/workbooks/make_encrypted_xls.py): with the default
// password, which Excel and LibreOffice encrypt a protected structure with, each reads as LibreOffice
// shows it (the same document saved as .xlsx); with a password of its own, each is refused as locked,
// never read as cells.  rc4-kind0.xls and rc4-password-kind0.xls have the first sheet's kind byte
// encrypted to 0, the worksheet kind, so that a reader taking the encrypted bytes as plain would go on
// to read cells.
TEST(EncryptedXls, DefaultPasswordReadAndOwnPasswordLocked) {
    struct Case {
        const char* book;
        bool locked;
    };
    const Case cases[] = {
        {"lo-protected.xls", false},                                 // LibreOffice: RC4 (MD5)
        {"lo-password.xls", true},                                   // LibreOffice: RC4, password "secret"
        {"rc4-kind0.xls", false},                                    //
        {"rc4-password-kind0.xls", true}, {"cryptoapi.xls", false},  // CryptoAPI RC4 (SHA-1), 128-bit key
        {"cryptoapi-40.xls", false},                                 // a 40-bit key, padded with zeros
        {"cryptoapi-password.xls", true}, {"xor.xls", false},        // XOR obfuscation in BIFF8
        {"xor-password.xls", true},
    };
    const desk::Sheet shown = Read(Local(Fixture("lo-protected.xlsx")));
    EXPECT_EQ(shown.rowCount(), 81);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.book);
        const QByteArray file = desktest::FileBytes(Fixture(c.book));
        const desk::XlsRecords records = desk::ReadXlsRecords(Bytes(file));
        if (c.locked) {
            ASSERT_TRUE(records.refusal);
            EXPECT_EQ(records.refusal->reason(), desk::WorkbookError::Reason::Locked);
            EXPECT_STREQ(
                records.refusal->what(),
                "The workbook is locked with a password. Remove the password in the program that saved "
                "it (save it without a password) and import it again.");
            EXPECT_EQ(records.sheet.rowCount(), 0);
            continue;
        }
        ASSERT_FALSE(records.refusal) << records.refusal->what();
        ExpectSameSheets(records.sheet, shown);
    }
    // The salted files hold the case they were made for.
    for (const char* book : {"rc4-kind0.xls", "rc4-password-kind0.xls"}) {
        const auto file = Bytes(desktest::FileBytes(Fixture(book)));
        const desk::Compound compound(file);  // reads from the bytes held here
        std::vector<uint8_t> stream;
        ASSERT_TRUE(compound.stream("Workbook", stream));
        size_t at = 0;
        while (at + 4 <= stream.size() && (stream[at] | stream[at + 1] << 8) != 0x0085)
            at += 4 + static_cast<size_t>(stream[at + 2] | stream[at + 3] << 8);
        ASSERT_LT(at + 9, stream.size());
        EXPECT_EQ(stream[at + 9], 0) << book;
    }
    // Through the reader program, as the desk reads it; and BIFF5 XOR obfuscation, as the BIFF5 file
    // it was made from.
    ExpectSameSheets(Read(Local(Fixture("lo-protected.xls"))), shown);
    ExpectSameSheets(Read(Local(Fixture("xor-biff5.xls"))), Read(Local(Fixture("js-biff5.xls"))));
}

// Encryption records that lie, stand in the wrong place or are cut short, in a small workbook
// otherwise plain: each refused with its reason, and no record after one is read as plain.
TEST(EncryptedXls, BrokenEncryptionRecordsAreRefused) {
    using Records = std::vector<std::pair<unsigned, std::vector<uint8_t>>>;
    // CryptoAPI RC4's record: version, flags, the header's size and the header (flags, size of extra,
    // algorithm, hash algorithm, key bits, provider type, two reserved), then the verifier.
    auto cryptoapi = [](uint32_t header_size, uint32_t key_bits, uint32_t salt_size, uint32_t hash_size,
                        uint32_t algorithm = 0x6801) {
        return Cat({Le(1, 2), Le(4, 2), Le(2, 2), Le(4, 4), Le(header_size, 4), Le(4, 4), Le(0, 4),
                    Le(algorithm, 4), Le(0x8004, 4), Le(key_bits, 4), Le(1, 4), Le(0, 8), Le(salt_size, 4),
                    std::vector<uint8_t>(32, 7), Le(hash_size, 4), std::vector<uint8_t>(20, 7)});
    };
    const std::vector<uint8_t> xor_default = Cat({Le(0, 2), Le(0xB359, 2), Le(0x9A0A, 2)});
    const std::pair<unsigned, std::vector<uint8_t>> codepage = {0x0042, Le(1200, 2)};
    const std::vector<uint8_t> label = Cell(0, 0, 0, Cat({Le(1, 2), {0}, Ascii("x")}));
    struct Case {
        const char* name;
        Records globals, cells;
        desk::WorkbookError::Reason reason;
        const char* says;
    };
    using R = desk::WorkbookError::Reason;
    const Case cases[] = {
        {"RC4 cut short",
         {{0x002F, Cat({Le(1, 2), Le(1, 2), Le(1, 2), std::vector<uint8_t>(20, 0)})}},
         {},
         R::Damaged,
         "encryption record is cut short"},
        {"no type", {{0x002F, {}}}, {}, R::Damaged, "encryption record is cut short"},
        {"an unknown type",
         {{0x002F, Cat({Le(2, 2), Le(1, 2), Le(1, 2)})}},
         {},
         R::Damaged,
         "no spreadsheet"},
        {"an unknown version",
         {{0x002F, Cat({Le(1, 2), Le(5, 2), Le(5, 2), std::vector<uint8_t>(48, 0)})}},
         {},
         R::Damaged,
         "no spreadsheet"},
        {"a header larger than its record",
         {{0x002F, cryptoapi(0xFFFFFFF0u, 128, 16, 20)}},
         {},
         R::Damaged,
         "sizes that do not fit"},
        {"a header too small",
         {{0x002F, cryptoapi(8, 128, 16, 20)}},
         {},
         R::Damaged,
         "sizes that do not fit"},
        {"a salt of 64 KiB",
         {{0x002F, cryptoapi(32, 128, 65536, 20)}},
         {},
         R::Damaged,
         "sizes that do not fit"},
        {"a key of 4096 bits",
         {{0x002F, cryptoapi(32, 4096, 16, 20)}},
         {},
         R::Damaged,
         "sizes that do not fit"},
        {"a hash of 4 GiB",
         {{0x002F, cryptoapi(32, 128, 16, 0xFFFFFFFFu)}},
         {},
         R::Damaged,
         "sizes that do not fit"},
        {"AES", {{0x002F, cryptoapi(32, 128, 16, 20, 0x660E)}}, {}, R::Damaged, "no spreadsheet"},
        {"a verifier of another password", {{0x002F, cryptoapi(32, 128, 16, 20)}}, {}, R::Locked, "locked"},
        {"XOR of another password",
         {{0x002F, Cat({Le(0, 2), Le(0x1234, 2), Le(0x5678, 2)})}},
         {},
         R::Locked,
         "locked"},
        {"after other records",
         {codepage, {0x002F, xor_default}},
         {{0x0204, label}},
         R::Damaged,
         "encryption record where none belongs"},
        {"twice",
         {{0x002F, xor_default}, {0x002F, xor_default}},
         {},
         R::Damaged,
         "encryption record where none belongs"},
        {"in the worksheet",
         {},
         {{0x002F, xor_default}, {0x0204, label}},
         R::Damaged,
         "encryption record where none belongs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const desk::XlsRecords records = desk::ReadXlsRecords(Biff8(c.globals, c.cells));
        ASSERT_TRUE(records.refusal);
        EXPECT_EQ(records.refusal->reason(), c.reason) << records.refusal->what();
        EXPECT_THAT(records.refusal->what(), ::testing::HasSubstr(c.says));
        EXPECT_EQ(records.sheet.rowCount(), 0);
    }
    // An encrypted workbook cut anywhere is refused, read no further than its bytes.
    const QByteArray whole = desktest::FileBytes(Fixture("lo-protected.xls"));
    for (qsizetype cut : {qsizetype{600}, whole.size() / 2, whole.size() - 1}) {
        const desk::XlsRecords records = desk::ReadXlsRecords(Bytes(whole.left(cut)));
        ASSERT_TRUE(records.refusal) << cut;
        EXPECT_EQ(records.refusal->reason(), R::CutShort) << cut;
    }
}

// Compound files as other writers leave them: a file that ends inside its last sector, after the last
// byte of its streams; a byte-order mark written the other way round; a damaged Workbook stream beside
// a whole BIFF5 Book stream, which is read in its place.  A stream whose own bytes are missing is still
// cut short.
TEST(XlsReader, CompoundFilesAsOtherWritersLeaveThem) {
    // cryptoapi.xls (made by make_encrypted_xls.py) lays its Workbook stream out last.
    const QByteArray whole = desktest::FileBytes(Fixture("cryptoapi.xls"));
    const desk::XlsRecords full = desk::ReadXlsRecords(Bytes(whole));
    ASSERT_FALSE(full.refusal) << full.refusal->what();
    std::vector<uint8_t> stream;
    ASSERT_TRUE(desk::Compound(Bytes(whole)).stream("Workbook", stream));
    const qsizetype end = whole.size() - (512 - static_cast<qsizetype>(stream.size() % 512)) % 512;
    ASSERT_LT(end, whole.size());
    const desk::XlsRecords ends_early = desk::ReadXlsRecords(Bytes(whole.left(end)));
    ASSERT_FALSE(ends_early.refusal) << ends_early.refusal->what();
    ExpectSameSheets(ends_early.sheet, full.sheet);
    const desk::XlsRecords cut = desk::ReadXlsRecords(Bytes(whole.left(end - 1)));
    ASSERT_TRUE(cut.refusal);
    EXPECT_EQ(cut.refusal->reason(), desk::WorkbookError::Reason::CutShort);

    QByteArray turned = desktest::FileBytes(Fixture("lo-meters.xls"));
    ASSERT_EQ(turned.mid(28, 2), QByteArray("\xFE\xFF", 2));
    turned[28] = '\xFF', turned[29] = '\xFE';
    const desk::XlsRecords read_turned = desk::ReadXlsRecords(Bytes(turned));
    ASSERT_FALSE(read_turned.refusal) << read_turned.refusal->what();
    ExpectSameSheets(read_turned.sheet, Read(Local(Fixture("lo-meters.xls"))));

    ExpectSameSheets(Read(Local(Fixture("book-beside-damaged-workbook.xls"))),
                     Read(Local(Fixture("js-biff5.xls"))));
    // Where neither stream reads, the Workbook stream's reason.
    QByteArray neither = desktest::FileBytes(Fixture("book-beside-damaged-workbook.xls"));
    std::vector<uint8_t> book;
    ASSERT_TRUE(desk::Compound(Bytes(neither)).stream("Book", book));
    const qsizetype at = neither.indexOf(QByteArray(reinterpret_cast<const char*>(book.data()), 16));
    ASSERT_GT(at, 0);
    neither[at] = 0;  // the Book stream's BOF is no BOF
    const desk::XlsRecords refused = desk::ReadXlsRecords(Bytes(neither));
    ASSERT_TRUE(refused.refusal);
    EXPECT_THAT(refused.refusal->what(), ::testing::HasSubstr("chained to a place that does not exist"));
}

// Where the desk finds its .xls reader: beside itself (so in the build tree, where the reader is built
// beside KELVANORMProgram), else in ../libexec/kelvanorm as installed; only an executable file counts.
TEST(XlsReaderProgram, FoundBesideTheDeskElseInItsLibexec) {
    EXPECT_EQ(desk::FindXlsReader(QFileInfo(QStringLiteral(DESK_PROGRAM)).absolutePath().toStdString()),
              std::string(DESK_XLS_READER));

    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("libexec/kelvanorm")));
    const std::string bin = Local(prefix.filePath(QStringLiteral("bin")));
    auto put = [&](const QString& name, QFileDevice::Permissions permissions) {
        QFile f(prefix.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(permissions));
    };
    const auto executable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    EXPECT_EQ(desk::FindXlsReader(bin), "");
    put(QStringLiteral("libexec/kelvanorm/kelvanorm-xls-reader"), executable);
    EXPECT_EQ(desk::FindXlsReader(bin), bin + "/../libexec/kelvanorm/kelvanorm-xls-reader");
    put(QStringLiteral("bin/kelvanorm-xls-reader"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(desk::FindXlsReader(bin), bin + "/../libexec/kelvanorm/kelvanorm-xls-reader");
    put(QStringLiteral("bin/kelvanorm-xls-reader"), executable);
    EXPECT_EQ(desk::FindXlsReader(bin), bin + "/kelvanorm-xls-reader");
}

// The reader program's answer, read back as the desk reads it: every kind of cell, the used range and
// the columns asked for; a refusal with its reason and sentence.
TEST(XlsAnswer, CellsAndRefusalsCrossAsTheyAre) {
    desk::Sheet sheet;
    sheet.put(1, 1, CellValue::Text("NID"));
    sheet.put(2, 1, CellValue::Number(1234567890123456.0));
    sheet.put(2, 2, CellValue::Text(std::string("two\nlines, a NUL \0 and \xC3\x91", 25)));
    sheet.put(2, 3, CellValue::Boolean(true));
    sheet.put(2, 14, CellValue::Date(45356.354166666664));
    sheet.put(3, 1, CellValue::Number(0.1 + 0.2));
    sheet.put(3, 3, CellValue::Boolean(false));
    sheet.put(4, 20, CellValue::Number(7));  // outside the columns asked for, inside the used range
    const std::vector<int> columns = {1, 2, 3, 14};
    const std::string answer = desk::XlsAnswer(sheet, columns);
    const desk::Sheet back = desk::ReadXlsAnswer(answer, columns, answer.size());
    EXPECT_EQ(back.rowCount(), 4);
    EXPECT_EQ(back.columnCount(), 20);
    for (int r = 1; r <= 4; ++r)
        for (int c : columns) EXPECT_EQ(back.cell(r, c), sheet.cell(r, c)) << r << "," << c;

    try {
        desk::ReadXlsAnswer(
            desk::XlsRefusal(desk::WorkbookError(desk::WorkbookError::Reason::CutShort, "Cut.")), {}, 1000);
        ADD_FAILURE() << "no refusal";
    } catch (const desk::WorkbookError& e) {
        EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::CutShort);
        EXPECT_STREQ(e.what(), "Cut.");
    }
}

// An answer out of form refuses the workbook as one of a reader that gave no usable answer, whatever
// the reader program has been made to write.
TEST(XlsAnswer, AnswersOutOfFormAreRefused) {
    const std::string head = "KELVANORM-XLS 1\n";
    const std::string cases[] = {
        "",
        "KELVANORM-XLS 2\nrange 1 1\nend\n",
        head + "range 1 1\n",              // no end
        head + "range 1 1\n1 1 n 5\nend",  // the end without its line feed
        head + "range 1 1\nend\nmore\n",   // more after the end
        head + "range 65537 1\nend\n",     // more rows than a sheet has
        head + "range 1 257\nend\n",       // more columns
        head + "range -1 1\nend\n",
        head + "range 1 1 1\nend\n",
        head + "range 2 2\n0 1 n 1\nend\n",    // row 0
        head + "range 2 2\n3 1 n 1\nend\n",    // outside the range
        head + "range 2 20\n1 20 n 1\nend\n",  // a column not asked for
        head + "range 2 2\n1 1 n nan\nend\n",
        head + "range 2 2\n1 1 n 1e999\nend\n",
        head + "range 2 2\n1 1 n 0x10\nend\n",
        head + "range 2 2\n1 1 d \nend\n",
        head + "range 2 2\n1 1 b 2\nend\n",
        head + "range 2 2\n1 1 x 1\nend\n",
        head + "range 2 2\n1 1 n 1 2\nend\n",
        head + "range 2 2\n1 1 t 10\nshort\nend\n",        // a text not as long as it says
        head + "range 2 2\n1 1 t 2\n\xC0\xAF\nend\n",      // an overlong form of '/'
        head + "range 2 2\n1 1 t 3\n\xED\xA0\x80\nend\n",  // a surrogate
        head + "range 2 2\n1 1 t 99999\n",                 // longer than any cell's text
        head + "refused\n",
        head + "refused damaged\n",
        head + "refused reader-ended It broke.\n",  // a reason only the desk gives
        head + "refused damaged It\tbroke.\n",
        head + "refused damaged It broke.\nrange 1 1\nend\n",
    };
    for (const std::string& answer : cases) {
        try {
            desk::ReadXlsAnswer(answer, {1, 2}, 1 << 20);
            ADD_FAILURE() << "read: " << answer;
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::ReaderEnded) << answer;
            EXPECT_NE(std::string(e.what()).find("out of form"), std::string::npos) << e.what();
        }
    }
    // And one longer than the desk takes.
    const std::string answer = head + "range 1 1\nend\n";
    EXPECT_THROW(desk::ReadXlsAnswer(answer, {}, answer.size() - 1), desk::WorkbookError);
}

// Inline strings, formula results and a sheet part that is not sheet1.xml, as other writers make them.
TEST(XlsxReader, InlineStringsFormulasAndRelocatedSheet) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("parts"));
    QDir().mkpath(folder + "/xl/_rels");
    QDir().mkpath(folder + "/xl/worksheets");
    QDir().mkpath(folder + "/_rels");
    auto put = [&](const QString& name, const char* text) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    put("[Content_Types].xml",
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
    put("xl/workbook.xml",
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="B" sheetId="2" r:id="rId7"/><sheet name="A" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    put("xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml" Type="x"/><Relationship Id="rId7" Target="/xl/worksheets/other.xml" Type="x"/></Relationships>)");
    put("xl/worksheets/sheet1.xml",
        R"(<worksheet><sheetData><row r="1"><c r="A1"><v>99</v></c></row></sheetData></worksheet>)");
    put("xl/worksheets/other.xml",
        R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>)"
        R"(<x:row r="2"><x:c r="B2" t="inlineStr"><x:is><x:r><x:t>ab</x:t></x:r><x:r><x:t>c</x:t></x:r></x:is></x:c>)"
        R"(<x:c r="C2" t="str"><x:f>A1&amp;"x"</x:f><x:v>7x</x:v></x:c><x:c r="D2"><x:f>1+1</x:f><x:v>2</x:v></x:c>)"
        R"(<x:c r="E2" t="e"><x:v>#N/A</x:v></x:c><x:c r="F2" s="0"/></x:row></x:sheetData></x:worksheet>)");
    const QString book = dir.filePath(QStringLiteral("made.xlsx"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"),
                           QStringLiteral("cd '%1' && /usr/bin/python3 -c \"import zipfile,os;"
                                          "z=zipfile.ZipFile('%2','w');"
                                          "[z.write(os.path.join(d,f),os.path.relpath(os.path.join(d,f),'.'))"
                                          " for d,_,fs in os.walk('.') for f in fs]\"")
                               .arg(folder, book)}),
        0);
    const desk::Sheet sheet = Read(Local(book));
    EXPECT_EQ(sheet.rowCount(), 2);
    EXPECT_EQ(sheet.columnCount(), 5);  // F2 has no value
    EXPECT_EQ(sheet.cell(1, 1).kind, CellValue::Kind::Empty);
    EXPECT_EQ(sheet.cell(2, 2), CellValue::Text("abc"));
    EXPECT_EQ(sheet.cell(2, 3), CellValue::Text("7x"));
    EXPECT_EQ(sheet.cell(2, 4), CellValue::Number(2));
    EXPECT_EQ(sheet.cell(2, 5), CellValue::Text("#N/A"));
}

TEST(WorkbookReader, RefusesWhatIsNoWorkbook) {
    QTemporaryDir dir;
    auto file = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return Local(f.fileName());
    };
    EXPECT_THROW(Read(file("text.xlsx", "NID;name\n1;x\n")), desk::WorkbookError);
    EXPECT_THROW(Read(file("empty.xls", "")), desk::WorkbookError);
    EXPECT_THROW(Read(file("zip.xlsx", QByteArray("PK\x03\x04", 4) + QByteArray(60, 'x'))),
                 desk::WorkbookError);
    EXPECT_THROW(
        Read(file("cfb.xls", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0'))),
        desk::WorkbookError);
    EXPECT_THROW(Read(Local(dir.filePath(QStringLiteral("missing.xlsx")))), desk::WorkbookError);
    // Bytes that begin as an Excel 2.x to 4.0 BOF but say no sheet of a known kind, or a length no
    // BOF has, are no workbook either.
    for (const QByteArray& bof : {QByteArray("\x09\x02\x06\x00\x00\x00\x77\x00\x00\x00", 10),
                                  QByteArray("\x09\x00\x00\x01\x02\x00\x10\x00", 8)}) {
        try {
            Read(file("early.xls", bof + QByteArray(600, '\0')));
            ADD_FAILURE() << "read";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::NotWorkbook) << e.what();
        }
    }

    // A truncated real workbook.
    const QString good = dir.filePath(QStringLiteral("good.xlsx"));
    desktest::WriteXlsx(good, {{1, 2}, {3, 4}});
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray half = g.readAll().left(static_cast<int>(g.size() / 2));
    EXPECT_THROW(Read(file("half.xlsx", half)), desk::WorkbookError);
}

TEST(WorkbookReader, ChosenByContentNotByName) {
    QTemporaryDir dir;
    const QString xls_named_xlsx = dir.filePath(QStringLiteral("really-biff.xlsx"));
    desktest::WriteXls(xls_named_xlsx, {{QStringLiteral("a"), 7}});
    const QString xlsx_named_xls = dir.filePath(QStringLiteral("really-zip.xls"));
    desktest::WriteXlsx(xlsx_named_xls, {{QStringLiteral("b"), 8}});
    EXPECT_EQ(Read(Local(xls_named_xlsx)).cell(1, 2), CellValue::Number(7));
    EXPECT_EQ(Read(Local(xlsx_named_xls)).cell(1, 1), CellValue::Text("b"));
}

TEST(WorkbookReader, DateSerialCountsAsSpreadsheetsDo) {
    EXPECT_EQ(desk::DateSerial(1900, 3, 1), 61);
    EXPECT_EQ(desk::DateSerial(2024, 3, 5), 45356);
    EXPECT_DOUBLE_EQ(desk::DateSerial(2024, 3, 5, 12, 0, 0), 45356.5);
}

// What a number format shows, as LibreOffice shows a number under it: a date or time, an elapsed
// time, or the number.
TEST(NumberFormats, DatesElapsedTimesAndNumbers) {
    using desk::FormatKind;
    const std::pair<const char*, FormatKind> custom[] = {
        {"yyyy-mm-dd", FormatKind::Date},
        {"d/m/yy h:mm", FormatKind::Date},
        {"mm:ss.0", FormatKind::Date},
        {"A/P", FormatKind::Date},  // "p" for 18:00
        {"a/p", FormatKind::Date},
        {"AM/PM", FormatKind::Date},
        {"am/pm", FormatKind::Date},
        {"[$-409]h:mm AM/PM", FormatKind::Date},
        {"[h]:mm:ss", FormatKind::Duration},
        {"[H]:MM", FormatKind::Duration},
        {"[HH]", FormatKind::Duration},
        {"[hh]", FormatKind::Duration},
        {"[mm]:ss", FormatKind::Duration},
        {"[MM]", FormatKind::Duration},
        {"[s]", FormatKind::Duration},
        {"[SS]", FormatKind::Duration},
        {"[Red][h]:mm", FormatKind::Duration},
        {"[h]:mm;@", FormatKind::Duration},
        {"General", FormatKind::Number},
        {"0.00E+00", FormatKind::Number},
        {"[Red]0.00", FormatKind::Number},
        {"[hm]0", FormatKind::Number},
        {"\"h\"0", FormatKind::Number},
        {"\\d0", FormatKind::Number},
        {"0;[h]:mm", FormatKind::Number},  // only the first section decides
        {"0 \"A/P\"", FormatKind::Number},
        {"A/", FormatKind::Number},
        {"[h", FormatKind::Number},
        {"", FormatKind::Number},
    };
    for (const auto& [code, kind] : custom) EXPECT_EQ(desk::CustomFormatKind(code), kind) << code;
    const std::pair<int, FormatKind> builtin[] = {
        {0, FormatKind::Number}, {13, FormatKind::Number}, {14, FormatKind::Date},
        {22, FormatKind::Date},  {45, FormatKind::Date},   {46, FormatKind::Duration},
        {47, FormatKind::Date},  {48, FormatKind::Number}, {164, FormatKind::Number},
    };
    for (const auto& [id, kind] : builtin) EXPECT_EQ(desk::BuiltinFormatKind(id), kind) << id;
}

// Elapsed times, times under A/P and bracketed hours in capitals, and dates at and past the ends of
// the calendar, as LibreOffice shows them, in either date system and either format
// (tests/desk/workbooks/make_formats.py): an elapsed time belongs to no date system; a number that no
// calendar year from 1 to 9999 holds is the number.
TEST(WorkbookReader, ElapsedTimesAndDatesInEitherDateSystem) {
    const auto date = CellValue::Date;
    const auto number = CellValue::Number;
    struct Row {
        CellValue in1900, in1904;
    };
    const Row rows[] = {
        {date(10.632), date(10.632)},          // [h]:mm:ss: 255:10:05 (not 1,462 days more)
        {date(10.632), date(10.632)},          // [mm]:ss
        {date(0.75), date(0.75)},              // [s]
        {date(0.75), date(0.75)},              // [HH]: 18
        {date(0.75), date(0.75)},              // [SS]
        {date(1.5), date(1.5)},                // [H]:MM: 36:00
        {date(0.75), date(0.75)},              // A/P: p
        {date(0.75), date(0.75)},              // am/pm
        {date(0.75), date(0.75)},              // [$-409]h:mm AM/PM
        {date(40000.5), date(41462.5)},        // yyyy-mm-dd hh:mm: 2009-07-06 12:00, 2013-07-07 12:00
        {number(1e12), number(1e12)},          // past 9999-12-31
        {number(-700000), number(-700000)},    // before 0001-01-01
        {date(2958465.5), number(2958465.5)},  // 9999-12-31 12:00; 10004-01-01 in the 1904 system
        {number(0.75), number(0.75)},          // [Red]0.00
        {number(0.75), number(0.75)},          // 0.00E+00
        {number(0.75), number(0.75)},          // "h"0
    };
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    for (const char* book : {"formats.xlsx", "lo-formats.xls", "formats1904.xlsx", "lo-formats1904.xls"}) {
        SCOPED_TRACE(book);
        const bool in1904 = std::strstr(book, "1904") != nullptr;
        const desk::Sheet sheet = Read(Local(books + QLatin1String(book)));
        ASSERT_EQ(sheet.rowCount(), static_cast<int>(std::size(rows)));
        for (int r = 1; r <= sheet.rowCount(); ++r) {
            const Row& row = rows[r - 1];
            EXPECT_EQ(sheet.cell(r, 1), in1904 ? row.in1904 : row.in1900) << sheet.cell(r, 2).text;
        }
    }
}

}  // namespace

namespace {

// Zips the given parts (name -> content) into a workbook file.
QString ZipParts(const QTemporaryDir& dir, const QString& name, const std::map<QString, QByteArray>& parts) {
    const QString folder = dir.filePath(name + QStringLiteral(".parts"));
    for (const auto& [part, content] : parts) {
        const QString path = folder + QLatin1Char('/') + part;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QString book = dir.filePath(name);
    EXPECT_EQ(QProcess::execute(
                  QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import zipfile,os,sys\n"
                                  "z=zipfile.ZipFile(sys.argv[2],'w')\n"
                                  "for d,_,fs in os.walk(sys.argv[1]):\n"
                                  "  for f in fs:\n"
                                  "    p=os.path.join(d,f); z.write(p,os.path.relpath(p,sys.argv[1]))\n"),
                   folder, book}),
              0);
    return book;
}

std::map<QString, QByteArray> MinimalParts(const QByteArray& workbook_pr, const QByteArray& sheet_data) {
    return {
        {"xl/workbook.xml",
         "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
             workbook_pr + "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {"xl/styles.xml",
         "<styleSheet><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + sheet_data + "</sheetData></worksheet>"},
    };
}

// Cells of the date type hold an ISO date and time; one that is no date (a year of any size, a
// thirteenth month, an hour 25) stays the text it is.
TEST(XlsxReader, IsoDateCells) {
    QTemporaryDir dir;
    const std::pair<const char*, CellValue> cases[] = {
        {"2024-03-05", CellValue::Date(desk::DateSerial(2024, 3, 5))},
        {"2024-03-05T12:00:00", CellValue::Date(desk::DateSerial(2024, 3, 5, 12, 0, 0))},
        {"2024-03-05T06:00:00.000Z", CellValue::Date(desk::DateSerial(2024, 3, 5, 6, 0, 0))},
        {"2024-03-05T25:00:00", CellValue::Text("2024-03-05T25:00:00")},  // no hour 25: no date
        {"2024-13-01", CellValue::Text("2024-13-01")},
        {"-3064869-01-01", CellValue::Text("-3064869-01-01")},
        {"99999999999999999999-01-01", CellValue::Text("99999999999999999999-01-01")},
    };
    QByteArray cells = "<row r=\"1\">";
    for (const auto& [text, want] : cases) cells += QByteArray("<c t=\"d\"><v>") + text + "</v></c>";
    cells += "</row>";
    const desk::Sheet sheet = Read(Local(ZipParts(dir, "iso.xlsx", MinimalParts("", cells))));
    int column = 0;
    for (const auto& [text, want] : cases) EXPECT_EQ(sheet.cell(1, ++column), want) << text;
}

// Numbers are read in the file's own form, also where the operator's locale writes a decimal comma
// (made here with localedef from the de_DE source); a number no double holds keeps its text.
TEST(XlsxReader, NumbersReadInTheFilesFormWhateverTheLocale) {
    QTemporaryDir dir;
    const QString locales = dir.filePath(QStringLiteral("locales"));
    QDir().mkpath(locales);
    QProcess::execute(QStringLiteral("localedef"),
                      {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                       QStringLiteral("UTF-8"), locales + QStringLiteral("/de_DE.UTF-8")});
    if (!QFileInfo::exists(locales + QStringLiteral("/de_DE.UTF-8")))
        GTEST_SKIP() << "localedef or the de_DE locale source (Debian package locales) is missing";
    const std::pair<const char*, CellValue> cases[] = {
        {"12.5", CellValue::Number(12.5)},   {"1.5E-3", CellValue::Number(0.0015)},
        {"-7", CellValue::Number(-7)},       {"12,5", CellValue::Text("12,5")},
        {"1e400", CellValue::Text("1e400")},
    };
    QByteArray cells = "<row r=\"1\">";
    for (const auto& [text, want] : cases) cells += QByteArray("<c><v>") + text + "</v></c>";
    cells += "</row>";
    const QString book = ZipParts(dir, "numbers.xlsx", MinimalParts("", cells));

    struct NumericLocale {
        std::string before = std::setlocale(LC_NUMERIC, nullptr);
        ~NumericLocale() {
            std::setlocale(LC_NUMERIC, before.c_str());
            qunsetenv("LOCPATH");
        }
    } restored;
    qputenv("LOCPATH", QFile::encodeName(locales));
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    const desk::Sheet sheet = Read(Local(book));
    int column = 0;
    for (const auto& [text, want] : cases) EXPECT_EQ(sheet.cell(1, ++column), want) << text;
}

// Dates in both date systems, as serials under a date style and as ISO dates: a time on the system's
// first day (1899-12-30, or 1904-01-01 in a 1904-dated workbook) is a time of day, a serial below 1,
// whichever system the workbook counts in; a time alone is no ISO date, and keeps its text as
// spreadsheet programs keep it.
TEST(XlsxReader, Dates1904AndRowsOutOfRange) {
    QTemporaryDir dir;
    const double d1904 = desk::DateSerial(1904, 1, 1);
    struct Case {
        const char* cell;
        CellValue in1900, in1904;
    };
    const Case cases[] = {
        {"<c s=\"1\"><v>0</v></c>", CellValue::Date(0), CellValue::Date(0)},
        {"<c s=\"1\"><v>0.25</v></c>", CellValue::Date(0.25), CellValue::Date(0.25)},
        {"<c s=\"1\"><v>1.25</v></c>", CellValue::Date(1.25), CellValue::Date(d1904 + 1.25)},
        {"<c><v>0</v></c>", CellValue::Number(0), CellValue::Number(0)},
        {"<c t=\"d\"><v>1904-01-01T06:00:00</v></c>", CellValue::Date(d1904 + 0.25), CellValue::Date(0.25)},
        {"<c t=\"d\"><v>1904-01-02T06:00:00</v></c>", CellValue::Date(d1904 + 1.25),
         CellValue::Date(d1904 + 1.25)},
        {"<c t=\"d\"><v>1899-12-30T06:00:00</v></c>", CellValue::Date(0.25), CellValue::Date(0.25)},
        {"<c t=\"d\"><v>06:00:00</v></c>", CellValue::Text("06:00:00"), CellValue::Text("06:00:00")},
        {"<c t=\"d\"><v>T06:00:00.000</v></c>", CellValue::Text("T06:00:00.000"),
         CellValue::Text("T06:00:00.000")},
        {"<c t=\"d\"><v>24:00:00</v></c>", CellValue::Text("24:00:00"), CellValue::Text("24:00:00")},
        {"<c t=\"d\"><v>06:00</v></c>", CellValue::Text("06:00"), CellValue::Text("06:00")},
    };
    QByteArray cells = "<row r=\"1\">";
    for (const Case& c : cases) cells += c.cell;
    cells += "</row>";
    const desk::Sheet s1900 = Read(Local(ZipParts(dir, "d1900.xlsx", MinimalParts("", cells))));
    const desk::Sheet s1904 =
        Read(Local(ZipParts(dir, "d1904.xlsx", MinimalParts("<workbookPr date1904=\"1\"/>", cells))));
    int column = 0;
    for (const Case& c : cases) {
        ++column;
        EXPECT_EQ(s1900.cell(1, column), c.in1900) << c.cell;
        EXPECT_EQ(s1904.cell(1, column), c.in1904) << c.cell;
    }

    // Rows and columns past a sheet's limits are refused instead of being allocated.
    for (const char* bad :
         {"<row r=\"5000000\"><c><v>1</v></c></row>", "<row r=\"0\"><c><v>1</v></c></row>",
          "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>", "<row r=\"1\"><c r=\"ZZZZ1\"><v>1</v></c></row>"}) {
        static int n = 0;
        const QString name = QStringLiteral("bad%1.xlsx").arg(++n);
        EXPECT_THROW(Read(Local(ZipParts(dir, name, MinimalParts("", bad)))), desk::WorkbookError) << bad;
    }
}

}  // namespace

namespace {

// The worksheet's XML as other writers spell it: references, CDATA, comments, processing instructions,
// a byte-order mark, single quotes, blanks inside tags and CR LF line ends all give the same cells.
TEST(XlsxReader, SpellingsOfTheSameCells) {
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QByteArray sheet;  // the whole worksheet part
        CellValue a1;
    };
    const QByteArray row = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>";
    const Case cases[] = {
        {"named and numeric references", row + "a&amp;b&lt;&gt;&quot;&apos;&#209;&#xF1;</t></is></c></row>",
         CellValue::Text("a&b<>\"'\xC3\x91\xC3\xB1")},
        {"CDATA and a comment inside the text",
         row + "x<![CDATA[<y>&amp;]]><!-- note -->z</t></is></c></row>", CellValue::Text("x<y>&amp;z")},
        {"CR LF and a lone CR become LF", row + "1\r\n2\r3</t></is></c></row>", CellValue::Text("1\n2\n3")},
        {"single quotes, blanks and a prefix",
         "<x:row xmlns:x='http://schemas.openxmlformats.org/spreadsheetml/2006/main' r='1' >"
         "<x:c  r = 'A1'  t='inlineStr'><x:is><x:t >v</x:t ></x:is></x:c></x:row>",
         CellValue::Text("v")},
        {"a number in a value element with blanks around the markup",
         "<row r=\"1\">\n  <c r=\"A1\"><v>42</v></c>\n</row>", CellValue::Number(42)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto parts = MinimalParts("", c.sheet);
        // Declaration and mark before the document, as some writers put them.
        parts["xl/worksheets/sheet1.xml"] =
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- made by hand -->" +
            parts["xl/worksheets/sheet1.xml"];
        const desk::Sheet sheet = Read(Local(ZipParts(dir, QStringLiteral("spelt%1.xlsx").arg(++n), parts)));
        EXPECT_EQ(sheet.cell(1, 1), c.a1);
    }
}

TEST(XlsxReader, MalformedPartsAreRefused) {
    QTemporaryDir dir;
    const char* sheets[] = {
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData></worksheet>",  // unended c
        "<worksheet><sheetData></worksheet>",
        "<worksheet><sheetData/>",
        "<worksheet/><worksheet/>",
        "text<worksheet/>",
        "<!DOCTYPE w [<!ENTITY e \"x\">]><worksheet/>",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"str\"><v>&e;</v></c></row></sheetData></worksheet>",
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"str\"><v>&#0;</v></c></row></sheetData></worksheet>",
        "<worksheet><sheetData><row r=1><c/></row></sheetData></worksheet>",
        "<worksheet><sheetData><row r=\"1\"",
        "<worksheet><!-- never ended",
        "",
    };
    int n = 0;
    for (const char* sheet : sheets) {
        auto parts = MinimalParts("", "");
        parts["xl/worksheets/sheet1.xml"] = sheet;
        EXPECT_THROW(Read(Local(ZipParts(dir, QStringLiteral("malformed%1.xlsx").arg(++n), parts))),
                     desk::WorkbookError)
            << sheet;
    }
}

// A sheet larger than the reader's buffer, with tags and references cut at every possible place.
TEST(XlsxReader, LongSheetAcrossReads) {
    QTemporaryDir dir;
    QByteArray data;
    const int rows = 9000;
    for (int r = 1; r <= rows; ++r)
        data += QStringLiteral(
                    "<row r=\"%1\"><c r=\"A%1\" t=\"inlineStr\"><is><t>N&#xF1;%1&amp;</t></is></c>"
                    "<c r=\"B%1\"><v>%1</v></c></row>")
                    .arg(r)
                    .toUtf8();
    const desk::Sheet sheet = Read(Local(ZipParts(dir, "long.xlsx", MinimalParts("", data))));
    ASSERT_EQ(sheet.rowCount(), rows);
    for (int r : {1, 777, 4567, rows}) {
        EXPECT_EQ(sheet.cell(r, 1), CellValue::Text("N\xC3\xB1" + std::to_string(r) + "&"));
        EXPECT_EQ(sheet.cell(r, 2), CellValue::Number(r));
    }
}

}  // namespace

namespace {

using xlsxmaker::SheetPart;
using xlsxmaker::StringsPart;

// The shared texts are read after the sheet, only those of kept cells kept: a text used once or by two
// kept cells, one of a cell's greatest length, and empty texts, which hold no value (in a kept column
// the cell is empty, and a row or column whose only cells hold one is not in the used range).
TEST(XlsxReader, SharedTextsOfKeptCells) {
    const std::string longest(32767, 'z');
    const auto parts = xlsxmaker::Workbook(
        SheetPart(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>5</v></c></row>)"
                  R"(<row r="2"><c r="A2" t="s"><v>2</v></c><c r="C2" t="s"><v>3</v></c></row>)"
                  R"(<row r="3"><c r="A3" t="s"><v>3</v></c><c r="C3" t="s"><v>1</v></c></row>)"
                  R"(<row r="4"><c r="A4" t="s"><v>4</v></c></row>)"
                  R"(<row r="5"><c r="B5" t="s"><v>1</v></c><c r="D5" t="s"><v>1</v></c></row>)"),
        StringsPart("<si><t>head</t></si><si><t/></si><si><r><t>on</t></r><r><t>ce</t></r></si>"
                    "<si><t>twice</t><rPh><t>hint</t></rPh></si><si><t>" +
                    longest + "</t></si><si><t>unused</t></si>"));
    QTemporaryDir dir;
    const std::string path = Local(dir.filePath(QStringLiteral("shared.xlsx")));
    ASSERT_TRUE(xlsxmaker::WriteZip(path, parts));
    const std::string bytes = xlsxmaker::ZipBytes(parts);
    for (const desk::Sheet& sheet :
         {desk::ReadFirstSheet(path, {1, 3}),
          desk::ReadXlsx(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                         {1, 3})}) {
        EXPECT_EQ(sheet.rowCount(), 4);
        EXPECT_EQ(sheet.columnCount(), 3);
        EXPECT_EQ(sheet.cell(1, 1), CellValue::Text("head"));
        EXPECT_EQ(sheet.cell(2, 1), CellValue::Text("once"));
        EXPECT_EQ(sheet.cell(2, 3), CellValue::Text("twice"));
        EXPECT_EQ(sheet.cell(3, 1), CellValue::Text("twice"));
        EXPECT_EQ(sheet.cell(3, 3).kind, CellValue::Kind::Empty);
        EXPECT_EQ(sheet.cell(4, 1), CellValue::Text(longest));
    }
}

desk::Sheet ReadBytes(const std::vector<xlsxmaker::Entry>& parts, const std::vector<int>& columns = {}) {
    const std::string bytes = xlsxmaker::ZipBytes(parts);
    return desk::ReadXlsx(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                          columns);
}

// Characters written as "_xHHHH_" (a UTF-16 unit in hex) are decoded in shared and inline texts alike;
// "_x005F_" is an underscore, so what follows it stays as written; anything not exactly such an escape
// is kept.
TEST(XlsxReader, EscapedCharactersInTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"l\xC3\xADnea uno_x000D_", "l\xC3\xADnea uno\r"},
        {"_x005F_x000D_", "_x000D_"},
        {"a_x000d__x000A_b_x00e9_", "a\r\nb\xC3\xA9"},
        {"__x0041__", "_A_"},
        {"_xD83D__xDE00_!", "\xF0\x9F\x98\x80!"},        // a surrogate pair: one character
        {"_xD83D_x", "\xEF\xBF\xBDx"},                   // a half alone
        {"_xDE00__xD83D_", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // halves the wrong way round
        {"_x0000_", "\xEF\xBF\xBD"},                     // no text holds a zero
        {"_x00D_ _x000G_ _X000D_ x000D_ _x000D", "_x00D_ _x000G_ _X000D_ x000D_ _x000D"},
        // An escape cut by a reference, where the parser hands the text over in pieces.
        {"_x00&#x34;1_\n&#x5F;x0042_", "A\nB"},
    };
    std::string strings, cells;
    int n = 0;
    for (const auto& [written, want] : cases) {
        strings += "<si><t>" + written + "</t></si>";
        const std::string index = std::to_string(n++);
        cells += "<row r=\"" + std::to_string(n) + "\"><c t=\"s\"><v>" + index +
                 "</v></c><c t=\"inlineStr\"><is><r><t>" + written + "</t></r></is></c></row>";
    }
    const desk::Sheet sheet = ReadBytes(xlsxmaker::Workbook(SheetPart(cells), StringsPart(strings)));
    n = 0;
    for (const auto& [written, want] : cases) {
        ++n;
        EXPECT_EQ(sheet.cell(n, 1), CellValue::Text(want)) << written;
        EXPECT_EQ(sheet.cell(n, 2), CellValue::Text(want)) << written;
    }

    // A cell's length counts its characters once decoded: 32,767 escaped carriage returns (seven
    // times as long as written, across the reader's pieces of a part) fill a cell, one more is too
    // many.
    std::string returns;
    for (int i = 0; i < 32767; ++i) returns += "_x000D_";
    const desk::Sheet full = ReadBytes(
        xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c t="s"><v>0</v></c><c t="inlineStr"><is><t>)" +
                                      returns + "</t></is></c></row>"),
                            StringsPart("<si><t>" + returns + "</t></si>")));
    EXPECT_EQ(full.cell(1, 1), CellValue::Text(std::string(32767, '\r')));
    EXPECT_EQ(full.cell(1, 2), CellValue::Text(std::string(32767, '\r')));
    for (const auto& parts : {xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c t="inlineStr"><is><t>)" +
                                                            returns + "x</t></is></c></row>")),
                              xlsxmaker::Workbook(SheetPart(R"(<row r="1"><c t="s"><v>0</v></c></row>)"),
                                                  StringsPart("<si><t>" + returns + "_x000D_</t></si>"))}) {
        try {
            ReadBytes(parts);
            ADD_FAILURE() << "a text of 32,768 characters was read";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::TooLarge);
            EXPECT_THAT(e.what(), ::testing::HasSubstr("longer than a cell's"));
        }
    }
}

// Cells that other readers take as they are: a shared-text cell without a value is empty, and an
// inline string's text is its <is> element's, whatever <v> the cell also carries.
TEST(XlsxReader, EmptySharedValuesAndInlineStringsWithAValue) {
    const desk::Sheet sheet = ReadBytes(xlsxmaker::Workbook(
        SheetPart(R"(<row r="1"><c r="A1" t="s"><v/></c><c r="B1" t="s"><v></v></c><c r="C1" t="s"/>)"
                  R"(<c r="D1" t="s"><v> </v></c></row>)"
                  R"(<row r="2"><c r="A2" t="inlineStr"><v>1.0</v><is><t>1.</t></is></c>)"
                  R"(<c r="B2" t="inlineStr"><is><t>x</t></is><v>2</v></c>)"
                  R"(<c r="C2" t="s"><v>0</v></c></row>)"),
        StringsPart("<si><t>kept</t></si>")));
    EXPECT_EQ(sheet.rowCount(), 2);
    EXPECT_EQ(sheet.columnCount(), 3);
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(sheet.cell(1, c).kind, CellValue::Kind::Empty) << c;
    EXPECT_EQ(sheet.cell(2, 1), CellValue::Text("1."));
    EXPECT_EQ(sheet.cell(2, 2), CellValue::Text("x"));
    EXPECT_EQ(sheet.cell(2, 3), CellValue::Text("kept"));
}

// The parts are found through the package's relationships (the workbook) and the workbook's (its
// first sheet, shared texts and styles), wherever they lie and however the targets are written; a
// target that leaves the package names nothing.
TEST(XlsxReader, PartsFoundThroughRelationships) {
    using xlsxmaker::Part;
    using xlsxmaker::Relationship;
    using xlsxmaker::Relationships;
    const std::string book =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
        R"(<sheets><sheet name="Meters" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId9"/>)"
        R"(</sheets></workbook>)";
    const std::string sheet =
        R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" s="1"><v>45356</v></c>)"
        R"(</row></sheetData></worksheet>)";
    const std::string strings = "<sst><si><t>found</t></si></sst>";
    const std::string styles =
        R"(<styleSheet><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
    const std::string wrong_sheet = R"(<worksheet><sheetData><row r="1"><c r="A1"><v>9</v></c></row>)"
                                    R"(</sheetData></worksheet>)";
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    auto office = [](const std::string& target) {
        return Part("_rels/.rels", Relationships(Relationship("rId1", "officeDocument", target)));
    };
    // The workbook's relationships to its sheet, texts and styles (a second sheet beside them).
    auto rels = [](const std::string& name, const std::string& sheet_target,
                   const std::string& strings_target, const std::string& styles_target) {
        return Part(name, Relationships(Relationship("rId9", "worksheet", "other.xml") +
                                        Relationship("rId3", "sharedStrings", strings_target) +
                                        Relationship("rId1", "worksheet", sheet_target) +
                                        Relationship("rId2", "styles", styles_target)));
    };
    using Reason = desk::WorkbookError::Reason;
    struct Case {
        const char* what;
        std::vector<xlsxmaker::Entry> parts;
        std::optional<Reason> refused = std::nullopt;  // else A1 "found", B1 a date
    };
    const Case cases[] = {
        {"a workbook not at xl/workbook.xml, its texts and styles under other names",
         {office("book/main.xml"), Part("book/main.xml", book),
          rels("book/_rels/main.xml.rels", "sheets/first.xml", "texts.xml", "look.xml"),
          Part("book/sheets/first.xml", sheet), Part("book/texts.xml", strings),
          Part("book/look.xml", styles), Part("xl/workbook.xml", book)}},
        {"parts at the package's root",
         {office("workbook.xml"), Part("workbook.xml", book),
          rels("_rels/workbook.xml.rels", "worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml"),
          Part("worksheets/sheet1.xml", sheet), Part("sharedStrings.xml", strings),
          Part("styles.xml", styles)}},
        {"./ and ../ targets",
         {office("./xl/./workbook.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "./worksheets/../worksheets/sheet1.xml", "../shared/texts.xml",
               "./styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet), Part("shared/texts.xml", strings),
          Part("xl/styles.xml", styles)}},
        {"absolute targets",
         {office("/xl/workbook.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "/xl/worksheets/sheet1.xml", "/xl/sharedStrings.xml",
               "/xl/styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet), Part("xl/sharedStrings.xml", strings),
          Part("xl/styles.xml", styles)}},
        {"targets with escaped characters and in another case",
         {office("xl/workbook.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "work%20sheets/Sheet%31.XML", "Shared%25.xml", "STYLES.xml"),
          Part("xl/work sheets/sheet1.xml", sheet), Part("xl/shared%.xml", strings),
          Part("xl/styles.xml", styles)}},
        {"strict relationship types, an external target skipped",
         {Part("_rels/.rels", Relationships(R"(<Relationship Id="rId1" Type=")" + strict +
                                            R"(officeDocument" Target="xl/workbook.xml"/>)")),
          Part("xl/workbook.xml", book),
          Part("xl/_rels/workbook.xml.rels",
               Relationships(R"(<Relationship Id="rId1" Type=")" + strict +
                             R"(worksheet" Target="worksheets/sheet1.xml"/>)"
                             R"(<Relationship Id="rId4" Type=")" +
                             strict +
                             R"(sharedStrings" Target="file:///etc/passwd" TargetMode="External"/>)"
                             R"(<Relationship Id="rId3" Type=")" +
                             strict +
                             R"(sharedStrings" Target="sharedStrings.xml"/>)"
                             R"(<Relationship Id="rId2" Type=")" +
                             strict + R"(styles" Target="styles.xml"/>)")),
          Part("xl/worksheets/sheet1.xml", sheet), Part("xl/sharedStrings.xml", strings),
          Part("xl/styles.xml", styles)}},
        {"a package without relationships of its own",
         {Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet), Part("xl/sharedStrings.xml", strings),
          Part("xl/styles.xml", styles)}},
        {"a workbook named but missing",
         {office("xl/book.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "sharedStrings.xml", "styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet)},
         Reason::NotWorkbook},
        {"a workbook outside the package",
         {office("../xl/workbook.xml"), Part("xl/workbook.xml", book)},
         Reason::NotWorkbook},
        {"a first sheet outside the package",
         {office("xl/workbook.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "../../xl/worksheets/sheet1.xml", "sharedStrings.xml",
               "styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet), Part("xl/sharedStrings.xml", strings)},
         Reason::NoWorksheet},
        {"a first sheet outside the file",
         {office("xl/workbook.xml"), Part("xl/workbook.xml", book),
          Part("xl/_rels/workbook.xml.rels",
               Relationships(R"(<Relationship Id="rId1" Type="worksheet" Target="worksheets/sheet1.xml" )"
                             R"(TargetMode="External"/>)")),
          Part("xl/worksheets/sheet1.xml", sheet)},
         Reason::NoWorksheet},
        {"shared texts outside the package",
         {office("xl/workbook.xml"), Part("xl/workbook.xml", book),
          rels("xl/_rels/workbook.xml.rels", "worksheets/sheet1.xml", "../../sharedStrings.xml",
               "styles.xml"),
          Part("xl/worksheets/sheet1.xml", sheet), Part("xl/sharedStrings.xml", strings),
          Part("sharedStrings.xml", strings)},
         Reason::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<xlsxmaker::Entry> parts = c.parts;
        parts.push_back(Part("xl/worksheets/other.xml", wrong_sheet));
        if (!c.refused) {
            const desk::Sheet read = ReadBytes(parts);
            EXPECT_EQ(read.cell(1, 1), CellValue::Text("found"));
            EXPECT_EQ(read.cell(1, 2), CellValue::Date(45356));
            continue;
        }
        try {
            ReadBytes(parts);
            ADD_FAILURE() << "read without a refusal";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), *c.refused) << e.what();
        }
    }
}

// The tick comes while a sheet is read, and an exception it raises ends the reading.
TEST(XlsxReader, TickWhileReading) {
    std::string rows;
    for (int r = 1; r <= 40000; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
                std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>meter</t></is></c></row>";
    QTemporaryDir dir;
    const std::string path = Local(dir.filePath(QStringLiteral("ticks.xlsx")));
    ASSERT_TRUE(xlsxmaker::WriteZip(path, xlsxmaker::Workbook(SheetPart(rows))));
    int ticks = 0;
    const desk::Sheet sheet = desk::ReadFirstSheet(path, {1, 2}, [&ticks] { ++ticks; });
    EXPECT_EQ(sheet.rowCount(), 40000);
    EXPECT_EQ(sheet.cell(40000, 2), CellValue::Text("meter"));
    EXPECT_GE(ticks, static_cast<int>(rows.size() >> 18)) << "one at least every 256 KiB";
    EXPECT_THROW(desk::ReadFirstSheet(path, {1, 2}, [] { throw std::runtime_error("stop"); }),
                 std::runtime_error);
}

}  // namespace

namespace {

using xlsxmaker::Part;
using xlsxmaker::Relationship;
using xlsxmaker::Relationships;

const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A workbook of these parts: the workbook part's content (between <workbook> and </workbook>), its
// relationships (each a <Relationship/>), the styles and the sheets by name.
std::vector<xlsxmaker::Entry> Book(
    const std::string& book, const std::string& rels, const std::map<std::string, std::string>& sheets,
    const std::string& styles = "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>") {
    std::vector<xlsxmaker::Entry> parts = {
        Part("_rels/.rels", Relationships(Relationship("rId1", "officeDocument", "xl/workbook.xml"))),
        Part("xl/workbook.xml",
             "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">" + book + "</workbook>"),
        Part("xl/_rels/workbook.xml.rels",
             Relationships(rels + Relationship("rId8", "styles", "styles.xml"))),
        Part("xl/styles.xml", "<styleSheet xmlns=\"" + kMainNs + "\">" + styles + "</styleSheet>"),
    };
    for (const auto& [name, data] : sheets)
        parts.push_back(
            Part("xl/worksheets/" + name, "<worksheet xmlns=\"" + kMainNs + "\">" + data + "</worksheet>"));
    return parts;
}

// A workbook of one worksheet with this content.
std::vector<xlsxmaker::Entry> OneSheet(const std::string& sheet, const std::string& book_before_sheets = {}) {
    return Book(book_before_sheets + R"(<sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets>)",
                Relationship("rId1", "worksheet", "worksheets/sheet1.xml"), {{"sheet1.xml", sheet}});
}

// Equal, a date or a number to within a millisecond's rounding.
void ExpectSame(const CellValue& got, const CellValue& want, const std::string& what) {
    EXPECT_EQ(got.kind, want.kind) << what;
    EXPECT_EQ(got.text, want.text) << what;
    EXPECT_EQ(got.boolean, want.boolean) << what;
    EXPECT_NEAR(got.number, want.number, 1e-9) << what;
}

// Values in the spellings the standard allows, read as LibreOffice Calc 7.4 reads them (found by
// opening such a sheet there): numbers with blanks around them and a plus sign, booleans written as
// words, ISO dates with a zone (taken back to UTC).  Where that program guesses (a number cut short
// at "12abc", a boolean "yes" or "true" taken as FALSE), the desk keeps the text rather than a value
// the file does not hold; a date that does not exist, a blank before the time and a time alone stay
// texts, as they do there.
TEST(XlsxReader, ValuesInTheSpellingsTheStandardAllows) {
    using desk::DateSerial;
    const std::pair<std::string, CellValue> cases[] = {
        {"<c><v>+5</v></c>", CellValue::Number(5)},
        {"<c><v> 7</v></c>", CellValue::Number(7)},
        {"<c><v>7 </v></c>", CellValue::Number(7)},
        {"<c><v>+1.25E+1</v></c>", CellValue::Number(12.5)},
        {"<c><v>\t8\n</v></c>", CellValue::Number(8)},
        {"<c><v>.5</v></c>", CellValue::Number(0.5)},
        {"<c><v>-.5e1</v></c>", CellValue::Number(-5)},
        {"<c><v>00012</v></c>", CellValue::Number(12)},
        {"<c><v> </v></c>", CellValue{}},
        {"<c><v>12abc</v></c>", CellValue::Text("12abc")},
        {"<c><v>+-5</v></c>", CellValue::Text("+-5")},
        {"<c><v>--5</v></c>", CellValue::Text("--5")},
        {"<c><v>inf</v></c>", CellValue::Text("inf")},
        {"<c><v>-nan</v></c>", CellValue::Text("-nan")},
        {"<c><v>0x10</v></c>", CellValue::Text("0x10")},
        {"<c t=\"b\"><v>false</v></c>", CellValue::Boolean(false)},
        {"<c t=\"b\"><v>FALSE</v></c>", CellValue::Boolean(false)},
        {"<c t=\"b\"><v>0</v></c>", CellValue::Boolean(false)},
        {"<c t=\"b\"><v>true</v></c>", CellValue::Boolean(true)},
        {"<c t=\"b\"><v>TRUE</v></c>", CellValue::Boolean(true)},
        {"<c t=\"b\"><v>1</v></c>", CellValue::Boolean(true)},
        {"<c t=\"b\"><v> 1 </v></c>", CellValue::Boolean(true)},
        {"<c t=\"b\"><v>2</v></c>", CellValue::Boolean(true)},
        {"<c t=\"b\"><v>yes</v></c>", CellValue::Text("yes")},
        {"<c t=\"b\"><v></v></c>", CellValue{}},
        {"<c t=\"d\"><v>2024-02-29T12:30:00</v></c>", CellValue::Date(DateSerial(2024, 2, 29, 12, 30))},
        {"<c t=\"d\"><v> 2024-02-29 </v></c>", CellValue::Date(DateSerial(2024, 2, 29))},
        {"<c t=\"d\"><v>2024-02-29t12:30:00z</v></c>", CellValue::Date(DateSerial(2024, 2, 29, 12, 30))},
        {"<c t=\"d\"><v>2024-02-29T12:30:00+02:00</v></c>", CellValue::Date(DateSerial(2024, 2, 29, 10, 30))},
        {"<c t=\"d\"><v>2024-02-29T12:30:00-05:00</v></c>", CellValue::Date(DateSerial(2024, 2, 29, 17, 30))},
        {"<c t=\"d\"><v>2024-02-29+02:00</v></c>", CellValue::Date(DateSerial(2024, 2, 28, 22, 0))},
        {"<c t=\"d\"><v>2024-02-29T12:30:00,5</v></c>",
         CellValue::Date(DateSerial(2024, 2, 29, 12, 30, 0.5))},
        {"<c t=\"d\"><v>2024-02-29T24:00:00</v></c>", CellValue::Date(DateSerial(2024, 3, 1))},
        {"<c t=\"d\"><v>02024-02-29</v></c>", CellValue::Date(DateSerial(2024, 2, 29))},
        {"<c t=\"d\"><v>2024-02-29 12:30:00</v></c>", CellValue::Text("2024-02-29 12:30:00")},
        {"<c t=\"d\"><v>2024-02-30</v></c>", CellValue::Text("2024-02-30")},
        {"<c t=\"d\"><v>2023-02-29</v></c>", CellValue::Text("2023-02-29")},
        {"<c t=\"d\"><v>1900-02-29</v></c>", CellValue::Text("1900-02-29")},
        {"<c t=\"d\"><v>2024-2-9</v></c>", CellValue::Text("2024-2-9")},
        {"<c t=\"d\"><v>2024-02-29T12:30</v></c>", CellValue::Text("2024-02-29T12:30")},
        {"<c t=\"d\"><v>2024-02-29T24:00:01</v></c>", CellValue::Text("2024-02-29T24:00:01")},
        {"<c t=\"d\"><v>2024-02-29T12:30:00+0200</v></c>", CellValue::Text("2024-02-29T12:30:00+0200")},
        {"<c t=\"d\"><v>2024-02-29T12:30:00+24:00</v></c>", CellValue::Text("2024-02-29T12:30:00+24:00")},
        {"<c t=\"d\"><v>2024-02-29X</v></c>", CellValue::Text("2024-02-29X")},
        {"<c t=\"d\"><v>0000-01-01</v></c>", CellValue::Text("0000-01-01")},
    };
    std::string row = "<row r=\"1\">";
    for (const auto& [cell, want] : cases) row += cell;
    // Cell references as LibreOffice takes them: the column's letters in either case.
    row += "</row><row r=\"2\"><c r=\"b2\"><v>2</v></c><c r=\"aA2\"><v>27</v></c></row>";
    const desk::Sheet sheet = ReadBytes(OneSheet("<sheetData>" + row + "</sheetData>"));
    int column = 0;
    for (const auto& [cell, want] : cases) ExpectSame(sheet.cell(1, ++column), want, cell);
    EXPECT_EQ(sheet.cell(2, 2), CellValue::Number(2));
    EXPECT_EQ(sheet.cell(2, 27), CellValue::Number(27));
    // A reference with "$" is none (LibreOffice drops its cell): refused as malformed, as before.
    EXPECT_THROW(ReadBytes(OneSheet(R"(<sheetData><row r="1"><c r="$A$1"><v>1</v></c></row></sheetData>)")),
                 desk::WorkbookError);
}

// Only the spreadsheet's own elements count: an element of another namespace (an extension's in an
// extLst, one of mc:AlternateContent's choices) is passed over with all it holds, even where its name
// or the names inside it are the spreadsheet's, as in Excel 2010's x15:workbookPr beside a 1904 date
// system.  The strict namespaces count as the transitional ones.
TEST(XlsxReader, OnlyTheSpreadsheetsOwnElementsCount) {
    const double d1904 = desk::DateSerial(1904, 1, 1);
    const std::string x14 = R"(xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main")";
    const std::string x15 = R"(xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main")";
    const std::string mc = R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";
    const std::string a1_date = R"(<sheetData><row r="1"><c r="A1" s="1"><v>1.25</v></c></row></sheetData>)";
    const std::string sheets = R"(<sheets><sheet name="A" sheetId="1" r:id="rId1"/></sheets>)";
    const std::string ws = Relationship("rId1", "worksheet", "worksheets/sheet1.xml");
    std::vector<xlsxmaker::Entry> strict = {
        Part("_rels/.rels",
             Relationships(
                 R"(<Relationship Id="rId1" Target="xl/workbook.xml" )"
                 R"(Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"/>)")),
        Part(
            "xl/workbook.xml",
            R"(<x:workbook xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main" )"
            R"(xmlns:q="http://purl.oclc.org/ooxml/officeDocument/relationships"><x:workbookPr date1904="1"/>)"
            R"(<x:sheets><x:sheet name="A" sheetId="1" q:id="rId1"/></x:sheets></x:workbook>)"),
        Part("xl/_rels/workbook.xml.rels",
             Relationships(R"(<Relationship Id="rId1" Target="worksheets/sheet1.xml" )"
                           R"(Type="http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet"/>)"
                           R"(<Relationship Id="rId8" Target="styles.xml" )"
                           R"(Type="http://purl.oclc.org/ooxml/officeDocument/relationships/styles"/>)")),
        Part("xl/styles.xml", R"(<styleSheet xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main">)"
                              R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)"),
        Part("xl/worksheets/sheet1.xml",
             R"(<worksheet xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main">)" + a1_date +
                 "</worksheet>"),
    };
    struct Case {
        const char* what;
        std::vector<xlsxmaker::Entry> parts;
        CellValue a1;
        int rows = 1;
    };
    const Case cases[] = {
        {"Excel 2010's x15:workbookPr after a 1904 date system",
         Book(R"(<workbookPr date1904="1"/>)" + sheets +
                  R"(<extLst><ext uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" )" + x15 +
                  R"(><x15:workbookPr chartTrackingRefBase="1"/></ext></extLst>)",
              ws, {{"sheet1.xml", a1_date}}),
         CellValue::Date(d1904 + 1.25)},
        {"an extension's workbookPr with a date1904 of its own",
         Book(
             sheets + "<extLst><ext uri=\"{x}\" " + x14 + R"(><x14:workbookPr date1904="1"/></ext></extLst>)",
             ws, {{"sheet1.xml", a1_date}}),
         CellValue::Date(1.25)},
        {"the strict namespaces, prefixed", strict, CellValue::Date(d1904 + 1.25)},
        {"an extension's sheet before the first sheet, and a relationship id of another namespace",
         Book("<sheets " + x14 +
                  R"( xmlns:o="urn:other"><x14:sheet name="B" sheetId="2" r:id="rId2"/>)"
                  R"(<sheet name="A" sheetId="1" o:id="rId2" r:id="rId1"/></sheets>)",
              ws + Relationship("rId2", "worksheet", "worksheets/sheet2.xml"),
              {{"sheet1.xml", a1_date}, {"sheet2.xml", "<sheetData/>"}}),
         CellValue::Date(1.25)},
        {"cells inside an extension and inside mc:AlternateContent's choice; its fallback counts",
         OneSheet("<sheetData " + mc +
                  R"(><row r="1"><mc:AlternateContent><mc:Choice Requires="x14">)"
                  R"(<c r="A1"><v>9</v></c></mc:Choice><mc:Fallback><c r="A1"><v>1</v></c></mc:Fallback>)"
                  R"(</mc:AlternateContent></row></sheetData><extLst><ext uri="{x}" )" +
                  x14 + R"(><x14:rows><row r="5"><c r="A5"><v>5</v></c></row></x14:rows></ext></extLst>)"),
         CellValue::Number(1)},
        {"a differential format's number format, and an extension's, named like a cell style's",
         Book(
             sheets, ws,
             {{"sheet1.xml", R"(<sheetData><row r="1"><c r="A1" s="1"><v>1.25</v></c></row></sheetData>)"}},
             R"(<numFmts><numFmt numFmtId="164" formatCode="0.00"/></numFmts>)"
             R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>)"
             R"(<dxfs><dxf><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></dxf></dxfs><extLst><ext uri="{x}" )" +
                 x14 +
                 R"(><x14:dxfs><dxf><numFmt numFmtId="164" formatCode="hh:mm"/></dxf></x14:dxfs></ext></extLst>)"),
         CellValue::Number(1.25)},
        {"a relationship of another namespace before the sheet's",
         Book(sheets,
              R"(<o:Relationship xmlns:o="urn:other" Id="rId1" Target="worksheets/sheet2.xml" )"
              R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"/>)" +
                  ws,
              {{"sheet1.xml", a1_date}, {"sheet2.xml", "<sheetData/>"}}),
         CellValue::Date(1.25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const desk::Sheet sheet = ReadBytes(c.parts);
        EXPECT_EQ(sheet.cell(1, 1), c.a1);
        EXPECT_EQ(sheet.rowCount(), c.rows);
    }

    // The same 1904-dated workbook saved by LibreOffice, and with what Excel 2010 adds to it.
    const QString books = QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/");
    const desk::Sheet libreoffice = Read(Local(books + "lo-dates1904.xlsx"));
    const desk::Sheet excel = Read(Local(books + "excel2010-dates1904.xlsx"));
    ASSERT_GT(libreoffice.rowCount(), 1);
    ASSERT_EQ(excel.rowCount(), libreoffice.rowCount());
    ASSERT_EQ(excel.columnCount(), libreoffice.columnCount());
    for (int r = 1; r <= excel.rowCount(); ++r)
        for (int c = 1; c <= excel.columnCount(); ++c)
            EXPECT_EQ(excel.cell(r, c), libreoffice.cell(r, c)) << r << "," << c;
}

// The first worksheet by the relationship of each sheet: chart sheets, Excel 4 macro sheets and dialog
// sheets before it are passed over, a hidden worksheet is a worksheet still (as Excel counts its
// worksheets).
TEST(XlsxReader, FirstWorksheetPassesOverOtherSheets) {
    const desk::Sheet kinds =
        Read(Local(QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/openpyxl-sheet-kinds.xlsx")));
    EXPECT_EQ(kinds.cell(1, 1), CellValue::Text("Hidden"));
    EXPECT_EQ(kinds.cell(1, 2), CellValue::Number(1));

    const std::string ms = "http://schemas.microsoft.com/office/2006/relationships/";
    auto rel = [](const std::string& id, const std::string& type, const std::string& target) {
        return R"(<Relationship Id=")" + id + R"(" Type=")" + type + R"(" Target=")" + target + R"("/>)";
    };
    const std::string od = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string three =
        R"(<sheets><sheet name="X" sheetId="1" r:id="rId1"/><sheet name="Y" sheetId="2" r:id="rId2"/>)"
        R"(<sheet name="Z" sheetId="3" r:id="rId3"/></sheets>)";
    const std::map<std::string, std::string> sheets = {
        {"s1.xml", R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"},
        {"s2.xml", R"(<sheetData><row r="1"><c r="A1"><v>2</v></c></row></sheetData>)"},
        {"s3.xml", R"(<sheetData><row r="1"><c r="A1"><v>3</v></c></row></sheetData>)"},
    };
    using Reason = desk::WorkbookError::Reason;
    struct Case {
        const char* what;
        std::string rels;
        CellValue a1;  // Empty: refused
    };
    const Case cases[] = {
        {"an Excel 4 macro sheet, then an international one",
         rel("rId1", ms + "xlMacrosheet", "worksheets/s1.xml") +
             rel("rId2", ms + "xlIntlMacrosheet", "worksheets/s2.xml") +
             rel("rId3", od + "worksheet", "worksheets/s3.xml"),
         CellValue::Number(3)},
        {"a dialog sheet and a chart sheet",
         rel("rId1", od + "dialogsheet", "worksheets/s1.xml") +
             rel("rId2", od + "chartsheet", "worksheets/s2.xml") +
             rel("rId3", od + "worksheet", "worksheets/s3.xml"),
         CellValue::Number(3)},
        {"a worksheet in the strict spelling after a chart sheet",
         rel("rId1", "http://purl.oclc.org/ooxml/officeDocument/relationships/chartsheet",
             "worksheets/s1.xml") +
             rel("rId2", "http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet",
                 "worksheets/s2.xml") +
             rel("rId3", od + "worksheet", "worksheets/s3.xml"),
         CellValue::Number(2)},
        {"no worksheet at all",
         rel("rId1", od + "chartsheet", "worksheets/s1.xml") +
             rel("rId2", od + "chartsheet", "worksheets/s2.xml") +
             rel("rId3", od + "chartsheet", "worksheets/s3.xml"),
         CellValue{}},
        {"a first sheet without its relationship",
         rel("rId2", od + "worksheet", "worksheets/s2.xml") +
             rel("rId3", od + "worksheet", "worksheets/s3.xml"),
         CellValue{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto parts = Book(three, c.rels, sheets);
        if (c.a1.kind != CellValue::Kind::Empty) {
            EXPECT_EQ(ReadBytes(parts).cell(1, 1), c.a1);
            continue;
        }
        try {
            ReadBytes(parts);
            ADD_FAILURE() << "read without a refusal";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), Reason::NoWorksheet) << e.what();
        }
    }
}

// A formula whose value was never saved (openpyxl saves them so) refuses the import where the import
// keeps its column, naming the cell and what the operator can do; in any other column it leaves the
// cell empty but part of the used range.  A text formula's empty value is a value.
TEST(XlsxReader, FormulasWithoutASavedValue) {
    const std::string book =
        Local(QStringLiteral(TARVIX_SOURCE_DIR "/tests/desk/workbooks/openpyxl-formulas.xlsx"));
    const std::vector<int> import = {1, 2, 3, 4, 5, 6, 14};
    try {
        Read(book, import);
        ADD_FAILURE() << "read without a refusal";
    } catch (const desk::WorkbookError& e) {
        EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::NoSavedValue);
        EXPECT_THAT(e.what(), testing::HasSubstr("cell B3 "));
        EXPECT_THAT(e.what(), testing::HasSubstr("save it there once"));
    }
    const desk::Sheet without_b = Read(book, {1, 3});
    EXPECT_EQ(without_b.cell(3, 1), CellValue::Text("M-2"));
    EXPECT_EQ(without_b.rowCount(), 3);
    EXPECT_EQ(without_b.columnCount(), 8);  // H2's formula

    struct Case {
        const char* cell;             // in C1
        std::optional<CellValue> c1;  // nullopt: refused
    };
    const Case cases[] = {
        {R"(<c r="C1"><f t="shared" si="0"/></c>)", std::nullopt},
        {R"(<c r="C1" t="str"><f>A1</f></c>)", std::nullopt},
        {R"(<c r="C1" t="b"><f>A1</f><v> </v></c>)", std::nullopt},
        {R"(<c r="C1" t="str"><f>A1</f><v></v></c>)", CellValue{}},
        {R"(<c r="C1"><f>A1*2</f><v>2</v></c>)", CellValue::Number(2)},
        {R"(<c r="C1"><f t="shared" si="0" ref="C1:C2">A1</f><v>0</v></c>)", CellValue::Number(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const auto parts = OneSheet(std::string(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c>)") + c.cell +
                                    "</row></sheetData>");
        if (c.c1) {
            EXPECT_EQ(ReadBytes(parts, {3}).cell(1, 3), *c.c1);
            continue;
        }
        EXPECT_EQ(ReadBytes(parts, {1, 2}).columnCount(), 3);
        try {
            ReadBytes(parts, {3});
            ADD_FAILURE() << "read without a refusal";
        } catch (const desk::WorkbookError& e) {
            EXPECT_EQ(e.reason(), desk::WorkbookError::Reason::NoSavedValue);
            EXPECT_THAT(e.what(), testing::HasSubstr("cell C1 "));
        }
    }
}

}  // namespace
