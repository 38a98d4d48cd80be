// Packing dBase tables for the handheld: the packed layout, the field scan and its side file, and the
// tables that must be refused or reported.
#include "tables/pack.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/codes.h"
#include "tables/table_files.h"

using namespace tarvix::tables;
using namespace tablestest;

namespace {

// Each test writes its table as T.DBF in the fixture's directory, packs it, and reads the packed
// result back from T.DBC beside it.
class PackTest : public TableDir {
  protected:
    // Packs `t` written as "T.DBF"; returns the result.
    int32_t Pack(const TTable& t, TablePacker& packer) {
        // Spill replaces the table on each call, so one packer can pack several tables in turn, as
        // EmptyTableAndRecordCountLimits does.
        Spill(At("T.DBF"), t.Build());
        return packer.bfPackTable(At("T.DBF"));
    }
    Bytes Dbc() { return Slurp(At("T.DBC")); }
};

// Prepends the blank deletion flag that every dBase record starts with. A '*' in its place marks a
// deleted record.
std::string Rec(std::string fields) {
    return " " + fields;
}

TEST(PackCodes, NumericFieldsTwoDigitsPerByte) {
    struct Case {
        const char* text;
        Bytes packed;
    };
    // '.', '-', '+' and pad become nibbles A, B, C and D. An odd width gets a leading pad nibble:
    // "12345" packs into three bytes as D1 23 45.
    const Case cases[] = {
        {"  12.5", {0xDD, 0x12, 0xA5}},
        {" -3.1", {0xDD, 0xB3, 0xA1}},
        {"12345", {0xD1, 0x23, 0x45}},
        {"+7", {0xC7}},
        {"1", {0xD1}},
        {"ab*9", {0xDD, 0xD9}},  // anything but digits and . - + becomes the pad code
        {"0123456789", {0x01, 0x23, 0x45, 0x67, 0x89}},
        {"\xff\x80", {0xDD}},
    };
    for (const Case& c : cases) {
        const uint8_t length = static_cast<uint8_t>(std::strlen(c.text));
        // A minimal version-3 header with one N descriptor: header length 65 = 32 + 32 + 1, record
        // length 1 + width, and the terminator at byte 64.
        Bytes header(32 + 32 + 1, 0);
        header[0] = 3;
        Put16(header, 8, 65);
        Put16(header, 10, 1u + length);
        header[32] = 'N';
        header[32 + 11] = 'N';
        header[32 + 16] = length;
        header[64] = 0x0D;
        PackPlan plan;
        std::string why;
        ASSERT_EQ(PlanPacking(header, plan, why), PackFailure::None) << why;
        const std::string record = Rec(c.text);
        // Packed records carry no deletion flag, so only the field bytes come out.
        Bytes out(plan.packed_record_length);
        PackRecords(plan, reinterpret_cast<const uint8_t*>(record.data()), 1, out.data());
        EXPECT_EQ(out, c.packed) << c.text;
    }
}

TEST_F(PackTest, PackedLayoutOfHeaderDescriptorsAndRecords) {
    TTable t;
    t.fields = {{"ID", 'N', 5, 0}, {"NAME", 'C', 3},  {"PRICE", 'F', 6, 2},  {"BIN", 'B', 2},
                {"OK", 'L', 1},    {"MEMO", 'M', 10}, {"TENCHARSAB", 'I', 4}};
    // The first record splits as ID "12345", NAME "abc", PRICE "  1.50", BIN "+7", OK "T", MEMO "
    // 1" and TENCHARSAB "WXYZ". The second record carries the '*' deletion flag.
    t.records = {Rec("12345abc  1.50+7T         1WXYZ"), std::string("*"
                                                                     "   -1"
                                                                     "xyz"
                                                                     " -0.25"
                                                                     "  "
                                                                     "F"
                                                                     "         2"
                                                                     "    ")};
    TablePacker packer;
    ASSERT_EQ(Pack(t, packer), 0) << packer.detail();
    // A version-3 table with no date or flagged field needs no side file.
    EXPECT_FALSE(packer.wrote_dbi());
    EXPECT_FALSE(Exists("T.DBI"));

    const Bytes p = Dbc();
    const size_t n = 7;
    // Packed widths 3+3+3+1+1+10+4, summed in descriptor order, which also gives the offsets 0, 3,
    // 6, 9, 10, 11 and 21.
    const size_t prl = 3 + 3 + 3 + 1 + 1 + 10 + 4;
    // A 16-byte header, seven 16-byte descriptors, and two packed records of 25 bytes each.
    ASSERT_EQ(p.size(), 16 * (n + 1) + 2 * prl);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 3), (Bytes{126, 12, 10}));
    EXPECT_EQ(std::string(p.begin() + 3, p.begin() + 11), "        ");
    EXPECT_EQ(Le16(p, 11), 2);
    EXPECT_EQ(Le16(p, 13), prl);
    EXPECT_EQ(p[15], n);
    struct Desc {
        const char* name;
        char type;
        uint8_t packed, length, decimals;
        uint16_t offset;
    };
    const Desc want[] = {{"ID", 'N', 3, 5, 0, 0},         {"NAME", 'C', 3, 3, 0, 3},
                         {"PRICE", 'N', 3, 6, 2, 6},      {"BIN", 'N', 1, 2, 0, 9},
                         {"OK", 'C', 1, 1, 0, 10},        {"MEMO", 'C', 10, 10, 0, 11},
                         {"TENCHARSAB", 'C', 4, 4, 0, 21}};
    for (size_t k = 0; k < n; ++k) {
        const size_t at = 16 + 16 * k;
        SCOPED_TRACE(want[k].name);
        Bytes name(10, 0);
        // TENCHARSAB fills all ten name bytes, with no zero after it.
        std::memcpy(name.data(), want[k].name, std::strlen(want[k].name));
        EXPECT_EQ(Bytes(p.begin() + at, p.begin() + at + 10), name);
        EXPECT_EQ(p[at + 10], want[k].type);
        EXPECT_EQ(p[at + 11], want[k].packed);
        EXPECT_EQ(p[at + 12], want[k].length);
        EXPECT_EQ(p[at + 13], want[k].decimals);
        EXPECT_EQ(Le16(p, at + 14), want[k].offset);
    }
    const size_t r = 16 * (n + 1);
    const Bytes first = {0xD1, 0x23, 0x45, 'a', 'b', 'c', 0xDD, 0x1A, 0x50, 0xC7, 'T'};
    EXPECT_EQ(Bytes(p.begin() + r, p.begin() + r + first.size()), first);
    EXPECT_EQ(std::string(p.begin() + r + 11, p.begin() + r + prl), "         1WXYZ");
    // The deleted record is packed like a live one.
    const Bytes second = {0xDD, 0xDD, 0xB1, 'x', 'y', 'z', 0xDB, 0x0A, 0x25, 0xDD, 'F'};
    EXPECT_EQ(Bytes(p.begin() + r + prl, p.begin() + r + prl + second.size()), second);
}

