/*
 * Sorts number formats into plain numbers, dates and elapsed times. Built-in formats are sorted by
 * index ranges. Custom codes are scanned once, left to right, over their first section only,
 * skipping quoted text, escaped and fill characters and bracketed parts; a bracket holding a
 * single repeated h, m or s returns a duration at once.
 */
#include "number_formats.h"

namespace desk {

namespace {

char Lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch;
}

// Callers pass an at below text.size(), so the subtraction cannot wrap; word must already be lower
// case.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(text[at + i]) != word[i]) return false;
    return true;
}

// "[h]", "[HH]", "[mm]", "[s]": one of the letters h, m, s, repeated, in either case.
bool ElapsedPart(std::string_view inner) {
    if (inner.empty()) return false;
    const char first = Lower(inner[0]);
    if (first != 'h' && first != 'm' && first != 's') return false;
    // Every letter must match the first, so "[hh]" counts while "[hm]" and "[Red]" do not.
    for (char ch : inner)
        if (Lower(ch) != first) return false;
    return true;
}

}  // namespace

FormatKind BuiltinFormatKind(int id) {
    if (id == 46) return FormatKind::Duration;  // [h]:mm:ss
    const bool date =
        (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
    return date ? FormatKind::Date : FormatKind::Number;
}

FormatKind CustomFormatKind(std::string_view code) {
    bool quoted = false;
    bool date = false;
    for (size_t i = 0; i < code.size(); ++i) {
        const char ch = code[i];
        if (quoted) {
            if (ch == '"') quoted = false;
            continue;
        }
        if (ch == '"') {
            quoted = true;
        } else if (ch == '\\' || ch == '_' || ch == '*') {
            // The next character is taken literally, so a d or s right after it decides nothing.
            ++i;
        } else if (ch == '[') {
            const size_t close = code.find(']', i);
            // An unclosed bracket ends the scan, and whatever was seen before it decides.
            if (close == std::string_view::npos) break;
            if (ElapsedPart(code.substr(i + 1, close - i - 1))) return FormatKind::Duration;
            i = close;
        } else if (ch == ';') {
            break;  // only the first section decides
        } else if (StartsWithNoCase(code, i, "am/pm") || StartsWithNoCase(code, i, "a/p")) {
            date = true;
            // Skips the rest of the marker, with the loop's ++i taking its last character: 4 more
            // for "am/pm", 2 more for "a/p".
            i += Lower(code[i + 1]) == 'm' ? 4 : 2;
        } else {
            const char lower = Lower(ch);
            if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's') date = true;
        }
    }
    return date ? FormatKind::Date : FormatKind::Number;
}

}  // namespace desk
