#include "xlsx_relationships.h"

#include <string>
#include <vector>

namespace desk::xlsx {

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
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        std::string segment = path.substr(from, to - from);
        from = to + 1;
        if (decode) {
            std::string plain;
            for (size_t i = 0; i < segment.size(); ++i) {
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
    if (part.empty() || container.Has(part)) return part;
    const std::string written = ResolveTarget(folder, target, false);
    return container.Has(written) ? written : part;
}

}  // namespace desk::xlsx