// The field scan of version 3 and 0x30 tables: the first flagged or date field decides.
TEST_F(PackTest, FieldScanDecidesSideFileAndDroppedField) {
    struct Case {
        const char* what;
        uint8_t version;
        std::vector<TField> fields;
        bool dbi;
        size_t packed_fields;
    };
    // Flag bits 0 and 1 mark a field; bit 2 alone does not. A marked field means a side file and
    // dropping the last field. A date field means a side file only. Whichever comes first decides.
    const Case cases[] = {
        {"C and N only", 3, {{"A", 'C', 2}, {"B", 'N', 3}}, false, 2},
        {"date field", 3, {{"A", 'C', 2}, {"D", 'D', 8}, {"B", 'N', 3}}, true, 3},
        {"flagged field drops the last", 3, {{"A", 'C', 2, 0, 1}, {"B", 'N', 3}, {"Z", 'C', 4}}, true, 2},
        {"flag bit 1", 3, {{"A", 'C', 2}, {"B", 'N', 3, 0, 2}, {"Z", 'C', 4}}, true, 2},
        {"flag bit 2 is not looked at", 3, {{"A", 'C', 2, 0, 4}, {"B", 'N', 3}}, false, 2},
        {"flagged date counts as flagged", 3, {{"A", 'C', 2}, {"D", 'D', 8, 0, 1}, {"Z", 'C', 4}}, true, 2},
        {"flag after a date drops nothing", 3, {{"D", 'D', 8}, {"A", 'C', 2, 0, 1}}, true, 2},
        {"version 0x30 null flags",
         0x30,
         {{"A", 'C', 2}, {"B", 'N', 3}, {"_NullFlags", '0', 1, 0, 5}},
         true,
         2},
        {"version 0x30 plain", 0x30, {{"A", 'C', 2}, {"B", 'N', 3}}, false, 2},
        {"other version, no scan", 0x83, {{"A", 'C', 2, 0, 1}, {"D", 'D', 8}, {"Z", 'C', 4}}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(At("T.DBI"));
        TTable t;
        t.version = c.version;
        t.fields = c.fields;
        // Digits everywhere, so numeric fields pack as plain digit nibbles. Byte 0 is the blank
        // deletion flag.
        std::string record(t.record_length(), '7');
        record[0] = ' ';
        t.records = {record};
        TablePacker packer;
        ASSERT_EQ(Pack(t, packer), 0) << packer.detail();
        EXPECT_EQ(packer.wrote_dbi(), c.dbi);
        EXPECT_EQ(Exists("T.DBI"), c.dbi);
        const Bytes p = Dbc();
        ASSERT_GE(p.size(), 16u);
        EXPECT_EQ(p[15], c.packed_fields);
        size_t prl = 0;
        for (size_t k = 0; k < c.packed_fields; ++k) {
            const TField& f = c.fields[k];
            // Only the fields still packed count toward the expected packed record length.
            prl += (f.type == 'N') ? (f.length + 1) / 2 : f.length;
        }
        EXPECT_EQ(Le16(p, 13), prl);
        EXPECT_EQ(p.size(), 16 * (c.packed_fields + 1) + prl);
        // drop_width is the byte width of the dropped last field, or 0 when nothing is dropped.
        EXPECT_EQ(packer.drop_width(), c.packed_fields < c.fields.size() ? c.fields.back().length : 0);
        if (c.dbi) {
            // The side file keeps the header without the terminator (and without the 0x30 area).
            const Bytes table = t.Build();
            // A 0x30 header holds the terminator plus a 263-byte area after it. Subtracting 264
            // removes both, and a version-3 header loses only its terminator.
            const size_t kept = c.version == 0x30 ? t.header_length() - 264 : t.header_length() - 1;
            EXPECT_EQ(Slurp(At("T.DBI")), Bytes(table.begin(), table.begin() + kept));
        }
    }
}

TEST_F(PackTest, StaleSideFileIsRemovedWhenTheTableNeedsNone) {
    // A side file left from another table, under a lower-case name, must not survive a pack that
    // needs none.
    Spill(At("t.dbi"), Of("stale header of an earlier table"));
    TTable t;
    t.fields = {{"A", 'C', 2}};
    TablePacker packer;
    ASSERT_EQ(Pack(t, packer), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"T.DBC", "T.DBF"}));
}

