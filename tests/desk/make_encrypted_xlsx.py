# Writes an encrypted .xlsx (the encryption header and the encrypted package in a compound file) whose
# header says what JSON on standard input asks, for the tests of headers that lie; no cipher is run, so
# the package holds zeros where a real one holds the workbook:
#   {"form": "agile", "key": {attribute: value, ...}, "password": {attribute: value, ...},
#    "declared": N, "package": M}
#   {"form": "standard", "version": [4, 2], "flags": 36, "alg": 26126, "hash": 32772, "bits": 128,
#    "salt": 16, "verifier_hash": 20, "declared": N, "package": M}
#   {"form": "raw", "info": "hex bytes", "declared": N, "package": M}
# where "key" and "password" change the attributes of the agile header's keyData and encryptedKey,
# "declared" is the size that the package's first 8 bytes give and "package" the number of bytes that
# follow them; "cut": N keeps the file's first N bytes.  The file goes to the path given.
#   /usr/bin/python3 make_encrypted_xlsx.py OUT.xlsx < spec.json
# The fixture maker (workbooks/make_encrypted.py) builds its real headers with these functions.
import base64
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compound_writer import compound  # noqa: E402

AGILE_KEY = {"saltSize": "16", "blockSize": "16", "keyBits": "256", "hashSize": "64",
             "cipherAlgorithm": "AES", "cipherChaining": "ChainingModeCBC", "hashAlgorithm": "SHA512",
             "saltValue": base64.b64encode(bytes(16)).decode()}
AGILE_PASSWORD = dict(AGILE_KEY, spinCount="100000",
                      encryptedVerifierHashInput=base64.b64encode(bytes(16)).decode(),
                      encryptedVerifierHashValue=base64.b64encode(bytes(64)).decode(),
                      encryptedKeyValue=base64.b64encode(bytes(32)).decode())


def agile_info(key, password, hmac_key=b"", hmac_value=b""):
    """An agile encryption header (version 4.4) with the attributes of keyData and encryptedKey."""
    def attrs(values):
        return " ".join('%s="%s"' % kv for kv in values.items())
    xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
           '<encryption xmlns="http://schemas.microsoft.com/office/2006/encryption" '
           'xmlns:p="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<keyData %s/><dataIntegrity encryptedHmacKey="%s" encryptedHmacValue="%s"/>'
           '<keyEncryptors><keyEncryptor uri="http://schemas.microsoft.com/office/2006/keyEncryptor/password">'
           '<p:encryptedKey %s/></keyEncryptor></keyEncryptors></encryption>') % (
        attrs(key), base64.b64encode(hmac_key).decode(), base64.b64encode(hmac_value).decode(),
        attrs(password))
    return struct.pack("<HHI", 4, 4, 0x40) + xml.encode()


def standard_info(salt, verifier, verifier_hash, alg=0x660E, bits=128, hash_alg=0x8004, version=(4, 2),
                  flags=0x24, verifier_hash_size=20):
    """A standard encryption header (AES, its key from SHA-1) with the verifier's fields."""
    csp = "Microsoft Enhanced RSA and AES Cryptographic Provider\0".encode("utf-16-le")
    header = struct.pack("<IIIIIIII", flags, 0, alg, hash_alg, bits, 0x18, 0, 0) + csp
    return (struct.pack("<HHI", version[0], version[1], flags) + struct.pack("<I", len(header)) + header +
            struct.pack("<I", len(salt)) + salt + verifier + struct.pack("<I", verifier_hash_size) +
            verifier_hash)


def encrypted_xlsx(info, package):
    return compound([("EncryptionInfo", info), ("EncryptedPackage", package)])


def main():
    spec = json.load(sys.stdin)
    form = spec["form"]
    if form == "agile":
        info = agile_info(dict(AGILE_KEY, **spec.get("key", {})), dict(AGILE_PASSWORD, **spec.get("password", {})))
    elif form == "standard":
        info = standard_info(bytes(spec.get("salt", 16)), bytes(16), bytes(32), spec.get("alg", 0x660E),
                             spec.get("bits", 128), spec.get("hash", 0x8004), tuple(spec.get("version", [4, 2])),
                             spec.get("flags", 0x24), spec.get("verifier_hash", 20))
    else:
        info = bytes.fromhex(spec["info"])
    package = struct.pack("<Q", spec.get("declared", 4096)) + bytes(spec.get("package", 4096))
    data = encrypted_xlsx(info, package)
    if "cut" in spec:
        data = data[:spec["cut"]]
    with open(sys.argv[1], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
