// .xlsx workbooks saved with a password: read as the plain workbook when the password is the default
// one, refused as locked otherwise, and headers that lie refused before they cost time or memory.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <stdexcept>
#include <string>

#include "compound_file.h"
#include "helpers.h"
#include "workbook.h"
#include "xlsx_decrypt.h"

using desk::PackageEncryption;
using desk::WorkbookError;
using Reason = WorkbookError::Reason;

namespace {

const char kLocked[] =
    "The workbook is locked with a password. Remove the password in the program that saved it (save it "
    "without a password) and import it again.";

std::string Book(const char* name) {
    return TARVIX_SOURCE_DIR "/tests/desk/workbooks/" + std::string(name);
}

std::vector<uint8_t> FileOf(const std::string& path) {
    const QByteArray b = desktest::FileBytes(QString::fromStdString(path));
    return {b.begin(), b.end()};
}

// The streams of an encrypted .xlsx, as its compound file holds them (taken from a real file, so that
// the cases below change one field of a header that otherwise holds).
struct Streams {
    std::vector<uint8_t> info, package;
};

Streams StreamsOf(const char* name) {
    const std::vector<uint8_t> file = FileOf(Book(name));
    const desk::Compound compound(file);
    Streams s;
    EXPECT_TRUE(compound.stream("EncryptionInfo", s.info));
    EXPECT_TRUE(compound.stream("EncryptedPackage", s.package));
    return s;
}

std::vector<uint8_t> Replaced(const std::vector<uint8_t>& in, const std::string& from,
                              const std::string& to) {
    std::string s(in.begin(), in.end());
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    for (; at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return {s.begin(), s.end()};
}

std::vector<uint8_t> With32(std::vector<uint8_t> b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

}  // namespace

// Every form of encryption, each with the default password, arrives as the plain workbook it holds
// (lo-meters.xlsx); with a password of its own it is refused as locked.
TEST(EncryptedXlsx, DefaultPasswordReadAsThePlainWorkbookOtherPasswordsLocked) {
    const desk::Sheet plain = desk::ReadXlsx(Book("lo-meters.xlsx"), {});
    ASSERT_EQ(plain.rowCount(), 5);
    const char* read[] = {
        "enc-lo-default.xlsx",           // LibreOffice: standard, version 3.2, AES-128
        "enc-std-aes128.xlsx",           // standard as Excel writes it: version 4.2
        "enc-std-aes192.xlsx",           //
        "enc-std-aes256.xlsx",           //
        "enc-agile-sha1-aes128.xlsx",    // agile, as Office 2010 writes it
        "enc-agile-sha256-aes192.xlsx",  //
        "enc-agile-sha384-aes256.xlsx",  //
        "enc-agile-sha512-aes256.xlsx",  // agile, as Excel writes it now
    };
    for (const char* name : read) {
        SCOPED_TRACE(name);
        const desk::Sheet sheet = desk::ReadFirstSheet(Book(name), {}, {}, desktest::XlsReaderOfBuild());
        ASSERT_EQ(sheet.rowCount(), plain.rowCount());
        ASSERT_EQ(sheet.columnCount(), plain.columnCount());
        for (int r = 1; r <= plain.rowCount(); ++r)
            for (int c = 1; c <= plain.columnCount(); ++c)
                EXPECT_TRUE(sheet.cell(r, c) == plain.cell(r, c)) << r << "," << c;
    }
    for (const char* name : {"enc-lo-locked.xlsx", "enc-std-locked.xlsx", "enc-agile-locked.xlsx"}) {
        SCOPED_TRACE(name);
        try {
            desk::ReadFirstSheet(Book(name), {}, {}, desktest::XlsReaderOfBuild());
            ADD_FAILURE() << "read without a refusal";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.reason(), Reason::Locked);
            EXPECT_STREQ(e.what(), kLocked);
        }
    }
}

// Headers that lie or ask too much, each refused with its reason before any hashing: the agile
// header of enc-agile-sha512-aes256.xlsx and the standard one of enc-lo-default.xlsx, one field changed.
TEST(EncryptedXlsx, HeadersOutOfRangeAreRefused) {
    const std::vector<uint8_t> agile = StreamsOf("enc-agile-sha512-aes256.xlsx").info;
    const std::vector<uint8_t> standard = StreamsOf("enc-lo-default.xlsx").info;
    const uint32_t header = standard[8] | standard[9] << 8;  // the standard header's size
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    // A document type after the XML declaration, whose entity the header's text uses.
    std::vector<uint8_t> doctype = Replaced(agile, "<encryption ", "<encryption x=\"&a;\" ");
    const char dtd[] = "<!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\">]>";
    const std::string head(doctype.begin(), doctype.end());
    doctype.insert(doctype.begin() + static_cast<std::ptrdiff_t>(head.find("?>") + 2), dtd,
                   dtd + std::strlen(dtd));
    struct Case {
        const char* what;
        std::vector<uint8_t> info;
        Reason reason;
    };
    const Case cases[] = {
        {"spin count past the bound", Replaced(agile, "spinCount=\"100000\"", "spinCount=\"1000001\""),
         Reason::TooLarge},
        {"spin count past 32 bits", Replaced(agile, "spinCount=\"100000\"", "spinCount=\"99999999999\""),
         Reason::TooLarge},
        {"key size", Replaced(agile, "keyBits=\"256\"", "keyBits=\"1024\""), Reason::Damaged},
        {"salt size 0", Replaced(agile, "saltSize=\"16\"", "saltSize=\"0\""), Reason::Damaged},
        {"salt size huge", Replaced(agile, "saltSize=\"16\"", "saltSize=\"4294967296\""), Reason::Damaged},
        {"salt of another size", Replaced(agile, "saltSize=\"16\"", "saltSize=\"17\""), Reason::Damaged},
        {"hash size", Replaced(agile, "hashSize=\"64\"", "hashSize=\"20\""), Reason::Damaged},
        {"block size", Replaced(agile, "blockSize=\"16\"", "blockSize=\"8\""), Reason::Damaged},
        {"unknown hash", Replaced(agile, "SHA512", "MD5"), Reason::NotWorkbook},
        {"unknown cipher", Replaced(agile, "cipherAlgorithm=\"AES\"", "cipherAlgorithm=\"3DES\""),
         Reason::NotWorkbook},
        {"unknown chaining", Replaced(agile, "ChainingModeCBC", "ChainingModeCFB"), Reason::NotWorkbook},
        {"no password key", Replaced(agile, "keyEncryptor/password", "keyEncryptor/certificate"),
         Reason::NotWorkbook},
        {"a document type", doctype, Reason::Damaged},
        {"XML cut short", cut(agile, agile.size() / 2), Reason::Damaged},
        {"version 4.3", With32(agile, 0, 0x00030004), Reason::NotWorkbook},
        {"version 9.9", With32(agile, 0, 0x00090009), Reason::NotWorkbook},
        {"no version", cut(agile, 6), Reason::CutShort},
        {"header larger than any", std::vector<uint8_t>(desk::kMaxEncryptionInfoBytes + 1), Reason::TooLarge},
        {"RC4", With32(standard, 4, 0x04), Reason::NotWorkbook},
        {"another program's", With32(standard, 4, 0x34), Reason::NotWorkbook},
        {"header size past the stream", With32(standard, 8, 0xFFFFFFF0u), Reason::Damaged},
        {"header size just past the stream", With32(standard, 8, static_cast<uint32_t>(standard.size())),
         Reason::CutShort},
        {"cipher RC4", With32(standard, 12 + 8, 0x6801), Reason::NotWorkbook},
        {"hash MD5", With32(standard, 12 + 12, 0x8003), Reason::NotWorkbook},
        {"key size of another cipher", With32(standard, 12 + 16, 1024), Reason::Damaged},
        {"salt size", With32(standard, 12 + header, 200), Reason::Damaged},
        {"verifier hash size", With32(standard, 12 + header + 36, 64), Reason::Damaged},
        {"verifier cut short", cut(standard, standard.size() - 1), Reason::CutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            desk::ReadEncryptionInfo(c.info);
            ADD_FAILURE() << "read without a refusal";
        } catch (const WorkbookError& e) {
            EXPECT_EQ(e.reason(), c.reason) << e.what();
        }
    }
    // The document type is refused as such, before its entity is used.
    try {
        desk::ReadEncryptionInfo(doctype);
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()).find("declares a document type"), std::string::npos) << e.what();
    }
    // The untouched headers say what they hold.
    const PackageEncryption a = desk::ReadEncryptionInfo(agile);
    EXPECT_EQ(a.form, PackageEncryption::Form::Agile);
    EXPECT_EQ(a.hash, PackageEncryption::Hash::Sha512);
    EXPECT_EQ(a.key_bytes, 32u);
    EXPECT_EQ(a.spin_count, 100000u);
    const PackageEncryption s = desk::ReadEncryptionInfo(standard);
    EXPECT_EQ(s.form, PackageEncryption::Form::Standard);
    EXPECT_EQ(s.key_bytes, 16u);
}

