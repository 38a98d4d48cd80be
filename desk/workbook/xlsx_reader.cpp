// Office Open XML workbooks.  Each part is unpacked out of the zip container in chunks and handed to
// expat as it comes, so neither a part nor a text in it ever sits in memory whole: what the reader
// keeps grows with the cells of the columns asked for, not with the file.  Everything else a hostile
// file could make grow (a part's unpacked size, the container's directory, a piece of markup, the
// nesting, a text) has a bound that a real workbook stays far below, and a file past one is refused.
#include <expat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "number_formats.h"
#include "workbook.h"

namespace desk {
namespace {

// ---- bounds ------------------------------------------------------------------------------------
// A sheet of 1,048,576 meter rows (columns A to N) unpacks to about 320 MB at about 8 times its packed
// size, its shared strings to 77 MB at 9 times; the densest real sheets pack about 16 times (rows of
// nothing but their numbers).  One part may unpack to 1 GiB, and past 16 MiB to at most 50 times its
// packed size, and never to more than its container lists: expat reads such markup at about 120 MB/s,
// so the largest part takes it about 9 s, and a part of a small file far less.
constexpr uint64_t kMaxPartBytes = uint64_t{1} << 30;
constexpr uint64_t kRatioFreeBytes = uint64_t{16} << 20;
constexpr uint64_t kMaxPackRatio = 50;
// A workbook has a few dozen parts (a few per sheet, picture or comment); libzip keeps the whole
// directory in memory when it opens the container.
constexpr uint64_t kMaxEntries = 10000;
constexpr uint64_t kMaxDirectoryBytes = uint64_t{16} << 20;
// expat's own memory: its input buffer, which holds a piece of markup (a tag with its attributes, a
// comment) until it is whole, and the stack of open elements.
constexpr size_t kMaxParserBytes = size_t{32} << 20;
// Spreadsheet markup nests a handful of elements deep.
constexpr int kMaxDepth = 256;
// A cell holds at most 32,767 characters (counted in UTF-16 units, as the spreadsheet counts them)
// once its escaped characters are decoded; as written, an escape of 7 characters stands for one.
constexpr size_t kMaxCellUnits = 32767;
constexpr size_t kMaxWrittenUnits = 7 * kMaxCellUnits;
// No part has a name of more than a few dozen characters; a longer one names none.
constexpr size_t kMaxPartName = 1024;
// The columns asked for: the import's seven columns of 1,048,576 rows are 7,340,032 cells, with
// about 50 MB of text in a real district (a value given twice for one cell counts twice).
constexpr uint64_t kMaxKeptCells = uint64_t{8} << 20;
constexpr uint64_t kMaxKeptTextBytes = uint64_t{256} << 20;
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Cell styles (a workbook holds at most 64,000) and number format ids (16-bit in every format).
constexpr size_t kMaxStyles = 65536;
constexpr int kMaxFormatId = 65535;

[[noreturn]] void Refuse(WorkbookError::Reason reason, const std::string& text) {
    throw WorkbookError(reason, text);
}

[[noreturn]] void TooLarge(const std::string& text) {
    Refuse(WorkbookError::Reason::TooLarge, text);
}

[[noreturn]] void Damaged(const std::string& what) {
    Refuse(WorkbookError::Reason::Damaged, "The workbook is damaged: " + what + ".");
}

std::string Megabytes(uint64_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

// ---- the zip container -------------------------------------------------------------------------

uint64_t Le(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Reads `size` bytes at `offset` (from the end when negative) of an opened source; false when they
// are not all there.
bool ReadAt(zip_source_t* src, zip_int64_t offset, int whence, unsigned char* to, size_t size) {
    if (zip_source_seek(src, offset, whence) < 0) return false;
    size_t got = 0;
    while (got < size) {
        const zip_int64_t n = zip_source_read(src, to + got, size - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void SourceFailed(zip_error_t* error) {
    const int code = zip_error_code_zip(error);
    if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK || code == ZIP_ER_NOENT)
        Refuse(WorkbookError::Reason::Unreadable, "The file cannot be opened for reading.");
    if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
    Damaged("its zip container cannot be opened");
}

// The end of the container's directory says how many entries it lists and how long it is; libzip
// reads and keeps all of it on opening, so both are looked at first.  Returns the source's size.
uint64_t CheckDirectory(zip_source_t* src) {
    if (zip_source_open(src) < 0) SourceFailed(zip_source_error(src));
    struct Closer {
        zip_source_t* s;
        ~Closer() { zip_source_close(s); }
    } closer{src};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(src, &st) < 0 || !(st.valid & ZIP_STAT_SIZE)) SourceFailed(zip_source_error(src));
    const uint64_t size = st.size;
    // The end record (22 bytes) follows the directory and precedes a comment of up to 65,535 bytes.
    constexpr size_t kEnd = 22;
    const size_t tail_size = static_cast<size_t>(std::min<uint64_t>(size, kEnd + 65535));
    std::vector<unsigned char> tail(tail_size);
    if (tail_size < kEnd ||
        !ReadAt(src, -static_cast<zip_int64_t>(tail_size), SEEK_END, tail.data(), tail_size))
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its zip container ends before its directory.");
    size_t at = tail_size - kEnd + 1;
    do {
        --at;
    } while (at > 0 && std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0);
    if (std::memcmp(tail.data() + at, "PK\x05\x06", 4) != 0)
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its zip container ends before its directory.");
    const unsigned char* end = tail.data() + at;
    uint64_t entries = Le(end + 10, 2);
    uint64_t directory = Le(end + 12, 4);
    if (entries == 0xFFFF || directory == 0xFFFFFFFF || Le(end + 16, 4) == 0xFFFFFFFF) {
        // Zip64: a locator just before the end record points to the 64-bit end record.
        unsigned char record[56];
        if (at >= 20 && std::memcmp(end - 20, "PK\x06\x07", 4) == 0) {
            const uint64_t where = Le(end - 20 + 8, 8);
            if (size >= sizeof record && where <= size - sizeof record &&
                ReadAt(src, static_cast<zip_int64_t>(where), SEEK_SET, record, sizeof record) &&
                std::memcmp(record, "PK\x06\x06", 4) == 0) {
                entries = Le(record + 32, 8);
                directory = Le(record + 40, 8);
            }
        }
    }
    if (entries > kMaxEntries)
        TooLarge("The workbook's zip container lists more parts than any workbook has (over " +
                 std::to_string(kMaxEntries) + ").");
    if (directory > kMaxDirectoryBytes)
        TooLarge("The workbook's zip container has a directory larger than any workbook's (over " +
                 Megabytes(kMaxDirectoryBytes) + ").");
    return size;
}

class Container {
  public:
    // Takes the source over.
    explicit Container(zip_source_t* src) {
        struct Owner {
            zip_source_t* s;
            ~Owner() {
                if (s) zip_source_free(s);
            }
        } owner{src};
        size_ = CheckDirectory(src);
        zip_error_t error;
        zip_error_init(&error);
        z_.reset(zip_open_from_source(src, ZIP_RDONLY, &error));
        if (!z_) {
            const int code = zip_error_code_zip(&error);
            zip_error_fini(&error);
            if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_SEEK)
                Refuse(WorkbookError::Reason::Unreadable, "The file cannot be opened for reading.");
            if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
            Damaged("its zip container cannot be opened");
        }
        owner.s = nullptr;  // the archive has it now
        // The directory libzip found is the one that counts.
        if (static_cast<uint64_t>(zip_get_num_entries(z_.get(), 0)) > kMaxEntries)
            TooLarge("The workbook's zip container lists more parts than any workbook has (over " +
                     std::to_string(kMaxEntries) + ").");
    }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The part's entry, checked against the bounds (refused past them); false when the container
    // has no such part.
    bool Entry(const std::string& part, zip_uint64_t& index, zip_stat_t& st) {
        // Part names compare without regard to case; most files spell them as they are named.
        zip_int64_t found = zip_name_locate(z_.get(), part.c_str(), 0);
        if (found < 0) found = zip_name_locate(z_.get(), part.c_str(), ZIP_FL_NOCASE);
        if (found < 0) return false;
        index = static_cast<zip_uint64_t>(found);
        zip_stat_init(&st);
        const zip_uint64_t want = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        if (zip_stat_index(z_.get(), index, 0, &st) < 0 || (st.valid & want) != want)
            Damaged("its part " + part + " cannot be read");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            Damaged("its part " + part + " is locked with a password");
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
            Damaged("its part " + part + " is packed in a way workbooks are not");
        // The packed size counts only as far as the file goes.
        const uint64_t packed = std::min<uint64_t>(st.comp_size, size_);
        if (st.size > kMaxPartBytes)
            TooLarge("The workbook is too large: its part " + part + " unpacks to more than " +
                     Megabytes(kMaxPartBytes) + ".");
        if (st.size > kRatioFreeBytes && st.size / kMaxPackRatio > packed)
            TooLarge("The workbook is too large: its part " + part + " unpacks to more than " +
                     std::to_string(kMaxPackRatio) + " times its packed size, as no real workbook does.");
        return true;
    }

    // Whether the container has the part (its name compared without regard to case).
    bool Has(const std::string& part) {
        return !part.empty() && (zip_name_locate(z_.get(), part.c_str(), 0) >= 0 ||
                                 zip_name_locate(z_.get(), part.c_str(), ZIP_FL_NOCASE) >= 0);
    }

    // The unpacked size the container lists for the part, within the bounds; 0 when it has no such
    // part.
    uint64_t Size(const std::string& part) {
        zip_uint64_t index;
        zip_stat_t st;
        return Entry(part, index, st) ? st.size : 0;
    }

    // Unpacks the part in chunks, each handed to sink(bytes, count) and followed by tick; false when
    // the container has no such part.
    template <typename Sink>
    bool Read(const std::string& part, Sink&& sink, const ReadTick& tick) {
        zip_uint64_t index;
        zip_stat_t st;
        if (!Entry(part, index, st)) return false;
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(z_.get(), index, ZIP_FL_COMPRESSED), &zip_fclose);
        if (!file) Damaged("its part " + part + " cannot be read");
        const bool deflated = st.comp_method == ZIP_CM_DEFLATE;
        z_stream zs{};
        if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
        struct Ender {
            z_stream* zs;
            ~Ender() {
                if (zs) inflateEnd(zs);
            }
        } ender{deflated ? &zs : nullptr};

        constexpr size_t kIn = 64 << 10, kOut = 256 << 10;
        std::vector<unsigned char> in(kIn), out(deflated ? kOut : 0);
        uint64_t unpacked = 0;
        uLong crc = crc32(0, nullptr, 0);
        bool ended = !deflated;
        auto deliver = [&](const unsigned char* bytes, size_t n) {
            if (n == 0) return;
            // The container lists the unpacked size; a part never unpacks to more.
            if (n > st.size - unpacked)
                Damaged("its part " + part + " unpacks to more than its container lists");
            unpacked += n;
            crc = crc32(crc, bytes, static_cast<uInt>(n));
            sink(reinterpret_cast<const char*>(bytes), n);
            if (tick) tick();
        };
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), in.data(), kIn);
            if (got < 0) ReadFailed(file.get(), part);
            if (got == 0) break;
            if (!deflated) {
                deliver(in.data(), static_cast<size_t>(got));
                continue;
            }
            if (ended) continue;  // bytes after the end of the packed data are not part of it
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(got);
            // Until the input is used up and no output waits in zlib for room.
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(kOut);
                const int rc = inflate(&zs, Z_NO_FLUSH);
                if (rc == Z_MEM_ERROR) throw std::bad_alloc();
                if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // nothing was waiting
                if (rc != Z_OK && rc != Z_STREAM_END) Damaged("its part " + part + " cannot be unpacked");
                deliver(out.data(), kOut - zs.avail_out);
                ended = rc == Z_STREAM_END;
            } while (!ended && (zs.avail_in > 0 || zs.avail_out == 0));
        }
        if (!ended)
            Refuse(WorkbookError::Reason::CutShort,
                   "The workbook is cut short: its part " + part + " ends before its data does.");
        if (unpacked != st.size || crc != st.crc)
            Damaged("its part " + part + " does not hold what its container lists");
        return true;
    }

  private:
    // libzip checks a stored part's size and checksum itself (a packed one is unpacked here).
    [[noreturn]] static void ReadFailed(zip_file_t* file, const std::string& part) {
        const int code = zip_error_code_zip(zip_file_get_error(file));
        if (code == ZIP_ER_MEMORY) throw std::bad_alloc();
        if (code == ZIP_ER_CRC || code == ZIP_ER_INCONS)
            Damaged("its part " + part + " does not hold what its container lists");
        if (code == ZIP_ER_READ) Refuse(WorkbookError::Reason::Unreadable, "The file cannot be read.");
        Refuse(WorkbookError::Reason::CutShort,
               "The workbook is cut short: its part " + part + " ends before its data does.");
    }

    std::unique_ptr<zip_t, decltype(&zip_discard)> z_{nullptr, &zip_discard};
    uint64_t size_ = 0;
};

