/*
 * Builds zip archives in memory and on disk, mostly small spreadsheet packages whose parts can be
 * very large yet cheap to make. Each Entry is a head, a body repeated `times` times and a tail.
 * Pack finds the crc of the whole expanded text by combining crcs and, for deflated entries,
 * compresses the body only until its output repeats, then copies that output. ZipBytes writes a
 * local header for each entry, gathers the central directory records, and appends the directory
 * and end record. Workbook, SheetPart and StringsPart supply the spreadsheet parts, while Mebibyte
 * and SparseText make filler text.
 */
#include "xlsx_maker.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace xlsxmaker {
namespace {

// Writes the low 16 bits of `v` little-endian, as zip headers need.
void Put16(std::string& to, uint32_t v) {
    to.push_back(static_cast<char>(v & 0xFF));
    to.push_back(static_cast<char>(v >> 8 & 0xFF));
}

// Writes only the low 32 bits of `v`, little-endian; callers check sizes against 32 bits
// beforehand.
void Put32(std::string& to, uint64_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Deflates `in` into `out`, ending with a full flush (the packed bytes end on a byte boundary and
// refer to nothing before them) or, when last, with the end of the stream.
void Deflate(z_stream& zs, const std::string& in, bool last, std::string& out) {
    out.clear();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 16];
    int rc;
    // A full output buffer may mean more output is pending, so the loop runs again; when
    // finishing, it also runs until deflate reports the end of the stream.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof buffer;
        rc = deflate(&zs, last ? Z_FINISH : Z_FULL_FLUSH);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
}

struct Packed {
    std::string data;
    uLong crc = 0;
};

// The entry's packed bytes: the body is deflated until two turns give the same bytes (after a full
// flush the compressor starts afresh), then those bytes repeat.
Packed Pack(const Entry& e) {
    Packed p;
    p.crc = crc32(0, nullptr, 0);
    const auto crc_of = [](const std::string& s) {
        return crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
    };
    // Starts from the crc of nothing, so the head's crc becomes the running crc.
    p.crc = crc32_combine(p.crc, crc_of(e.head), static_cast<z_off_t>(e.head.size()));
    // The body's crc repeated `times` times, by doubling.
    uLong body = crc_of(e.body), total = crc32(0, nullptr, 0);
    uint64_t length = e.body.size();
    // Binary doubling: for times = 5 (101), the first bit adds one body, `body` then covers 2 and
    // 4 copies, and the last bit adds those 4, which gives 5 copies in all.
    for (uint64_t n = e.times; n > 0; n >>= 1) {
        if (n & 1) total = crc32_combine(total, body, static_cast<z_off_t>(length));
        body = crc32_combine(body, body, static_cast<z_off_t>(length));
        length *= 2;
    }
    // The repeated body counts as body size times `times` bytes when it is joined to the head's
    // crc.
    p.crc = crc32_combine(p.crc, total, static_cast<z_off_t>(e.body.size() * e.times));
    p.crc = crc32_combine(p.crc, crc_of(e.tail), static_cast<z_off_t>(e.tail.size()));

    // Stored entries hold the fully expanded text, so their size grows with `times`.
    if (e.stored) {
        p.data = e.head;
        for (uint64_t i = 0; i < e.times; ++i) p.data += e.body;
        p.data += e.tail;
        return p;
    }
    z_stream zs{};
    // A negative window size makes raw deflate with no zlib header or trailer, the form that zip
    // method 8 holds.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out, previous;
    Deflate(zs, e.head, false, out);
    p.data = out;
    uint64_t i = 0;
    for (; i < e.times; ++i) {
        Deflate(zs, e.body, false, out);
        p.data += out;
        // For times = 4: turn 0 gives A and sets `previous`, turn 1 gives A again and breaks at i
        // = 1, then the loop below adds A for turns 2 and 3.
        if (out == previous) break;
        previous = out;
    }
    // If no turn repeated, i already equals `times` and this loop adds nothing.
    for (++i; i < e.times; ++i) p.data += previous;
    Deflate(zs, e.tail, true, out);
    p.data += out;
    deflateEnd(&zs);
    return p;
}

}  // namespace

Entry Part(std::string name, std::string bytes, bool stored) {
    Entry e;
    e.name = std::move(name);
    e.head = std::move(bytes);
    e.stored = stored;
    return e;
}

std::string ZipBytes(const std::vector<Entry>& entries) {
    std::string zip, directory;
    for (const Entry& e : entries) {
        const Packed p = Pack(e);
        // The uncompressed size in the headers is `listed_size` when set, else `e.size()`; the crc
        // always covers the real expanded text.
        const uint64_t size = e.listed_size.value_or(e.size());
        // Without zip64 every size and offset must fit in 32 bits; `zip.size()` here is this
        // entry's local header offset.
        if (size > 0xFFFFFFFFu || p.data.size() > 0xFFFFFFFFu || zip.size() > 0xFFFFFFFFu)
            throw std::runtime_error("entry too large for a zip without zip64");
        const uint32_t method = e.stored ? 0 : 8;
        // Fields shared by the local header and the central directory record, so the two always
        // agree.
        auto common = [&](std::string& to) {
            Put16(to, 20);  // version needed
            Put16(to, 0);   // flags
            Put16(to, method);
            Put16(to, 0);     // time
            Put16(to, 0x21);  // date: 1980-01-01
            Put32(to, p.crc);
            Put32(to, p.data.size());
            Put32(to, size);
            Put16(to, static_cast<uint32_t>(e.name.size()));
            Put16(to, 0);  // extra field
        };
        const uint64_t offset = zip.size();
        zip += "PK\x03\x04";
        common(zip);
        zip += e.name;
        zip += p.data;
        directory += "PK\x01\x02";
        Put16(directory, 20);  // made by
        common(directory);
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        // The central record points back to its local header.
        Put32(directory, offset);
        directory += e.name;
    }
    // The end record needs the directory's offset, taken before the directory is appended.
    const uint64_t at = zip.size();
    zip += directory;
    zip += "PK\x05\x06";
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put16(zip, static_cast<uint32_t>(entries.size()));
    Put32(zip, directory.size());
    Put32(zip, at);
    Put16(zip, 0);
    return zip;
}

// ZipBytes may throw before the file is opened; after that, false means the open, the write or the
// close failed.
bool WriteZip(const std::string& path, const std::vector<Entry>& entries) {
    const std::string bytes = ZipBytes(entries);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string Relationship(const std::string& id, const std::string& kind, const std::string& target) {
    return R"(<Relationship Id=")" + id +
           R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)" + kind +
           R"(" Target=")" + target + R"("/>)";
}

