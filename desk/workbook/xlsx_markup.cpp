// expat over a part's bytes as the container unpacks them.  A workbook part has no document type, so
// no entity can be declared; expat's memory and the nesting of elements are held to bounds.
#include "xlsx_markup.h"

#include <expat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace desk::xlsx {
namespace {

// expat's own memory: its input buffer, which holds a piece of markup (a tag with its attributes, a
// comment) until it is whole, and the stack of open elements.
constexpr size_t kMaxParserBytes = size_t{32} << 20;
// Spreadsheet markup nests a handful of elements deep.
constexpr int kMaxDepth = 256;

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
    PartParser(const std::string& part, PartHandler& handler)
        : part_(part), handler_(handler), own_(handler.own()) {
        // Names arrive as "URI|local": a prefix means nothing by itself, only the namespace it is
        // bound to.
        parser_ = XML_ParserCreate_MM(nullptr, &kParserMemory, "|");
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser_, OnText);
        // Workbook parts have no document type: a declaration (and with it every entity one could
        // declare, internal or external) is refused before expat reads any of it.
        XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
        XML_SetEntityDeclHandler(parser_, OnEntity);
        XML_SetNamespaceDeclHandler(parser_, OnNamespaceStart, OnNamespaceEnd);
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

    // The name split into its namespace and local name.  expat spells every element of one namespace
    // binding in the binding's own buffer ("URI|local"), so an element at the same address as the
    // last one split is of the same namespace, as long as no binding has begun or ended since (a
    // binding that ends may be taken up again, buffer and all, by another URI).
    Name Resolve(const char* name) {
        if (name == last_name_) return {last_ns_, name + last_local_at_};
        const Name n = Split(name);
        if (n.local.data() != name) {
            last_name_ = name;
            last_ns_ = n.ns;
            last_local_at_ = static_cast<size_t>(n.local.data() - name);
        }
        return n;
    }
    static void XMLCALL OnNamespaceStart(void* self, const XML_Char*, const XML_Char*) {
        static_cast<PartParser*>(self)->last_name_ = nullptr;
    }
    static void XMLCALL OnNamespaceEnd(void* self, const XML_Char*) {
        static_cast<PartParser*>(self)->last_name_ = nullptr;
    }

    // Whether the element is one to hand over; counts the elements skipped with it.
    bool Taken(const Name& name) {
        if (skipped_ > 0) return false;
        if (name.ns == Ns::None || name.ns == own_) return true;
        // mc:AlternateContent and mc:Fallback stand aside for what they hold.
        if (name.ns == Ns::Compatibility && (name.local == "AlternateContent" || name.local == "Fallback"))
            return false;
        skipped_ = 1;
        return false;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        try {
            if (++p.depth_ > kMaxDepth)
                TooLarge("The workbook is too large: its part " + p.part_ +
                         " nests its elements deeper than any workbook.");
            if (p.skipped_ > 0) {
                ++p.skipped_;
                return;
            }
            const Name n = p.Resolve(name);
            // Where its end finds the local name in the same spelling ("URI|local"); 0 for an
            // element that is not handed over.
            p.local_at_[p.depth_] = 0;
            if (!p.Taken(n)) return;
            p.local_at_[p.depth_] = static_cast<uint32_t>(n.local.data() - name) + 1;
            p.handler_.Start(n.local, attrs);
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        const uint32_t local_at = p.local_at_[p.depth_--];
        if (p.skipped_ > 0) {
            --p.skipped_;
            return;
        }
        try {
            if (local_at > 0) p.handler_.End(name + (local_at - 1));
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_ || p.skipped_ > 0) return;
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
    int skipped_ = 0;  // the depth within an element passed over, with it; 0 outside one
    const Ns own_;
    const char* last_name_ = nullptr;  // the last element's name that Resolve split, while it holds
    Ns last_ns_ = Ns::None;
    size_t last_local_at_ = 0;
    uint32_t local_at_[kMaxDepth + 2] = {};  // by depth: 1 + where the local name begins, 0: not handed over
    std::exception_ptr error_;
};

}  // namespace

Ns NamespaceOf(std::string_view uri) {
    // Compared by length first: the spreadsheet's own namespace, met at almost every element, costs
    // a comparison.
    constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    constexpr std::string_view kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    constexpr std::string_view kPackage = "http://schemas.openxmlformats.org/package/2006/relationships";
    constexpr std::string_view kRelationships =
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    constexpr std::string_view kStrictRelationships =
        "http://purl.oclc.org/ooxml/officeDocument/relationships";
    constexpr std::string_view kCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
    if (uri == kMain || uri == kStrictMain) return Ns::Main;
    if (uri == kPackage) return Ns::Package;
    if (uri == kRelationships || uri == kStrictRelationships) return Ns::Relationships;
    if (uri == kCompatibility) return Ns::Compatibility;
    return Ns::Other;
}

// Streams one part of the container through the handler.  False when the part does not exist.
bool ParsePart(Container& container, const std::string& part, PartHandler& handler, const ReadTick& tick) {
    PartParser parser(part, handler);
    if (!container.Read(
            part, [&](const char* bytes, size_t n) { parser.Feed(bytes, n, false); }, tick))
        return false;
    parser.Feed("", 0, true);
    return true;
}

}  // namespace desk::xlsx
