/*
 * Turns 8-bit workbook text into UTF-8. codePage picks the reader: for most pages it opens an
 * iconv converter to UTF-8, and for the Windows-1252 pages it keeps none. text then either runs
 * the bytes through that converter or, with no converter (also when iconv cannot open the page),
 * maps them by Cp1252. So codePage must run before the texts it should govern.
 */
#include "code_page_text.h"

#include <iconv.h>

#include <cerrno>

namespace desk {

// The code point's range picks one to four bytes; for example 0xE9 becomes 0xC3 0xA9 (0xC0 | 3,
// then 0x80 | 0x29).
void AppendUtf8(std::string& to, uint32_t cp) {
    if (cp < 0x80) {
        to.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        to.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        to.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        to.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        to.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

std::string Cp1252(Bytes bytes) {
    static const uint16_t kHigh[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string text;
    // Bytes from 0x80 to 0x9F go through kHigh; bytes from 0xA0 up equal their code point, so 0xE9
    // becomes U+00E9.
    for (uint8_t c : bytes) {
        if (c < 0x80)
            text.push_back(static_cast<char>(c));
        else
            AppendUtf8(text, c < 0xA0 ? kHigh[c - 0x80] : c);
    }
    return text;
}

}  // namespace

struct EightBit::Converter {
    explicit Converter(iconv_t c) : cd(c) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // The converter closes its descriptor when it goes, so converter_.reset() in codePage frees
    // the previous page's descriptor.
    ~Converter() { iconv_close(cd); }
    iconv_t cd;
};

EightBit::EightBit() = default;
EightBit::~EightBit() = default;

void EightBit::codePage(uint16_t page) {
    // Cleared first, so a page iconv cannot open falls back to Cp1252 rather than the earlier
    // page.
    converter_.reset();
    std::string name;
    switch (page) {
        case 367:
            name = "ASCII";
            break;
        case 1200:  // UTF-16: a BIFF8 page, whose texts are not 8-bit
        case 1252:
        case 32769:  // Windows-1252 as Excel 2.1 named it
            return;
        case 10000:
        case 32768:
            name = "MACINTOSH";
            break;
        default:
            name = "CP" + std::to_string(page);
            break;
    }
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) converter_ = std::make_unique<Converter>(cd);
}

std::string EightBit::text(Bytes bytes) const {
    if (!converter_) return Cp1252(bytes);
    const iconv_t cd = converter_->cd;
    std::string out;
    // Resets the shift state, so a text cut short earlier does not affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    auto* in = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
    size_t in_left = bytes.size();
    while (in_left > 0) {
        char* to = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(cd, &in, &in_left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        // E2BIG only means buffer is full: its bytes are already appended and the loop goes on.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte the page does not define, or a character cut by the text's end.
            AppendUtf8(out, 0xFFFD);
            // Skipping one byte keeps the loop moving on input iconv refuses.
            ++in, --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace desk
