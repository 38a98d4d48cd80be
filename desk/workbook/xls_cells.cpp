// The .xls reader: the workbook stream's records and the first worksheet's cells, read from the file's
// bytes in memory (the compound file around them: compound_file.cpp).  Every length and every chain is
// checked against the bytes there are; what does not hold is refused with its reason, never read around.
// BIFF8 (Excel 97 and later) and BIFF5 (Excel 5 and 95) workbooks.
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compound_file.h"
#include "number_formats.h"
#include "xls_decrypt.h"
#include "xls_records.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;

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

// The 8-bit texts of a BIFF5 file, in the code page its CODEPAGE record names: Windows-1252 (which
// nearly every such file names, and which stands in for a page not known here) by a table of its
// own, any other page through iconv.  A byte the page does not define becomes U+FFFD.
class EightBit {
  public:
    EightBit() = default;
    EightBit(const EightBit&) = delete;
    EightBit& operator=(const EightBit&) = delete;
    ~EightBit() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }

    void codePage(uint16_t page) {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
        cd_ = reinterpret_cast<iconv_t>(-1);
        std::string name;
        switch (page) {
            case 367:
                name = "ASCII";
                break;
            case 1200:  // UTF-16: a BIFF8 page, whose texts are not 8-bit
            case 1252:
            case 32769:  // Windows-1252 as Excel 2.1 named it
                return;
            case 10000:
            case 32768:
                name = "MACINTOSH";
                break;
            default:
                name = "CP" + std::to_string(page);
                break;
        }
        cd_ = iconv_open("UTF-8", name.c_str());
    }

    std::string text(Bytes bytes) const {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return Cp1252(bytes);
        std::string out;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[256];
        auto* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
        size_t in_left = bytes.size();
        while (in_left > 0) {
            char* to = buffer;
            size_t room = sizeof buffer;
            const size_t r = iconv(cd_, &in, &in_left, &to, &room);
            out.append(buffer, static_cast<size_t>(to - buffer));
            if (r == static_cast<size_t>(-1) && errno != E2BIG) {
                // A byte the page does not define, or a character cut by the text's end.
                AppendUtf8(out, 0xFFFD);
                ++in, --in_left;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        return out;
    }

  private:
    static std::string Cp1252(Bytes bytes) {
        static const uint16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                           0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
        std::string text;
        for (uint8_t c : bytes) {
            if (c < 0x80)
                text.push_back(static_cast<char>(c));
            else
                AppendUtf8(text, c < 0xA0 ? kHigh[c - 0x80] : c);
        }
        return text;
    }
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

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

constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kFilePass = 0x002F, kDateMode = 0x0022,
                   kContinue = 0x003C, kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD,
                   kXf = 0x00E0, kRString = 0x00D6, kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203,
                   kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E, kFormat = 0x041E,
                   kBof = 0x0809;

// A cell holds at most 32,767 characters.
constexpr size_t kMaxCellChars = 32767;
// The text kept for the columns asked for: what the reader's answer may carry to the desk at most.
constexpr uint64_t kMaxKeptTextBytes = uint64_t{64} << 20;

[[noreturn]] void TextTooLong() {
    throw WorkbookError(Reason::TooLarge, "The workbook is too large: it holds a text longer than a cell's " +
                                              std::to_string(kMaxCellChars) + " characters.");
}

// The shared-string table: the SST record and the CONTINUE records after it, held as the pieces of
// the workbook stream they are, with where each text begins.  A text is put together from its bytes
// only when a kept cell asks for it, so the table costs eight bytes a text beyond the stream itself.
//
// A text is its character count (16 bits), its flags (bit 0: two bytes a character; bit 2: an
// extension block follows, its size in 32 bits; bit 3: formatting runs follow, their number in 16
// bits), then the characters, the runs (4 bytes each) and the extension.  Characters that go on in
// the next record are preceded there by a flags byte of their own; anything else (the next text,
// runs, an extension) goes on where it is.  The counts in the SST record are advisory: the texts are
// what the records hold, read until they end.
class SharedStrings {
  public:
    // The table that begins with the SST record's data; the CONTINUE records that follow are taken
    // from records.
    void read(Bytes sst, Records& records) {
        pieces_ = {sst.size() >= 8 ? sst.subspan(8) : Bytes{}};
        while (records.peek() == kContinue) {
            Record more{};
            records.next(more);
            pieces_.push_back(more.data);
        }
        starts_.clear();
        Cursor c;
        for (;;) {
            const Cursor start = c;
            if (!c.more(pieces_)) break;   // the end of the table
            if (!walk(c, nullptr)) break;  // a last text that the records end in: no text
            starts_.push_back(uint64_t{start.piece} << 32 | start.at);
        }
    }
    size_t size() const { return starts_.size(); }
    // Whether text i holds no character.
    bool empty(size_t i) const {
        Cursor c = at(i);
        return take(c, 2) == 0;
    }
    // Text i; TooLarge where it is longer than a cell holds.
    std::string text(size_t i) const {
        Cursor c = at(i);
        if (Cursor head = c; take(head, 2) > kMaxCellChars) TextTooLong();
        Utf16Text text;
        walk(c, &text);  // (its runs and extension are not walked)
        return text.done();
    }

  private:
    struct Cursor {
        uint32_t piece = 0;
        uint32_t at = 0;
        // Moves past the ends of pieces; false where none is left.
        bool more(const std::vector<Bytes>& pieces) {
            while (piece < pieces.size() && at == pieces[piece].size()) ++piece, at = 0;
            return piece < pieces.size();
        }
    };
    Cursor at(size_t i) const {
        return {static_cast<uint32_t>(starts_[i] >> 32), static_cast<uint32_t>(starts_[i])};
    }
    // n raw bytes (n <= 4) across the ends of pieces; ~0 where the table ends first.
    uint64_t take(Cursor& c, size_t n) const {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!c.more(pieces_)) return ~uint64_t{0};
            v |= static_cast<uint64_t>(pieces_[c.piece][c.at++]) << (8 * i);
        }
        return v;
    }
    // Past one text; or, where text is given, past its characters only, which are given to text.
    // False where the table ends first.
    bool walk(Cursor& c, Utf16Text* text) const {
        const uint64_t count = take(c, 2), flags = take(c, 1);
        if (flags == ~uint64_t{0}) return false;
        const uint64_t runs = flags & 0x08 ? take(c, 2) : 0;
        const uint64_t extension = flags & 0x04 ? take(c, 4) : 0;
        if (runs == ~uint64_t{0} || extension == ~uint64_t{0}) return false;
        bool wide = flags & 0x01;
        size_t left = static_cast<size_t>(count);
        while (left > 0) {
            if (c.at == pieces_[c.piece].size()) {
                // The characters go on in the next record, after its own flags.
                if (++c.piece == pieces_.size() || pieces_[c.piece].empty()) return false;
                wide = pieces_[c.piece][0] & 0x01;
                c.at = 1;
            }
            const Bytes piece = pieces_[c.piece];
            const size_t fit = (piece.size() - c.at) / (wide ? 2 : 1);
            if (fit == 0) return false;  // half a character
            const size_t n = std::min(left, fit);
            if (text)
                for (size_t i = 0; i < n; ++i) text->unit(wide ? U16(piece, c.at + 2 * i) : piece[c.at + i]);
            c.at += static_cast<uint32_t>(n * (wide ? 2 : 1));
            left -= n;
        }
        if (text) return true;
        // Runs and extension, raw.
        for (uint64_t skip = 4 * runs + extension; skip > 0;) {
            if (!c.more(pieces_)) return false;
            const uint64_t step = std::min<uint64_t>(skip, pieces_[c.piece].size() - c.at);
            c.at += static_cast<uint32_t>(step);
            skip -= step;
        }
        return true;
    }

    std::vector<Bytes> pieces_;
    std::vector<uint64_t> starts_;  // piece << 32 | offset in the piece
};

