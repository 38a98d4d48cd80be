/*
 * Reads one part's relationship list and turns relationship targets into part names.
 * RelationshipsPart is fed each element through Start and keeps the first target of the workbook,
 * shared-string and styles kinds, plus the target of each listed sheet id and whether that sheet
 * is a worksheet. FindPart resolves a target through ResolveTarget and checks the container for
 * it.
 */
#include "xlsx_relationships.h"

#include <algorithm>
#include <string>
#include <vector>

namespace desk::xlsx {

// Empty ids are skipped. For a repeated id, emplace keeps its first place, so later sheets with
// that id stay unset. The map's keys are views into sheet_ids' strings.
RelationshipsPart::RelationshipsPart(const std::vector<std::string>& sheet_ids) : sheets(sheet_ids.size()) {
    for (size_t i = 0; i < sheet_ids.size(); ++i)
        if (!sheet_ids[i].empty()) sheet_ids_.emplace(sheet_ids[i], i);
}

void RelationshipsPart::Start(std::string_view name, const char** attrs) {
    if (name != "Relationship") return;
    const char* id = Attribute(attrs, "Id");
    const char* type = Attribute(attrs, "Type");
    const char* target = Attribute(attrs, "Target");
    const char* mode = Attribute(attrs, "TargetMode");
    // A relationship with no Target, or an external one, is dropped even when its id names a
    // sheet.
    if (!target || (mode && std::string_view(mode) == "External")) return;
    // Keeping one character past the limit lets ResolveTarget still see an over-long target as too
    // long without copying all of it.
    const std::string_view part = std::string_view(target).substr(0, kMaxPartName + 1);
    auto take = [&](std::optional<std::string>& slot) {
        if (!slot) slot = std::string(part);
    };
    std::string_view kind = type ? type : "";
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so nothing is removed;
    // ".../relationships/styles" becomes "styles".
    kind.remove_prefix(std::min(kind.size(), kind.rfind('/') + 1));
    if (id && !sheet_ids_.empty()) {
        const auto found = sheet_ids_.find(id);
        if (found != sheet_ids_.end() && !sheets[found->second]) {
            // Excel 4 macro sheets, chart sheets and dialog sheets are sheets, but no worksheets; a
            // sheet of a kind not known here is taken for one.
            const bool other = kind == "chartsheet" || kind == "dialogsheet" || kind == "xlMacrosheet" ||
                               kind == "xlIntlMacrosheet" || kind == "macrosheet" || kind == "intlMacrosheet";
            sheets[found->second] = Target{std::string(part), !other};
        }
    }
    if (kind == "officeDocument")
        take(office_document);
    else if (kind == "sharedStrings")
        take(shared_strings);
    else if (kind == "styles")
        take(styles);
}

std::string FolderOf(const std::string& part) {
    const size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string RelationshipsOf(const std::string& part) {
    const std::string folder = FolderOf(part);
    return folder + "_rels/" + part.substr(folder.size()) + ".rels";
}

std::string ResolveTarget(const std::string& folder, std::string_view target, bool decode) {
    if (target.empty() || target.size() > kMaxPartName) return {};
    std::string path;
    if (target.front() == '/')
        target.remove_prefix(1);
    else
        path = folder;
    path.append(target);
    std::vector<std::string> segments;
    size_t from = 0;
    // Using <= also handles the text after the last slash; an empty path yields one empty segment.
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        std::string segment = path.substr(from, to - from);
        from = to + 1;
        if (decode) {
            std::string plain;
            for (size_t i = 0; i < segment.size(); ++i) {
                // A '%' too near the end, as in "a%4", is kept as written; "%41" becomes 'A'.
                // Decoding after the split means "%2F" stays inside its segment.
                const int high = i + 2 < segment.size() ? HexDigit(segment[i + 1]) : -1;
                const int low = high >= 0 ? HexDigit(segment[i + 2]) : -1;
                if (segment[i] == '%' && low >= 0) {
                    plain.push_back(static_cast<char>(high << 4 | low));
                    i += 2;
                } else {
                    plain.push_back(segment[i]);
                }
            }
            segment = std::move(plain);
        }
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." with nothing left to remove climbs out of the package, so the result is
            // empty.
            if (segments.empty()) return {};
            segments.pop_back();
            continue;
        }
        segments.push_back(std::move(segment));
    }
    std::string part;
    for (const std::string& segment : segments) part += (part.empty() ? "" : "/") + segment;
    return part;
}

std::string FindPart(Container& container, const std::string& folder, const std::string& target) {
    std::string part = ResolveTarget(folder, target, true);
    // An empty result is returned as is. Otherwise the written form is used only when it exists
    // and the decoded one does not.
    if (part.empty() || container.Has(part)) return part;
    const std::string written = ResolveTarget(folder, target, false);
    return container.Has(written) ? written : part;
}

}  // namespace desk::xlsx
