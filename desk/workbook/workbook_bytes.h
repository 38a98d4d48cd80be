// What the binary workbook readers share: little-endian fields read from bytes whose length the caller
// has checked, and the refusals of a damaged or truncated file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "workbook.h"

namespace desk {

using Bytes = std::span<const uint8_t>;

inline uint16_t U16(Bytes b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t U32(Bytes b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

[[noreturn]] inline void Damaged(const char* what) {
    throw WorkbookError(WorkbookError::Reason::Damaged,
                        std::string("The workbook is damaged: ") + what + ".");
}
[[noreturn]] inline void CutShort() {
    throw WorkbookError(WorkbookError::Reason::CutShort,
                        "The workbook is cut short: the file ends before its contents do.");
}

// A workbook encrypted with a password of its own: only the program that saved it can take it off.
[[noreturn]] inline void Locked() {
    throw WorkbookError(WorkbookError::Reason::Locked,
                        "The workbook is locked with a password. Remove the password in the program that "
                        "saved it (save it without a password) and import it again.");
}

}  // namespace desk
