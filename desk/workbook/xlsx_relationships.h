// A part's relationships, and the parts their targets name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx_markup.h"
#include "xlsx_package.h"

namespace desk::xlsx {

// No part has a name of more than a few dozen characters; a longer one names none.
inline constexpr size_t kMaxPartName = 1024;

// A part's relationships: the targets of those this reader follows (the first of each, and those of
// the workbook's sheets), whatever else the part lists.  A relationship's kind is the last segment of its
// type, the same in the transitional
// ("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles") and the strict
// ("http://purl.oclc.org/ooxml/officeDocument/relationships/styles") spelling.  A target outside the package
// (TargetMode "External": a web address, a file beside the workbook) is no part.
class RelationshipsPart : public PartHandler {
  public:
    struct Target {
        std::string part;  // as written, held to one past the longest name of a part
        bool worksheet;    // false for a chart sheet, a macro sheet or a dialog sheet
    };
    // sheet_ids: the relationships of the workbook's sheets in their order, when the part is the
    // workbook's (each sheet's target and kind are found; the ids must outlive the part).
    explicit RelationshipsPart(const std::vector<std::string>& sheet_ids = {});
    std::optional<std::string> office_document, shared_strings, styles;
    std::vector<std::optional<Target>> sheets;  // by the sheet's place in sheet_ids

    Ns own() const override { return Ns::Package; }
    void Start(std::string_view name, const char** attrs) override;
    void End(std::string_view) override {}

  private:
    std::unordered_map<std::string_view, size_t> sheet_ids_;  // id -> first place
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
