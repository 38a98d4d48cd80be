// A part's relationships, and the parts their targets name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx_markup.h"
#include "xlsx_package.h"

namespace desk::xlsx {

// No part has a name of more than a few dozen characters; a longer one names none.
inline constexpr size_t kMaxPartName = 1024;

// A part's relationships: the targets of those this reader follows (the first of each), whatever
// else the part lists.  A relationship's kind is the last segment of its type, the same in the
// transitional ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles") and
// the strict ("http://purl.oclc.org/ooxml/officeDocument/relationships/styles") spelling.  A target
// outside the package (TargetMode "External": a web address, a file beside the workbook) is no part.
class RelationshipsPart : public PartHandler {
  public:
    // sheet_id: the relationship of the first sheet, when the part is the workbook's.
    explicit RelationshipsPart(std::string sheet_id = {}) : sheet_id_(std::move(sheet_id)) {}
    std::optional<std::string> office_document, sheet, shared_strings, styles;

    void Start(std::string_view name, const char** attrs) override {
        if (name != "Relationship") return;
        const char* id = Attribute(attrs, "Id");
        const char* type = Attribute(attrs, "Type");
        const char* target = Attribute(attrs, "Target");
        const char* mode = Attribute(attrs, "TargetMode");
        if (!target || (mode && std::string_view(mode) == "External")) return;
        // Held to one past the longest name of a part (a longer one names none).
        auto take = [&](std::optional<std::string>& slot) {
            if (!slot) slot = std::string(std::string_view(target).substr(0, kMaxPartName + 1));
        };
        if (id && !sheet_id_.empty() && sheet_id_ == id) take(sheet);
        std::string_view kind = type ? type : "";
        kind.remove_prefix(std::min(kind.size(), kind.rfind('/') + 1));
        if (kind == "officeDocument")
            take(office_document);
        else if (kind == "sharedStrings")
            take(shared_strings);
        else if (kind == "styles")
            take(styles);
    }
    void End(std::string_view) override {}

  private:
    std::string sheet_id_;
};

// The folder of a part, "xl/" for "xl/workbook.xml", "" for a part at the package's root.
std::string FolderOf(const std::string& part);

// The part that holds a part's relationships: "xl/_rels/workbook.xml.rels" for "xl/workbook.xml".
std::string RelationshipsOf(const std::string& part);

// The part a relationship's target names, read against the folder of the part that names it: "./"
// and "../" step through folders, a target beginning with "/" starts at the package's root, and
// characters may be written "%HH" (decoded when decode is set).  Empty when the target climbs out
// of the package or is longer than any part's name.
std::string ResolveTarget(const std::string& folder, std::string_view target, bool decode);

// The existing part a target names (see ResolveTarget): as decoded, else as written; empty when the
// target leaves the package.
std::string FindPart(Container& container, const std::string& folder, const std::string& target);

}  // namespace desk::xlsx