std::string Relationships(const std::string& items) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
           items + "</Relationships>";
}

// The sheet and the optional strings part are renamed to fixed paths, and the strings relationship
// is listed only when that part is given.
std::vector<Entry> Workbook(Entry sheet, std::optional<Entry> strings) {
    sheet.name = "xl/worksheets/sheet1.xml";
    std::string book_rels = Relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                            Relationship("rId2", "styles", "styles.xml");
    if (strings) book_rels += Relationship("rId3", "sharedStrings", "sharedStrings.xml");
    std::vector<Entry> parts = {
        Part("[Content_Types].xml",
             R"(<?xml version="1.0" encoding="UTF-8"?>)"
             R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"),
        Part("_rels/.rels", Relationships(Relationship("rId1", "officeDocument", "xl/workbook.xml"))),
        Part("xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
             R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
             R"(<sheets><sheet name="Meters" sheetId="1" r:id="rId1"/></sheets></workbook>)"),
        Part("xl/_rels/workbook.xml.rels", Relationships(book_rels)),
        Part(
            "xl/styles.xml",
            R"(<styleSheet><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14"/></cellXfs></styleSheet>)"),
        std::move(sheet),
    };
    if (strings) {
        strings->name = "xl/sharedStrings.xml";
        parts.push_back(std::move(*strings));
    }
    return parts;
}

namespace {

// A part of items, repeated items and last items between its opening and its closing tags.
Entry Around(const std::string& open, std::string items, std::string repeated, uint64_t times,
             const std::string& last, const std::string& close) {
    Entry e;
    e.head = open + std::move(items);
    e.body = std::move(repeated);
    // With an empty body `times` becomes 0, so Pack neither repeats nor deflates it.
    e.times = e.body.empty() ? 0 : times;
    e.tail = last + close;
    return e;
}

}  // namespace

Entry SheetPart(std::string rows, std::string repeated_rows, uint64_t times, std::string last_rows) {
    return Around("<worksheet><sheetData>", std::move(rows), std::move(repeated_rows), times, last_rows,
                  "</sheetData></worksheet>");
}

Entry StringsPart(std::string items, std::string repeated_items, uint64_t times, std::string last_items) {
    return Around("<sst>", std::move(items), std::move(repeated_items), times, last_items, "</sst>");
}

// Appends whole copies of `piece` while they fit, so the result is the largest multiple of its
// length not exceeding kMiB.
std::string Mebibyte(const std::string& piece) {
    std::string s;
    s.reserve(kMiB + piece.size());
    while (s.size() + piece.size() <= kMiB) s += piece;
    return s;
}

std::string SparseText(size_t n, unsigned step) {
    std::string text(n, 'a');
    // A fixed seed makes the same text on every run; each character turns to 'b' when the
    // generator's value divided by 256 is a multiple of `step`, so roughly one character in
    // `step`.
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        if ((x >> 8) % step == 0) text[i] = 'b';
    }
    return text;
}

}  // namespace xlsxmaker
