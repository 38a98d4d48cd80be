#include "xlsx_decrypt.h"

#include <expat.h>
#include <nettle/aes.h>
#include <nettle/base64.h>
#include <nettle/cbc.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>

#include "compound_file.h"

namespace desk {

namespace {

using Reason = WorkbookError::Reason;
using Hash = PackageEncryption::Hash;

constexpr size_t kBlock = 16;  // AES
// Agile encryption encrypts the package in segments of 4,096 bytes, each from its own starting vector.
constexpr size_t kSegment = 4096;
// Standard encryption hashes the password a fixed number of times.
constexpr uint32_t kStandardSpinCount = 50000;
// No salt or encrypted value that a header holds is longer than a few hash lengths.
constexpr size_t kMaxSaltBytes = 64;
constexpr size_t kMaxValueBytes = 1024;

const char16_t kDefaultPassword[] = u"VelvetSweatshop";

[[noreturn]] void Unsupported(const std::string& what) {
    throw WorkbookError(Reason::NotWorkbook,
                        "The workbook is encrypted in a way the import does not read (" + what + ").");
}
[[noreturn]] void BadHeader(const char* what) {
    throw WorkbookError(Reason::Damaged,
                        std::string("The workbook is damaged: its encryption header ") + what + ".");
}

// ---- hashes and ciphers (nettle) ---------------------------------------------------------------

const nettle_hash& HashOf(Hash h) {
    switch (h) {
        case Hash::Sha1:
            return nettle_sha1;
        case Hash::Sha256:
            return nettle_sha256;
        case Hash::Sha384:
            return nettle_sha384;
        case Hash::Sha512:
            break;
    }
    return nettle_sha512;
}

const nettle_cipher& AesOf(size_t key_bytes) {
    return key_bytes == 16 ? nettle_aes128 : key_bytes == 24 ? nettle_aes192 : nettle_aes256;
}

// One hash of the pieces given, in order.
class Hasher {
  public:
    explicit Hasher(Hash h) : h_(HashOf(h)) {}
    size_t size() const { return h_.digest_size; }
    std::vector<uint8_t> operator()(std::initializer_list<Bytes> pieces) {
        std::vector<uint8_t> out(h_.digest_size);
        into(out.data(), pieces);
        return out;
    }
    // The hash into out (digest_size bytes; the pieces may overlap it, as they are hashed first).
    void into(uint8_t* out, std::initializer_list<Bytes> pieces) {
        h_.init(&ctx_);
        for (Bytes p : pieces) h_.update(&ctx_, p.size(), p.data());
        h_.digest(&ctx_, h_.digest_size, out);
    }

  private:
    const nettle_hash& h_;
    union {
        sha1_ctx sha1;
        sha256_ctx sha256;
        sha512_ctx sha512;
    } ctx_{};
};

// AES with a key given: blocks decrypted one by one (ECB) or chained (CBC), in place.
class Aes {
  public:
    explicit Aes(Bytes key) : c_(AesOf(key.size())) { c_.set_decrypt_key(&ctx_, key.data()); }
    void ecb(uint8_t* data, size_t length) { c_.decrypt(&ctx_, length, data, data); }
    void cbc(Bytes iv, uint8_t* data, size_t length) {
        uint8_t chain[kBlock];
        std::memcpy(chain, iv.data(), kBlock);
        cbc_decrypt(&ctx_, c_.decrypt, kBlock, chain, length, data, data);
    }