// What the globals say that the first worksheet's cells need.
struct Globals {
    bool biff8 = true;
    bool date1904 = false;
    EightBit eight_bit;
    int64_t first_sheet = -1;
    std::optional<size_t> file_pass;   // where the FILEPASS of a decrypted stream lies
    std::vector<uint16_t> xf_formats;  // the number format of each cell format, in order
    std::map<uint16_t, bool> formats;  // the number formats the file defines: shows a date?
    SharedStrings shared;

    bool dateFormat(uint16_t xf) const {
        if (xf >= xf_formats.size()) return false;
        const uint16_t id = xf_formats[xf];
        auto it = formats.find(id);
        return it != formats.end() ? it->second : BuiltinDateFormat(id);
    }
    // A number cell's value in its format: a date where the format shows one.
    CellValue number(double v, uint16_t xf) const {
        return dateFormat(xf) ? CellValue::Date(DateSerialOfBook(v, date1904)) : CellValue::Number(v);
    }
};

// A text of a record: its characters from at on, count of them, in the BIFF8 form (a flags byte, then
// one or two bytes a character) or the BIFF5 one (8-bit, in the file's code page); characters that go
// on in CONTINUE records after the record are read from there, each such record beginning with its
// own flags byte in BIFF8.  Damaged when the characters end before count.
std::string RecordText(Bytes d, size_t at, size_t count, Records& records, const Globals& g) {
    if (count > kMaxCellChars) TextTooLong();
    if (count == 0) return {};  // (some writers leave out the flags byte of an empty text)
    if (!g.biff8) {
        std::vector<uint8_t> bytes;
        const Bytes first = d.subspan(std::min(at, d.size()));
        bytes.assign(first.begin(),
                     first.begin() + static_cast<std::ptrdiff_t>(std::min(count, first.size())));
        Record more{};
        while (bytes.size() < count && records.peek() == kContinue) {
            records.next(more);
            const size_t n = std::min(count - bytes.size(), more.data.size());
            bytes.insert(bytes.end(), more.data.begin(), more.data.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (bytes.size() < count) Damaged("one of its texts is shorter than it says");
        return g.eight_bit.text(bytes);
    }
    Utf16Text text;
    size_t left = count;
    // Each piece begins with its flags (bit 0: two bytes a character).
    auto piece = [&](Bytes p) {
        if (p.empty()) Damaged("one of its texts is shorter than it says");
        const bool wide = p[0] & 1;
        const Bytes chars = p.subspan(1);
        const size_t n = std::min(left, wide ? chars.size() / 2 : chars.size());
        for (size_t i = 0; i < n; ++i) text.unit(wide ? U16(chars, 2 * i) : chars[i]);
        left -= n;
    };
    piece(d.subspan(std::min(at, d.size())));
    Record more{};
    while (left > 0 && records.peek() == kContinue) {
        records.next(more);
        piece(more.data);
    }
    if (left > 0) Damaged("one of its texts is shorter than it says");
    return text.done();
}

// Every record of the workbook stream, in whatever part it stands, fits the stream, and the first
// worksheet, which is read from the place the globals give, begins at one of them: a place inside a
// record would have the sheet read from bytes that are no record.
void CheckRecords(Bytes book, uint64_t first_sheet) {
    Records records(book, 0);
    Record r{};
    bool sheet_at_record = false;
    for (;;) {
        sheet_at_record = sheet_at_record || records.offset() == first_sheet;
        if (!records.next(r)) break;
    }
    if (!sheet_at_record) Damaged("its first worksheet does not begin where the workbook says");
}

// A FILEPASS other than the one the stream was decrypted by: the records after it would be read as
// plain.
[[noreturn]] void MisplacedFilePass() {
    Damaged("it has an encryption record where none belongs");
}

void ReadGlobals(Bytes book, Globals& g) {
    Records records(book, 0);
    Record r{};
    if (!records.next(r) || r.id != kBof || r.data.size() < 4)
        Damaged("its data does not begin as a workbook");
    g.biff8 = U16(r.data, 0) != 0x0500;
    bool any_sheet = false;
    for (;;) {
        const size_t at = records.offset();
        if (!records.next(r)) Damaged("its global part has no end");
        if (r.id == kEof) break;
        const Bytes d = r.data;
        if (r.id == kFilePass && at != g.file_pass) {
            MisplacedFilePass();
        } else if (r.id == kDateMode && d.size() >= 2) {
            g.date1904 = U16(d, 0) == 1;
        } else if (r.id == kCodePage && d.size() >= 2) {
            if (!g.biff8) g.eight_bit.codePage(U16(d, 0));
        } else if (r.id == kBoundSheet && d.size() >= 6) {
            // The first sheet of the worksheet kind (not a chart, macro or module sheet).
            any_sheet = true;
            if (g.first_sheet < 0 && d[5] == 0) g.first_sheet = U32(d, 0);
        } else if (r.id == kXf && d.size() >= 4) {
            g.xf_formats.push_back(U16(d, 2));
        } else if (r.id == kSst && g.biff8) {
            g.shared.read(d, records);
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
                code = g.eight_bit.text(chars.first(std::min<size_t>(d[2], chars.size())));
            }
            g.formats[U16(d, 0)] = CustomDateFormat(code);
        }
    }
    if (g.first_sheet < 0)
        throw WorkbookError(Reason::NoWorksheet, any_sheet
                                                     ? "The workbook has no worksheet, only other sheets."
                                                     : "The workbook has no worksheet.");
    if (static_cast<uint64_t>(g.first_sheet) >= book.size())
        Damaged("its first worksheet lies outside its data");
}

// An RK number: 30 bits of an integer or of the high half of a double, divided by 100 where bit 0
// says so.
double RkNumber(uint32_t rk) {
    const double v = rk & 2 ? static_cast<double>(static_cast<int32_t>(rk) >> 2)
                            : std::bit_cast<double>(uint64_t{rk & 0xFFFFFFFCu} << 32);
    return rk & 1 ? v / 100 : v;
}

// The first worksheet's cells, into sheet: those of its kept columns with their values, the others
// only as far as the used range needs them.
class SheetReader {
  public:
    SheetReader(const Globals& g, Sheet& sheet) : g_(g), sheet_(sheet) {}

    void read(Bytes book) {
        Records records(book, static_cast<size_t>(g_.first_sheet));
        Record r{};
        if (!records.next(r) || r.id != kBof)
            Damaged("its first worksheet does not begin where the workbook says");
        // A chart inside the sheet brings a BOF and EOF of its own.
        int depth = 1;
        // The formula whose text value the next STRING record holds.
        std::optional<std::pair<uint16_t, uint16_t>> text_formula;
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
            if (r.id == kFilePass) MisplacedFilePass();
            if (depth > 1) continue;
            if (r.id == kString) {
                if (text_formula) {
                    const auto [row, column] = *text_formula;
                    if (d.size() < 2) broken();
                    const size_t count = U16(d, 0);
                    put(row, column, [&] { return RecordText(d, 2, count, records, g_); });
                }
                text_formula.reset();
                continue;
            }
            if (r.id == kFormula || r.id == kNumber || r.id == kRk || r.id == kMulRk || r.id == kBoolErr ||
                r.id == kLabel || r.id == kLabelSst || r.id == kRString)
                text_formula.reset();
            switch (r.id) {
                case kNumber:
                    if (d.size() < 14) broken();
                    number(U16(d, 0), U16(d, 2), U16(d, 4),
                           std::bit_cast<double>(uint64_t{U32(d, 6)} | uint64_t{U32(d, 10)} << 32));
                    break;
                case kRk:
                    if (d.size() < 10) broken();
                    number(U16(d, 0), U16(d, 2), U16(d, 4), RkNumber(U32(d, 6)));
                    break;
                case kMulRk: {
                    // Row, first column, six bytes a column (format and number), last column.
                    if (d.size() < 6 || (d.size() - 6) % 6 != 0) broken();
                    const uint16_t first = U16(d, 2);
                    for (size_t i = 0; i < (d.size() - 6) / 6; ++i)
                        number(U16(d, 0), static_cast<uint32_t>(first + i), U16(d, 4 + 6 * i),
                               RkNumber(U32(d, 6 + 6 * i)));
                    break;
                }
                case kLabelSst: {
                    if (d.size() < 10) broken();
                    const uint32_t i = U32(d, 6);
                    if (i >= g_.shared.size()) Damaged("a cell refers to a text that does not exist");
                    if (!inSheet(U16(d, 2))) break;
                    if (!sheet_.keeps(U16(d, 2) + 1)) {
                        if (!g_.shared.empty(i)) sheet_.extend(U16(d, 0) + 1, U16(d, 2) + 1);
                        break;
                    }
                    put(U16(d, 0), U16(d, 2), [&] { return g_.shared.text(i); });
                    break;
                }
                case kLabel:
                case kRString: {
                    // Row, column, format, the text (BIFF8: length, flags, characters; BIFF5: length,
                    // 8-bit characters); an RSTRING's formatting runs after it are not read.
                    if (d.size() < (g_.biff8 ? 9u : 8u)) broken();
                    const size_t count = U16(d, 6);
                    put(U16(d, 0), U16(d, 2), [&] { return RecordText(d, 8, count, records, g_); });
                    break;
                }
                case kBoolErr:
                    if (d.size() < 8) broken();
                    put(U16(d, 0), U16(d, 2), [&] {
                        return d[7] ? CellValue::Text(ErrorText(d[6])) : CellValue::Boolean(d[6] != 0);
                    });
                    break;
                case kFormula:
                    if (d.size() < 20) broken();
                    if (formula(d)) text_formula = {U16(d, 0), U16(d, 2)};
                    break;
                default:
                    break;
            }
        }
    }

  private:
    [[noreturn]] static void broken() { Damaged("one of its records is broken"); }

    static bool inSheet(uint32_t column) { return column < static_cast<uint32_t>(kXlsMaxColumns); }

    // A cell of the given value (a CellValue, or a text), made only where its column is kept or the
    // used range needs to know whether it holds a value.  A cell past a sheet's last column is left
    // out: no sheet shows it.
    template <typename Value>
    void put(uint16_t row, uint32_t column, Value value) {
        if (!inSheet(column)) return;
        CellValue v = ToCell(value());
        if (v.kind == CellValue::Kind::Text) {
            if (v.text.empty()) return;  // an empty text is no value
            if (sheet_.keeps(static_cast<int>(column) + 1)) {
                kept_text_ += v.text.size();
                if (kept_text_ > kMaxKeptTextBytes)
                    throw WorkbookError(Reason::TooLarge,
                                        "The workbook is too large: the columns read hold more than " +
                                            std::to_string(kMaxKeptTextBytes >> 20) + " MB of text.");
            }
        }
        sheet_.put(row + 1, static_cast<int>(column) + 1, std::move(v));
    }
    static CellValue ToCell(CellValue v) { return v; }
    static CellValue ToCell(std::string t) { return CellValue::Text(std::move(t)); }

    void number(uint16_t row, uint32_t column, uint16_t xf, double v) {
        if (!std::isfinite(v)) return;
        put(row, column, [&] { return g_.number(v, xf); });
    }

    // A formula's value: a number, or, where its last two bytes are FFFF, a kind in its first byte
    // (0 a text in the STRING record that follows, 1 a boolean, 2 an error, 3 an empty text) with the
    // boolean or the error code in its third.  True where the value is a text still to come.
    bool formula(Bytes d) {
        const uint16_t row = U16(d, 0), column = U16(d, 2);
        const Bytes value = d.subspan(6, 8);
        if (U16(value, 6) == 0xFFFF) {
            switch (value[0]) {
                case 0:
                    return true;
                case 1:
                    put(row, column, [&] { return CellValue::Boolean(value[2] != 0); });
                    break;
                case 2:
                    put(row, column, [&] { return CellValue::Text(ErrorText(value[2])); });
                    break;
                default:
                    break;
            }
            return false;
        }
        number(row, column, U16(d, 4),
               std::bit_cast<double>(uint64_t{U32(value, 0)} | uint64_t{U32(value, 4)} << 32));
        return false;
    }

    const Globals& g_;
    Sheet& sheet_;
    uint64_t kept_text_ = 0;
};

}  // namespace

