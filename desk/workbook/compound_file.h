// A compound file (the container of .xls workbooks and of encrypted .xlsx packages) held in memory.
// Every read is checked against its size and every chain against running in circles; what does not
// hold is refused (WorkbookError) when the file is opened or the stream read, never read around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "workbook_bytes.h"

namespace desk {

// No stream that the readers take is larger.
inline constexpr size_t kMaxCompoundStreamBytes = size_t{256} << 20;

class Compound {
  public:
    // Refuses (WorkbookError) what is no compound file, or one whose header, allocation table or list
    // of contents is broken.
    explicit Compound(Bytes file);
    // The named stream of the root storage (matched without regard to case of a to z); false when
    // there is none.
    bool stream(std::string_view name, std::vector<uint8_t>& out) const;

  private:
    // Where a sector begins; the file must hold needed bytes of it (0: all of it).
    size_t sectorOffset(uint32_t sector, size_t needed = 0) const;
    std::vector<uint32_t> chain(const std::vector<uint32_t>& table, uint32_t start, size_t needed) const;
    std::vector<uint8_t> readChain(uint32_t start, uint64_t size) const;
    std::vector<uint32_t> wholeChain(const std::vector<uint32_t>& table, uint32_t start,
                                     const char* what) const;
    uint64_t entrySize(size_t at) const;

    Bytes b_;
    unsigned shift_ = 9;
    size_t sector_size_ = 512;
    bool version4_ = false;
    std::vector<uint32_t> fat_;
    std::vector<uint8_t> directory_;
    uint32_t first_mini_fat_ = 0xFFFFFFFEu;
};

}  // namespace desk
