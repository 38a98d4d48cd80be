// Workbooks (.xlsx) written byte by byte, hostile ones included: a part of gigabytes is packed once
// per repeated piece, so it is written in milliseconds and takes little room on disk.  Used by the
// tests and by the benchmarks; no Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xlsxmaker {

// One entry of the zip container: its bytes are head, then body `times` times, then tail.
struct Entry {
    std::string name;
    std::string head, body, tail;
    uint64_t times = 1;
    bool stored = false;  // else deflated
    // The unpacked size the container lists, when it is to differ from the true one.
    std::optional<uint64_t> listed_size;

    uint64_t size() const { return head.size() + body.size() * times + tail.size(); }
};

// An entry holding the given bytes.
Entry Part(std::string name, std::string bytes, bool stored = false);

// Writes the entries as a zip file (no zip64: every entry below 4 GiB).  False when it cannot.
bool WriteZip(const std::string& path, const std::vector<Entry>& entries);
// The same zip in memory.
std::string ZipBytes(const std::vector<Entry>& entries);

// A relationship of the given kind ("worksheet", "sharedStrings", "officeDocument", ...: the last
// segment of its type) and a relationships part around such items.
std::string Relationship(const std::string& id, const std::string& kind, const std::string& target);
std::string Relationships(const std::string& items);

// The parts of a workbook whose first sheet is `sheet` ("xl/worksheets/sheet1.xml"), with cell style
// 1 showing dates, and the shared texts when given ("xl/sharedStrings.xml"), each named by the
// package's and the workbook's relationships.
std::vector<Entry> Workbook(Entry sheet, std::optional<Entry> strings = std::nullopt);

// A worksheet part around the given rows; a shared-texts part around the given <si> elements.
Entry SheetPart(std::string rows, std::string repeated_rows = {}, uint64_t times = 0,
                std::string last_rows = {});
Entry StringsPart(std::string items, std::string repeated_items = {}, uint64_t times = 0,
                  std::string last_items = {});

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

// piece repeated to a mebibyte at most (as often as it fits whole).
std::string Mebibyte(const std::string& piece);

// n bytes of 'a' with a 'b' at about every step-th place (a fixed sequence): text that packs to
// about 30 times smaller for a step of 50, about 250 for a step of 1000.
std::string SparseText(size_t n, unsigned step);

}  // namespace xlsxmaker