// A package shorter than it says is refused before the password is hashed; a long decryption calls
// the tick, and a tick that raises stops it.
TEST(EncryptedXlsx, PackageSizesAndTick) {
    const Streams agile = StreamsOf("enc-agile-sha512-aes256.xlsx");
    const PackageEncryption e = desk::ReadEncryptionInfo(agile.info);
    int ticks = 0;
    const desk::ReadTick count = [&] { ++ticks; };
    for (const uint32_t declared : {static_cast<uint32_t>(agile.package.size()), 0xFFFFFFFFu}) {
        std::vector<uint8_t> package = With32(agile.package, 0, declared);
        try {
            desk::DecryptPackage(e, package, count);
            ADD_FAILURE() << declared << " read without a refusal";
        } catch (const WorkbookError& err) {
            EXPECT_EQ(err.reason(), Reason::CutShort) << declared;
        }
    }
    EXPECT_EQ(ticks, 0) << "refused before any hashing";
    std::vector<uint8_t> cut(agile.package.begin(), agile.package.begin() + 7);
    EXPECT_THROW(desk::DecryptPackage(e, cut), WorkbookError);

    // The upper half of the 8-byte size is left as writers leave it.
    std::vector<uint8_t> package = With32(agile.package, 4, 0xDEADBEEFu);
    desk::DecryptPackage(e, package, count);
    EXPECT_GE(ticks, 10);
    ASSERT_GE(package.size(), 4u);
    EXPECT_EQ(std::memcmp(package.data(), "PK\x03\x04", 4), 0);
    EXPECT_EQ(package, FileOf(Book("lo-meters.xlsx")));

    std::vector<uint8_t> again = agile.package;
    EXPECT_THROW(desk::DecryptPackage(e, again, [] { throw std::runtime_error("stopped"); }),
                 std::runtime_error);
}

// Through "Import data from excel": LibreOffice's default-password save imports its four meters; its
// save with a password of its own is refused in the operator's box with the sentence that says what to
// do, and Meter stays as it was.
TEST(EncryptedXlsx, ImportedOrRefusedThroughTheWindow) {
    desktest::Desk d;
    d.form->setXlsReader(desktest::XlsReaderOfBuild());
    d.import(QString::fromStdString(Book("enc-lo-default.xlsx")));
    EXPECT_EQ(d.ui.last(), QStringLiteral("Data has been imported\uFF01"));
    const auto imported = d.data.meterRows();
    EXPECT_EQ(imported.size(), 4u);

    d.import(QString::fromStdString(Book("enc-lo-locked.xlsx")));
    EXPECT_EQ(d.ui.last(), QStringLiteral("You Excel did not install!\nenc-lo-locked.xlsx: ") +
                               QString::fromUtf8(kLocked));
    EXPECT_EQ(d.data.meterRows(), imported);
}
