// The records of a .xls file that freexl leaves out or gives wrongly: it hands a boolean over as 1 or 0,
// an error cell as a number and a formula cell as empty, although the file holds the formula's last
// value.  This reads the compound file and the first worksheet's records itself, checking every length
// and every chain against the bytes there are, and so also tells a broken file before freexl, which
// faults on some, is let at it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "number_formats.h"
#include "xls_records.h"

namespace desk {

namespace {

using Bytes = std::span<const uint8_t>;
using Reason = WorkbookError::Reason;

constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr uint32_t kFreeSector = 0xFFFFFFFFu;

uint16_t U16(Bytes b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t U32(Bytes b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

[[noreturn]] void Damaged(const char* what) {
    throw WorkbookError(Reason::Damaged, std::string("The workbook is damaged: ") + what + ".");
}
[[noreturn]] void CutShort() {
    throw WorkbookError(Reason::CutShort, "The workbook is cut short: the file ends before its contents do.");
}

// A compound file held in memory.  Every read is checked against its size and every chain against
// running in circles; what does not hold is refused (WorkbookError) when the file is opened or the
// stream read, never read around.
class Compound {
  public:
    explicit Compound(Bytes file);
    // The named stream of the root storage (matched without regard to case of a to z); false when
    // there is none.
    bool stream(std::string_view name, std::vector<uint8_t>& out) const;

  private:
    size_t sectorOffset(uint32_t sector) const {
        const uint64_t at = (static_cast<uint64_t>(sector) + 1) << shift_;
        if (at + sector_size_ > b_.size()) CutShort();
        return static_cast<size_t>(at);
    }
    // The sectors of a chain in table from start: each listed in the table, none twice.
    std::vector<uint32_t> chain(const std::vector<uint32_t>& table, uint32_t start, size_t needed) const {
        std::vector<uint32_t> out;
        std::vector<bool> seen(table.size());
        for (uint32_t s = start; out.size() < needed; s = table[s]) {
            if (s == kEndOfChain) Damaged("a part of it is shorter than its listing says");
            if (s >= table.size()) Damaged("a part of it is chained to a place that does not exist");
            if (seen[s]) Damaged("a part of it is chained in a circle");
            seen[s] = true;
            out.push_back(s);
        }
        return out;
    }
    // The first size bytes of the chain of sectors from start.
    std::vector<uint8_t> readChain(uint32_t start, uint64_t size) const {
        std::vector<uint8_t> out;
        const size_t needed = static_cast<size_t>((size + sector_size_ - 1) / sector_size_);
        out.reserve(needed * sector_size_);
        for (uint32_t s : chain(fat_, start, needed)) {
            const size_t at = sectorOffset(s);
            out.insert(out.end(), b_.begin() + static_cast<std::ptrdiff_t>(at),
                       b_.begin() + static_cast<std::ptrdiff_t>(at + sector_size_));
        }
        out.resize(static_cast<size_t>(size));
        return out;
    }
    // The sectors of a chain from start to its end mark (none from a start that marks a free sector,
    // as some writers give a table they do not need).
    std::vector<uint32_t> wholeChain(const std::vector<uint32_t>& table, uint32_t start,
                                     const char* what) const {
        std::vector<uint32_t> out;
        for (uint32_t s = start; s != kEndOfChain && !(out.empty() && s == kFreeSector); s = table[s]) {
            if (s >= table.size() || out.size() >= table.size()) Damaged(what);
            out.push_back(s);
        }
        return out;
    }
    // The size of the stream of the directory entry at offset at.
    uint64_t entrySize(size_t at) const;

    Bytes b_;
    unsigned shift_ = 9;
    size_t sector_size_ = 512;
    bool version4_ = false;
    std::vector<uint32_t> fat_;
    std::vector<uint8_t> directory_;
    uint32_t first_mini_fat_ = kEndOfChain;
};

Compound::Compound(Bytes file) : b_(file) {
    static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (b_.size() < 8 || std::memcmp(b_.data(), kMagic, 8) != 0)
        throw WorkbookError(Reason::NotWorkbook, "The file is not a workbook (neither .xls nor .xlsx).");
    if (b_.size() < 512) CutShort();
    if (U16(b_, 28) != 0xFFFE || U16(b_, 32) != 6 || U32(b_, 56) != 4096) Damaged("its header is broken");
    shift_ = U16(b_, 30);
    if (shift_ != 9 && shift_ != 12) Damaged("its header is broken");
    sector_size_ = size_t{1} << shift_;
    version4_ = U16(b_, 26) == 4;
    const uint32_t fat_sectors = U32(b_, 44);
    const uint32_t first_dir = U32(b_, 48);
    first_mini_fat_ = U32(b_, 60);
    uint32_t difat_next = U32(b_, 68);
    const uint32_t difat_sectors = U32(b_, 72);
    // Each sector of the allocation table lists sector_size / 4 sectors; no file this reader takes
    // needs more of them.
    if (fat_sectors > kMaxXlsBytes / sector_size_ / (sector_size_ / 4) + 1)
        Damaged("its allocation table is larger than any file of its size needs");

    // Where the allocation table lies: 109 entries in the header, the rest in a chain of its own.
    std::vector<uint32_t> fat_list;
    for (uint32_t i = 0; i < 109 && fat_list.size() < fat_sectors; ++i)
        fat_list.push_back(U32(b_, 76 + 4 * i));
    const size_t per_difat = sector_size_ / 4 - 1;
    for (uint32_t n = 0; n < difat_sectors && fat_list.size() < fat_sectors; ++n) {
        if (difat_next >= 0xFFFFFFFAu) Damaged("its allocation table is incomplete");
        const size_t at = sectorOffset(difat_next);
        for (size_t i = 0; i < per_difat && fat_list.size() < fat_sectors; ++i)
            fat_list.push_back(U32(b_, at + 4 * i));
        difat_next = U32(b_, at + 4 * per_difat);
    }
    if (fat_list.size() != fat_sectors) Damaged("its allocation table is incomplete");
    fat_.reserve(fat_list.size() * (sector_size_ / 4));
    for (uint32_t s : fat_list) {
        if (s >= 0xFFFFFFFAu) Damaged("its allocation table is incomplete");
        const size_t at = sectorOffset(s);
        for (size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(U32(b_, at + 4 * i));
    }

    // The directory, every entry of it checked: freexl reads each entry's name by the length the entry
    // gives.
    for (uint32_t s : wholeChain(fat_, first_dir, "its list of contents is chained wrongly")) {
        const size_t at = sectorOffset(s);
        directory_.insert(directory_.end(), b_.begin() + static_cast<std::ptrdiff_t>(at),
                          b_.begin() + static_cast<std::ptrdiff_t>(at + sector_size_));
    }
    const size_t entries = directory_.size() / 128;
    if (entries == 0 || directory_[66] != 5) Damaged("its list of contents has no root");
    const Bytes dir(directory_);
    for (size_t e = 0; e < entries; ++e) {
        const size_t at = e * 128;
        const uint16_t name_bytes = U16(dir, at + 64);
        const uint8_t type = dir[at + 66];
        if (name_bytes > 64 || name_bytes % 2 != 0 || (type != 0 && type != 1 && type != 2 && type != 5))
            Damaged("its list of contents is broken");
        if (type == 0) continue;
        if (name_bytes < 2 || U16(dir, at + name_bytes - 2) != 0) Damaged("its list of contents is broken");
        for (size_t link : {68, 72, 76}) {
            const uint32_t id = U32(dir, at + link);
            if (id != kNoStream && id >= entries) Damaged("its list of contents is broken");
        }
    }
}

uint64_t Compound::entrySize(size_t at) const {
    const Bytes dir(directory_);
    // Version 3 files may leave anything in the upper half of the size; their streams are below 2 GB.
    const uint64_t size =
        U32(dir, at + 120) | (version4_ ? static_cast<uint64_t>(U32(dir, at + 124)) << 32 : 0);
    if (size > kMaxXlsBytes) Damaged("a part of it is larger than any workbook");
    return size;
}

bool Compound::stream(std::string_view name, std::vector<uint8_t>& out) const {
    const Bytes dir(directory_);
    for (size_t e = 0; e + 128 <= directory_.size(); e += 128) {
        if (dir[e + 66] != 2) continue;  // not a stream
        if (U16(dir, e + 64) != (name.size() + 1) * 2) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const uint16_t c = U16(dir, e + 2 * i);
            auto lower = [](unsigned v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; };
            same = lower(c) == lower(static_cast<unsigned char>(name[i]));
        }
        if (!same) continue;
        const uint32_t start = U32(dir, e + 116);
        const uint64_t size = entrySize(e);
        if (size >= 4096) {
            out = readChain(start, size);
            return true;
        }
        // Small streams live in 64-byte pieces of the root's stream, listed in the small-sector table.
        const std::vector<uint8_t> root_stream = readChain(U32(dir, 116), entrySize(0));
        std::vector<uint32_t> mini_fat;
        for (uint32_t s : wholeChain(fat_, first_mini_fat_, "its small-sector table is chained wrongly")) {
            const size_t at = sectorOffset(s);
            for (size_t i = 0; i < sector_size_ / 4; ++i) mini_fat.push_back(U32(b_, at + 4 * i));
        }
        out.clear();
        for (uint32_t p : chain(mini_fat, start, static_cast<size_t>((size + 63) / 64))) {
            const size_t at = static_cast<size_t>(p) * 64;
            if (at + 64 > root_stream.size()) Damaged("a small part of it lies outside the root's stream");
            out.insert(out.end(), root_stream.begin() + static_cast<std::ptrdiff_t>(at),
                       root_stream.begin() + static_cast<std::ptrdiff_t>(at + 64));
        }
        out.resize(static_cast<size_t>(size));
        return true;
    }
    return false;
}

const char* ErrorText(uint8_t code) {
    switch (code) {
        case 0x00:
            return "#NULL!";
        case 0x07:
            return "#DIV/0!";
        case 0x0F:
            return "#VALUE!";
        case 0x17:
            return "#REF!";
        case 0x1D:
            return "#NAME?";
        case 0x24:
            return "#NUM!";
        case 0x2A:
            return "#N/A";
        default:
            return "#N/A";
    }
}

void AppendUtf8(std::string& to, uint32_t cp) {
    if (cp < 0x80) {
        to.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        to.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        to.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        to.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16 code units to UTF-8, a surrogate pair possibly split between two records; a lone surrogate
// becomes U+FFFD.
class Utf16Text {
  public:
    void unit(uint16_t u) {
        if (high_ && u >= 0xDC00 && u < 0xE000) {
            AppendUtf8(text_, 0x10000 + ((static_cast<uint32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
            high_ = 0;
            return;
        }
        if (high_) AppendUtf8(text_, 0xFFFD);
        high_ = 0;
        if (u >= 0xD800 && u < 0xDC00)
            high_ = u;
        else
            AppendUtf8(text_, u >= 0xDC00 && u < 0xE000 ? 0xFFFD : u);
    }
    std::string done() {
        if (high_) AppendUtf8(text_, 0xFFFD);
        high_ = 0;
        return std::move(text_);
    }

  private:
    std::string text_;
    uint16_t high_ = 0;
};

// An 8-bit text of a BIFF5 file: Windows-1252, the code page nearly every such file names; a byte
// beyond ASCII in any other code page becomes U+FFFD.
std::string EightBitText(Bytes bytes, bool cp1252) {
    static const uint16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string text;
    for (uint8_t c : bytes) {
        if (c < 0x80)
            text.push_back(static_cast<char>(c));
        else if (!cp1252)
            AppendUtf8(text, 0xFFFD);
        else
            AppendUtf8(text, c < 0xA0 ? kHigh[c - 0x80] : c);
    }
    return text;
}

struct Record {
    uint16_t id;
    Bytes data;
};

// The records of a workbook stream from a given offset; a record that runs past the stream's end is
// refused.
class Records {
  public:
    Records(Bytes stream, size_t at) : s_(stream), at_(at) {}
    // False at the end of the stream (a few zero bytes of padding there are no record).
    bool next(Record& r) {
        if (at_ + 4 > s_.size()) {
            for (size_t i = at_; i < s_.size(); ++i)
                if (s_[i] != 0) Damaged("its records run past the end of its data");
            return false;
        }
        const uint16_t id = U16(s_, at_), length = U16(s_, at_ + 2);
        if (at_ + 4 + length > s_.size()) Damaged("its records run past the end of its data");
        r = {id, s_.subspan(at_ + 4, length)};
        at_ += 4 + length;
        return true;
    }
    // Where the next record begins in the stream.
    size_t offset() const { return at_; }
    // The next record's id without taking it; 0xFFFFFFFF at the end.
    uint32_t peek() const { return at_ + 4 <= s_.size() ? U16(s_, at_) : 0xFFFFFFFFu; }

  private:
    Bytes s_;
    size_t at_;
};

constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFont = 0x0031, kContinue = 0x003C,
                   kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD, kMulBlank = 0x00BE,
                   kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD, kDimensions = 0x0200, kBlank = 0x0201,
                   kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E,
                   kFormat = 0x041E, kBof = 0x0809;

// The texts of the shared-string table: each one's characters, formatting runs and extension within
// the SST record and the CONTINUE records after it, a piece of characters that goes on in the next
// record preceded there by its own flags byte.  The number of texts; Damaged when they do not fit.
uint32_t CheckSharedStrings(Bytes sst, Records& records) {
    std::vector<Bytes> pieces{sst};
    while (records.peek() == kContinue) {
        Record more{};
        records.next(more);
        pieces.push_back(more.data);
    }
    size_t piece = 0, at = 0;
    auto broken = [] { Damaged("its table of texts is broken"); };
    // Raw bytes, across the end of a piece.
    auto take = [&](size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            while (at == pieces[piece].size()) {
                if (++piece == pieces.size()) broken();
                at = 0;
            }
            v |= static_cast<uint64_t>(pieces[piece][at++]) << (8 * i);
        }
        return v;
    };
    auto skip = [&](uint64_t n) {
        while (n > 0) {
            if (at == pieces[piece].size()) {
                if (++piece == pieces.size()) broken();
                at = 0;
            }
            const size_t step = static_cast<size_t>(std::min<uint64_t>(n, pieces[piece].size() - at));
            at += step;
            n -= step;
        }
    };
    take(4);  // texts used in the workbook
    const auto count = static_cast<uint32_t>(take(4));
    for (uint32_t i = 0; i < count; ++i) {
        size_t left = static_cast<size_t>(take(2));
        const auto flags = static_cast<uint8_t>(take(1));
        const uint64_t runs = flags & 0x08 ? take(2) : 0;
        const uint64_t extension = flags & 0x04 ? take(4) : 0;
        bool wide = flags & 0x01;
        while (left > 0) {
            if (at == pieces[piece].size()) {
                if (++piece == pieces.size() || pieces[piece].empty()) broken();
                wide = pieces[piece][0] & 0x01;
                at = 1;
            }
            const size_t fit = (pieces[piece].size() - at) / (wide ? 2 : 1);
            if (fit == 0) broken();  // half a character
            const size_t n = std::min(left, fit);
            at += n * (wide ? 2 : 1);
            left -= n;
        }
        skip(4 * runs + extension);
    }
    return count;
}

// Every record of the workbook stream, in whatever part it stands, fits the stream, and the lengths
// inside the records that freexl reads by them fit their records: freexl reads texts and lists of
// cells by the lengths it finds without looking at the record's own.  The first worksheet, which is
// read from the place the globals give, begins at one of the records checked here: a place inside a
// record would have the sheet read from bytes never checked.
void CheckRecords(Bytes book, bool biff8, uint64_t first_sheet) {
    Records records(book, 0);
    Record r{};
    uint32_t texts = 0;
    bool sheet_at_record = false;
    auto fits = [](const Record& r, size_t length_at, bool one_byte_length, size_t chars_at, bool flags) {
        const Bytes d = r.data;
        if (d.size() < chars_at) return false;
        const size_t length = one_byte_length ? d[length_at] : U16(d, length_at);
        const bool wide = flags && (d[chars_at - 1] & 0x01);
        return chars_at + length * (wide ? 2 : 1) <= d.size();
    };
    for (;;) {
        sheet_at_record = sheet_at_record || records.offset() == first_sheet;
        if (!records.next(r)) break;
        const Bytes d = r.data;
        bool ok = true;
        switch (r.id) {
            case kBoundSheet:
                ok = biff8 ? fits(r, 6, true, 8, true) : fits(r, 6, true, 7, false);
                break;
            case kFont:
                ok = biff8 ? fits(r, 14, true, 16, true) : fits(r, 14, true, 15, false);
                break;
            case kFormat:
                ok = biff8 ? fits(r, 2, false, 5, true) : fits(r, 2, true, 3, false);
                break;
            case kLabel:
                ok = biff8 ? fits(r, 6, false, 9, true) : fits(r, 6, false, 8, false);
                break;
            case kSst:
                if (biff8) texts = CheckSharedStrings(d, records);
                break;
            case kLabelSst:
                ok = d.size() >= 10 && U32(d, 6) < texts;
                break;
            case kNumber:
                ok = d.size() >= 14;
                break;
            case kRk:
                ok = d.size() >= 10;
                break;
            case kBlank:
            case kBoolErr:
                ok = d.size() >= 6;
                break;
            case kFormula:
                ok = d.size() >= 20;
                break;
            case kDimensions:
                // The used range's ends (past the last row and column), which freexl allocates for;
                // no sheet has more rows or columns.
                ok = biff8 ? d.size() >= 14 && U32(d, 4) <= static_cast<uint32_t>(kXlsMaxRows) &&
                                 U16(d, 10) <= kXlsMaxColumns
                           : d.size() >= 10 && U16(d, 6) <= kXlsMaxColumns;
                break;
            case kMulRk:
            case kMulBlank: {
                // Row, first column, one entry per column (6 or 2 bytes), last column.
                const size_t each = r.id == kMulRk ? 6 : 2;
                ok = d.size() >= 6 && (d.size() - 6) % each == 0 && U16(d, d.size() - 2) >= U16(d, 2) &&
                     static_cast<size_t>(U16(d, d.size() - 2) - U16(d, 2) + 1) == (d.size() - 6) / each;
                break;
            }
            default:
                break;
        }
        if (!ok) Damaged("one of its records is broken");
    }
    if (!sheet_at_record) Damaged("its first worksheet does not begin where the workbook says");
}

// What the globals say that the first worksheet's cells need.
struct Globals {
    bool biff8 = true;
    bool date1904 = false;
    bool cp1252 = true;
    int64_t first_sheet = -1;
    std::vector<uint16_t> xf_formats;  // the number format of each cell format, in order
    std::map<uint16_t, bool> formats;  // the number formats the file defines: shows a date?

    bool dateFormat(uint16_t xf) const {
        if (xf >= xf_formats.size()) return false;
        const uint16_t id = xf_formats[xf];
        auto it = formats.find(id);
        return it != formats.end() ? it->second : BuiltinDateFormat(id);
    }
};

Globals ReadGlobals(Bytes book) {
    Globals g;
    Records records(book, 0);
    Record r{};
    if (!records.next(r) || r.id != kBof || r.data.size() < 4)
        Damaged("its data does not begin as a workbook");
    g.biff8 = U16(r.data, 0) != 0x0500;
    for (;;) {
        if (!records.next(r)) Damaged("its global part has no end");
        if (r.id == kEof) break;
        const Bytes d = r.data;
        if (r.id == kDateMode && d.size() >= 2) {
            g.date1904 = U16(d, 0) == 1;
        } else if (r.id == kCodePage && d.size() >= 2) {
            g.cp1252 = U16(d, 0) == 1252 || U16(d, 0) == 0x8001;
        } else if (r.id == kBoundSheet && d.size() >= 4 && g.first_sheet < 0) {
            g.first_sheet = U32(d, 0);
        } else if (r.id == kXf && d.size() >= 4) {
            g.xf_formats.push_back(U16(d, 2));
        } else if (r.id == kFormat && d.size() >= 3) {
            // The format's code: a BIFF8 string (length, flags, characters of one or two bytes) or an
            // 8-bit one with a one-byte length; a code cut by its record's end is read as far as it goes.
            std::string code;
            if (g.biff8 && d.size() >= 5) {
                const size_t length = U16(d, 2);
                const bool wide = d[4] & 1;
                const Bytes chars = d.subspan(5);
                Utf16Text text;
                for (size_t i = 0; i < length && (wide ? 2 * i + 1 : i) < chars.size(); ++i)
                    text.unit(wide ? U16(chars, 2 * i) : chars[i]);
                code = text.done();
            } else if (!g.biff8) {
                const Bytes chars = d.subspan(3);
                code = EightBitText(chars.first(std::min<size_t>(d[2], chars.size())), g.cp1252);
            }
            g.formats[U16(d, 0)] = CustomDateFormat(code);
        }
    }
    if (g.first_sheet < 0) throw WorkbookError(Reason::NoWorksheet, "The workbook has no worksheet.");
    if (static_cast<uint64_t>(g.first_sheet) >= book.size())
        Damaged("its first worksheet lies outside its data");
    return g;
}

// The text of a STRING record (a formula's text value) and of the CONTINUE records that carry on
// with it.
std::string StringRecordText(const Record& r, Records& records, const Globals& g) {
    const Bytes d = r.data;
    if (d.size() < 2) return {};
    size_t left = U16(d, 0);
    if (!g.biff8) return EightBitText(d.subspan(2, std::min(left, d.size() - 2)), g.cp1252);
    if (d.size() < 3) return {};
    Utf16Text text;
    // Each piece begins with its flags (bit 0: two bytes a character), the first after the length.
    auto take = [&](Bytes piece) {
        const bool wide = piece[0] & 1;
        const Bytes chars = piece.subspan(1);
        const size_t n = std::min(left, wide ? chars.size() / 2 : chars.size());
        for (size_t i = 0; i < n; ++i) text.unit(wide ? U16(chars, 2 * i) : chars[i]);
        left -= n;
    };
    take(d.subspan(2));
    Record more{};
    while (left > 0 && records.peek() == kContinue) {
        records.next(more);
        if (more.data.empty()) break;
        take(more.data);
    }
    return text.done();
}

void ReadFirstSheetCells(Bytes book, const Globals& g, XlsRecords& result) {
    auto& cells = result.cells;
    Records records(book, static_cast<size_t>(g.first_sheet));
    Record r{};
    if (!records.next(r) || r.id != kBof)
        Damaged("its first worksheet does not begin where the workbook says");
    // A chart inside the sheet brings a BOF and EOF of its own.
    int depth = 1;
    // The formula whose text value the next STRING record holds.
    std::optional<std::pair<uint32_t, uint32_t>> text_formula;
    while (depth > 0) {
        if (!records.next(r)) Damaged("its first worksheet has no end");
        const Bytes d = r.data;
        if (r.id == kBof) {
            ++depth;
            continue;
        }
        if (r.id == kEof) {
            --depth;
            continue;
        }
        if (depth > 1) continue;
        if (r.id == kDimensions) {
            // The ends past the last row and column (checked by CheckRecords).
            if (d.size() < (g.biff8 ? 14u : 10u)) Damaged("one of its records is broken");
            result.first_sheet_cells =
                g.biff8 ? uint64_t{U32(d, 4)} * U16(d, 10) : uint64_t{U16(d, 2)} * U16(d, 6);
            continue;
        }
        if (r.id == kString) {
            if (text_formula) {
                std::string text = StringRecordText(r, records, g);
                cells[*text_formula] = text.empty() ? CellValue{} : CellValue::Text(std::move(text));
            }
            text_formula.reset();
            continue;
        }
        if (r.id != kBoolErr && r.id != kFormula) continue;
        text_formula.reset();
        if (d.size() < (r.id == kFormula ? 20u : 8u)) continue;
        const std::pair<uint32_t, uint32_t> at{U16(d, 0), U16(d, 2)};
        if (at.second >= static_cast<uint32_t>(kXlsMaxColumns)) continue;
        if (r.id == kBoolErr) {
            cells[at] = d[7] ? CellValue::Text(ErrorText(d[6])) : CellValue::Boolean(d[6] != 0);
            continue;
        }
        // A formula's value: a number, or, where its last two bytes are FFFF, a kind in its first
        // byte (0 a text in the STRING record that follows, 1 a boolean, 2 an error, 3 an empty text)
        // with the boolean or the error code in its third.
        const Bytes value = d.subspan(6, 8);
        if (U16(value, 6) == 0xFFFF) {
            switch (value[0]) {
                case 0:
                    text_formula = at;
                    break;
                case 1:
                    cells[at] = CellValue::Boolean(value[2] != 0);
                    break;
                case 2:
                    cells[at] = CellValue::Text(ErrorText(value[2]));
                    break;
                case 3:
                    cells[at] = CellValue{};
                    break;
                default:
                    break;
            }
            continue;
        }
        const double number = std::bit_cast<double>(uint64_t{U32(value, 0)} | uint64_t{U32(value, 4)} << 32);
        if (!std::isfinite(number)) continue;
        cells[at] = g.dateFormat(U16(d, 4)) ? CellValue::Date(DateSerialOfBook(number, g.date1904))
                                            : CellValue::Number(number);
    }
}

}  // namespace

XlsRecords ReadXlsRecords(std::span<const uint8_t> file) {
    XlsRecords result;
    try {
        if (file.size() > kMaxXlsBytes)
            throw WorkbookError(Reason::TooLarge, "The workbook is larger than the import reads (more than " +
                                                      std::to_string(kMaxXlsBytes >> 20) + " MB).");
        const Compound compound(file);
        std::vector<uint8_t> book;
        if (!compound.stream("Workbook", book) && !compound.stream("Book", book))
            throw WorkbookError(Reason::NotWorkbook,
                                "The file is a compound document without a workbook in it.");
        const Globals globals = ReadGlobals(book);
        CheckRecords(book, globals.biff8, static_cast<uint64_t>(globals.first_sheet));
        ReadFirstSheetCells(book, globals, result);
    } catch (const WorkbookError& e) {
        result.refusal = e;
        result.cells.clear();
    } catch (const std::bad_alloc&) {
        result.refusal =
            WorkbookError(Reason::TooLarge, "The workbook needs more memory than the reader may use.");
        result.cells.clear();
    }
    return result;
}

}  // namespace desk
