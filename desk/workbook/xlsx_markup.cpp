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

// Namespace declarations: a workbook part declares a dozen or so, on its root.
constexpr size_t kMaxBindings = 4096;
constexpr size_t kMaxPrefixBytes = size_t{1} << 20;

}  // namespace

// One part through expat.  A handler's exception stops the parser and is raised again once expat has
// returned, so it never travels through expat's frames.
class PartParser {
  public:
    PartParser(const std::string& part, PartHandler& handler)
        : part_(part), handler_(handler), own_(handler.own()) {
        // Names arrive as written ("x:c"); their prefixes are resolved here, which costs the
        // per-cell path less than expat's spelling of every name with its namespace's URI.
        parser_ = XML_ParserCreate_MM(nullptr, &kParserMemory, nullptr);
        if (!parser_) throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser_, OnText);
        // Workbook parts have no document type: a declaration (and with it every entity one could
        // declare, internal or external) is refused before expat reads any of it.
        XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
        XML_SetEntityDeclHandler(parser_, OnEntity);
        handler_.scope_ = &scope_;
    }
    ~PartParser() {
        handler_.scope_ = nullptr;
        XML_ParserFree(parser_);
    }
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

    // Whether the element is one to hand over; counts the elements skipped with it.
    bool Taken(Ns ns, std::string_view local) {
        if (ns == Ns::None || ns == own_) return true;
        // mc:AlternateContent and mc:Fallback stand aside for what they hold.
        if (ns == Ns::Compatibility && (local == "AlternateContent" || local == "Fallback")) return false;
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
            p.scope_.Enter(attrs, p.depth_);
            const char* colon = nullptr;
            const char* end = name;
            for (; *end; ++end)
                if (*end == ':') colon = end;
            const Ns ns = colon ? p.scope_.Of({name, static_cast<size_t>(colon - name)}) : p.scope_.Default();
            const char* local = colon ? colon + 1 : name;
            const std::string_view local_name(local, static_cast<size_t>(end - local));
            // Where its end finds the local name; 0 for an element that is not handed over.
            p.local_at_[p.depth_] = 0;
            if (!p.Taken(ns, local_name)) return;
            p.local_at_[p.depth_] = static_cast<uint32_t>(local - name) + 1;
            p.local_size_[p.depth_] = static_cast<uint32_t>(local_name.size());
            p.handler_.Start(local_name, attrs);
        } catch (...) {
            p.Stop(std::current_exception());
        }
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) {
        auto& p = *static_cast<PartParser*>(self);
        if (p.error_) return;
        const int depth = p.depth_--;
        if (p.skipped_ > 0) {
            // The element that began the passing over bound its namespaces; those inside it did not.
            if (--p.skipped_ == 0) p.scope_.Leave(depth);
            return;
        }
        try {
            const uint32_t local_at = p.local_at_[depth];
            if (local_at > 0) p.handler_.End({name + (local_at - 1), p.local_size_[depth]});
            p.scope_.Leave(depth);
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
    NamespaceScope scope_;
    // By depth: 1 + where the local name begins (0: not handed over), and its length.
    uint32_t local_at_[kMaxDepth + 2] = {};
    uint32_t local_size_[kMaxDepth + 2] = {};
    std::exception_ptr error_;
};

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

void NamespaceScope::EnterAll(const char** attrs, int depth) {
    for (int i = 0; attrs[i]; i += 2) {
        const char* a = attrs[i];
        if (a[0] != 'x' || std::strncmp(a, "xmlns", 5) != 0 || (a[5] != 0 && a[5] != ':')) continue;
        const std::string_view prefix = a[5] ? a + 6 : "";
        if (bindings_.size() >= kMaxBindings || prefix.size() > kMaxPrefixBytes - bytes_)
            TooLarge(
                "The workbook is too large: one of its parts declares more namespaces than any "
                "workbook.");
        // An empty URI takes the default namespace away.
        const Ns ns = *attrs[i + 1] || !prefix.empty() ? NamespaceOf(attrs[i + 1]) : Ns::None;
        bindings_.push_back({std::string(prefix), ns, depth});
        bytes_ += prefix.size();
        if (prefix.empty()) default_ = ns;
    }
}

void NamespaceScope::LeaveAll(int depth) {
    bool default_ended = false;
    while (!bindings_.empty() && bindings_.back().depth == depth) {
        default_ended |= bindings_.back().prefix.empty();
        bytes_ -= bindings_.back().prefix.size();
        bindings_.pop_back();
    }
    if (!default_ended) return;
    default_ = Ns::None;
    for (size_t i = bindings_.size(); i-- > 0;) {
        if (bindings_[i].prefix.empty()) {
            default_ = bindings_[i].ns;
            break;
        }
    }
}

const char* PartHandler::AttributeOf(const char** attrs, Ns ns, std::string_view local) const {
    for (int i = 0; attrs[i]; i += 2) {
        const std::string_view name = attrs[i];
        const size_t colon = name.find(':');
        // An attribute without a prefix has no namespace; xmlns:... are declarations.
        if (colon == std::string_view::npos || name.substr(colon + 1) != local ||
            name.substr(0, colon) == "xmlns")
            continue;
        if (scope_ && scope_->Of(name.substr(0, colon)) == ns) return attrs[i + 1];
    }
    return nullptr;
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