// ---- the XML of a part -------------------------------------------------------------------------

// The name without its namespace prefix ("x:c" -> "c"), in one pass over it.
std::string_view LocalName(const char* name) {
    const char* local = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') local = p + 1;
    return {local, static_cast<size_t>(p - local)};
}

const char* Attribute(const char** attrs, std::string_view local) {
    for (int i = 0; attrs[i]; i += 2)
        if (LocalName(attrs[i]) == local) return attrs[i + 1];
    return nullptr;
}

// A whole number in [0, limit]; false for anything else (signs, blanks, other characters, more).
bool ParseCount(std::string_view text, int limit, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || v < 0 || v > limit)
        return false;
    value = v;
    return true;
}

// A style or format id: its leading digits (at most 9 of them), else 0.
int LeadingNumber(const char* text) {
    int v = 0;
    for (int i = 0; i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    return v;
}

// Characters of valid UTF-8 (what expat hands over) in UTF-16 units.
size_t Utf16Units(const char* s, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;  // a character beyond the first plane takes two
    }
    return units;
}

// ---- escaped characters in texts ----------------------------------------------------------------
// A text may write a character as "_xHHHH_", its UTF-16 unit in four hex digits of either case: how
// the characters that markup cannot hold (a carriage return kept as such, other control characters)
// are written, with "_x005F_" for an underscore that would otherwise begin one (so "_x005F_x000D_" is
// the text "_x000D_").  Two escaped halves of a surrogate pair are one character; a half alone, or a
// zero, becomes U+FFFD.  Anything that is not exactly such an escape stays as it is written.

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unit escaped at text[at], or -1 when no escape begins there.
long EscapedUnit(std::string_view text, size_t at) {
    if (text.size() - at < 7 || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0) return -1;
        unit = unit << 4 | digit;
    }
    return unit;
}

