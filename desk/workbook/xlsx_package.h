// The zip container of an Office Open XML workbook, read within bounds that a real workbook stays far
// below: the container's directory, and each part's unpacked size and packing ratio.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "workbook.h"

namespace desk::xlsx {

[[noreturn]] void Refuse(WorkbookError::Reason reason, const std::string& text);
[[noreturn]] void TooLarge(const std::string& text);
[[noreturn]] void Damaged(const std::string& what);
std::string Megabytes(uint64_t bytes);

// Refuses a source that libzip could not make or open.
[[noreturn]] void SourceFailed(zip_error_t* error);

// Receives a part's bytes as they are unpacked, a chunk at a time.
using PartSink = std::function<void(const char* bytes, size_t count)>;

class Container {
  public:
    // Takes the source over.
    explicit Container(zip_source_t* src);
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The part's entry, checked against the bounds (refused past them); false when the container
    // has no such part.
    bool Entry(const std::string& part, zip_uint64_t& index, zip_stat_t& st);

    // Whether the container has the part (its name compared without regard to case).
    bool Has(const std::string& part);

    // The unpacked size the container lists for the part, within the bounds; 0 when it has no such
    // part.
    uint64_t Size(const std::string& part);

    // Unpacks the part in chunks, each handed to sink(bytes, count) and followed by tick; false when
    // the container has no such part.
    bool Read(const std::string& part, const PartSink& sink, const ReadTick& tick);

  private:
    [[noreturn]] static void ReadFailed(zip_file_t* file, const std::string& part);

    std::unique_ptr<zip_t, decltype(&zip_discard)> z_{nullptr, &zip_discard};
    uint64_t size_ = 0;
};

}  // namespace desk::xlsx