  private:
    const nettle_cipher& c_;
    union {
        aes128_ctx k128;
        aes192_ctx k192;
        aes256_ctx k256;
    } ctx_{};
};

Bytes Le32(uint32_t v, uint8_t (&to)[4]) {
    for (int i = 0; i < 4; ++i) to[i] = static_cast<uint8_t>(v >> (8 * i));
    return to;
}

// The default password hashed with salt, then spin_count times more with the round's number.
std::vector<uint8_t> HashedPassword(Hasher& hash, Bytes salt, uint32_t spin_count, const ReadTick& tick) {
    uint8_t password[sizeof kDefaultPassword - 2];
    for (size_t i = 0; i + 1 < std::size(kDefaultPassword); ++i) {
        password[2 * i] = static_cast<uint8_t>(kDefaultPassword[i] & 0xFF);
        password[2 * i + 1] = static_cast<uint8_t>(kDefaultPassword[i] >> 8);
    }
    std::vector<uint8_t> h = hash({salt, password});
    // The rounds hash into the one buffer: a million of them allocate nothing.
    uint8_t round[4];
    for (uint32_t i = 0; i < spin_count; ++i) {
        hash.into(h.data(), {Le32(i, round), h});
        if (tick && i % 10000 == 9999) tick();
    }
    return h;
}

// ---- the agile header (XML) ----------------------------------------------------------------------

constexpr std::string_view kEncryptionNs = "http://schemas.microsoft.com/office/2006/encryption";
constexpr std::string_view kPasswordNs = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

// The attributes of keyData and of the password's encryptedKey, as written.
struct AgileXml {
    std::vector<std::pair<std::string, std::string>> key_data, encrypted_key;
    bool has_key_data = false, has_encrypted_key = false;
    bool doctype = false;
    XML_Parser parser = nullptr;
};

void XMLCALL StartElement(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto& x = *static_cast<AgileXml*>(user);
    const std::string_view n(name);
    const size_t space = n.rfind(' ');
    if (space == std::string_view::npos) return;
    const std::string_view ns = n.substr(0, space), local = n.substr(space + 1);
    std::vector<std::pair<std::string, std::string>>* into = nullptr;
    if (ns == kEncryptionNs && local == "keyData" && !x.has_key_data) {
        x.has_key_data = true;
        into = &x.key_data;
    } else if (ns == kPasswordNs && local == "encryptedKey" && !x.has_encrypted_key) {
        x.has_encrypted_key = true;
        into = &x.encrypted_key;
    }
    if (!into) return;
    for (size_t i = 0; attrs[i] && attrs[i + 1]; i += 2) into->emplace_back(attrs[i], attrs[i + 1]);
}

void XMLCALL StartDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    // No header declares a document type; one that does is refused before its declarations are read
    // (they could make entities expand beyond any bound).
    auto& x = *static_cast<AgileXml*>(user);
    x.doctype = true;
    XML_StopParser(x.parser, XML_FALSE);
}

struct Attributes {
    const std::vector<std::pair<std::string, std::string>>& list;
    const std::string* find(std::string_view name) const {
        for (const auto& [n, v] : list)
            if (n == name) return &v;
        return nullptr;
    }
    const std::string& text(std::string_view name) const {
        const std::string* v = find(name);
        if (!v) BadHeader("lacks a value it needs");
        return *v;
    }
    uint64_t number(std::string_view name) const {
        const std::string& v = text(name);
        uint64_t n = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || v.empty())
            BadHeader("holds a malformed number");
        return n;
    }
    std::vector<uint8_t> base64(std::string_view name, size_t max) const {
        const std::string& v = text(name);
        if (v.size() > 2 * max + 8) BadHeader("holds a value longer than any key or hash");
        std::vector<uint8_t> out(BASE64_DECODE_LENGTH(v.size()));
        base64_decode_ctx ctx;
        base64_decode_init(&ctx);
        size_t n = out.size();
        if (!base64_decode_update(&ctx, &n, out.data(), v.size(), v.data()) || !base64_decode_final(&ctx))
            BadHeader("holds a malformed value");
        out.resize(n);
        if (out.size() > max) BadHeader("holds a value longer than any key or hash");
        return out;
    }
};

Hash HashNamed(const std::string& name) {
    if (name == "SHA1") return Hash::Sha1;
    if (name == "SHA256") return Hash::Sha256;
    if (name == "SHA384") return Hash::Sha384;
    if (name == "SHA512") return Hash::Sha512;
    Unsupported("its hash " + name.substr(0, 40));
}

