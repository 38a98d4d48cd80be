// The .xls reader: the workbook stream's records and the first worksheet's cells, read from the file's
// bytes in memory (the compound file around them: compound_file.cpp).  Every length and every chain is
// checked against the bytes there are; what does not hold is refused with its reason, never read around.
// BIFF8 (Excel 97 and later) and BIFF5 (Excel 5 and 95) workbooks in a compound file, and the plain
// record streams of Excel 2.x to 4.0 (BIFF2, BIFF3, BIFF4 worksheets and Excel 4.0 workbooks), whose
// records are the earlier forms of the same ones.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_page_text.h"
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
                   kContinue = 0x003C, kCodePage = 0x0042, kFont = 0x0031, kBoundSheet = 0x0085,
                   kMulRk = 0x00BD, kXf = 0x00E0, kRString = 0x00D6, kSst = 0x00FC, kLabelSst = 0x00FD,
                   kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E,
                   kFormat = 0x041E, kBof = 0x0809;
// The earlier forms: Excel 2.x cells with three attribute bytes (INTEGER, NUMBER, LABEL, BOOLERR,
// FORMULA 0x0006 and its STRING), the XF index of the next such cell (IXFE), formats numbered in
// order, the XF records of Excel 2.x, 3.0 and 4.0, and their formulas.
constexpr uint16_t kBof2 = 0x0009, kBof3 = 0x0209, kBof4 = 0x0409, kInteger2 = 0x0002, kNumber2 = 0x0003,
                   kLabel2 = 0x0004, kBoolErr2 = 0x0005, kString2 = 0x0007, kFormat2 = 0x001E, kXf2 = 0x0043,
                   kIxfe = 0x0044, kXf3 = 0x0243, kXf4 = 0x0443, kFormula3 = 0x0206, kFormula4 = 0x0406;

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
            while (c.at == pieces_[c.piece].size()) {
                // The characters go on in the next record, after its own flags; a record of no
                // characters (empty, or its flags alone) is passed over.
                if (++c.piece == pieces_.size()) return false;
                if (pieces_[c.piece].empty()) {
                    c.at = 0;
                    continue;
                }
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
    int biff = 8;                 // 2, 3, 4, 5 or 8
    uint16_t bof = kBof;          // the BOF record's id in this version
    bool builtin_formats = true;  // whether a format the file does not define is a built-in one
    bool date1904 = false;
    EightBit eight_bit;
    int64_t first_sheet = -1;
    int first_sheet_number = -1;             // its place among the workbook's sheets, from 0
    std::optional<size_t> file_pass;         // where the FILEPASS of a decrypted stream lies
    std::vector<uint16_t> xf_formats;        // the number format of each cell format, in order
    std::map<uint16_t, FormatKind> formats;  // the number formats the file defines
    SharedStrings shared;
    FontTexts font_texts;  // BIFF5: the code pages of the fonts, for the texts of LABEL cells

    FormatKind formatKind(uint16_t xf) const {
        if (xf >= xf_formats.size()) return FormatKind::Number;
        const uint16_t id = xf_formats[xf];
        auto it = formats.find(id);
        return it != formats.end() ? it->second
               : builtin_formats   ? BuiltinFormatKind(id)
                                   : FormatKind::Number;
    }
    // A number cell's value in its format: a date where the format shows one.
    CellValue number(double v, uint16_t xf) const { return NumberCell(v, formatKind(xf), date1904); }
};