// As on Windows, replacing a file keeps the existing file's name: one side file remains.
TEST_F(PackTest, SideFileReplacesOneInAnotherCase) {
    Spill(At("t.dbi"), Of("stale"));
    TTable t;
    t.fields = {{"D", 'D', 8}};
    TablePacker packer;
    ASSERT_EQ(Pack(t, packer), 0);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"T.DBC", "T.DBF", "t.dbi"}));
    // A one-field header with its terminator left off: 32 + 32 bytes.
    EXPECT_EQ(Slurp(At("t.dbi")).size(), 32u + 32);
}

TEST_F(PackTest, EmptyTableAndRecordCountLimits) {
    TTable t;
    t.fields = {{"N", 'N', 1}};
    TablePacker packer;
    ASSERT_EQ(Pack(t, packer), 0);
    // With no records, only the 16-byte header and one 16-byte descriptor are written.
    EXPECT_EQ(Dbc().size(), 32u);
    EXPECT_EQ(Le16(Dbc(), 11), 0);

    t.records.assign(65534, " 5");
    ASSERT_EQ(Pack(t, packer), 0) << packer.detail();
    // 65534 records still pack. Each one-digit field packs into one byte, so the last byte is pad
    // nibble D plus 5: 0xD5.
    EXPECT_EQ(Dbc().size(), 32u + 65534);
    EXPECT_EQ(Le16(Dbc(), 11), 65534);
    EXPECT_EQ(Dbc().back(), 0xD5);

    // One more is too many: the packed file holds the header only, with the count's low 16 bits.
    t.records.push_back(" 5");
    EXPECT_EQ(Pack(t, packer), 1);
    EXPECT_EQ(packer.failure(), PackFailure::TooManyRecords);
    EXPECT_EQ(Dbc().size(), 32u);
    EXPECT_EQ(Le16(Dbc(), 11), 65535);
}