// The cipher, key size and hash of keyData or encryptedKey, checked against one another.
void CheckAlgorithms(const Attributes& a, Hash& hash, size_t& key_bytes, std::vector<uint8_t>& salt) {
    const std::string& cipher = a.text("cipherAlgorithm");
    if (cipher != "AES") Unsupported("its cipher " + cipher.substr(0, 40));
    const std::string& chaining = a.text("cipherChaining");
    if (chaining != "ChainingModeCBC") Unsupported("its chaining " + chaining.substr(0, 40));
    hash = HashNamed(a.text("hashAlgorithm"));
    const uint64_t bits = a.number("keyBits");
    if (bits != 128 && bits != 192 && bits != 256) BadHeader("gives a key size that AES does not have");
    key_bytes = static_cast<size_t>(bits / 8);
    if (a.number("blockSize") != kBlock) BadHeader("gives a block size that AES does not have");
    if (a.number("hashSize") != HashOf(hash).digest_size)
        BadHeader("gives a hash size that its hash does not have");
    const uint64_t salt_size = a.number("saltSize");
    if (salt_size < 1 || salt_size > kMaxSaltBytes) BadHeader("gives a salt size out of range");
    salt = a.base64("saltValue", kMaxSaltBytes);
    if (salt.size() != salt_size) BadHeader("holds a salt of another size than it gives");
}

PackageEncryption ReadAgile(Bytes xml) {
    AgileXml x;
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    if (!p) throw std::bad_alloc();
    XML_SetUserData(p, &x);
    XML_SetStartElementHandler(p, StartElement);
    XML_SetStartDoctypeDeclHandler(p, StartDoctype);
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    x.parser = p;
    // The header is at most kMaxEncryptionInfoBytes, so expat holds no more than that.
    const bool ok = XML_Parse(p, reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size()),
                              1) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (x.doctype) BadHeader("declares a document type");
    if (!ok) BadHeader("is malformed");
    if (!x.has_key_data || !x.has_encrypted_key) Unsupported("not with a password");

    PackageEncryption e;
    e.form = PackageEncryption::Form::Agile;
    const Attributes key{x.key_data}, pw{x.encrypted_key};
    CheckAlgorithms(key, e.hash, e.key_bytes, e.key_salt);
    Hash password_hash;
    size_t password_key_bytes;
    CheckAlgorithms(pw, password_hash, password_key_bytes, e.salt);
    // The package's key and the key that encrypts it are of one hash and one size in every file
    // written; where they differ the password's key is derived by its own hash and size.
    if (password_hash != e.hash || password_key_bytes != e.key_bytes)
        Unsupported("keys of different kinds for the password and the package");
    const uint64_t spin = pw.number("spinCount");
    if (spin > kMaxSpinCount)
        throw WorkbookError(Reason::TooLarge, "The workbook's encryption asks to hash its password " +
                                                  std::to_string(spin) +
                                                  " times, far more than any program does (at most " +
                                                  std::to_string(kMaxSpinCount) + ").");
    e.spin_count = static_cast<uint32_t>(spin);
    e.verifier = pw.base64("encryptedVerifierHashInput", kMaxValueBytes);
    e.verifier_hash = pw.base64("encryptedVerifierHashValue", kMaxValueBytes);
    e.encrypted_key = pw.base64("encryptedKeyValue", kMaxValueBytes);
    const size_t hash_size = HashOf(e.hash).digest_size;
    auto whole_blocks = [](const std::vector<uint8_t>& v, size_t at_least) {
        return v.size() % kBlock == 0 && v.size() >= at_least;
    };
    if (!whole_blocks(e.verifier, e.salt.size()) || !whole_blocks(e.verifier_hash, hash_size) ||
        !whole_blocks(e.encrypted_key, e.key_bytes))
        BadHeader("holds a verifier or key of the wrong size");
    return e;
}

// ---- the standard header (binary) ----------------------------------------------------------------

