// The decryption of encrypted .xlsx packages on any bytes, in three forms chosen by the first byte's
// two lowest bits: 0, the rest as an encryption header alone (its parsing, with no hashing); 1, the
// rest as a header's length (4 bytes, little-endian), the header and the encrypted package, decrypted
// with the default password and read as an .xlsx when the header asks for at most 50,000 rounds of
// hashing (the seeds' headers ask for few, so that their verifiers hold and changes to the package
// reach the cipher and the reader); 2 and 3, the rest as a whole file, as the desk opens it (decrypted
// when its header asks for at most 1,000 rounds).  Whatever
// the bytes, the result is a package no larger than its stream, or a WorkbookError with a reason.
#include <cstdint>
#include <string_view>
#include <vector>

#include "compound_file.h"
#include "workbook.h"
#include "xlsx_decrypt.h"

namespace {

void Read(const std::vector<uint8_t>& package) {
    try {
        const desk::Sheet sheet = desk::ReadXlsx(std::span(package.data(), package.size()), {});
        if (sheet.rowCount() < 0 || sheet.rowCount() > 1048576) __builtin_trap();
    } catch (const desk::WorkbookError& e) {
        if (std::string_view(e.what()).empty()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0] & 3;
    const desk::Bytes rest(data + 1, size - 1);
    try {
        if (mode == 0) {
            const desk::PackageEncryption e = desk::ReadEncryptionInfo(rest);
            if (e.spin_count > desk::kMaxSpinCount) __builtin_trap();
            if (e.key_bytes != 16 && e.key_bytes != 24 && e.key_bytes != 32) __builtin_trap();
        } else if (mode == 1) {
            if (rest.size() < 4) return 0;
            const size_t info_size = desk::U32(rest, 0);
            if (info_size > rest.size() - 4) return 0;
            const desk::PackageEncryption e = desk::ReadEncryptionInfo(rest.subspan(4, info_size));
            if (e.spin_count > 50000) return 0;
            const desk::Bytes stream = rest.subspan(4 + info_size);
            std::vector<uint8_t> package(stream.begin(), stream.end());
            desk::DecryptPackage(e, package);
            if (package.size() + 8 > stream.size()) __builtin_trap();
            Read(package);
        } else {
            // The header first, so that a whole file asking for many rounds of hashing (every real
            // one) costs a run no more than its parsing.
            std::vector<uint8_t> info;
            try {
                if (!desk::Compound(rest).stream("EncryptionInfo", info)) return 0;
            } catch (const desk::WorkbookError&) {
            }
            if (!info.empty() && desk::ReadEncryptionInfo(info).spin_count > 1000) return 0;
            if (const auto package = desk::DecryptedPackage(rest)) {
                if (package->size() > rest.size()) __builtin_trap();
                Read(*package);
            }
        }
    } catch (const desk::WorkbookError& e) {
        if (std::string_view(e.what()).empty()) __builtin_trap();
    }
    return 0;
}