XlsRecords ReadXlsRecords(std::span<const uint8_t> file, const std::vector<int>& columns) {
    XlsRecords result;
    result.sheet = Sheet(columns);
    try {
        if (file.size() > kMaxXlsBytes)
            throw WorkbookError(Reason::TooLarge, "The workbook is larger than the import reads (more than " +
                                                      std::to_string(kMaxXlsBytes >> 20) + " MB).");
        const Compound compound(file);
        // The BIFF8 stream, else the BIFF5 one; where a file holds both and the first does not read
        // (some writers leave a damaged one beside a whole one), the other, and where neither reads,
        // the first's reason.  A password is no damage: the other stream is not tried past it.
        std::optional<WorkbookError> first_refusal;
        bool read = false;
        for (const char* name : {"Workbook", "Book"}) {
            try {
                std::vector<uint8_t> book;
                if (!compound.stream(name, book)) continue;
                Globals globals;
                globals.file_pass = DecryptXlsStream(book);
                ReadGlobals(book, globals);
                CheckRecords(book, static_cast<uint64_t>(globals.first_sheet));
                SheetReader(globals, result.sheet).read(book);
                read = true;
                break;
            } catch (const WorkbookError& e) {
                result.sheet = Sheet(columns);
                if (!first_refusal) first_refusal = e;
                if (e.reason() == Reason::Locked) break;
            }
        }
        if (first_refusal && !read) throw *first_refusal;
        if (!read)
            throw WorkbookError(Reason::NotWorkbook,
                                "The file is a compound document without a workbook in it.");
    } catch (const WorkbookError& e) {
        result.refusal = e;
        result.sheet = Sheet(columns);
    } catch (const std::bad_alloc&) {
        result.refusal =
            WorkbookError(Reason::TooLarge, "The workbook needs more memory than the reader may use.");
        result.sheet = Sheet(columns);
    }
    return result;
}

}  // namespace desk