TEST_F(PackTest, RecordCountIsComparedUnsigned) {
    TTable t;
    t.fields = {{"N", 'N', 1}};
    t.records = {" 1", " 2"};
    // Each of these counts is refused: 0x80000000 is negative if read as signed, and 0x00010001
    // has low 16 bits of only 1.
    for (uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0x00010001u}) {
        t.count = count;
        TablePacker packer;
        EXPECT_EQ(Pack(t, packer), 1) << count;
        EXPECT_EQ(packer.failure(), PackFailure::TooManyRecords) << count;
        EXPECT_EQ(Dbc().size(), 32u) << count;
        EXPECT_EQ(Le16(Dbc(), 11), count & 0xFFFF);
    }
}

TEST_F(PackTest, ShortTablePacksOnlyItsWholeRecords) {
    TTable t;
    t.fields = {{"A", 'C', 3}};
    // Three bytes of data claim five records: two whole 4-byte records and a torn tail. There is
    // no 0x1A end marker.
    t.records = {" abc", " def", " gh"};  // the last record is torn
    t.end_marker = false;
    t.count = 5;
    TablePacker packer;
    packer.set_work_buffer_limit(2048);
    EXPECT_EQ(Pack(t, packer), 1);
    EXPECT_EQ(packer.failure(), PackFailure::ShortTable);
    // The short table is reported as a failure, yet its two whole records are still packed and
    // counted in the header.
    EXPECT_EQ(packer.records_packed(), 2u);
    const Bytes p = Dbc();
    EXPECT_EQ(Le16(p, 11), 2);
    EXPECT_EQ(std::string(p.begin() + 32, p.end()), "abcdef");
}

TEST_F(PackTest, LongRecordsAndSmallBuffers) {
    TTable t;
    // Raw records are 1 + 250 + 250 + 9 = 510 bytes and packed ones 250 + 250 + 5 = 505. Under a
    // 2048 limit only a few fit per chunk.
    t.fields = {{"A", 'C', 250}, {"B", 'C', 250}, {"N", 'N', 9}};
    for (int i = 0; i < 40; ++i) {
        t.records.push_back(" " + std::string(250, static_cast<char>('a' + i % 26)) + std::string(250, 'x') +
                            "    " + std::to_string(10000 + i));
    }
    TablePacker whole;
    ASSERT_EQ(Pack(t, whole), 0);
    const Bytes reference = Dbc();
    // Chunks of one or a few records give the same packed file.
    for (size_t limit : {2048u, 4096u, 10240u}) {
        TablePacker packer;
        packer.set_work_buffer_limit(limit);
        ASSERT_EQ(Pack(t, packer), 0) << limit;
        EXPECT_EQ(Dbc(), reference) << limit;
    }
    // A record that does not fit the work buffer: the header only.
    t.fields = {{"A", 'C', 250}, {"B", 'C', 250}, {"C", 'C', 250}, {"D", 'C', 250}, {"E", 'C', 100}};
    t.records = {" " + std::string(1100, 'q')};
    TablePacker packer;
    packer.set_work_buffer_limit(2048);
    EXPECT_EQ(Pack(t, packer), 1);
    EXPECT_EQ(packer.failure(), PackFailure::NoRoom);
    // 16-byte header plus five descriptors. The 1101-byte record is refused under the same 2048
    // limit that 510-byte records passed.
    EXPECT_EQ(Dbc().size(), 16u * 6);
}

