// Small task tables written byte by byte, as the desk's template would make them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

// One field as both builders lay it out: PackedTable packs type 'N' at two digits per byte and
// keeps every other type at full width.
struct FieldSpec {
    std::string name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals;
};

// Nine fields, built once on the first call. Both builders walk this list in the same order, so
// the field layouts of DbaseTable and PackedTable line up.
inline const std::vector<FieldSpec>& TaskFields() {
    static const std::vector<FieldSpec> fields = {
        {"nid", 'N', 5, 0}, {"CID", 'C', 10, 0},    {"PA", 'N', 12, 2},
        {"A1", 'N', 12, 2}, {"RV", 'N', 6, 1},      {"CRQ", 'D', 8, 0},
        {"CTM", 'C', 8, 0}, {"Reason", 'C', 20, 0}, {"RDS", 'N', 3, 0},
    };
    return fields;
}

// A dBase III table of `records` meters, reading fields blank.
inline std::vector<std::uint8_t> DbaseTable(int records) {
    const auto& fields = TaskFields();
    // Starts at 1 for the deletion-flag byte. With these fields the record is 85 bytes long.
    std::size_t reclen = 1;
    for (const auto& f : fields) reclen += f.length;
    // The 32-byte file header, one 32-byte descriptor per field, and the 0x0D terminator: 321
    // bytes for nine fields.
    std::size_t header = 32 + 32 * fields.size() + 1;
    std::vector<std::uint8_t> t(header, 0);
    t[0] = 0x03;
    t[1] = 126;
    t[2] = 12;
    t[3] = 10;
    // Only the low byte of the count is written. Bytes 5 to 7 stay zero, so the count wraps above
    // 255.
    t[4] = static_cast<std::uint8_t>(records);
    // The header length is little endian: 321 is stored as 0x41, 0x01.
    t[8] = static_cast<std::uint8_t>(header & 0xFF);
    t[9] = static_cast<std::uint8_t>(header >> 8);
    t[10] = static_cast<std::uint8_t>(reclen);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint8_t* d = &t[32 + 32 * i];
        // Names are copied without a terminator. The rest of the name area stays zero because the
        // vector was zero-filled.
        std::copy(fields[i].name.begin(), fields[i].name.end(), d);
        d[11] = static_cast<std::uint8_t>(fields[i].type);
        d[16] = fields[i].length;
        d[17] = fields[i].decimals;
    }
    t[header - 1] = 0x0D;
    for (int r = 0; r < records; ++r) {
        std::string rec = " ";
        char nid[16];
        // nid is right-aligned in five places, so record 0 gets "    1".
        std::snprintf(nid, sizeof nid, "%5d", r + 1);
        rec += nid;
        // CID is 'C', four digits and five blanks. This makes ten bytes only while 1000 + r has
        // four digits.
        rec += 'C';
        rec += std::to_string(1000 + r);
        rec += "     ";
        // Every field after CID is left blank.
        for (std::size_t i = 2; i < fields.size(); ++i) rec += std::string(fields[i].length, ' ');
        t.insert(t.end(), rec.begin(), rec.end());
    }
    t.push_back(0x1A);
    return t;
}

// The same table in the byte-frame handheld's packed layout.
inline std::vector<std::uint8_t> PackedTable(int records) {
    const auto& fields = TaskFields();
    // One 16-byte header plus one 16-byte descriptor per field: 160 bytes for nine fields.
    std::vector<std::uint8_t> t(16 * (fields.size() + 1), 0);
    t[0] = 126;
    t[1] = 12;
    t[2] = 10;
    for (int i = 3; i < 11; ++i) t[i] = ' ';
    t[11] = static_cast<std::uint8_t>(records);
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint8_t* d = &t[16 + 16 * i];
        std::copy(fields[i].name.begin(), fields[i].name.end(), d);
        bool numeric = fields[i].type == 'N';
        // Numeric widths are halved and rounded up: 5 gives 3, 12 gives 6, 3 gives 2.
        std::size_t packed = numeric ? (fields[i].length + 1) / 2 : fields[i].length;
        // Every non-numeric type, the date field included, is marked 'C'.
        d[10] = numeric ? 'N' : 'C';
        d[11] = static_cast<std::uint8_t>(packed);
        d[12] = fields[i].length;
        d[13] = fields[i].decimals;
        // The offset counts from the start of the packed record, which has no deletion flag. Only
        // its low byte is written.
        d[14] = static_cast<std::uint8_t>(offset);
        offset += packed;
    }
    // The packed record length: 3+10+6+6+3+8+8+20+2 = 66. Only the low bytes of this and of the
    // count are set.
    t[13] = static_cast<std::uint8_t>(offset);
    t[15] = static_cast<std::uint8_t>(fields.size());
    for (int r = 0; r < records; ++r) {
        for (const auto& f : fields) {
            if (f.type == 'N') {
                // Each byte here is two pad nibbles. In these packed records every field is blank,
                // nid and CID included.
                t.insert(t.end(), (f.length + 1) / 2, 0xDD);  // blanks
            } else {
                t.insert(t.end(), f.length, ' ');
            }
        }
    }
    return t;
}

}  // namespace simtest
