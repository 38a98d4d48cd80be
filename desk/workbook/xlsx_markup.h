// The XML of a workbook's parts, streamed out of the container through expat to a handler of the
// part's elements and texts, within bounds on expat's memory and on the nesting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "workbook.h"
#include "xlsx_package.h"

namespace desk::xlsx {

// The name without its namespace prefix ("x:c" -> "c"), in one pass over it.
inline std::string_view LocalName(const char* name) {
    const char* local = name;
    const char* p = name;
    for (; *p; ++p)
        if (*p == ':') local = p + 1;
    return {local, static_cast<size_t>(p - local)};
}

inline const char* Attribute(const char** attrs, std::string_view local) {
    for (int i = 0; attrs[i]; i += 2)
        if (LocalName(attrs[i]) == local) return attrs[i + 1];
    return nullptr;
}

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a part's elements and texts go to.
class PartHandler {
  public:
    virtual ~PartHandler() = default;
    virtual void Start(std::string_view name, const char** attrs) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(const char*, size_t) {}
};

// Streams one part of the container through the handler.  False when the part does not exist.
bool ParsePart(Container& container, const std::string& part, PartHandler& handler, const ReadTick& tick);

}  // namespace desk::xlsx
