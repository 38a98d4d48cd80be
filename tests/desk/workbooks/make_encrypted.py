# Makes the encrypted .xlsx files kept here, each holding lo-meters.xlsx:
# - enc-lo-default.xlsx, enc-lo-locked.xlsx: saved by LibreOffice Calc 7.4 (through its UNO interface)
#   with the default password "VelvetSweatshop" and with the password "secret": standard encryption
#   (version 3.2, AES-128), the only form it writes;
# - enc-std-aes128.xlsx, enc-std-aes192.xlsx, enc-std-aes256.xlsx, enc-std-locked.xlsx: standard
#   encryption as Excel writes it (version 4.2, AES in ECB mode, its key from SHA-1) with each key size;
#   enc-agile-sha1-aes128.xlsx, enc-agile-sha256-aes192.xlsx, enc-agile-sha384-aes256.xlsx,
#   enc-agile-sha512-aes256.xlsx, enc-agile-locked.xlsx: agile encryption (version 4.4, AES in CBC mode
#   in segments of 4,096 bytes, the hashes as named, 100,000 rounds), which no writer on Debian makes;
#   all of these encrypted here with python3-cryptography.
# Every file with the default password is then opened by LibreOffice (converted to csv without a
# password) and must show the cells of lo-meters.xlsx, but for the forms that LibreOffice 7.4 does not
# read (Excel does): standard encryption with AES-192 and AES-256, agile with SHA-256 and SHA-384; these
# are made by the same code as the forms it reads, with another key size or hash.  Not run by the tests; run it to make the files
# anew (needs soffice, python3-uno and python3-cryptography; run with /usr/bin/python3):
#   /usr/bin/python3 make_encrypted.py [OUT_DIR]
# With --fuzz-seeds DIR it writes the seeds of fuzz_xlsx_decrypt instead (fuzz/seeds/xlsx_decrypt).
import hashlib
import hmac
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from make_encrypted_xlsx import AGILE_KEY, agile_info, encrypted_xlsx, standard_info  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else here)
plain = open(os.path.join(here, "lo-meters.xlsx"), "rb").read()
DEFAULT = "VelvetSweatshop"


def chosen(label, n):
    """Bytes that stand for random ones, the same at every run."""
    return hashlib.sha512(label.encode()).digest()[:n]


def aes(key, mode, data, encrypt=True):
    c = Cipher(algorithms.AES(key), mode)
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def pad(data, block=16):
    return data + bytes(-len(data) % block)


