#include "compound_file.h"

#include <algorithm>
#include <cstring>

namespace desk {

namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSector = 0xFFFFFFFFu;

}  // namespace

size_t Compound::sectorOffset(uint32_t sector, size_t needed) const {
    const uint64_t at = (static_cast<uint64_t>(sector) + 1) << shift_;
    if (at + (needed ? needed : sector_size_) > b_.size()) CutShort();
    return static_cast<size_t>(at);
}

// The sectors of a chain in table from start: each listed in the table, none twice.
std::vector<uint32_t> Compound::chain(const std::vector<uint32_t>& table, uint32_t start,
                                      size_t needed) const {
    std::vector<uint32_t> out;
    std::vector<bool> seen(table.size());
    for (uint32_t s = start; out.size() < needed; s = table[s]) {
        if (s == kEndOfChain) Damaged("a part of it is shorter than its listing says");
        if (s >= table.size()) Damaged("a part of it is chained to a place that does not exist");
        if (seen[s]) Damaged("a part of it is chained in a circle");
        seen[s] = true;
        out.push_back(s);
    }
    return out;
}

// The first size bytes of the chain of sectors from start.  Of the stream's last sector only the bytes
// the stream needs must be there: some writers end the file after them, inside that sector.
std::vector<uint8_t> Compound::readChain(uint32_t start, uint64_t size) const {
    std::vector<uint8_t> out;
    const size_t needed = static_cast<size_t>((size + sector_size_ - 1) / sector_size_);
    out.reserve(needed * sector_size_);
    for (uint32_t s : chain(fat_, start, needed)) {
        const size_t want = std::min<size_t>(sector_size_, static_cast<size_t>(size) - out.size());
        const size_t at = sectorOffset(s, want);
        out.insert(out.end(), b_.begin() + static_cast<std::ptrdiff_t>(at),
                   b_.begin() + static_cast<std::ptrdiff_t>(at + want));
    }
    return out;
}

// The sectors of a chain from start to its end mark (none from a start that marks a free sector,
// as some writers give a table they do not need).
std::vector<uint32_t> Compound::wholeChain(const std::vector<uint32_t>& table, uint32_t start,
                                           const char* what) const {
    std::vector<uint32_t> out;
    for (uint32_t s = start; s != kEndOfChain && !(out.empty() && s == kFreeSector); s = table[s]) {
        if (s >= table.size() || out.size() >= table.size()) Damaged(what);
        out.push_back(s);
    }
    return out;
}

