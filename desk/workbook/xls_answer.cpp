/*
 * Writes a first worksheet, or a refusal, as the text answer the .xls reader program prints, and
 * reads such an answer back into a Sheet. XlsAnswer walks rows, then the wanted columns, writing
 * one line for each cell that holds a value. ReadXlsAnswer checks the length limit and the head,
 * then reads lines through the Answer cursor and checks each token with Token, Whole and Real.
 * Every fault the reading finds goes through OutOfForm, so it ends as ReaderEnded. kReasons gives
 * the names both directions use, so writer and reader must share it.
 */
#include "xls_answer.h"

#include <charconv>
#include <cmath>

#include "xls_records.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;

// Both directions compare these bytes exactly, so a change to the form means changing this text on
// both sides at once.
constexpr std::string_view kHead = "KELVANORM-XLS 1\n";
// A cell holds at most 32 767 characters, each at most three bytes of UTF-8 (a pair of surrogates,
// two characters, gives four).
constexpr size_t kMaxText = 32767 * 3;
// Caps a refusal's sentence; XlsRefusal replaces a longer one, so a refusal it writes never trips
// the reader's own check.
constexpr size_t kMaxSentence = 400;

struct ReasonName {
    Reason reason;
    std::string_view name;
};
// ReaderEnded has no name here: a reader cannot claim it, and ReadXlsAnswer refuses any unlisted
// name.
constexpr ReasonName kReasons[] = {
    {Reason::Unreadable, "unreadable"}, {Reason::NotWorkbook, "not-workbook"},
    {Reason::Damaged, "damaged"},       {Reason::CutShort, "cut-short"},
    {Reason::TooLarge, "too-large"},    {Reason::NoWorksheet, "no-worksheet"},
    {Reason::Locked, "locked"},         {Reason::NoSavedValue, "no-saved-value"},
};

// Refuses overlong forms (leads 0xC0 and 0xC1, three-byte values below 0x800, four-byte below
// 0x10000), surrogates and values past 0x10FFFF. For example, ED A0 80 decodes to 0xD800 and is
// refused.
bool ValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c < 0xE0) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c < 0xF0) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c < 0xF5) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // Makes sure the last continuation byte, at i + n, exists: a lone C3 at the end gives i =
        // 0, n = 1, size 1, and is refused.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
            (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

// to_chars without a precision gives the shortest text that reads back the same double; 32 bytes
// hold any double.
void AppendNumber(std::string& out, double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

[[noreturn]] void OutOfForm(const std::string& why) {
    throw WorkbookError(Reason::ReaderEnded, "The .xls reader gave an answer out of form (" + why + ").");
}

// Reads an answer line by line, each token checked.
class Answer {
  public:
    explicit Answer(std::string_view a) : a_(a) {}
    bool done() const { return at_ == a_.size(); }
    // The next line without its line feed.
    std::string_view line() {
        const size_t end = a_.find('\n', at_);
        if (end == std::string_view::npos) OutOfForm("it ends in the middle of a line");
        const std::string_view l = a_.substr(at_, end - at_);
        at_ = end + 1;
        return l;
    }
    // The next n bytes and the line feed after them.
    std::string_view bytes(size_t n) {
        // at_ never passes the answer's size, so the subtraction cannot wrap; the byte after the
        // text must be the line feed.
        if (a_.size() - at_ < n + 1 || a_[at_ + n] != '\n') OutOfForm("a text is not as long as it says");
        const std::string_view b = a_.substr(at_, n);
        at_ += n + 1;
        return b;
    }

  private:
    std::string_view a_;
    size_t at_ = 0;
};

// The token up to the next space (or the end), taken off the front of s.
std::string_view Token(std::string_view& s) {
    // Two spaces in a row give an empty token, which Whole and Real refuse.
    const size_t space = s.find(' ');
    const std::string_view t = s.substr(0, space);
    s = space == std::string_view::npos ? std::string_view() : s.substr(space + 1);
    return t;
}

int Whole(std::string_view t, int low, int high, const char* what) {
    int v = 0;
    // from_chars accepts a minus sign, so "-0" would read as 0 without the check on t[0].
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || t[0] == '-' || r.ec != std::errc() || r.ptr != t.data() + t.size() || v < low ||
        v > high)
        OutOfForm(std::string("a ") + what + " out of range");
    return v;
}

double Real(std::string_view t) {
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // from_chars reads "inf" and "nan", so isfinite is what keeps them out.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
        OutOfForm("a number that is none");
    return v;
}

}  // namespace