def standard(password, bits):
    salt = chosen("std-salt-%d" % bits, 16)
    h = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
    for i in range(50000):
        h = hashlib.sha1(struct.pack("<I", i) + h).digest()
    h = hashlib.sha1(h + struct.pack("<I", 0)).digest()
    x1 = hashlib.sha1(bytes(a ^ b for a, b in zip(b"\x36" * 64, h.ljust(64, b"\0")))).digest()
    x2 = hashlib.sha1(bytes(a ^ b for a, b in zip(b"\x5c" * 64, h.ljust(64, b"\0")))).digest()
    key = (x1 + x2)[:bits // 8]
    verifier = chosen("std-verifier", 16)
    ecb = modes.ECB()
    info = standard_info(salt, aes(key, ecb, verifier), aes(key, ecb, pad(hashlib.sha1(verifier).digest())),
                         alg={128: 0x660E, 192: 0x660F, 256: 0x6610}[bits], bits=bits)
    return info, struct.pack("<Q", len(plain)) + aes(key, ecb, pad(plain))


def fuzz_seeds(to):
    """Seeds of fuzz_xlsx_decrypt: headers alone (first byte 0); a header, its package and a small
    workbook, with few rounds of hashing so that each run is quick (first byte 1); whole files (2)."""
    os.makedirs(to, exist_ok=True)
    small = open(os.path.join(here, "..", "..", "..", "fuzz", "seeds", "xlsx_reader", "stored.bin"), "rb").read()[1:]
    std_info, std_package = standard(DEFAULT, 128)
    agile_info_, agile_package = agile(DEFAULT, "sha1", 128, spin=10, source=small)
    seeds = {"info-standard.bin": b"\0" + std_info,
             "info-agile.bin": b"\0" + agile(DEFAULT, "sha512", 256, spin=10, source=b"")[0],
             "split-standard.bin": b"\1" + struct.pack("<I", len(std_info)) + std_info + std_package,
             "split-agile.bin": b"\1" + struct.pack("<I", len(agile_info_)) + agile_info_ + agile_package,
             "file-standard.bin": b"\2" + open(os.path.join(here, "enc-lo-default.xlsx"), "rb").read(),
             "file-agile.bin": b"\2" + open(os.path.join(here, "enc-agile-sha1-aes128.xlsx"), "rb").read()}
    for name, data in seeds.items():
        with open(os.path.join(to, name), "wb") as f:
            f.write(data)


def agile(password, hash_name, bits, spin=100000, source=None):
    def digest(data):
        return hashlib.new(hash_name, data).digest()

    size = hashlib.new(hash_name).digest_size
    key_salt = chosen("agile-key-salt", 16)
    pw_salt = chosen("agile-password-salt", 16)
    secret = chosen("agile-secret", bits // 8)
    plain_bytes = plain if source is None else source
    h = digest(pw_salt + password.encode("utf-16-le"))
    for i in range(spin):
        h = digest(struct.pack("<I", i) + h)

    def derived(block):
        k = digest(h + block)
        return k[:bits // 8] if len(k) >= bits // 8 else k.ljust(bits // 8, b"\x36")

    def cbc(key, iv, data):
        return aes(key, modes.CBC(iv), pad(data))

    def iv_of(block):
        return digest(key_salt + block)[:16]

    verifier_input = chosen("agile-verifier", 16)
    package = struct.pack("<Q", len(plain_bytes))
    for n in range(0, len(plain_bytes), 4096):
        package += cbc(secret, iv_of(struct.pack("<I", n // 4096)), plain_bytes[n:n + 4096])
    hmac_key = chosen("agile-hmac", size)
    hmac_value = hmac.new(hmac_key, package, hash_name).digest()
    name = {"sha1": "SHA1", "sha256": "SHA256", "sha384": "SHA384", "sha512": "SHA512"}[hash_name]
    params = dict(AGILE_KEY, keyBits=str(bits), hashSize=str(size), hashAlgorithm=name)
    key = dict(params, saltValue=base64(key_salt))
    encrypted_key = dict(
        params, spinCount=str(spin), saltValue=base64(pw_salt),
        encryptedVerifierHashInput=base64(cbc(derived(bytes.fromhex("fea7d2763b4b9e79")), pw_salt, verifier_input)),
        encryptedVerifierHashValue=base64(cbc(derived(bytes.fromhex("d7aa0f6d3061344e")), pw_salt,
                                              digest(verifier_input))),
        encryptedKeyValue=base64(cbc(derived(bytes.fromhex("146e0be7abacd0d6")), pw_salt, secret)))
    info = agile_info(key, encrypted_key, cbc(secret, iv_of(bytes.fromhex("5fb2ad010cb9e1f6")), hmac_key),
                      cbc(secret, iv_of(bytes.fromhex("a0677f02b22c8433")), hmac_value))
    return info, package


def base64(data):
    import base64 as b64
    return b64.b64encode(data).decode()


def lo_save(work, source, targets):
    """Saves source through LibreOffice's UNO interface as each (path, password) of targets."""
    import uno
    from com.sun.star.beans import NamedValue, PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name, p.Value = name, value
        return p

    office = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                               "--invisible", "--norestore", "--accept=pipe,name=enc-maker;urp;"])
    try:
        resolver = uno.getComponentContext().ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", uno.getComponentContext())
        for _ in range(100):
            try:
                ctx = resolver.resolve("uno:pipe,name=enc-maker;urp;StarOffice.ComponentContext")
                break
            except Exception:
                time.sleep(0.3)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0, (prop("Hidden", True),))
        for path, password in targets:
            # The .xlsx filter takes its password and the form of its encryption from the encryption
            # data (LibreOffice 7.4 writes the standard form only).
            secret, form = NamedValue(), NamedValue()
            secret.Name, secret.Value = "OOXPassword", password
            form.Name, form.Value = "CryptoType", "Standard"
            uno.invoke(doc, "storeToURL", (uno.systemPathToFileUrl(path), (
                prop("FilterName", "Calc MS Excel 2007 XML"),
                prop("EncryptionData", uno.Any("[]com.sun.star.beans.NamedValue", (secret, form))))))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass
    finally:
        office.wait(timeout=60)


def as_csv(work, path):
    made = os.path.join(work, "csv")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                    "--convert-to", "csv", "--outdir", made, path], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    name = os.path.join(made, os.path.splitext(os.path.basename(path))[0] + ".csv")
    return open(name, "rb").read() if os.path.exists(name) else None


LIBREOFFICE_UNREAD = {"enc-agile-sha256-aes192.xlsx", "enc-agile-sha384-aes256.xlsx", "enc-std-aes192.xlsx",
                      "enc-std-aes256.xlsx"}
if len(sys.argv) > 2 and sys.argv[1] == "--fuzz-seeds":
    fuzz_seeds(sys.argv[2])
    sys.exit(0)
files = {}
failed = []
for bits in (128, 192, 256):
    files["enc-std-aes%d.xlsx" % bits] = encrypted_xlsx(*standard(DEFAULT, bits))
files["enc-std-locked.xlsx"] = encrypted_xlsx(*standard("secret", 128))
for hash_name, bits in (("sha1", 128), ("sha256", 192), ("sha384", 256), ("sha512", 256)):
    files["enc-agile-%s-aes%d.xlsx" % (hash_name, bits)] = encrypted_xlsx(*agile(DEFAULT, hash_name, bits))
files["enc-agile-locked.xlsx"] = encrypted_xlsx(*agile("secret", "sha512", 256))

with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "lo-meters.xlsx")
    shutil.copy(os.path.join(here, "lo-meters.xlsx"), source)
    lo_save(work, source, [(os.path.join(work, "enc-lo-default.xlsx"), DEFAULT),
                           (os.path.join(work, "enc-lo-locked.xlsx"), "secret")])
    for name in ("enc-lo-default.xlsx", "enc-lo-locked.xlsx"):
        files[name] = open(os.path.join(work, name), "rb").read()
    expected = as_csv(work, source)
    for name, data in sorted(files.items()):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        shown = as_csv(work, path)
        locked = "locked" in name or name in LIBREOFFICE_UNREAD
        print("%-30s %6d bytes  LibreOffice: %s" % (
            name, len(data), "opens none" if shown is None else
            "same cells" if shown == expected else "DIFFERENT cells"))
        if locked == (shown is not None) or (shown is not None and shown != expected):
            failed.append(name)
        shutil.copy(path, os.path.join(out, name))
if failed:
    sys.exit("LibreOffice does not open as expected: " + ", ".join(failed))
