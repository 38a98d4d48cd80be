// The 8-bit texts of older workbooks (BIFF5 and earlier), in the code page the workbook names, as
// UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "workbook_bytes.h"

namespace desk {

// Appends the UTF-8 form of the code point cp.
void AppendUtf8(std::string& to, uint32_t cp);

// The 8-bit texts of a BIFF5 file, in the code page its CODEPAGE record names: Windows-1252 (which
// nearly every such file names, and which stands in for a page not known here) by a table of its
// own, any other page through iconv.  A byte the page does not define becomes U+FFFD.
class EightBit {
  public:
    EightBit();
    EightBit(const EightBit&) = delete;
    EightBit& operator=(const EightBit&) = delete;
    ~EightBit();

    void codePage(uint16_t page);
    std::string text(Bytes bytes) const;

  private:
    struct Converter;
    std::unique_ptr<Converter> converter_;  // none: Windows-1252
};

}  // namespace desk