TEST_F(PackTest, UnusableHeadersAreRefusedWithoutWritingAnything) {
    // Builds a table with one blank record. Each case below then spoils one header value.
    auto table = [](std::vector<TField> fields, uint8_t version = 3) {
        TTable t;
        t.version = version;
        t.fields = std::move(fields);
        t.records = {std::string(t.record_length(), ' ')};
        return t.Build();
    };
    std::vector<std::pair<const char*, Bytes>> cases;
    {
        std::vector<TField> many;
        // 129 descriptors, one more than the packer accepts.
        for (int i = 0; i < 129; ++i) {
            std::string name = "F";
            name += std::to_string(i);
            many.push_back({name, 'C', 1});
        }
        cases.emplace_back("129 fields", table(many));
    }
    {
        Bytes b = table({{"A", 'C', 2}});
        Put16(b, 10, 4);
        cases.emplace_back("record length beyond the fields", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}, {"B", 'C', 2}});
        Put16(b, 10, 3);
        cases.emplace_back("record length short of the fields", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}});
        Put16(b, 8, 64);  // 32 + 32: no room for the terminator
        cases.emplace_back("header without terminator room", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}});
        // 40 bytes of header cannot hold even one 32-byte descriptor after the 32-byte file
        // header.
        Put16(b, 8, 40);
        cases.emplace_back("header of no field", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}}, 0x30);
        // 300 bytes less the 264 bytes of terminator and 0x30 area leaves 4, too little for a
        // descriptor.
        Put16(b, 8, 300);
        cases.emplace_back("0x30 header of no field", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}});
        Put16(b, 8, 4000);  // descriptors beyond the end of the file
        cases.emplace_back("header longer than the file", b);
    }
    {
        Bytes b = table({{"A", 'C', 2}, {"Z", 'C', 1}});
        // Zeroes Z's width. The record length 3 = 1 + 2 then agrees with the fields, so only the
        // zero width is wrong.
        b[64 + 16] = 0;
        Put16(b, 10, 3);
        cases.emplace_back("field of length 0", b);
    }
    // Dropping the flagged last field would leave no field to pack.
    cases.emplace_back("single flagged field leaves nothing", table({{"A", 'C', 2, 0, 1}}));
    cases.emplace_back("ten bytes", Bytes(10, 3));
    cases.emplace_back("empty file", Bytes{});
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        Spill(At("T.DBF"), bytes);
        TablePacker packer;
        EXPECT_EQ(packer.bfPackTable(At("T.DBF")), 1);
        EXPECT_EQ(packer.failure(), PackFailure::BadHeader);
        EXPECT_FALSE(packer.detail().empty());
        // Refused headers leave the directory untouched: no T.DBC and no side file.
        EXPECT_EQ(Listing(), std::vector<std::string>{"T.DBF"});
    }
}

TEST_F(PackTest, MissingTableWritesNothing) {
    TablePacker packer;
    EXPECT_EQ(packer.bfPackTable(At("none.dbf")), 1);
    EXPECT_EQ(packer.failure(), PackFailure::CannotOpen);
    // The failure maps to the file-not-found code through PackErrorCode.
    EXPECT_EQ(PackErrorCode(packer.failure()), tarvix::ErrFileNotFound);  // what the upload stores
    EXPECT_TRUE(Listing().empty());
    EXPECT_EQ(packer.bfPackTable(""), 1);
}

TEST_F(PackTest, TableFoundWithoutRegardToCase) {
    TTable t;
    t.fields = {{"A", 'C', 2}};
    t.records = {" hi"};
    Spill(At("A.DBF"), t.Build());
    TablePacker packer;
    // The table is found without regard to case, but the outputs are named after the name as
    // given.
    ASSERT_EQ(packer.bfPackTable(At("a.dbf")), 0) << packer.detail();
    EXPECT_EQ(packer.dbc_name(), At("a.dbc"));
    EXPECT_EQ(packer.dbi_name(), At("a.dbi"));
    // A 16-byte header plus one 16-byte descriptor, then one 2-byte record.
    EXPECT_EQ(Slurp(At("a.dbc")).size(), 32u + 2);
}

TEST(PackNames, TemporariesFollowTheCaseOfTheLastLetter) {
    EXPECT_EQ(PackedName(".\\A.DBF"), ".\\A.DBC");
    EXPECT_EQ(HeaderFileName(".\\A.DBF"), ".\\A.DBI");
    EXPECT_EQ(PackedName("x.dbf"), "x.dbc");
    // The replacement letter takes the case of the name's last letter, so "dbF" becomes "dbI".
    EXPECT_EQ(HeaderFileName("x.dbF"), "x.dbI");
    EXPECT_EQ(PackedAsideName(".\\downa.dbf"), ".\\downa.db$");
    EXPECT_EQ(DownloadHeaderFileName(".\\downa.dbf"), ".\\downa.dbi");
    // Download header names always end in a lower-case 'i', even after "DBF".
    EXPECT_EQ(DownloadHeaderFileName("X.DBF"), "X.DBi");
}

}  // namespace
