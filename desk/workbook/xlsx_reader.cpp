// Office Open XML workbooks.  Each part is unpacked out of the zip container in chunks and handed to
// expat as it comes, so neither a part nor a text in it ever sits in memory whole: what the reader
// keeps grows with the cells of the columns asked for, not with the file.  Everything else a hostile
// file could make grow (a part's unpacked size, the container's directory, a piece of markup, the
// nesting, a text) has a bound that a real workbook stays far below, and a file past one is refused.
#include <zip.h>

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
#include "xlsx_markup.h"
#include "xlsx_package.h"
#include "xlsx_relationships.h"

namespace desk {
namespace xlsx {
namespace {

// A cell holds at most 32,767 characters (counted in UTF-16 units, as the spreadsheet counts them)
// once its escaped characters are decoded; as written, an escape of 7 characters stands for one.
constexpr size_t kMaxCellUnits = 32767;
constexpr size_t kMaxWrittenUnits = 7 * kMaxCellUnits;
// The columns asked for: the import's seven columns of 1,048,576 rows are 7,340,032 cells, with
// about 50 MB of text in a real district (a value given twice for one cell counts twice).
constexpr uint64_t kMaxKeptCells = uint64_t{8} << 20;
constexpr uint64_t kMaxKeptTextBytes = uint64_t{256} << 20;
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
// Cell styles (a workbook holds at most 64,000) and number format ids (16-bit in every format).
constexpr size_t kMaxStyles = 65536;
constexpr int kMaxFormatId = 65535;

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

// ---- the parts ---------------------------------------------------------------------------------

// "B12" -> row 12, column 2; the column's letters in either case ("b12"), as spreadsheets read them.
// False when the reference is malformed (a "$", a blank) or past a sheet's limits.
bool ParseReference(const char* ref, int& row, int& column) {
    int c = 0;
    const char* p = ref;
    for (;; ++p) {
        const char upper = static_cast<char>(*p & ~0x20);
        if (upper < 'A' || upper > 'Z') break;
        c = c * 26 + (upper - 'A' + 1);
        if (c > kMaxColumns) return false;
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

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without the blanks around it (markup's white space: blank, tab, line ends).
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

// A cell's number as the file writes it, whole but for blanks around it and a plus sign before it:
// "12.5", "1.5E-3", " +7 ".  Read in the file's own form, not the operator's locale (where "12.5"
// would stop at a decimal point that is a comma there).  Anything else in it ("12abc", "1,5") makes
// it no number.
bool ParseNumber(std::string_view text, double& value) {
    text = Trimmed(text);
    // One sign, then a digit or a decimal point (from_chars itself takes a "-" and the words inf
    // and nan, and no "+").
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    const size_t first = !plus && !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() <= first || !((text[first] >= '0' && text[first] <= '9') || text[first] == '.'))
        return false;
    const char* const end = text.data() + text.size();
    double v = 0;
    const auto [next, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || next != end || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// A boolean cell's value: 0 and 1 as the standard writes them, also "false" and "true" in any case.
// nullopt for anything else.
std::optional<bool> ParseBoolean(std::string_view text) {
    text = Trimmed(text);
    double number = 0;
    if (ParseNumber(text, number)) return number != 0;
    auto is = [&](std::string_view word) {
        return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(),
                                                        [](char a, char b) { return (a | 0x20) == b; });
    };
    if (is("true")) return true;
    if (is("false")) return false;
    return std::nullopt;
}

// The ISO 8601 date of a cell of type "d" as a serial of the 1900 date system:
// "YYYY-MM-DD", then optionally "THH:MM:SS" with a fraction of the second (after "." or ","), then
// optionally a zone ("Z", "+HH:MM", "-HH:MM") by which the time is taken back to UTC, as spreadsheets
// read it; blanks around it are allowed, the "T" and "Z" in either case, and 24:00:00 is the next
// day's midnight.  Anything else (a blank before the time, a date that does not exist such as
// 2024-02-30, a time alone, a zone without its minutes, more after it) makes it no date: false.
bool ParseIsoDate(std::string_view text, double& serial) {
    text = Trimmed(text);
    const char* p = text.data();
    const char* const end = p + text.size();
    // Exactly `count` digits (at least `count` when `more`), within [low, high].
    auto digits = [&](int count, bool more, int low, int high, int& value) {
        long long v = 0;
        int n = 0;
        for (; p != end && *p >= '0' && *p <= '9' && (more || n < count); ++p, ++n) {
            v = v * 10 + (*p - '0');
            if (v > high) return false;
        }
        if (n < count || v < low) return false;
        value = static_cast<int>(v);
        return true;
    };
    // The separator c; a letter in either case.
    auto sep = [&](char c) {
        if (p == end || (*p != c && !(c >= 'A' && c <= 'Z' && *p == c + ('a' - 'A')))) return false;
        ++p;
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(4, true, 1, 9999, y) || !sep('-') || !digits(2, false, 1, 12, mo) || !sep('-') ||
        !digits(2, false, 1, 31, d))
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d > kDays[mo - 1] + (mo == 2 && leap)) return false;
    double fraction = 0;
    if (sep('T')) {
        if (!digits(2, false, 0, 24, h) || !sep(':') || !digits(2, false, 0, 59, mi) || !sep(':') ||
            !digits(2, false, 0, 59, s))
            return false;
        if (p != end && (*p == '.' || *p == ',')) {
            ++p;
            double scale = 0.1;
            const char* first = p;
            for (; p != end && *p >= '0' && *p <= '9'; ++p, scale /= 10) fraction += (*p - '0') * scale;
            if (p == first) return false;
        }
        if (h == 24 && (mi != 0 || s != 0 || fraction != 0)) return false;
    }
    int offset = 0;  // minutes east of UTC
    if (p != end && (*p == '+' || *p == '-')) {
        const int sign = *p++ == '-' ? -1 : 1;
        int oh = 0, om = 0;
        if (!digits(2, false, 0, 23, oh) || !sep(':') || !digits(2, false, 0, 59, om)) return false;
        offset = sign * (oh * 60 + om);
    } else {
        sep('Z');
    }
    if (p != end) return false;
    serial = DateSerial(y, mo, d, h, mi, s + fraction) - offset / 1440.0;
    return true;
}

// The workbook part: the relationships of its sheets, in their order, and the date system.
class WorkbookPart : public PartHandler {
  public:
    // A workbook holds a few dozen sheets at most; the first worksheet lies among the first of them.
    static constexpr size_t kMaxSheets = 4096;
    std::vector<std::string> sheet_rels;  // "" for a sheet that names none
    bool date1904 = false;                // serials counted from 1904-01-01 instead of 1900

    void Start(std::string_view name, const char** attrs) override {
        if (name == "sheets") in_sheets_ = true;
        if (name == "workbookPr") {
            const char* d1904 = Attribute(attrs, "date1904");
            date1904 = d1904 && (std::strcmp(d1904, "1") == 0 || std::strcmp(d1904, "true") == 0);
        }
        if (in_sheets_ && name == "sheet" && sheet_rels.size() < kMaxSheets) {
            const char* id = AttributeOf(attrs, Ns::Relationships, "id");
            sheet_rels.emplace_back(id ? std::string_view(id).substr(0, kMaxPartName) : std::string_view());
        }
    }
    void End(std::string_view name) override {
        if (name == "sheets") in_sheets_ = false;
    }

  private:
    bool in_sheets_ = false;
};

// xl/styles.xml: which cell styles show dates or elapsed times.
class StylesPart : public PartHandler {
  public:
    std::vector<FormatKind> style_kind;

    void Start(std::string_view name, const char** attrs) override {
        // The formats that cell styles use are listed in numFmts; a differential format (dxf) has a
        // numFmt of its own, which no cell style names.
        if (in_formats_ && name == "numFmt") {
            const char* id = Attribute(attrs, "numFmtId");
            const char* code = Attribute(attrs, "formatCode");
            int n = 0;
            if (id && code && ParseCount(id, kMaxFormatId, n)) {
                if (custom_.empty()) custom_.assign(kMaxFormatId + 1, -1);
                custom_[static_cast<size_t>(n)] = static_cast<signed char>(CustomFormatKind(code));
            }
        } else if (name == "numFmts") {
            in_formats_ = true;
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
        if (name == "numFmts") in_formats_ = false;
    }

  private:
    std::vector<signed char> custom_;  // by format id: -1 not custom, else its FormatKind
    bool in_xfs_ = false, in_formats_ = false;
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

// "B3" for row 3, column 2.
std::string CellName(int row, int column) {
    std::string letters;
    for (int c = column; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row);
}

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
            // The attributes without a namespace, whose names are a letter each.
            for (int i = 0; attrs[i]; i += 2) {
                const char* a = attrs[i];
                if (a[0] == 0 || a[1] != 0) continue;
                if (a[0] == 'r') r = attrs[i + 1];
                if (a[0] == 't') t = attrs[i + 1];
                if (a[0] == 's') s = attrs[i + 1];
            }
            if (r) {
                if (!ParseReference(r, row_, column_))
                    Damaged("a cell reference is malformed (" + std::string(r).substr(0, 32) + ")");
            } else if (++column_ > kMaxColumns) {
                Damaged("a column is out of range");
            }
            type_ = t ? TypeOf(t) : CellType::Number;
            formula_text_ = t && std::strcmp(t, "str") == 0;
            style_ = s ? LeadingNumber(s) : 0;
            value_.clear();
            inline_.clear();
            value_units_ = inline_units_ = 0;
            has_value_ = has_inline_ = has_formula_ = false;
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
        } else if (in_cell_ && name == "f") {
            has_formula_ = true;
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
        if (has_formula_ && !(formula_text_ && has_value_) && Trimmed(text_).empty()) {
            // A formula whose value was never saved with the file (as some writing libraries leave
            // them): the desk computes no formulas, and a kept column's value must not go missing
            // silently.  Any other column's cell is still part of the used range, as a program that
            // computes it shows it.
            if (keep)
                Refuse(WorkbookError::Reason::NoSavedValue,
                       "The workbook's cell " + CellName(row_, column_) +
                           " holds a formula whose value was never saved with the file.  Open the "
                           "workbook in a spreadsheet program, save it there once, and import it "
                           "again.");
            sheet_.extend(row_, column_);
            return;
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
                if (const std::optional<bool> b = ParseBoolean(text_)) {
                    value = CellValue::Boolean(*b);
                } else if (!Trimmed(text_).empty()) {
                    value = Kept(keep);  // no truth value: its text, not a guess
                }
                break;
            case CellType::Date:
                if (ParseIsoDate(text_, number)) {
                    // A time on the date system's first day is a time of day, as a number cell of
                    // that serial is: on 1899-12-30 in either system (there the serial is below 1
                    // already), on 1904-01-01 in a 1904-dated workbook.
                    const double day0 = DateSerial(1904, 1, 1);
                    if (date1904_ && number >= day0 && number < day0 + 1) number -= day0;
                    value = CellValue::Date(number);
                } else if (!Trimmed(text_).empty()) {
                    value = Kept(keep);  // no date (a day that does not exist, a time alone)
                }
                break;
            case CellType::Number:
                if (ParseNumber(text_, number)) {
                    const FormatKind kind = static_cast<size_t>(style_) < style_kind_.size()
                                                ? style_kind_[static_cast<size_t>(style_)]
                                                : FormatKind::Number;
                    value = NumberCell(number, kind, date1904_);
                } else if (!Trimmed(text_).empty()) {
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
    bool has_formula_ = false;   // the cell holds an <f>
    bool formula_text_ = false;  // of type "str": a formula's text, which may be saved empty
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
    if (book.sheet_rels.empty()) Refuse(WorkbookError::Reason::NoWorksheet, "The workbook has no worksheet.");

    // Its first worksheet, shared texts and styles, which the workbook's relationships name; the
    // texts and the styles of a workbook whose relationships name none lie beside it under their
    // usual names.  Chart, macro and dialog sheets before the first worksheet are passed over (a
    // hidden worksheet is a worksheet still), as Excel counts its worksheets.
    const std::string folder = FolderOf(book_part);
    RelationshipsPart rels(book.sheet_rels);
    ParsePart(container, RelationshipsOf(book_part), rels, tick);
    std::string sheet_part;
    for (const std::optional<RelationshipsPart::Target>& sheet : rels.sheets) {
        if (!sheet) Refuse(WorkbookError::Reason::NoWorksheet, "The workbook's first worksheet is missing.");
        if (!sheet->worksheet) continue;
        sheet_part = FindPart(container, folder, sheet->part);
        if (sheet_part.empty())
            Refuse(WorkbookError::Reason::NoWorksheet, "The workbook's first worksheet is missing.");
        break;
    }
    if (sheet_part.empty()) Refuse(WorkbookError::Reason::NoWorksheet, "The workbook has no worksheet.");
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
}  // namespace xlsx

Sheet ReadXlsx(const std::string& path, const std::vector<int>& columns, const ReadTick& tick) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_file_create(path.c_str(), 0, -1, &error);
    if (!src) xlsx::SourceFailed(&error);
    xlsx::Container container(src);
    return xlsx::ReadContainer(container, columns, tick);
}

Sheet ReadXlsx(std::span<const unsigned char> bytes, const std::vector<int>& columns, const ReadTick& tick) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) xlsx::SourceFailed(&error);
    xlsx::Container container(src);
    return xlsx::ReadContainer(container, columns, tick);
}

}  // namespace desk