PackageEncryption ReadStandard(Bytes info) {
    // Version (4), flags (4), the header's size (4), the header, then the verifier.
    const uint32_t flags = U32(info, 4);
    constexpr uint32_t kCryptoApi = 0x04, kExternal = 0x10, kAes = 0x20;
    if (flags & kExternal) Unsupported("an encryption of another program's own");
    if (!(flags & kCryptoApi) || !(flags & kAes)) Unsupported("RC4");
    if (info.size() < 12) CutShort();
    const uint32_t header_size = U32(info, 8);
    if (header_size < 32 || header_size > info.size() - 12) {
        if (header_size >= 32 && header_size <= kMaxEncryptionInfoBytes) CutShort();
        BadHeader("gives a wrong size for itself");
    }
    const Bytes header = info.subspan(12, header_size);
    if (U32(header, 4) != 0) BadHeader("is of an unknown form");
    const uint32_t alg = U32(header, 8), alg_hash = U32(header, 12), bits = U32(header, 16);
    PackageEncryption e;
    e.form = PackageEncryption::Form::Standard;
    e.hash = Hash::Sha1;
    e.spin_count = kStandardSpinCount;
    switch (alg) {
        case 0:  // by the flags, AES-128
        case 0x660E:
            e.key_bytes = 16;
            break;
        case 0x660F:
            e.key_bytes = 24;
            break;
        case 0x6610:
            e.key_bytes = 32;
            break;
        default:
            Unsupported("its cipher " + std::to_string(alg));
    }
    if (alg_hash != 0 && alg_hash != 0x8004) Unsupported("its hash " + std::to_string(alg_hash));
    if (bits != e.key_bytes * 8 && !(alg == 0 && bits == 0))
        BadHeader("gives a key size that its cipher does not have");
    // The verifier: the salt's size (4) and the salt (16), the encrypted verifier (16), its hash's size
    // (4) and the encrypted hash (SHA-1's 20 bytes, padded to 32).
    const Bytes verifier = info.subspan(12 + header_size);
    if (verifier.size() < 4) CutShort();
    if (U32(verifier, 0) != 16) BadHeader("gives a salt size out of range");
    if (verifier.size() < 4 + 16 + 16 + 4) CutShort();
    if (U32(verifier, 36) != 20) BadHeader("gives a hash size that its hash does not have");
    if (verifier.size() < 4 + 16 + 16 + 4 + 32) CutShort();
    e.salt.assign(verifier.begin() + 4, verifier.begin() + 20);
    e.verifier.assign(verifier.begin() + 20, verifier.begin() + 36);
    e.verifier_hash.assign(verifier.begin() + 40, verifier.begin() + 72);
    return e;
}

// The key of a standard package from the hashed password (its block number 0), widened through the
// two pads as CryptoAPI derives a key.
std::vector<uint8_t> StandardKey(Hasher& hash, Bytes hashed, size_t key_bytes) {
    uint8_t block[4];
    const std::vector<uint8_t> final_hash = hash({hashed, Le32(0, block)});
    uint8_t pad1[64], pad2[64];
    std::memset(pad1, 0x36, sizeof pad1);
    std::memset(pad2, 0x5C, sizeof pad2);
    for (size_t i = 0; i < final_hash.size(); ++i) {
        pad1[i] ^= final_hash[i];
        pad2[i] ^= final_hash[i];
    }
    std::vector<uint8_t> key = hash({pad1});
    const std::vector<uint8_t> second = hash({pad2});
    key.insert(key.end(), second.begin(), second.end());
    key.resize(key_bytes);
    return key;
}

// An agile key for one of the block keys below: the hashed password hashed with it, cut or padded
// to the key's size.
std::vector<uint8_t> AgileKey(Hasher& hash, Bytes hashed, const uint8_t (&block)[8], size_t key_bytes) {
    std::vector<uint8_t> key = hash({hashed, block});
    key.resize(key_bytes, 0x36);
    return key;
}

constexpr uint8_t kVerifierInputBlock[8] = {0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79};
constexpr uint8_t kVerifierHashBlock[8] = {0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e};
constexpr uint8_t kKeyBlock[8] = {0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6};

// The package's key, once the default password proves to be the one the package was saved with.
std::vector<uint8_t> PackageKey(const PackageEncryption& e, const ReadTick& tick) {
    Hasher hash(e.hash);
    const std::vector<uint8_t> hashed = HashedPassword(hash, e.salt, e.spin_count, tick);
    if (e.form == PackageEncryption::Form::Standard) {
        std::vector<uint8_t> key = StandardKey(hash, hashed, e.key_bytes);
        Aes aes(key);
        std::vector<uint8_t> verifier = e.verifier, verifier_hash = e.verifier_hash;
        aes.ecb(verifier.data(), verifier.size());
        aes.ecb(verifier_hash.data(), verifier_hash.size());
        const std::vector<uint8_t> expected = hash({verifier});
        if (!std::equal(expected.begin(), expected.end(), verifier_hash.begin())) Locked();
        return key;
    }
    std::vector<uint8_t> input = e.verifier, input_hash = e.verifier_hash, key = e.encrypted_key;
    Aes(AgileKey(hash, hashed, kVerifierInputBlock, e.key_bytes)).cbc(e.salt, input.data(), input.size());
    Aes(AgileKey(hash, hashed, kVerifierHashBlock, e.key_bytes))
        .cbc(e.salt, input_hash.data(), input_hash.size());
    input.resize(e.salt.size());
    const std::vector<uint8_t> expected = hash({input});
    if (!std::equal(expected.begin(), expected.end(), input_hash.begin())) Locked();
    Aes(AgileKey(hash, hashed, kKeyBlock, e.key_bytes)).cbc(e.salt, key.data(), key.size());
    key.resize(e.key_bytes);
    return key;
}

}  // namespace

