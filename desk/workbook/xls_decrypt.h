// Encrypted .xls workbook streams: a FILEPASS record at the head of the globals says the records after
// it are encrypted (XOR obfuscation, RC4 with MD5, or CryptoAPI RC4 with SHA-1).  Excel and
// LibreOffice encrypt a workbook whose structure is protected with a default password that they open
// without asking; such a stream is decrypted here, whole, before any record of it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace desk {

// Where the stream's FILEPASS record begins, when its globals begin with one (after the BOF, or after
// the BOF and a WRITEPROT record); every record after it is then decrypted in place, but those that
// stay plain (BOF, FILEPASS, INTERFACEHDR and the like, and the sheet position of a BOUNDSHEET).
// Nothing when there is no such record: the stream is left as it is, and a FILEPASS met anywhere else
// is a record in the wrong place, for the record reader to refuse.  Refuses (WorkbookError) a workbook
// locked with a password of its own (Locked), and an encryption record that is cut short, lies about
// its sizes or names a form no writer uses (Damaged).
std::optional<size_t> DecryptXlsStream(std::vector<uint8_t>& stream);

}  // namespace desk