Compound::Compound(Bytes file) : b_(file) {
    static const uint8_t kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (b_.size() < 8 || std::memcmp(b_.data(), kMagic, 8) != 0)
        throw WorkbookError(WorkbookError::Reason::NotWorkbook,
                            "The file is not a workbook (neither .xls nor .xlsx).");
    if (b_.size() < 512) CutShort();
    // The byte order mark is FFFE; some writers give it the other way round, the fields after it in
    // the same little-endian order all the same.
    if ((U16(b_, 28) != 0xFFFE && U16(b_, 28) != 0xFEFF) || U16(b_, 32) != 6 || U32(b_, 56) != 4096)
        Damaged("its header is broken");
    shift_ = U16(b_, 30);
    if (shift_ != 9 && shift_ != 12) Damaged("its header is broken");
    sector_size_ = size_t{1} << shift_;
    version4_ = U16(b_, 26) == 4;
    const uint32_t fat_sectors = U32(b_, 44);
    const uint32_t first_dir = U32(b_, 48);
    first_mini_fat_ = U32(b_, 60);
    uint32_t difat_next = U32(b_, 68);
    const uint32_t difat_sectors = U32(b_, 72);
    // Each sector of the allocation table lists sector_size / 4 sectors; no file this reader takes
    // needs more of them.
    if (fat_sectors > kMaxCompoundStreamBytes / sector_size_ / (sector_size_ / 4) + 1)
        Damaged("its allocation table is larger than any file of its size needs");

    // Where the allocation table lies: 109 entries in the header, the rest in a chain of its own.
    std::vector<uint32_t> fat_list;
    for (uint32_t i = 0; i < 109 && fat_list.size() < fat_sectors; ++i)
        fat_list.push_back(U32(b_, 76 + 4 * i));
    const size_t per_difat = sector_size_ / 4 - 1;
    for (uint32_t n = 0; n < difat_sectors && fat_list.size() < fat_sectors; ++n) {
        if (difat_next >= 0xFFFFFFFAu) Damaged("its allocation table is incomplete");
        const size_t at = sectorOffset(difat_next);
        for (size_t i = 0; i < per_difat && fat_list.size() < fat_sectors; ++i)
            fat_list.push_back(U32(b_, at + 4 * i));
        difat_next = U32(b_, at + 4 * per_difat);
    }
    if (fat_list.size() != fat_sectors) Damaged("its allocation table is incomplete");
    fat_.reserve(fat_list.size() * (sector_size_ / 4));
    for (uint32_t s : fat_list) {
        if (s >= 0xFFFFFFFAu) Damaged("its allocation table is incomplete");
        const size_t at = sectorOffset(s);
        for (size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(U32(b_, at + 4 * i));
    }

    // The directory.  An entry is unused, a storage, a stream or the root: any other kind is a
    // directory overwritten by something else.  Beyond that only the root and the streams looked for
    // by name are read, each within its 128 bytes, so what other fields hold (an unused entry's
    // leftovers, a name's length with or without its closing zero, links to siblings, which nothing
    // here follows) is taken as writers leave it.
    for (uint32_t s : wholeChain(fat_, first_dir, "its list of contents is chained wrongly")) {
        const size_t at = sectorOffset(s);
        directory_.insert(directory_.end(), b_.begin() + static_cast<std::ptrdiff_t>(at),
                          b_.begin() + static_cast<std::ptrdiff_t>(at + sector_size_));
    }
    if (directory_.size() < 128 || directory_[66] != 5) Damaged("its list of contents has no root");
    for (size_t at = 0; at + 128 <= directory_.size(); at += 128) {
        const uint8_t type = directory_[at + 66];
        if (type != 0 && type != 1 && type != 2 && type != 5) Damaged("its list of contents is broken");
    }
}

uint64_t Compound::entrySize(size_t at) const {
    const Bytes dir(directory_);
    // Version 3 files may leave anything in the upper half of the size; their streams are below 2 GB.
    const uint64_t size =
        U32(dir, at + 120) | (version4_ ? static_cast<uint64_t>(U32(dir, at + 124)) << 32 : 0);
    if (size > kMaxCompoundStreamBytes) Damaged("a part of it is larger than any workbook");
    return size;
}

bool Compound::stream(std::string_view name, std::vector<uint8_t>& out) const {
    const Bytes dir(directory_);
    for (size_t e = 0; e + 128 <= directory_.size(); e += 128) {
        if (dir[e + 66] != 2) continue;  // not a stream
        // The name's length in bytes counts its closing zero, or, as some writers give it, does not;
        // the name field holds 32 characters.
        const size_t units = std::min<size_t>(U16(dir, e + 64) / 2, 32);
        if (!(units == name.size() + 1 && U16(dir, e + 2 * name.size()) == 0) &&
            !(units == name.size() && (units == 32 || U16(dir, e + 2 * units) == 0)))
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const uint16_t c = U16(dir, e + 2 * i);
            auto lower = [](unsigned v) { return v >= 'A' && v <= 'Z' ? v + 32 : v; };
            same = lower(c) == lower(static_cast<unsigned char>(name[i]));
        }
        if (!same) continue;
        const uint32_t start = U32(dir, e + 116);
        const uint64_t size = entrySize(e);
        if (size >= 4096) {
            out = readChain(start, size);
            return true;
        }
        // Small streams live in 64-byte pieces of the root's stream, listed in the small-sector table.
        const std::vector<uint8_t> root_stream = readChain(U32(dir, 116), entrySize(0));
        std::vector<uint32_t> mini_fat;
        for (uint32_t s : wholeChain(fat_, first_mini_fat_, "its small-sector table is chained wrongly")) {
            const size_t at = sectorOffset(s);
            for (size_t i = 0; i < sector_size_ / 4; ++i) mini_fat.push_back(U32(b_, at + 4 * i));
        }
        out.clear();
        for (uint32_t p : chain(mini_fat, start, static_cast<size_t>((size + 63) / 64))) {
            const size_t at = static_cast<size_t>(p) * 64;
            if (at + 64 > root_stream.size()) Damaged("a small part of it lies outside the root's stream");
            out.insert(out.end(), root_stream.begin() + static_cast<std::ptrdiff_t>(at),
                       root_stream.begin() + static_cast<std::ptrdiff_t>(at + 64));
        }
        out.resize(static_cast<size_t>(size));
        return true;
    }
    return false;
}

}  // namespace desk