PackageEncryption ReadEncryptionInfo(Bytes info) {
    if (info.size() > kMaxEncryptionInfoBytes)
        throw WorkbookError(Reason::TooLarge, "The workbook's encryption header is larger than any (over " +
                                                  std::to_string(kMaxEncryptionInfoBytes >> 20) + " MB).");
    if (info.size() < 8) CutShort();
    const uint16_t major = U16(info, 0), minor = U16(info, 2);
    if (major == 4 && minor == 4) {
        if (U32(info, 4) != 0x40) BadHeader("is of an unknown form");
        return ReadAgile(info.subspan(8));
    }
    if (minor == 2 && major >= 2 && major <= 4) return ReadStandard(info);
    if (minor == 3 && (major == 3 || major == 4)) Unsupported("an encryption of another program's own");
    Unsupported("version " + std::to_string(major) + "." + std::to_string(minor));
}

void DecryptPackage(const PackageEncryption& e, std::vector<uint8_t>& package, const ReadTick& tick) {
    if (package.size() < 8) CutShort();
    // The size is 8 bytes, of which the programs that read these files take the lower 4 (writers have
    // left the upper ones unset); no package that the compound file holds is larger.
    const uint64_t size = U32(package, 0);
    const size_t available = package.size() - 8;
    const uint64_t encrypted = (size + kBlock - 1) / kBlock * kBlock;
    if (encrypted > available) CutShort();
    const std::vector<uint8_t> key = PackageKey(e, tick);
    Aes aes(key);
    uint8_t* data = package.data() + 8;
    Hasher hash(e.hash);
    for (size_t at = 0, segment = 0; at < encrypted; at += kSegment, ++segment) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSegment, encrypted - at));
        if (e.form == PackageEncryption::Form::Standard) {
            aes.ecb(data + at, n);
        } else {
            uint8_t number[4];
            std::vector<uint8_t> iv = hash({e.key_salt, Le32(static_cast<uint32_t>(segment), number)});
            iv.resize(kBlock, 0x36);
            aes.cbc(iv, data + at, n);
        }
        if (tick && segment % 256 == 255) tick();
    }
    package.erase(package.begin(), package.begin() + 8);
    package.resize(static_cast<size_t>(size));
}

std::optional<std::vector<uint8_t>> DecryptedPackage(Bytes file, const ReadTick& tick) {
    std::vector<uint8_t> info, package;
    {
        std::optional<Compound> compound;
        try {
            compound.emplace(file);
        } catch (const WorkbookError&) {
            // No compound file that opens: the .xls reader says what it is.
            return std::nullopt;
        }
        // A stream that is there but cannot be read is refused here, as the file is no .xls.
        if (!compound->stream("EncryptionInfo", info)) return std::nullopt;
        if (!compound->stream("EncryptedPackage", package))
            throw WorkbookError(Reason::Damaged,
                                "The workbook is damaged: it holds an encryption header without the "
                                "encrypted workbook.");
    }
    const PackageEncryption e = ReadEncryptionInfo(info);
    DecryptPackage(e, package, tick);
    return package;
}

std::optional<std::vector<uint8_t>> DecryptedPackageAt(const std::string& path, const ReadTick& tick) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    // The package's stream and the compound file's own tables around it.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxCompoundStreamBytes + (kMaxCompoundStreamBytes >> 4))
        return std::nullopt;
    std::vector<uint8_t> file(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(file.data()), size)) return std::nullopt;
    return DecryptedPackage(file, tick);
}

}  // namespace desk
