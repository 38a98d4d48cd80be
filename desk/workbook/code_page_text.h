// The 8-bit texts of older workbooks (BIFF5 and earlier), in the code page the workbook names, as
// UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "workbook_bytes.h"

namespace desk {

// Appends the UTF-8 form of the code point cp.
void AppendUtf8(std::string& to, uint32_t cp);

// The 8-bit texts of a BIFF5 file, in the code page its CODEPAGE record names (Windows-1252 where it
// names none, and as the stand-in for a page not known here).  A page of one byte a character is read
// by a table of its characters, made once (a mark that may follow a letter is kept as the writer put
// it, as the next character, not joined to the letter); a page of one or two bytes a character
// (Japanese, Chinese, Korean) through iconv.  A byte the page does not define becomes U+FFFD.
class EightBit {
  public:
    EightBit();
    EightBit(const EightBit&) = delete;
    EightBit& operator=(const EightBit&) = delete;
    ~EightBit();

    // Reads texts in page from now on; only the first page named counts.
    void codePage(uint16_t page);
    std::string text(Bytes bytes) const;

  private:
    struct Converter;
    std::unique_ptr<Converter> converter_;  // a page of two bytes a character; none: the table
    std::array<uint32_t, 256> table_{};
    bool page_chosen_ = false;
};

// The code page that a FONT record's character set names; 0 for the ANSI and the default set, which
// leave the workbook's own code page in force, and for a set that names none known here.
uint16_t CodePageOfCharset(uint8_t charset);

// Where the text of a BIFF5 LABEL cell is in a code page other than the workbook's: the character set
// of the cell's font names one.  Given the FONT and XF records in their order.
class FontTexts {
  public:
    // The next FONT record's character set.
    void font(uint8_t charset);
    // The next XF record's font index.
    void cellFormat(uint16_t font);
    // The texts of cells in the cell format xf; null where they are in the workbook's code page.
    const EightBit* ofCellFormat(uint16_t xf) const;

  private:
    std::vector<uint16_t> font_pages_;  // by FONT record: the code page its set names, or 0
    std::vector<uint16_t> xf_fonts_;    // by XF record: its font index
    std::map<uint16_t, std::unique_ptr<EightBit>> texts_;  // by code page
};

}  // namespace desk