void AppendUtf8(std::string& to, char32_t c) {
    if (c < 0x80) {
        to.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        to.push_back(static_cast<char>(0xC0 | c >> 6));
        to.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        to.push_back(static_cast<char>(0xE0 | c >> 12));
        to.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        to.push_back(static_cast<char>(0xF0 | c >> 18));
        to.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes the escapes of a whole text in place; false when it holds none.
bool DecodeEscapes(std::string& text) {
    size_t at = text.find("_x");
    while (at != std::string::npos && EscapedUnit(text, at) < 0) at = text.find("_x", at + 1);
    if (at == std::string::npos) return false;
    std::string out;
    out.reserve(text.size());
    out.append(text, 0, at);
    while (at < text.size()) {
        const long unit = EscapedUnit(text, at);
        if (unit < 0) {
            // Up to the next underscore as it is.
            size_t next = text.find('_', at + 1);
            if (next == std::string::npos) next = text.size();
            out.append(text, at, next - at);
            at = next;
            continue;
        }
        at += 7;
        char32_t c = static_cast<char32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = EscapedUnit(text, at);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) +
                    static_cast<char32_t>(low - 0xDC00);
                at += 7;
            } else {
                c = 0xFFFD;
            }
        } else if ((unit >= 0xDC00 && unit <= 0xDFFF) || unit == 0) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    text = std::move(out);
    return true;
}

[[noreturn]] void TextTooLong() {
    TooLarge("The workbook is too large: it holds a text longer than a cell's " +
             std::to_string(kMaxCellUnits) + " characters.");
}

// A whole text, its escapes decoded, held to a cell's length; written_units: its length as written.
void DecodeText(std::string& text, size_t written_units) {
    const size_t units = DecodeEscapes(text) ? Utf16Units(text.data(), text.size()) : written_units;
    if (units > kMaxCellUnits) TextTooLong();
}

// What a part's elements and texts go to.
class PartHandler {
  public:
    virtual ~PartHandler() = default;
    virtual void Start(std::string_view name, const char** attrs) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(const char*, size_t) {}
};

// expat's memory, counted per thread (a parser is used on the thread that made it): allocations past
// kMaxParserBytes fail, which expat reports as running out of memory.
thread_local size_t parser_bytes = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void* ParserMalloc(size_t n) {
    if (n > kMaxParserBytes - parser_bytes) return nullptr;
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &n, sizeof n);
    parser_bytes += n;
    return p + kHeader;
}

