// The decryption of .xls workbook streams (see xls_decrypt.h).  The hashes and the cipher are nettle's.
//
// Every record keeps its header plain; the data of each record after the FILEPASS is encrypted by its
// place in the stream, not in the record: RC4 with a key for each 1,024-byte block of the stream (the
// block's number in the key), XOR obfuscation with 16 bytes taken by the place plus the record's size.
// The bytes of a record that stay plain still count in these places.
#include "xls_decrypt.h"

#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include "workbook_bytes.h"

namespace desk {

namespace {

constexpr uint16_t kBof = 0x0809, kFilePass = 0x002F, kWriteProt = 0x0086, kBoundSheet = 0x0085;

// The password that Excel and LibreOffice encrypt with when a workbook has none of its own (a
// protected structure), and open such a workbook with unasked.
constexpr std::string_view kDefaultPassword = "VelvetSweatshop";

// Records whose data stays plain in an encrypted stream: those a program reads before it knows the
// password, or those of shared workbooks.
bool StaysPlain(uint16_t id) {
    switch (id) {
        case kBof:
        case kFilePass:
        case 0x00E1:  // INTERFACEHDR
        case 0x0138:  // RRDHEAD
        case 0x0194:  // USREXCL
        case 0x0195:  // FILELOCK
        case 0x0196:  // RRDINFO
            return true;
        default:
            return false;
    }
}

[[noreturn]] void CutRecord() {
    Damaged("its encryption record is cut short");
}

std::vector<uint8_t> Utf16(std::string_view text) {
    std::vector<uint8_t> out;
    for (char c : text) out.insert(out.end(), {static_cast<uint8_t>(c), 0});
    return out;
}

void PutU32(uint8_t* to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Decrypts the data of records in place, given where they lie in the stream.
class Decrypter {
  public:
    virtual ~Decrypter() = default;
    // n bytes of data at stream position at, of a record whose data holds size bytes.
    virtual void apply(uint8_t* data, size_t at, size_t n, size_t size) = 0;
};

// RC4 re-keyed for each 1,024-byte block of the stream.
class Rc4Blocks : public Decrypter {
  public:
    using KeyOfBlock = std::function<std::vector<uint8_t>(uint32_t block)>;
    explicit Rc4Blocks(KeyOfBlock key) : key_(std::move(key)) {}

    void apply(uint8_t* data, size_t at, size_t n, size_t) override {
        while (n > 0) {
            const auto block = static_cast<uint32_t>(at / kBlock);
            const size_t offset = at % kBlock;
            if (!keyed_ || block != block_ || offset < offset_) start(block);
            while (offset_ < offset) {  // the key stream of the bytes between stays unused
                uint8_t skip[64] = {};
                const size_t step = std::min(sizeof skip, offset - offset_);
                arcfour_crypt(&rc4_, step, skip, skip);
                offset_ += step;
            }
            const size_t step = std::min(n, kBlock - offset);
            arcfour_crypt(&rc4_, step, data, data);
            offset_ += step, at += step, data += step, n -= step;
        }
    }

    // Whether the verifier and its hash, encrypted one after the other with block 0's key, agree.
    template <typename Hash>
    bool verifies(Bytes verifier, Bytes hash, Hash hash_of) {
        std::vector<uint8_t> both(verifier.begin(), verifier.end());
        both.insert(both.end(), hash.begin(), hash.end());
        start(0);
        arcfour_crypt(&rc4_, both.size(), both.data(), both.data());
        keyed_ = false;
        const std::vector<uint8_t> want = hash_of(Bytes(both).first(verifier.size()));
        return std::equal(want.begin(), want.end(),
                          both.begin() + static_cast<std::ptrdiff_t>(verifier.size()), both.end());
    }

  private:
    static constexpr size_t kBlock = 1024;
    void start(uint32_t block) {
        const std::vector<uint8_t> key = key_(block);
        arcfour_set_key(&rc4_, key.size(), key.data());
        keyed_ = true, block_ = block, offset_ = 0;
    }

    KeyOfBlock key_;
    arcfour_ctx rc4_{};
    bool keyed_ = false;
    uint32_t block_ = 0;
    size_t offset_ = 0;
};

// One hash (nettle's) of a, then b.
std::vector<uint8_t> Digest(const nettle_hash& h, Bytes a, Bytes b) {
    union {
        md5_ctx md5;
        sha1_ctx sha1;
    } context{};
    std::vector<uint8_t> d(h.digest_size);
    h.init(&context);
    h.update(&context, a.size(), a.data());
    h.update(&context, b.size(), b.data());
    h.digest(&context, d.size(), d.data());
    return d;
}

std::vector<uint8_t> Md5(Bytes a, Bytes b = {}) {
    return Digest(nettle_md5, a, b);
}

std::vector<uint8_t> Sha1(Bytes a, Bytes b = {}) {
    return Digest(nettle_sha1, a, b);
}

// RC4 with MD5 (FILEPASS version 1.1): a 40-bit key from the password and the salt, and for each
// block the MD5 of it and the block's number.
std::unique_ptr<Decrypter> Rc4Md5(Bytes d) {
    if (d.size() < 6 + 48) CutRecord();
    const Bytes salt = d.subspan(6, 16), verifier = d.subspan(22, 16), hash = d.subspan(38, 16);
    const std::vector<uint8_t> h0 = Md5(Utf16(kDefaultPassword));
    md5_ctx c;
    md5_init(&c);
    for (int i = 0; i < 16; ++i) {
        md5_update(&c, 5, h0.data());
        md5_update(&c, salt.size(), salt.data());
    }
    std::array<uint8_t, MD5_DIGEST_SIZE> h1{};
    md5_digest(&c, h1.size(), h1.data());
    auto rc4 = std::make_unique<Rc4Blocks>([h1](uint32_t block) {
        uint8_t number[4];
        PutU32(number, block);
        return Md5(Bytes(h1).first(5), number);
    });
    if (!rc4->verifies(verifier, hash, [](Bytes v) { return Md5(v); })) Locked();
    return rc4;
}

// CryptoAPI RC4 (FILEPASS versions 2.2 to 4.2): a SHA-1 of the salt and the password, and for each
// block the SHA-1 of it and the block's number, cut to the key's size.  Its header and verifier give
// their own sizes, each checked against the record and against what the form allows.
std::unique_ptr<Decrypter> Rc4CryptoApi(Bytes d) {
    if (d.size() < 14) CutRecord();
    const uint32_t header_size = U32(d, 10);
    // The header's eight fields and a provider's name; the verifier after it: a salt (size and 16
    // bytes), the encrypted verifier (16 bytes) and its hash (size and 20 bytes).
    if (header_size < 32 || header_size > d.size() - 14)
        Damaged("its encryption record gives sizes that do not fit it");
    const Bytes header = d.subspan(14, header_size);
    const Bytes rest = d.subspan(14 + header_size);
    if (rest.size() < 4 + 16 + 16 + 4 + 20) CutRecord();
    const uint32_t flags = U32(header, 0), algorithm = U32(header, 8), hash_algorithm = U32(header, 12);
    uint32_t key_bits = U32(header, 16);
    if ((flags & 0x20) != 0 || (algorithm != 0 && algorithm != 0x6801) ||
        (hash_algorithm != 0 && hash_algorithm != 0x8004))
        Damaged("its encryption is of a form no spreadsheet program writes");
    if (key_bits == 0) key_bits = 40;
    if (key_bits < 40 || key_bits > 128 || key_bits % 8 != 0 || U32(rest, 0) != 16 || U32(rest, 36) != 20)
        Damaged("its encryption record gives sizes that do not fit it");
    const Bytes salt = rest.subspan(4, 16), verifier = rest.subspan(20, 16), hash = rest.subspan(40, 20);
    const std::vector<uint8_t> h0 = Sha1(salt, Utf16(kDefaultPassword));
    // A 40-bit key is padded with zeros to 128 bits, as the programs that write it do; LibreOffice
    // takes 128 bits of the hash whatever the size, so that form is tried after it.
    for (const bool padded : {true, false}) {
        if (!padded && key_bits != 40) break;
        const size_t bytes = padded ? key_bits / 8 : 16;
        auto rc4 = std::make_unique<Rc4Blocks>([h0, bytes, key_bits](uint32_t block) {
            uint8_t number[4];
            PutU32(number, block);
            std::vector<uint8_t> key = Sha1(h0, number);
            key.resize(bytes);
            if (key_bits == 40 && bytes == 5) key.resize(16, 0);
            return key;
        });
        if (rc4->verifies(verifier, hash, [](Bytes v) { return Sha1(v); })) return rc4;
    }
    Locked();
}

// XOR obfuscation (method 1): a 16-bit key and a verifier from the password, and 16 bytes that each
// data byte is xored with and turned by, chosen by its place in the stream plus its record's size.
class Xor : public Decrypter {
  public:
    Xor(uint16_t key, uint16_t verifier) {
        const auto password = reinterpret_cast<const uint8_t*>(kDefaultPassword.data());
        const size_t length = kDefaultPassword.size();
        // The key: a shift register run over the password's bits from its last character on.
        uint16_t own_key = 0, base = 0x8000, end = 0xFFFF;
        auto step = [](uint16_t v) {
            v = static_cast<uint16_t>(v << 1 | v >> 15);
            return static_cast<uint16_t>(v & 1 ? v ^ 0x1020 : v);
        };
        for (size_t i = length; i-- > 0;) {
            uint8_t c = password[i] & 0x7F;
            for (int bit = 0; bit < 8; ++bit, c = static_cast<uint8_t>(c >> 1)) {
                base = step(base);
                if (c & 1) own_key ^= base;
                end = step(end);
            }
        }
        own_key ^= end;
        // The verifier: the password's length and characters folded from the last.
        uint16_t own_verifier = 0;
        for (size_t i = length + 1; i-- > 0;) {
            const uint16_t c = i == 0 ? static_cast<uint16_t>(length) : password[i - 1];
            own_verifier =
                static_cast<uint16_t>(((own_verifier >> 14) & 1) | ((own_verifier << 1) & 0x7FFF)) ^ c;
        }
        own_verifier ^= 0xCE4B;
        if (own_key != key || own_verifier != verifier) Locked();
        static const uint8_t kPad[15] = {0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80,
                                         0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00};
        for (size_t i = 0; i < 16; ++i) {
            const uint8_t b = i < length ? password[i] : kPad[i - length];
            const auto v = static_cast<uint8_t>(b ^ (i & 1 ? own_key >> 8 : own_key & 0xFF));
            array_[i] = static_cast<uint8_t>(v >> 1 | v << 7);
        }
    }

    void apply(uint8_t* data, size_t at, size_t n, size_t size) override {
        for (size_t i = 0; i < n; ++i) {
            const auto v = static_cast<uint8_t>(data[i] ^ array_[(at + i + size) % 16]);
            data[i] = static_cast<uint8_t>(v << 3 | v >> 5);
        }
    }

  private:
    uint8_t array_[16] = {};
};

// The decrypter that the FILEPASS record's data d names.
std::unique_ptr<Decrypter> DecrypterOf(Bytes d, bool biff5) {
    if (biff5) {  // BIFF5 knows XOR obfuscation alone: its key and verifier
        if (d.size() < 4) CutRecord();
        return std::make_unique<Xor>(U16(d, 0), U16(d, 2));
    }
    if (d.size() < 2) CutRecord();
    if (U16(d, 0) == 0) {
        if (d.size() < 6) CutRecord();
        return std::make_unique<Xor>(U16(d, 2), U16(d, 4));
    }
    if (U16(d, 0) != 1 || d.size() < 6) {
        if (U16(d, 0) == 1) CutRecord();
        Damaged("its encryption is of a form no spreadsheet program writes");
    }
    const uint16_t major = U16(d, 2), minor = U16(d, 4);
    if (major == 1 && minor == 1) return Rc4Md5(d);
    if (major >= 2 && major <= 4 && (minor == 2 || minor == 3)) return Rc4CryptoApi(d);
    Damaged("its encryption is of a form no spreadsheet program writes");
}

}  // namespace

std::optional<size_t> DecryptXlsStream(std::vector<uint8_t>& stream) {
    const Bytes s(stream);
    // The records at the head of the globals: a BOF, perhaps a WRITEPROT, then the FILEPASS.  Where
    // they are not whole the record reader refuses the stream.
    auto fits = [&](size_t at) { return at + 4 <= s.size() && at + 4 + U16(s, at + 2) <= s.size(); };
    if (!fits(0) || U16(s, 0) != kBof) return std::nullopt;
    const bool biff5 = U16(s, 2) >= 2 && U16(s, 4) == 0x0500;
    size_t at = 4 + U16(s, 2);
    if (fits(at) && U16(s, at) == kWriteProt) at += 4 + U16(s, at + 2);
    if (at + 4 > s.size() || U16(s, at) != kFilePass) return std::nullopt;
    if (!fits(at)) CutRecord();
    const size_t filepass = at;
    const std::unique_ptr<Decrypter> decrypter = DecrypterOf(s.subspan(at + 4, U16(s, at + 2)), biff5);
    for (at += 4 + U16(s, at + 2); at + 4 <= s.size();) {
        const uint16_t id = U16(s, at), size = U16(s, at + 2);
        if (at + 4 + size > s.size()) Damaged("its records run past the end of its data");
        // A BOUNDSHEET's first four bytes, the place of its sheet in the stream, stay plain.
        const size_t plain = StaysPlain(id) ? size : id == kBoundSheet ? std::min<size_t>(4, size) : 0;
        decrypter->apply(stream.data() + at + 4 + plain, at + 4 + plain, size - plain, size);
        at += 4 + size;
    }
    return filepass;
}

}  // namespace desk