// A text of a record: its characters from at on, count of them, in the BIFF8 form (a flags byte, then
// one or two bytes a character) or the BIFF5 one (8-bit, in the file's code page); characters that go
// on in CONTINUE records after the record are read from there, each such record beginning with its
// own flags byte in BIFF8.  Damaged when the characters end before count.
std::string RecordText(Bytes d, size_t at, size_t count, Records& records, const Globals& g,
                       const EightBit* page = nullptr) {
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
        return (page ? *page : g.eight_bit).text(bytes);
    }
    Utf16Text text;
    size_t left = count;
    // Each piece begins with its flags (bit 0: two bytes a character); an empty piece holds no
    // character (some writers leave a LABEL's flags out where its text is empty, or write an empty
    // CONTINUE).
    auto piece = [&](Bytes p) {
        if (p.empty()) return;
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

// Where the first worksheet begins, once every record of the workbook stream, in whatever part it
// stands, is known to fit the stream.  That is the place the globals give where a BOF record begins
// there.  Some writers give a place a little off (past the sheet's BOF, say): then, as spreadsheet
// programs do, the sheets are taken in their order, each a BOF at the top level after the globals
// (a BOF inside a sheet begins a chart of its own), and the first worksheet is the one of its number.
// Never a place inside a record: the sheet would be read from bytes that are no record.
uint64_t FirstSheetAt(Bytes book, const Globals& g) {
    const auto listed = static_cast<uint64_t>(g.first_sheet);
    Records records(book, 0);
    Record r{};
    int64_t by_order = -1;
    bool at_listed = false;
    int depth = 0, substreams = 0;  // (the globals are the first)
    for (;;) {
        const size_t at = records.offset();
        if (!records.next(r)) break;
        if (r.id == g.bof) {
            at_listed = at_listed || at == listed;
            if (depth++ == 0 && substreams++ == g.first_sheet_number + 1 && by_order < 0)
                by_order = static_cast<int64_t>(at);
        } else if (r.id == kEof && depth > 0) {
            --depth;
        }
    }
    if (at_listed) return listed;
    if (by_order < 0) Damaged("its first worksheet does not begin where the workbook says");
    return static_cast<uint64_t>(by_order);
}

// What an Excel 2.x to 4.0 file is called, by its version and the kind of sheet (or workbook) its first
// BOF says it is, for the refusals that name it.
std::string EarlyForm(int biff, uint16_t kind) {
    const std::string excel = biff == 2 ? "an Excel 2.x " : biff == 3 ? "an Excel 3.0 " : "an Excel 4.0 ";
    switch (kind) {
        case 0x0010:
            return excel + "worksheet";
        case 0x0020:
            return excel + "chart";
        case 0x0040:
            return excel + "macro sheet";
        case 0x0100:
            return excel + "workbook";
        default:
            return excel + "file of a kind the import does not know";
    }
}

// The globals of an Excel 2.x, 3.0 or 4.0 file, a plain record stream whose first record is its BOF
// (first, the record stream's first record).  A worksheet holds what the globals of later versions
// hold (code page, date system, formats, cell formats) among its own records, so the worksheet is read
// twice: here for those, in the sheet reader for its cells.  Its formats are numbered in order (the
// index field of an Excel 4.0 FORMAT is not used), and a cell format names no built-in format.
//
// An Excel 4.0 workbook holds its sheets inside its own BOF and EOF, each after a SHEETHDR record
// (its length and name); its first worksheet is read, charts and macro sheets passed over.  Its
// worksheets' own formats and cell formats are not applied, as LibreOffice Calc reads such a workbook:
// their numbers arrive as numbers.
void ReadEarlyGlobals(Bytes book, const Record& first, Globals& g) {
    g.biff = first.id == kBof2 ? 2 : first.id == kBof3 ? 3 : 4;
    g.bof = first.id;
    g.biff8 = false;
    g.builtin_formats = false;
    if (first.data.size() < 4) Damaged("its data does not begin as a workbook");
    const uint16_t kind = U16(first.data, 2);
    Records records(book, 4 + first.data.size());
    Record r{};
    if (kind == 0x0100 && g.biff == 4) {
        // The workbook's own records, and the BOF of each sheet inside it.
        int depth = 1;
        while (depth > 0) {
            const size_t at = records.offset();
            if (!records.next(r)) Damaged("its global part has no end");
            if (r.id == g.bof) {
                if (depth++ == 1 && g.first_sheet < 0 && r.data.size() >= 4 && U16(r.data, 2) == 0x0010)
                    g.first_sheet = static_cast<int64_t>(at);
            } else if (r.id == kEof) {
                --depth;
            } else if (r.id == kFilePass) {
                Locked();  // Excel 4.0's own encryption is not read: its records are never taken as plain
            } else if (depth == 1 && r.id == kDateMode && r.data.size() >= 2) {
                g.date1904 = U16(r.data, 0) == 1;
            } else if (depth == 1 && r.id == kCodePage && r.data.size() >= 2) {
                g.eight_bit.codePage(U16(r.data, 0));
            }
        }
        if (g.first_sheet < 0)
            throw WorkbookError(Reason::NoWorksheet,
                                "The file is " + EarlyForm(g.biff, kind) +
                                    " without a worksheet (only charts or macro sheets).");
        return;
    }
    if (kind != 0x0010)
        throw WorkbookError(Reason::NoWorksheet, "The file is " + EarlyForm(g.biff, kind) +
                                                     ", not a worksheet: it has no cells to import.");
    g.first_sheet = 0;
    uint16_t formats = 0;
    for (int depth = 1; depth > 0;) {
        if (!records.next(r)) Damaged("its first worksheet has no end");
        const Bytes d = r.data;
        if (r.id == g.bof) {
            ++depth;
        } else if (r.id == kEof) {
            --depth;
        } else if (r.id == kFilePass) {
            Locked();  // the early forms' own encryption is not read: their records are never taken as plain
        } else if (depth > 1) {
            continue;
        } else if (r.id == kDateMode && d.size() >= 2) {
            g.date1904 = U16(d, 0) == 1;
        } else if (r.id == kCodePage && d.size() >= 2) {
            g.eight_bit.codePage(U16(d, 0));
        } else if ((r.id == kFormat2 || (r.id == kFormat && g.biff == 4)) && !d.empty()) {
            // A code of 8-bit characters after its one-byte length (in Excel 4.0 after two bytes more),
            // read as far as the record goes.
            const Bytes code = d.subspan(std::min<size_t>(r.id == kFormat ? 2 : 0, d.size()));
            if (!code.empty())
                g.formats[formats] = CustomFormatKind(
                    g.eight_bit.text(code.subspan(1, std::min<size_t>(code[0], code.size() - 1))));
            ++formats;
        } else if (r.id == kXf2 && d.size() >= 3) {
            g.xf_formats.push_back(d[2] & 0x3F);
        } else if ((r.id == kXf3 || r.id == kXf4) && d.size() >= 2) {
            g.xf_formats.push_back(d[1]);
        }
    }
}

// A FILEPASS other than the one the stream was decrypted by: the records after it would be read as
// plain.
[[noreturn]] void MisplacedFilePass() {
    Damaged("it has an encryption record where none belongs");
}

void ReadGlobals(Bytes book, Globals& g) {
    Records records(book, 0);
    Record r{};
    if (records.next(r) && (r.id == kBof2 || r.id == kBof3 || r.id == kBof4))
        return ReadEarlyGlobals(book, r, g);
    if (r.id != kBof || r.data.size() < 4) Damaged("its data does not begin as a workbook");
    g.biff8 = U16(r.data, 0) != 0x0500;
    g.biff = g.biff8 ? 8 : 5;
    // Of the 8-bit forms, BIFF5 alone gives its fonts a character set.
    const bool font_charsets = U16(r.data, 0) == 0x0500;
    bool any_sheet = false;
    int sheets = 0;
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
            if (g.first_sheet < 0 && d[5] == 0) g.first_sheet = U32(d, 0), g.first_sheet_number = sheets;
            ++sheets;
        } else if (r.id == kFont && d.size() >= 13) {
            if (font_charsets) g.font_texts.font(d[12]);
        } else if (r.id == kXf && d.size() >= 4) {
            g.xf_formats.push_back(U16(d, 2));
            if (font_charsets) g.font_texts.cellFormat(U16(d, 0));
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
            g.formats[U16(d, 0)] = CustomFormatKind(code);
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

    // The sheet that begins at the given place of the workbook stream.
    void read(Bytes book, uint64_t at) {
        Records records(book, static_cast<size_t>(at));
        Record r{};
        if (!records.next(r) || r.id != g_.bof)
            Damaged("its first worksheet does not begin where the workbook says");
        // A chart inside the sheet brings a BOF and EOF of its own.
        int depth = 1;
        // The formula whose text value the next STRING record holds.
        std::optional<std::pair<uint16_t, uint16_t>> text_formula;
        while (depth > 0) {
            if (!records.next(r)) Damaged("its first worksheet has no end");
            const Bytes d = r.data;
            if (r.id == g_.bof) {
                ++depth;
                continue;
            }
            if (r.id == kEof) {
                --depth;
                continue;
            }
            if (r.id == kFilePass) MisplacedFilePass();
            if (depth > 1) continue;
            const bool early = g_.biff <= 4;
            if (r.id == kString || (r.id == kString2 && early)) {
                // (Excel 2.x: a one-byte length.)
                if (text_formula) {
                    const auto [row, column] = *text_formula;
                    const size_t head = r.id == kString2 ? 1 : 2;
                    if (d.size() < head) broken();
                    const size_t count = head == 1 ? d[0] : U16(d, 0);
                    put(row, column, [&] { return RecordText(d, head, count, records, g_); });
                }
                text_formula.reset();
                continue;
            }
            if (r.id == kFormula || r.id == kNumber || r.id == kRk || r.id == kMulRk || r.id == kBoolErr ||
                r.id == kLabel || r.id == kLabelSst || r.id == kRString || r.id == kFormula3 ||
                r.id == kFormula4 || r.id == kInteger2 || r.id == kNumber2 || r.id == kLabel2 ||
                r.id == kBoolErr2)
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
                    // 8-bit characters); an RSTRING's formatting runs after it are not read.  A BIFF5
                    // LABEL is in the code page of its cell's font where that font names one.
                    // (Some writers leave a BIFF8 empty text's flags byte out: 8 bytes.)
                    if (d.size() < 8) broken();
                    const size_t count = U16(d, 6);
                    const EightBit* page = r.id == kLabel ? g_.font_texts.ofCellFormat(U16(d, 4)) : nullptr;
                    put(U16(d, 0), U16(d, 2), [&] { return RecordText(d, 8, count, records, g_, page); });
                    break;
                }
                case kBoolErr:
                    if (d.size() < 8) broken();
                    put(U16(d, 0), U16(d, 2), [&] {
                        return d[7] ? CellValue::Text(ErrorText(d[6])) : CellValue::Boolean(d[6] != 0);
                    });
                    break;
                case kFormula:
                    if (g_.biff == 2) {
                        // Row, column, attributes, the value, a flags byte, the formula's size.
                        if (d.size() < 17) broken();
                        if (formula(U16(d, 0), U16(d, 2), biff2Xf(d), d.subspan(7, 8)))
                            text_formula = {U16(d, 0), U16(d, 2)};
                        break;
                    }
                    if (d.size() < 20) broken();
                    if (formula(U16(d, 0), U16(d, 2), U16(d, 4), d.subspan(6, 8)))
                        text_formula = {U16(d, 0), U16(d, 2)};
                    break;
                case kFormula3:
                case kFormula4:
                    // The earlier ids, whose value lies where 0x0006's does (some writers put them into
                    // BIFF5 and BIFF8 files too): row, column, format, the value, flags, the formula's
                    // size.
                    if (d.size() < 18) broken();
                    if (formula(U16(d, 0), U16(d, 2), U16(d, 4), d.subspan(6, 8)))
                        text_formula = {U16(d, 0), U16(d, 2)};
                    break;
                // Excel 2.x cells: row, column, three attribute bytes, the value.
                case kInteger2:
                    if (!early) break;
                    if (d.size() < 9) broken();
                    number(U16(d, 0), U16(d, 2), biff2Xf(d), U16(d, 7));
                    break;
                case kNumber2:
                    if (!early) break;
                    if (d.size() < 15) broken();
                    number(U16(d, 0), U16(d, 2), biff2Xf(d),
                           std::bit_cast<double>(uint64_t{U32(d, 7)} | uint64_t{U32(d, 11)} << 32));
                    break;
                case kLabel2: {
                    if (!early) break;
                    if (d.size() < 8) broken();
                    const size_t count = d[7];
                    put(U16(d, 0), U16(d, 2), [&] { return RecordText(d, 8, count, records, g_); });
                    break;
                }
                case kBoolErr2:
                    if (!early) break;
                    if (d.size() < 9) broken();
                    put(U16(d, 0), U16(d, 2), [&] {
                        return d[8] ? CellValue::Text(ErrorText(d[7])) : CellValue::Boolean(d[7] != 0);
                    });
                    break;
                case kIxfe:
                    if (early && d.size() >= 2) ixfe_ = U16(d, 0);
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

    // The cell format of an Excel 2.x cell: the low six bits of its first attribute byte, 63 where the
    // IXFE record before it gives it.  (A file without XF records has its cells read as General.)
    uint16_t biff2Xf(Bytes d) const {
        const uint16_t xf = d[4] & 0x3F;
        return xf == 63 ? ixfe_ : xf;
    }

    // A formula's value (its 8 bytes): a number, or, where its last two bytes are FFFF, a kind in its
    // first byte (0 a text in the STRING record that follows, 1 a boolean, 2 an error, 3 an empty text)
    // with the boolean or the error code in its third.  True where the value is a text still to come.
    bool formula(uint16_t row, uint16_t column, uint16_t xf, Bytes value) {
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
        number(row, column, xf,
               std::bit_cast<double>(uint64_t{U32(value, 0)} | uint64_t{U32(value, 4)} << 32));
        return false;
    }

    const Globals& g_;
    Sheet& sheet_;
    uint64_t kept_text_ = 0;
    uint16_t ixfe_ = 0;  // the cell format that IXFE gave last
};

}  // namespace

XlsRecords ReadXlsRecords(std::span<const uint8_t> file, const std::vector<int>& columns) {
    XlsRecords result;
    result.sheet = Sheet(columns);
    try {
        if (file.size() > kMaxXlsBytes)
            throw WorkbookError(Reason::TooLarge, "The workbook is larger than the import reads (more than " +
                                                      std::to_string(kMaxXlsBytes >> 20) + " MB).");
        if (IsEarlyBiffStream(file)) {
            // An Excel 2.x to 4.0 file is its record stream itself.
            Globals globals;
            ReadGlobals(file, globals);
            SheetReader(globals, result.sheet).read(file, FirstSheetAt(file, globals));
            return result;
        }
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
                SheetReader(globals, result.sheet).read(book, FirstSheetAt(book, globals));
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
