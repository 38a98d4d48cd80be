// The XML of a workbook's parts, streamed out of the container through expat to a handler of the
// part's elements and texts, within bounds on expat's memory and on the nesting.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "workbook.h"
#include "xlsx_package.h"

namespace desk::xlsx {

// The namespaces whose elements and attributes the readers take, each in its transitional and its
// strict spelling; every other namespace is another vocabulary (an extension's, such as
// "x14:workbookPr" in an extLst, a drawing's), whose elements are never taken for ours even where
// their local names match.
enum class Ns : unsigned char {
    None,           // no namespace (markup written by hand or by a script)
    Main,           // the spreadsheet's own elements
    Package,        // a relationships part's elements
    Relationships,  // the attributes that name a relationship ("r:id")
    Compatibility,  // mc:AlternateContent and its choices
    Other,
};

// The namespace of a URI; Other for any not listed.
Ns NamespaceOf(std::string_view uri);

// The namespaces in force at an element: those its own xmlns and xmlns:prefix attributes and its
// ancestors' bind, the innermost binding of a prefix counting.
class NamespaceScope {
  public:
    // The namespace of a prefix ("" the default one); Other for a prefix bound to none.
    Ns Of(std::string_view prefix) const {
        if (prefix.empty()) return default_;
        for (size_t i = bindings_.size(); i-- > 0;)
            if (bindings_[i].prefix == prefix) return bindings_[i].ns;
        return Ns::Other;
    }
    Ns Default() const { return default_; }
    // The bindings that the element at depth declares among its attributes (at a cell, whose
    // attributes are r, s and t, a glance at each).
    void Enter(const char** attrs, int depth) {
        for (int i = 0; attrs[i]; i += 2)
            if (attrs[i][0] == 'x' && attrs[i][1] == 'm') return EnterAll(attrs, depth);
    }
    // Ends the bindings of the element at depth.
    void Leave(int depth) {
        if (bindings_.empty() || bindings_.back().depth != depth) return;
        LeaveAll(depth);
    }

  private:
    struct Binding {
        std::string prefix;
        Ns ns;
        int depth;
    };
    void EnterAll(const char** attrs, int depth);
    void LeaveAll(int depth);
    std::vector<Binding> bindings_;
    Ns default_ = Ns::None;
    size_t bytes_ = 0;  // of the prefixes held
};

// The value of the attribute of that name without a namespace (as the spreadsheet's own attributes
// are written); one of another namespace with the same local name is someone else's.
inline const char* Attribute(const char** attrs, const char* local) {
    for (int i = 0; attrs[i]; i += 2)
        if (std::strcmp(attrs[i], local) == 0) return attrs[i + 1];
    return nullptr;
}

inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class PartParser;

// What a part's elements and texts go to: those of its own vocabulary (own(), or no namespace) by
// their local names.  The parser hands over nothing that lies inside an element of another
// namespace, so an extension's element, or one of ours that an extension holds, is never taken for
// one of the part's.  Of mc:AlternateContent the fallback is read as if it stood in its place, and
// the choices, which need what an extension brings, are passed over.
class PartHandler {
  public:
    virtual ~PartHandler() = default;
    virtual Ns own() const { return Ns::Main; }
    virtual void Start(std::string_view name, const char** attrs) = 0;
    virtual void End(std::string_view name) = 0;
    virtual void Text(const char*, size_t) {}

    // The value of the element's attribute of that namespace and local name ("r:id"), while
    // Start has it.
    const char* AttributeOf(const char** attrs, Ns ns, std::string_view local) const;

  private:
    friend class PartParser;
    const NamespaceScope* scope_ = nullptr;  // the parser's, while it parses
};

// Streams one part of the container through the handler.  False when the part does not exist.
bool ParsePart(Container& container, const std::string& part, PartHandler& handler, const ReadTick& tick);

}  // namespace desk::xlsx
