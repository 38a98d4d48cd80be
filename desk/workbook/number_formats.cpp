#include "number_formats.h"

namespace desk {

bool BuiltinDateFormat(int id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

bool CustomDateFormat(std::string_view code) {
    bool quoted = false;
    for (size_t i = 0; i < code.size(); ++i) {
        char ch = code[i];
        if (quoted) {
            if (ch == '"') quoted = false;
            continue;
        }
        if (ch == '"') {
            quoted = true;
        } else if (ch == '\\' || ch == '_' || ch == '*') {
            ++i;
        } else if (ch == '[') {
            auto close = code.find(']', i);
            std::string_view inner = code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
            if (inner == "h" || inner == "hh" || inner == "m" || inner == "mm" || inner == "s" ||
                inner == "ss")
                return true;
            if (close == std::string_view::npos) break;
            i = close;
        } else if (ch == ';') {
            break;  // only the first section decides
        } else {
            char lower = static_cast<char>(ch | 0x20);
            if (lower == 'd' || lower == 'm' || lower == 'y' || lower == 'h' || lower == 's') return true;
        }
    }
    return false;
}

}  // namespace desk
