// .xlsx workbooks saved with a password: the workbook's zip package, encrypted, in a compound file beside
// the header that says how ("EncryptionInfo" and "EncryptedPackage").  Spreadsheet programs open a
// package encrypted with their default password without asking for one, and so does the desk; a
// package with a password of its own is refused as locked.  The hashes and ciphers are nettle's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "workbook.h"
#include "workbook_bytes.h"

namespace desk {

// Excel hashes the password 100,000 times; a header that asks for far more is refused rather than
// computed (a million rounds of SHA-512 take about half a second).
inline constexpr uint32_t kMaxSpinCount = 1000000;
// A real header is a few hundred bytes (standard) or about a kilobyte of XML (agile); one with keys of
// certificates as well stays far below this.
inline constexpr size_t kMaxEncryptionInfoBytes = size_t{1} << 20;

// What an encryption header says, checked: every size within what its algorithms use.
struct PackageEncryption {
    enum class Form { Standard, Agile };
    enum class Hash { Sha1, Sha256, Sha384, Sha512 };
    Form form = Form::Standard;
    Hash hash = Hash::Sha1;
    size_t key_bytes = 16;      // AES-128, -192 or -256
    uint32_t spin_count = 0;    // rounds of hashing the password
    std::vector<uint8_t> salt;  // of the password
    // Standard: the encrypted verifier and its encrypted hash.  Agile: the encrypted verifier, its
    // encrypted hash and the encrypted key of the package.
    std::vector<uint8_t> verifier, verifier_hash, encrypted_key;
    std::vector<uint8_t> key_salt;  // agile: from which each segment's starting vector is hashed
};

// Reads an "EncryptionInfo" stream; refuses (WorkbookError) a header that is damaged or cut short, one
// past the bounds above, and an encryption of a form or with algorithms that are not read here.
PackageEncryption ReadEncryptionInfo(Bytes info);

// Decrypts an "EncryptedPackage" stream (its size in 8 bytes, then the encrypted package) in place with
// the default password, leaving the package alone in it.  Refuses a package encrypted with another
// password as locked, and one shorter than it says as cut short.  tick is called every megabyte and
// during the hashing of the password.
void DecryptPackage(const PackageEncryption& encryption, std::vector<uint8_t>& package,
                    const ReadTick& tick = {});

// The workbook package of an encrypted .xlsx held in file: nothing when file is no compound file or
// holds no encryption header (an .xls, for instance); decrypted when it does, or refused.
std::optional<std::vector<uint8_t>> DecryptedPackage(Bytes file, const ReadTick& tick = {});
// The same for the file at path (nothing when it is larger than an encrypted workbook can be).
std::optional<std::vector<uint8_t>> DecryptedPackageAt(const std::string& path, const ReadTick& tick = {});

}  // namespace desk