std::string XlsAnswer(const Sheet& sheet, const std::vector<int>& columns) {
    const int rows = sheet.rowCount(), cols = sheet.columnCount();
    // Checked before writing anything, so an answer this side writes always reads back within the
    // reader's range limits.
    if (rows > kXlsMaxRows || cols > kXlsMaxColumns)
        throw WorkbookError(Reason::Damaged,
                            "The workbook is damaged: its sheet is larger than a sheet can be.");
    std::vector<int> wanted = columns;
    if (wanted.empty())
        for (int c = 1; c <= cols; ++c) wanted.push_back(c);
    std::string out(kHead);
    out += "range " + std::to_string(rows) + ' ' + std::to_string(cols) + '\n';
    for (int r = 1; r <= rows; ++r) {
        for (int c : wanted) {
            // Asked-for columns past the used range have no cells, and ReadXlsAnswer would refuse
            // a cell line there.
            if (c < 1 || c > cols) continue;
            const CellValue& v = sheet.cell(r, c);
            if (v.kind == CellValue::Kind::Empty) continue;
            out += std::to_string(r) + ' ' + std::to_string(c) + ' ';
            switch (v.kind) {
                case CellValue::Kind::Number:
                case CellValue::Kind::Date:
                    // A non-finite number would print as "inf" or "nan", which Real refuses on the
                    // way back.
                    if (!std::isfinite(v.number))
                        throw WorkbookError(Reason::Damaged,
                                            "The workbook is damaged: a cell holds no number.");
                    out += v.kind == CellValue::Kind::Number ? "n " : "d ";
                    AppendNumber(out, v.number);
                    break;
                case CellValue::Kind::Boolean:
                    out += v.boolean ? "b 1" : "b 0";
                    break;
                case CellValue::Kind::Text:
                    if (v.text.size() > kMaxText || !ValidUtf8(v.text))
                        throw WorkbookError(Reason::Damaged,
                                            "The workbook is damaged: a cell holds a text no cell can hold.");
                    // The text is read by its length, not up to a line feed, so it may itself hold
                    // line feeds; the line feed at the end of the loop closes it.
                    out += "t " + std::to_string(v.text.size()) + '\n' + v.text;
                    break;
                case CellValue::Kind::Empty:
                    break;
            }
            out += '\n';
        }
    }
    out += "end\n";
    return out;
}

std::string XlsRefusal(const WorkbookError& refusal) {
    // Used when the refusal's reason has no name in kReasons, ReaderEnded for instance.
    std::string_view name = "damaged";
    for (const ReasonName& r : kReasons)
        if (r.reason == refusal.reason()) name = r.name;
    std::string sentence = refusal.what();
    if (sentence.size() > kMaxSentence || !ValidUtf8(sentence)) sentence = "The workbook cannot be read.";
    // A line feed inside the sentence would split the refusal line, and ReadXlsAnswer refuses any
    // byte below 0x20.
    for (char& c : sentence)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return std::string(kHead) + "refused " + std::string(name) + ' ' + sentence + '\n';
}

Sheet ReadXlsAnswer(std::string_view answer, const std::vector<int>& columns, size_t limit) {
    // Checked before any parsing, so an oversized answer is refused whatever it holds.
    if (answer.size() > limit) OutOfForm("it is longer than " + std::to_string(limit) + " bytes");
    if (answer.substr(0, kHead.size()) != kHead) OutOfForm("it does not begin as an answer");
    Answer a(answer.substr(kHead.size()));
    std::string_view line = a.line();
    const std::string_view kind = Token(line);
    if (kind == "refused") {
        const std::string_view name = Token(line);
        for (const ReasonName& r : kReasons) {
            if (r.name != name) continue;
            // The refusal must be the last line: anything after it, or an empty sentence, is out
            // of form.
            if (line.empty() || line.size() > kMaxSentence || !ValidUtf8(line) || !a.done())
                OutOfForm("a refusal without its sentence");
            for (char c : line)
                if (static_cast<unsigned char>(c) < 0x20) OutOfForm("a refusal without its sentence");
            throw WorkbookError(r.reason, std::string(line));
        }
        OutOfForm("a refusal for no known reason");
    }
    if (kind != "range") OutOfForm("no range");
    const int rows = Whole(Token(line), 0, kXlsMaxRows, "row count");
    const int cols = Whole(Token(line), 0, kXlsMaxColumns, "column count");
    if (!line.empty()) OutOfForm("a range with more than two numbers");
    Sheet sheet(columns);
    // Sets the used range even where no cell line follows, so a sheet whose cells all lie in other
    // columns keeps its size.
    sheet.extend(rows, cols);
    for (;;) {
        line = a.line();
        if (line == "end") {
            // Bytes after "end" mean the answer is not whole and is refused.
            if (!a.done()) OutOfForm("more after its end");
            return sheet;
        }
        const int row = Whole(Token(line), 1, rows, "row");
        const int column = Whole(Token(line), 1, cols, "column");
        // Only columns that were asked for may appear; with no columns asked for, every column is
        // kept.
        if (!sheet.keeps(column)) OutOfForm("a cell in a column not asked for");
        const std::string_view what = Token(line);
        const std::string_view value = Token(line);
        if (!line.empty()) OutOfForm("a cell line with more than its value");
        if (what == "n") {
            sheet.put(row, column, CellValue::Number(Real(value)));
        } else if (what == "d") {
            sheet.put(row, column, CellValue::Date(Real(value)));
        } else if (what == "b" && (value == "0" || value == "1")) {
            sheet.put(row, column, CellValue::Boolean(value == "1"));
        } else if (what == "t") {
            // The length is capped at kMaxText before any bytes are taken, so bytes() never reads
            // past what a cell can hold.
            const std::string_view text =
                a.bytes(static_cast<size_t>(Whole(value, 0, kMaxText, "text length")));
            if (!ValidUtf8(text)) OutOfForm("a text that is not UTF-8");
            sheet.put(row, column, CellValue::Text(std::string(text)));
        } else {
            OutOfForm("a cell of no known kind");
        }
    }
}

}  // namespace desk