void ParserFree(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    size_t n;
    std::memcpy(&n, p, sizeof n);
    parser_bytes -= n;
    std::free(p);
}

void* ParserRealloc(void* q, size_t n) {
    if (!q) return ParserMalloc(n);
    auto* p = static_cast<unsigned char*>(q) - kHeader;
    size_t old;
    std::memcpy(&old, p, sizeof old);
    if (n > old && n - old > kMaxParserBytes - parser_bytes) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(p, n + kHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &n, sizeof n);
    parser_bytes = parser_bytes - old + n;
    return grown + kHeader;
}

const XML_Memory_Handling_Suite kParserMemory = {ParserMalloc, ParserRealloc, ParserFree};

// One part through expat.  A handler's exception stops the parser and is raised again once expat has
// returned, so it never travels through expat's frames.
class PartParser {
  public:
    PartParser(const std::string& part, PartHandler& handler) : part_(part), handler_(handler) {
        parser_ = XML_ParserCreate_MM(nullptr, &kParserMemory, nullptr);
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser_, OnText);
        // Workbook parts have no document type: a declaration (and with it every entity one could
        // declare, internal or external) is refused before expat reads any of it.
        XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
        XML_SetEntityDeclHandler(parser_, OnEntity);
    }
    ~PartParser() { XML_ParserFree(parser_); }
    PartParser(const PartParser&) = delete;
    PartParser& operator=(const PartParser&) = delete;

    void Feed(const char* bytes, size_t n, bool last) {
        if (XML_Parse(parser_, bytes, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK)
            Failed();
    }

  private:
    [[noreturn]] void Failed() {
        if (error_) std::rethrow_exception(error_);
        const XML_Error code = XML_GetErrorCode(parser_);
        if (code == XML_ERROR_NO_MEMORY || code == XML_ERROR_AMPLIFICATION_LIMIT_BREACH)
            TooLarge("The workbook is too large: its part " + part_ +
                     " holds a piece of markup larger than any workbook's.");
        Damaged("its part " + part_ + " is no well-formed XML (line " +
                std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + XML_ErrorString(code) + ")");
    }

    void Stop(std::exception_ptr e) {
        if (!error_) error_ = std::move(e);
        XML_StopParser(parser_, XML_FALSE);
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        try {
            if (++p.depth_ > kMaxDepth)
                TooLarge("The workbook is too large: its part " + p.part_ +
                         " nests its elements deeper than any workbook.");
            p.handler_.Start(LocalName(name), attrs);
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        --p.depth_;
        try {
            p.handler_.End(LocalName(name));
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        try {
            p.handler_.Text(s, static_cast<size_t>(len));
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto& p = *static_cast<PartParser*>(self);
        try {
            Damaged("its part " + p.part_ + " holds a document type declaration");
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
        auto& p = *static_cast<PartParser*>(self);
        try {
            Damaged("its part " + p.part_ + " declares an entity");
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }

    const std::string& part_;
    PartHandler& handler_;
    XML_Parser parser_ = nullptr;
    int depth_ = 0;
    std::exception_ptr error_;
};

// Streams one part of the container through the handler.  False when the part does not exist.
bool ParsePart(Container& container, const std::string& part, PartHandler& handler, const ReadTick& tick) {
    PartParser parser(part, handler);
    if (!container.Read(
            part, [&](const char* bytes, size_t n) { parser.Feed(bytes, n, false); }, tick))
        return false;
    parser.Feed("", 0, true);
    return true;
}

// ---- the parts ---------------------------------------------------------------------------------

// "B12" -> row 12, column 2.  False when the reference is malformed or past a sheet's limits.
bool ParseReference(const char* ref, int& row, int& column) {
    int c = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') {
        c = c * 26 + (*p - 'A' + 1);
        if (c > kMaxColumns) return false;
        ++p;
    }
    if (p == ref) return false;
    const char* digits = p;
    int r = 0;
    while (*p >= '0' && *p <= '9') {
        r = r * 10 + (*p - '0');
        if (r > kMaxRows) return false;
        ++p;
    }
    if (p == digits || *p || r == 0) return false;
    row = r;
    column = c;
    return true;
}

// A cell's number as the file writes it, whole: "12.5", "1.5E-3".  Read in the file's own form, not
// the operator's locale (where "12.5" would stop at a decimal point that is a comma there).
bool ParseNumber(const std::string& text, double& value) {
    const char* const end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && next == end && std::isfinite(value);
}

// ISO 8601 date-time of a cell of type "d", as a serial of the 1900 date system; a time alone
// ("08:30:00", "T08:30:00") is a time of day, a serial below 1.
bool ParseIsoDate(const std::string& text, double& serial) {
    // "YYYY-MM-DD", then optionally "THH:MM:SS[.fff]" (what follows, a zone for one, is not read).
    // Every part is range-checked: the text is the file's, and a year of a million digits is no date.
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    // The value is given only when it is in range: a time out of range leaves the date alone.
    auto whole = [&](int& value, int low, int high) {
        int read = 0;
        const auto [next, ec] = std::from_chars(p, end, read);
        if (ec != std::errc() || read < low || read > high) return false;
        value = read;
        p = next;
        return true;
    };
    auto sep = [&](char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0;
    const bool time_alone = text.size() > 2 && (text[0] == 'T' || text[2] == ':');
    if (time_alone) {
        // Here the whole time counts: a time out of range is no time.
        sep('T');
        if (!whole(h, 0, 23) || !sep(':') || !whole(mi, 0, 59) || !sep(':')) return false;
        const auto [next, ec] = std::from_chars(p, end, s);
        if (ec != std::errc() || !(s >= 0 && s < 60)) return false;
        serial = (h * 3600.0 + mi * 60.0 + s) / 86400.0;
        return true;
    }
    if (!whole(y, 0, 9999) || !sep('-') || !whole(mo, 1, 12) || !sep('-') || !whole(d, 1, 31)) return false;
    if (sep('T') && whole(h, 0, 23) && sep(':') && whole(mi, 0, 59) && sep(':')) {
        const auto [next, ec] = std::from_chars(p, end, s);
        if (ec != std::errc() || !(s >= 0 && s < 61)) s = 0;
    }
    serial = DateSerial(y, mo, d, h, mi, s);
    return true;
}

// The workbook part: the relationship of the first sheet and the date system.
class WorkbookPart : public PartHandler {
  public:
    std::string first_sheet_rel;
    bool date1904 = false;  // serials counted from 1904-01-01 instead of 1900

    void Start(std::string_view name, const char** attrs) override {
        if (name == "sheets") in_sheets_ = true;
        if (name == "workbookPr") {
            const char* d1904 = Attribute(attrs, "date1904");
            date1904 = d1904 && (std::strcmp(d1904, "1") == 0 || std::strcmp(d1904, "true") == 0);
        }
        if (in_sheets_ && name == "sheet" && !seen_sheet_) {
            seen_sheet_ = true;
            const char* id = Attribute(attrs, "id");
            first_sheet_rel = id ? id : "";
        }
    }
    void End(std::string_view name) override {
        if (name == "sheets") in_sheets_ = false;
    }

  private:
    bool in_sheets_ = false, seen_sheet_ = false;
};

// A part's relationships: the targets of those this reader follows (the first of each), whatever
// else the part lists.  A relationship's kind is the last segment of its type, the same in the
// transitional ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles") and
// the strict ("http://purl.oclc.org/ooxml/officeDocument/relationships/styles") spelling.  A target
// outside the package (TargetMode "External": a web address, a file beside the workbook) is no part.
class RelationshipsPart : public PartHandler {
  public:
    // sheet_id: the relationship of the first sheet, when the part is the workbook's.
    explicit RelationshipsPart(std::string sheet_id = {}) : sheet_id_(std::move(sheet_id)) {}
    std::optional<std::string> office_document, sheet, shared_strings, styles;

    void Start(std::string_view name, const char** attrs) override {
        if (name != "Relationship") return;
        const char* id = Attribute(attrs, "Id");
        const char* type = Attribute(attrs, "Type");
        const char* target = Attribute(attrs, "Target");
        const char* mode = Attribute(attrs, "TargetMode");
        if (!target || (mode && std::string_view(mode) == "External")) return;
        // Held to one past the longest name of a part (a longer one names none).
        auto take = [&](std::optional<std::string>& slot) {
            if (!slot) slot = std::string(std::string_view(target).substr(0, kMaxPartName + 1));
        };
        if (id && !sheet_id_.empty() && sheet_id_ == id) take(sheet);
        std::string_view kind = type ? type : "";
        kind.remove_prefix(std::min(kind.size(), kind.rfind('/') + 1));
        if (kind == "officeDocument")
            take(office_document);
        else if (kind == "sharedStrings")
            take(shared_strings);
        else if (kind == "styles")
            take(styles);
    }
    void End(std::string_view) override {}

  private:
    std::string sheet_id_;
};

// The folder of a part, "xl/" for "xl/workbook.xml", "" for a part at the package's root.
std::string FolderOf(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// The part that holds a part's relationships: "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string RelationshipsOf(const std::string& part) {
    const std::string folder = FolderOf(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

// The part a relationship's target names, read against the folder of the part that names it: "./"
// and "../" step through folders, a target beginning with "/" starts at the package's root, and
// characters may be written "%HH" (decoded when decode is set).  Empty when the target climbs out
// of the package or is longer than any part's name.
std::string ResolveTarget(const std::string& folder, std::string_view target, bool decode) {
    if (target.empty() || target.size() > kMaxPartName) return {};
    std::string path;
    if (target.front() == '/')
        target.remove_prefix(1);
    else
        path = folder;
    path.append(target);
    std::vector<std::string> segments;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        std::string segment = path.substr(from, to - from);
        from = to + 1;
        if (decode) {
            std::string plain;
            for (size_t i = 0; i < segment.size(); ++i) {
                const int high = i + 2 < segment.size() ? HexDigit(segment[i + 1]) : -1;
                const int low = high >= 0 ? HexDigit(segment[i + 2]) : -1;
                if (segment[i] == '%' && low >= 0) {
                    plain.push_back(static_cast<char>(high << 4 | low));
                    i += 2;
                } else {
                    plain.push_back(segment[i]);
                }
            }
            segment = std::move(plain);
        }
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (segments.empty()) return {};
            segments.pop_back();
            continue;
        }
        segments.push_back(std::move(segment));
    }
    std::string part;
    for (const std::string& segment : segments) part += (part.empty() ? "" : "/") + segment;
    return part;
}

// xl/styles.xml: which cell styles show dates or elapsed times.
class StylesPart : public PartHandler {
  public:
    std::vector<FormatKind> style_kind;

    void Start(std::string_view name, const char** attrs) override {
        if (name == "numFmt") {
            const char* id = Attribute(attrs, "numFmtId");
            const char* code = Attribute(attrs, "formatCode");
            int n = 0;
            if (id && code && ParseCount(id, kMaxFormatId, n)) {
                if (custom_.empty()) custom_.assign(kMaxFormatId + 1, -1);
                custom_[static_cast<size_t>(n)] = static_cast<signed char>(CustomFormatKind(code));
            }
        } else if (name == "cellXfs") {
            in_xfs_ = true;
        } else if (in_xfs_ && name == "xf" && style_kind.size() < kMaxStyles) {
            const char* id = Attribute(attrs, "numFmtId");
            const int fmt = id ? LeadingNumber(id) : 0;
            const signed char mark =
                fmt <= kMaxFormatId && !custom_.empty() ? custom_[static_cast<size_t>(fmt)] : -1;
            style_kind.push_back(mark >= 0 ? static_cast<FormatKind>(mark) : BuiltinFormatKind(fmt));
        }
    }
    void End(std::string_view name) override {
        if (name == "cellXfs") in_xfs_ = false;
    }

  private:
    std::vector<signed char> custom_;  // by format id: -1 not custom, else its FormatKind
    bool in_xfs_ = false;
};

// Indices of shared strings as a set of bits, as long as its largest member needs.
class IndexSet {
  public:
    bool has(size_t i) const { return i / 64 < words_.size() && (words_[i / 64] >> (i % 64) & 1); }
    void add(size_t i) {
        if (i / 64 >= words_.size()) words_.resize(std::max(i / 64 + 1, words_.size() * 2));
        words_[i / 64] |= uint64_t{1} << (i % 64);
    }
    bool empty() const {
        return std::all_of(words_.begin(), words_.end(), [](uint64_t w) { return w == 0; });
    }
    // One past the largest member; 0 when there is none.
    size_t end() const {
        for (size_t w = words_.size(); w-- > 0;)
            if (words_[w]) return w * 64 + 64 - static_cast<size_t>(std::countl_zero(words_[w]));
        return 0;
    }
    // After the last add: rank(i) is the number of members below i, count() the number of members.
    void index() {
        ranks_.resize(words_.size());
        uint64_t sum = 0;
        for (size_t w = 0; w < words_.size(); ++w) {
            ranks_[w] = sum;
            sum += static_cast<uint64_t>(std::popcount(words_[w]));
        }
        count_ = sum;
    }
    size_t rank(size_t i) const {
        const uint64_t below = words_[i / 64] & ((uint64_t{1} << (i % 64)) - 1);
        return static_cast<size_t>(ranks_[i / 64] + static_cast<uint64_t>(std::popcount(below)));
    }
    size_t count() const { return static_cast<size_t>(count_); }

  private:
    std::vector<uint64_t> words_;
    std::vector<uint64_t> ranks_;
    uint64_t count_ = 0;
};

// Text kept for the columns asked for, counted against kMaxKeptTextBytes.
struct KeptText {
    uint64_t bytes = 0;
    void add(size_t n) {
        bytes += n;
        if (bytes > kMaxKeptTextBytes)
            TooLarge("The workbook is too large: the columns read hold more than " +
                     Megabytes(kMaxKeptTextBytes) + " of text.");
    }
};

// The cell's kind of value, from its attribute t (a number when it has none or one not known).
enum class CellType { Number, Shared, String, Inline, Boolean, Date };

CellType TypeOf(std::string_view t) {
    if (t == "s") return CellType::Shared;
    if (t == "inlineStr") return CellType::Inline;
    if (t == "str" || t == "e") return CellType::String;
    if (t == "b") return CellType::Boolean;
    if (t == "d") return CellType::Date;
    return CellType::Number;
}

// The first worksheet: every cell's value decides the used range, the cells of the kept columns go
// into the sheet.  The shared texts are read after the sheet, so a cell holding one gets a stand-in
// until then (in a kept column a Text without characters whose number is the text's index) and counts
// as holding a value; where the texts turn out to hold an empty one that a cell uses, the sheet is
// read once more, now knowing which of its texts are empty.
class SheetPart : public PartHandler {
  public:
    // indices: one past the largest index a shared text can have; empty: the shared texts known to
    // be empty (none on the first reading).
    SheetPart(Sheet& sheet, size_t indices, const IndexSet* empty, const std::vector<FormatKind>& style_kind,
              bool date1904, KeptText& kept)
        : sheet_(sheet),
          indices_(indices),
          empty_(empty),
          style_kind_(style_kind),
          date1904_(date1904),
          kept_(kept) {}

    IndexSet used;          // shared texts used by any cell
    IndexSet wanted;        // ... by cells of the kept columns
    IndexSet wanted_twice;  // ... by more than one of those
    uint64_t text_bytes = 0;

    void Start(std::string_view name, const char** attrs) override {
        if (name == "c") {
            in_cell_ = true;
            const char *r = nullptr, *t = nullptr, *s = nullptr;
            for (int i = 0; attrs[i]; i += 2) {
                const std::string_view a = LocalName(attrs[i]);
                if (a == "r") r = attrs[i + 1];
                if (a == "t") t = attrs[i + 1];
                if (a == "s") s = attrs[i + 1];
            }
            if (r) {
                if (!ParseReference(r, row_, column_))
                    Damaged("a cell reference is malformed (" + std::string(r).substr(0, 32) + ")");
            } else if (++column_ > kMaxColumns) {
                Damaged("a column is out of range");
            }
            type_ = t ? TypeOf(t) : CellType::Number;
            style_ = s ? LeadingNumber(s) : 0;
            value_.clear();
            inline_.clear();
            value_units_ = inline_units_ = 0;
            has_value_ = has_inline_ = false;
        } else if (name == "row") {
            const char* r = Attribute(attrs, "r");
            if (r) {
                if (!ParseCount(r, kMaxRows, row_) || row_ == 0) Damaged("a row number is out of range");
            } else if (++row_ > kMaxRows) {
                Damaged("a row number is out of range");
            }
            column_ = 0;
        } else if (in_cell_ && name == "v") {
            in_value_ = has_value_ = true;
        } else if (in_cell_ && name == "is") {
            has_inline_ = true;
        } else if (in_cell_ && name == "rPh") {
            ++phonetic_;
        } else if (in_cell_ && name == "t" && phonetic_ == 0) {
            in_inline_t_ = has_inline_ = true;
        }
    }
    void Text(const char* s, size_t len) override {
        if (in_value_) {
            value_units_ += Utf16Units(s, len);
            if (value_units_ > kMaxCellUnits) TextTooLong();
            value_.append(s, len);
        } else if (in_inline_t_) {
            // Its escapes are decoded once it is whole (one may be cut between two pieces).
            inline_units_ += Utf16Units(s, len);
            if (inline_units_ > kMaxWrittenUnits) TextTooLong();
            inline_.append(s, len);
        }
    }
    void End(std::string_view name) override {
        if (name == "v") in_value_ = false;
        if (name == "t") in_inline_t_ = false;
        if (name == "rPh") --phonetic_;
        if (name != "c" || !in_cell_) return;
        in_cell_ = false;
        const bool keep = sheet_.keeps(column_);
        // The cell's text: an inline string's is that of its <is> element (a <v> beside it, which
        // some writers add, is not part of it), any other cell's that of its <v>.
        if (has_inline_ && (type_ == CellType::Inline || !has_value_)) {
            DecodeText(inline_, inline_units_);
            text_.swap(inline_);
        } else {
            text_.swap(value_);
        }
        CellValue value;
        double number = 0;
        switch (type_) {
            case CellType::Shared: {
                int index = -1;
                std::string_view digits(text_);
                while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
                    digits.remove_prefix(1);
                while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t'))
                    digits.remove_suffix(1);
                if (digits.empty()) break;  // <v/>: no text, an empty cell
                if (!ParseCount(digits, INT32_MAX, index) || static_cast<size_t>(index) >= indices_)
                    Damaged("a cell refers to a text that does not exist");
                const auto i = static_cast<size_t>(index);
                used.add(i);
                if (empty_ && empty_->has(i)) break;
                value = CellValue{CellValue::Kind::Text, {}, static_cast<double>(index), false};
                if (keep) {
                    if (wanted.has(i)) wanted_twice.add(i);
                    wanted.add(i);
                }
                break;
            }
            case CellType::String:
            case CellType::Inline:
                if (!text_.empty()) value = Kept(keep);
                break;
            case CellType::Boolean:
                if (!text_.empty()) value = CellValue::Boolean(text_ != "0");
                break;
            case CellType::Date:
                if (ParseIsoDate(text_, number)) {
                    // A time on the date system's first day is a time of day, as a number cell of
                    // that serial is: on 1899-12-30 in either system (there the serial is below 1
                    // already), on 1904-01-01 in a 1904-dated workbook.
                    const double day0 = DateSerial(1904, 1, 1);
                    if (date1904_ && number >= day0 && number < day0 + 1) number -= day0;
                    value = CellValue::Date(number);
                } else if (!text_.empty()) {
                    value = Kept(keep);
                }
                break;
            case CellType::Number:
                if (ParseNumber(text_, number)) {
                    const FormatKind kind = static_cast<size_t>(style_) < style_kind_.size()
                                                ? style_kind_[static_cast<size_t>(style_)]
                                                : FormatKind::Number;
                    value = NumberCell(number, kind, date1904_);
                } else if (!text_.empty()) {
                    value = Kept(keep);  // no number a double holds: its text, not nothing
                }
                break;
        }
        if (value.kind == CellValue::Kind::Empty) return;
        if (keep && ++kept_cells_ > kMaxKeptCells)
            TooLarge("The workbook is too large: the columns read hold more than " +
                     std::to_string(kMaxKeptCells) + " cells.");
        sheet_.put(row_, column_, std::move(value));
    }

  private:
    // The cell's text as a value: a kept column's own, any other column's only counted (a text
    // without characters, as the sheet drops it).
    CellValue Kept(bool keep) {
        if (!keep) return CellValue::Text({});
        text_bytes += text_.size();
        kept_.add(text_.size());
        return CellValue::Text(text_);
    }

    Sheet& sheet_;
    size_t indices_;
    const IndexSet* empty_;
    const std::vector<FormatKind>& style_kind_;
    bool date1904_;
    KeptText& kept_;
    uint64_t kept_cells_ = 0;
    int row_ = 0, column_ = 0;
    CellType type_ = CellType::Number;
    std::string value_, inline_;  // the texts of the cell's <v> and of its inline string
    std::string text_;            // the cell's text, once the cell is whole
    size_t value_units_ = 0, inline_units_ = 0;
    int style_ = 0;
    bool in_value_ = false, in_inline_t_ = false, in_cell_ = false;
    bool has_value_ = false, has_inline_ = false;
    int phonetic_ = 0;
};

// The shared texts: the text of each <si> (its runs joined, phonetic hints left out, escapes
// decoded).  Only the
// texts that kept cells use are kept; of the others only whether a cell uses an empty one.
class SharedStringsPart : public PartHandler {
  public:
    SharedStringsPart(const SheetPart& cells, KeptText& kept)
        : texts(cells.wanted.count()), cells_(cells), kept_(kept), used_end_(cells.used.end()) {}

    std::vector<std::string> texts;  // of the kept cells' texts, by rank in cells.wanted
    IndexSet empty;                  // texts that cells use and that are empty
    bool uses_empty = false;
    size_t count = 0;  // texts in the part

    void Start(std::string_view name, const char**) override {
        if (name == "si") {
            current_.clear();
            units_ = 0;
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && phonetic_ == 0) {
            in_t_ = true;
        }
    }
    void End(std::string_view name) override {
        if (name == "t") {
            in_t_ = false;
        } else if (name == "rPh") {
            --phonetic_;
        } else if (name == "si") {
            const size_t index = count++;
            DecodeText(current_, units_);
            if (index >= used_end_ || !cells_.used.has(index)) return;
            if (current_.empty()) {
                empty.add(index);
                uses_empty = true;
            } else if (cells_.wanted.has(index)) {
                kept_.add(current_.size());
                texts[cells_.wanted.rank(index)] = std::move(current_);
                current_.clear();
            }
        }
    }
    void Text(const char* s, size_t len) override {
        if (!in_t_) return;
        units_ += Utf16Units(s, len);
        if (units_ > kMaxWrittenUnits) TextTooLong();
        current_.append(s, len);
    }

  private:
    const SheetPart& cells_;
    KeptText& kept_;
    size_t used_end_;
    std::string current_;
    size_t units_ = 0;
    int phonetic_ = 0;
    bool in_t_ = false;
};

// The existing part a target names (see ResolveTarget): as decoded, else as written; empty when the
// target leaves the package.
std::string FindPart(Container& container, const std::string& folder, const std::string& target) {
    std::string part = ResolveTarget(folder, target, true);
    if (part.empty() || container.Has(part)) return part;
    const std::string written = ResolveTarget(folder, target, false);
    return container.Has(written) ? written : part;
}

Sheet ReadContainer(Container& container, const std::vector<int>& columns, const ReadTick& tick) {
    // The workbook part, which the package's relationships name.  A package without them (made by
    // hand or by a script) has it where every writer puts it.
    RelationshipsPart package;
    ParsePart(container, "_rels/.rels", package, tick);
    std::string book_part = "xl/workbook.xml";
    if (package.office_document) book_part = FindPart(container, "", *package.office_document);
    WorkbookPart book;
    if (book_part.empty() || !ParsePart(container, book_part, book, tick))
        Refuse(WorkbookError::Reason::NotWorkbook, "The file is a zip archive but not a workbook.");
    if (book.first_sheet_rel.empty())
        Refuse(WorkbookError::Reason::NoWorksheet, "The workbook has no worksheet.");

    // Its first sheet, shared texts and styles, which the workbook's relationships name; the texts
    // and the styles of a workbook whose relationships name none lie beside it under their usual
    // names.
    const std::string folder = FolderOf(book_part);
    RelationshipsPart rels(book.first_sheet_rel);
    ParsePart(container, RelationshipsOf(book_part), rels, tick);
    const std::string sheet_part = rels.sheet ? FindPart(container, folder, *rels.sheet) : std::string();
    if (sheet_part.empty())
        Refuse(WorkbookError::Reason::NoWorksheet, "The workbook's first worksheet is missing.");
    const std::string strings_part = rels.shared_strings ? FindPart(container, folder, *rels.shared_strings)
                                                         : folder + "sharedStrings.xml";
    const std::string styles_part =
        rels.styles ? FindPart(container, folder, *rels.styles) : folder + "styles.xml";

    StylesPart styles;
    if (!styles_part.empty()) ParsePart(container, styles_part, styles, tick);

    // The sheet, then the shared texts its cells use.  The texts' listed size is held to the bounds
    // first, and "<si/>", the shortest text, takes 5 bytes: an index past what that size holds is
    // refused before the texts are read, so the sets of indices (as long as their largest member)
    // stay within a fifth of the part's bound in bits, and of a small file's far less.
    const size_t indices = strings_part.empty() ? 0 : static_cast<size_t>(container.Size(strings_part) / 5);
    KeptText kept;
    auto read_sheet = [&](Sheet& sheet, const IndexSet* empty) {
        auto cells =
            std::make_unique<SheetPart>(sheet, indices, empty, styles.style_kind, book.date1904, kept);
        if (!ParsePart(container, sheet_part, *cells, tick))
            Refuse(WorkbookError::Reason::NoWorksheet, "The workbook's first worksheet is missing.");
        return cells;
    };
    Sheet sheet(columns);
    std::unique_ptr<SheetPart> cells = read_sheet(sheet, nullptr);
    if (cells->used.empty()) return sheet;
    cells->wanted.index();
    SharedStringsPart strings(*cells, kept);
    if (!strings_part.empty()) ParsePart(container, strings_part, strings, tick);
    if (cells->used.end() > strings.count) Damaged("a cell refers to a text that does not exist");
    if (strings.uses_empty) {
        // Cells that hold an empty text hold no value: the used range is taken again without them
        // (the texts collected serve, as the kept cells now use fewer of them).
        kept.bytes -= cells->text_bytes;
        sheet = Sheet(columns);
        read_sheet(sheet, &strings.empty);
    }

    // The texts into their cells: moved where one cell uses a text.
    std::vector<int> kept_columns = columns;
    if (kept_columns.empty())
        for (int c = 1; c <= sheet.columnCount(); ++c) kept_columns.push_back(c);
    for (int r = 1; r <= sheet.rowCount(); ++r) {
        for (int c : kept_columns) {
            const CellValue& stand_in = sheet.cell(r, c);
            if (stand_in.kind != CellValue::Kind::Text || !stand_in.text.empty()) continue;
            const auto index = static_cast<size_t>(stand_in.number);
            std::string& text = strings.texts[cells->wanted.rank(index)];
            if (cells->wanted_twice.has(index)) {
                kept.add(text.size());
                sheet.put(r, c, CellValue::Text(text));
            } else {
                sheet.put(r, c, CellValue::Text(std::move(text)));
            }
        }
    }
    return sheet;
}

}  // namespace

Sheet ReadXlsx(const std::string& path, const std::vector<int>& columns, const ReadTick& tick) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_file_create(path.c_str(), 0, -1, &error);
    if (!src) SourceFailed(&error);
    Container container(src);
    return ReadContainer(container, columns, tick);
}

Sheet ReadXlsx(std::span<const unsigned char> bytes, const std::vector<int>& columns, const ReadTick& tick) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) SourceFailed(&error);
    Container container(src);
    return ReadContainer(container, columns, tick);
}

}  // namespace desk
