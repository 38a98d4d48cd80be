# Makes the encrypted .xls workbooks of the import's tests, as they are kept here.  Not run by the tests
# (they need none of these programs); run it to make the files anew:
#   /usr/bin/python3 make_encrypted_xls.py [OUT_DIR]
# It needs LibreOffice Calc (soffice) with its Python bridge (python3-uno) and xlrd (to take streams out
# of compound files).
#
# LibreOffice saves:
# - lo-protected.xls: a meter list of 80 rows (texts, numbers, dates, a boolean, formulas, a text of
#   9,000 characters that the shared-string table continues) whose structure is protected without a
#   password: LibreOffice, as Excel does, then encrypts the file with RC4 and the default password.
#   lo-protected.xlsx is the same document saved as .xlsx (not encrypted), to compare cells with.
# - lo-password.xls: the same document saved with the password "secret" (RC4).
# Forms no writer here saves, made from lo-protected.xls's decrypted workbook stream (and from
# js-biff5.xls for BIFF5), encrypted anew here and written into a compound file of this script's own:
# - rc4-kind0.xls, rc4-password-kind0.xls: RC4 with the default password and with "secret", each with a
#   salt chosen so that the encrypted sheet-kind byte of the first BOUNDSHEET record is 0, the
#   worksheet kind: a reader that took the encrypted bytes as plain would read the first worksheet
#   from a place the decrypted file does not say.
# - cryptoapi.xls, cryptoapi-40.xls, cryptoapi-password.xls: CryptoAPI RC4 (SHA-1) with keys of 128
#   and 40 bits and the default password, and with "secret".
# - xor.xls, xor-password.xls: BIFF8 XOR obfuscation (method 1) with the default password and with
#   "secret".
# - xor-biff5.xls: js-biff5.xls (BIFF5, stream "Book") XOR-obfuscated with the default password.
# - book-beside-damaged-workbook.xls: a "Workbook" stream chained to a place that does not exist beside
#   js-biff5.xls's whole BIFF5 "Book" stream, which LibreOffice reads in its place.
# Each file made by hand is checked here (but cryptoapi-40.xls, see below): LibreOffice must open it
# (with its password where it has one) and show the cells of the file it was made from.
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import uno
from com.sun.star.beans import PropertyValue
from xlrd import compdoc

HERE = os.path.dirname(os.path.abspath(__file__))
out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else HERE)
os.makedirs(out, exist_ok=True)
DEFAULT = "VelvetSweatshop"

BOF, FILEPASS, BOUNDSHEET, EXTSST, INDEX = 0x0809, 0x002F, 0x0085, 0x00FF, 0x020B
# Records that stay plain in an encrypted stream (their data; every record's header stays plain).
PLAIN = {BOF, FILEPASS, 0x0194, 0x0195, 0x00E1, 0x0196, 0x0138}


# ---- Ciphers and keys (hashlib; RC4 is a few lines).

def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255
        s[i], s[j] = s[j], s[i]
    i = j = 0
    res = bytearray()
    for b in data:
        i = (i + 1) & 255
        j = (j + s[i]) & 255
        s[i], s[j] = s[j], s[i]
        res.append(b ^ s[(s[i] + s[j]) & 255])
    return bytes(res)


def rc4_md5_key(password, salt):
    """The block key maker of RC4 with MD5 (FILEPASS version 1.1)."""
    h0 = hashlib.md5(password.encode("utf-16-le")).digest()[:5]
    h1 = hashlib.md5((h0 + salt) * 16).digest()[:5]
    return lambda block: hashlib.md5(h1 + struct.pack("<I", block)).digest()


def rc4_sha1_key(password, salt, bits):
    """The block key maker of CryptoAPI RC4 (SHA-1); a 40-bit key is padded with zeros to 128 bits."""
    h0 = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
    size = bits // 8

    def key(block):
        h = hashlib.sha1(h0 + struct.pack("<I", block)).digest()[:size]
        return h + bytes(16 - size) if bits == 40 else h
    return key


def rotl16(v, n, bits=16):
    return ((v << n) | (v >> (bits - n))) & ((1 << bits) - 1)


def xor_key(pw):
    """The 16-bit key of XOR obfuscation method 1: a shift register over the password's bits."""
    key, base, end = 0, 0x8000, 0xFFFF
    for c in reversed(pw):
        c &= 0x7F
        for _ in range(8):
            base = rotl16(base, 1)
            if base & 1:
                base ^= 0x1020
            if c & 1:
                key ^= base
            c >>= 1
            end = rotl16(end, 1)
            if end & 1:
                end ^= 0x1020
    return key ^ end


def xor_verifier(pw):
    v = 0
    for b in reversed(bytes([len(pw)]) + pw):
        v = ((1 if v & 0x4000 else 0) | ((v * 2) & 0x7FFF)) ^ b
    return v ^ 0xCE4B


PAD = [0xBB, 0xFF, 0xFF, 0xBA, 0xFF, 0xFF, 0xB9, 0x80, 0x00, 0xBE, 0x0F, 0x00, 0xBF, 0x0F, 0x00]


def xor_array(pw):
    """The 16 bytes that obfuscate the data: the password's bytes then the pad, each xored with the
    key's low (even places) or high byte (odd places) and turned right by one bit."""
    key = xor_key(pw)
    raw = list(pw) + PAD[:16 - len(pw)]
    return [rotl8(b ^ (key >> 8 if i & 1 else key & 0xFF), 7) for i, b in enumerate(raw)]


def rotl8(v, n):
    return ((v << n) | (v >> (8 - n))) & 0xFF


# ---- Workbook streams.

def records(stream):
    at = 0
    while at + 4 <= len(stream):
        rid, size = struct.unpack_from("<HH", stream, at)
        yield at, rid, size
        at += 4 + size


def plain_mask(stream):
    """For each byte of the stream, whether it is encrypted: the data of every record after the
    FILEPASS record except those that stay plain, and a BOUNDSHEET's position field."""
    mask = bytearray(len(stream))
    seen = False
    for at, rid, size in records(stream):
        if seen and rid not in PLAIN:
            first = at + 4 + (4 if rid == BOUNDSHEET else 0)
            mask[first:at + 4 + size] = b"\1" * (at + 4 + size - first)
        seen = seen or rid == FILEPASS
    return mask


def rc4_crypt(stream, block_key):
    mask = plain_mask(stream)
    res = bytearray(stream)
    for block in range(0, (len(stream) + 1023) // 1024):
        ks = rc4(block_key(block), bytes(1024))
        for i in range(block * 1024, min(len(stream), block * 1024 + 1024)):
            if mask[i]:
                res[i] ^= ks[i - block * 1024]
    return bytes(res)


def xor_encrypt(stream, pw):
    array = xor_array(pw)
    mask = plain_mask(stream)
    res = bytearray(stream)
    for at, rid, size in records(stream):
        for i in range(at + 4, at + 4 + size):
            if mask[i]:
                res[i] = rotl8(res[i], 5) ^ array[(i + size) % 16]
    return bytes(res)


def moved(stream, by):
    """The stream with every stream position its records hold moved by the given count of bytes: the
    sheets' places (BOUNDSHEET), the shared-string table's index (EXTSST), the row blocks' (INDEX)."""
    s = bytearray(stream)
    for at, rid, size in records(stream):
        d = at + 4
        places = []
        if rid == BOUNDSHEET:
            places = [d]
        elif rid == EXTSST:
            places = range(d + 2, d + size - 7, 8)
        elif rid == INDEX and size >= 16:
            places = range(d + 16, d + size - 3, 4)
        for p in places:
            struct.pack_into("<I", s, p, struct.unpack_from("<I", s, p)[0] + by)
    return bytes(s)


def with_filepass(plain, filepass):
    """The plain stream (no FILEPASS) with the given FILEPASS record after its BOF."""
    first = 4 + struct.unpack_from("<H", plain, 2)[0]
    rec = struct.pack("<HH", FILEPASS, len(filepass)) + filepass
    return moved(plain[:first] + rec + plain[first:], len(rec))


def without_filepass(stream):
    for at, rid, size in records(stream):
        if rid == FILEPASS:
            return moved(stream[:at] + stream[at + 4 + size:], -(4 + size))
    return stream


def first_boundsheet_kind(stream):
    """Where the sheet-kind byte of the first BOUNDSHEET record lies."""
    for at, rid, size in records(stream):
        if rid == BOUNDSHEET:
            return at + 4 + 5
    raise ValueError("no BOUNDSHEET")


def rc4_filepass(password, salt):
    verifier = bytes(random.randrange(256) for _ in range(16))
    enc = rc4(rc4_md5_key(password, salt)(0), verifier + hashlib.md5(verifier).digest())
    return struct.pack("<HHH", 1, 1, 1) + salt + enc


def cryptoapi_filepass(password, salt, bits):
    csp = "Microsoft Enhanced Cryptographic Provider v1.0\0".encode("utf-16-le")
    flags = 0x04  # fCryptoAPI
    header = struct.pack("<8I", flags, 0, 0x6801, 0x8004, bits, 1, 0, 0) + csp
    verifier = bytes(random.randrange(256) for _ in range(16))
    enc = rc4(rc4_sha1_key(password, salt, bits)(0), verifier + hashlib.sha1(verifier).digest())
    return (struct.pack("<HHHII", 1, 4, 2, flags, len(header)) + header + struct.pack("<I", 16) + salt +
            enc[:16] + struct.pack("<I", 20) + enc[16:])


def xor_filepass(password, biff5):
    pw = password.encode("latin-1")
    body = struct.pack("<HH", xor_key(pw), xor_verifier(pw))
    return body if biff5 else struct.pack("<H", 0) + body


# ---- Compound files.

def compound(streams):
    """A compound file (version 3, 512-byte sectors) holding the given streams {name: bytes} in its
    root storage: streams under 4,096 bytes in the small-sector stream, the others in sectors."""
    ss = 512
    end, free, fat_mark = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    names = sorted(streams, key=lambda n: (len(n), n.upper()))
    small = bytearray()
    small_starts = {}
    mini_fat = []
    for n in names:
        data = streams[n]
        if len(data) < 4096:
            first = len(small) // 64
            pieces = (len(data) + 63) // 64
            small_starts[n] = first
            mini_fat += [first + i + 1 for i in range(pieces - 1)] + [end]
            small += data + bytes(pieces * 64 - len(data))
    mini_fat_bytes = b"".join(struct.pack("<I", v) for v in mini_fat)
    mini_fat_bytes += b"\xff" * (-len(mini_fat_bytes) % ss)
    small_bytes = bytes(small) + bytes(-len(small) % ss)
    big = [n for n in names if len(streams[n]) >= 4096]
    # Sectors: the allocation table, the directory, the small-sector table, the small sectors, the
    # streams.
    dir_sectors = (1 + len(names) + 3) // 4
    counts = [dir_sectors, len(mini_fat_bytes) // ss, len(small_bytes) // ss]
    counts += [(len(streams[n]) + ss - 1) // ss for n in big]
    fat_sectors = 1
    while (fat_sectors + sum(counts)) > fat_sectors * (ss // 4):
        fat_sectors += 1
    assert fat_sectors <= 109
    fat = [fat_mark] * fat_sectors
    starts = []
    for c in counts:
        starts.append(len(fat) if c else end)
        fat += [len(fat) + i + 1 for i in range(c - 1)] + ([end] if c else [])
    fat += [free] * (fat_sectors * (ss // 4) - len(fat))
    header = bytearray(512)
    header[0:8] = bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1])
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", header, 40, 0, fat_sectors, starts[0], 0, 4096,
                     starts[1] if counts[1] else end, counts[1], end, 0)
    for i in range(109):
        struct.pack_into("<I", header, 76 + 4 * i, i if i < fat_sectors else free)

    def entry(name, kind, start, size, left=free, right=free, child=free):
        e = bytearray(128)
        u = name.encode("utf-16-le")
        e[0:len(u)] = u
        struct.pack_into("<HBB", e, 64, len(u) + 2, kind, 1)
        struct.pack_into("<III", e, 68, left, right, child)
        struct.pack_into("<II", e, 116, start, size)
        return bytes(e)
    # The streams as a chain of right siblings in name order, the root's child the first.
    directory = entry("Root Entry", 5, starts[2] if small else end, len(small), child=1 if names else free)
    big_at = 3
    for i, n in enumerate(names):
        right = i + 2 if i + 1 < len(names) else free
        if n in small_starts:
            directory += entry(n, 2, small_starts[n], len(streams[n]), right=right)
        else:
            directory += entry(n, 2, starts[big_at], len(streams[n]), right=right)
            big_at += 1
    directory += bytes(dir_sectors * ss - len(directory))
    body = b"".join(struct.pack("<I", v) for v in fat) + directory + mini_fat_bytes + small_bytes
    for n in big:
        body += streams[n] + bytes(-len(streams[n]) % ss)
    return bytes(header) + body


def book_beside_damaged_workbook(plain, book):
    """A compound file of the first 3,000 bytes of a Workbook stream, chained to a small sector past
    the small-sector table, and a whole Book stream."""
    data = bytearray(compound({"Workbook": plain[:3000], "Book": book}))
    entry = data.find("Workbook".encode("utf-16-le"))
    struct.pack_into("<I", data, entry + 116, 9999)
    return bytes(data)


def stream_of(path, name):
    data = open(path, "rb").read()
    return compdoc.CompDoc(data, logfile=open(os.devnull, "w")).get_named_stream(name)


# ---- LibreOffice through its bridge.

def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


class Office:
    def __init__(self, work):
        pipe = "make_encrypted_xls_%d" % os.getpid()
        self.proc = subprocess.Popen(["soffice", "-env:UserInstallation=file://" + work + "/profile",
                                      "--headless", "--invisible", "--norestore",
                                      "--accept=pipe,name=%s;urp;" % pipe],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        for _ in range(120):
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.5)
        else:
            raise RuntimeError("soffice did not start")
        self.desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)

    def close(self):
        try:
            self.desktop.terminate()
        except Exception:
            pass
        self.proc.wait(timeout=60)

    def cells(self, path, password=None):
        """The first sheet's used range as LibreOffice shows it: (value or text, formatted text)
        pairs; None where it does not open the file."""
        args = [prop("Hidden", True)]
        if password:
            args.append(prop("Password", password))
        try:
            doc = self.desktop.loadComponentFromURL("file://" + path, "_blank", 0, tuple(args))
        except Exception:
            return None
        if doc is None:
            return None
        try:
            sheet = doc.Sheets.getByIndex(0)
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            rows, cols = cursor.RangeAddress.EndRow + 1, cursor.RangeAddress.EndColumn + 1
            if rows > 1000 or cols > 100:
                return [["a sheet of %d rows and %d columns" % (rows, cols)]]
            return [[(sheet.getCellByPosition(c, r).getType().value, sheet.getCellByPosition(c, r).getValue(),
                      sheet.getCellByPosition(c, r).getString()) for c in range(cols)] for r in range(rows)]
        finally:
            doc.close(True)


HEAD = ["NID", "Cliente", "Direccion", "Medidor", "Ruta", "Tipo", "G", "H", "I", "J", "K", "L", "M", "RESET"]
LONG_9000 = "".join("Calle %05d; " % i for i in range(1, 800))[:9000]


def meter_document(office):
    doc = office.desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0, (prop("Hidden", True),))
    sheet = doc.Sheets.getByIndex(0)
    from com.sun.star.lang import Locale
    date_format = doc.NumberFormats.queryKey("YYYY-MM-DD", Locale(), False)
    if date_format == -1:
        date_format = doc.NumberFormats.addNew("YYYY-MM-DD", Locale())
    for c, h in enumerate(HEAD):
        sheet.getCellByPosition(c, 0).setString(h)
    for r in range(1, 81):
        sheet.getCellByPosition(0, r).setValue(r)
        sheet.getCellByPosition(1, r).setString("Cliente %d Pe\u00f1a \u5f20" % r)
        sheet.getCellByPosition(2, r).setString(LONG_9000 if r == 40 else "Calle %d Norte" % r)
        sheet.getCellByPosition(3, r).setString("%012d" % (1000 + r))
        sheet.getCellByPosition(4, r).setValue(r * 1.25)
        if r == 3:
            sheet.getCellByPosition(5, r).setFormula("=A4*700+3")
        elif r == 4:
            sheet.getCellByPosition(5, r).setFormula("=1=2")
        else:
            sheet.getCellByPosition(5, r).setString("T%d" % (r % 3))
        cell = sheet.getCellByPosition(13, r)
        cell.setValue(45000 + r)
        cell.NumberFormat = date_format
    doc.Sheets.insertNewByName("Second", 1)
    doc.Sheets.getByIndex(1).getCellByPosition(0, 0).setString("second")
    return doc


def main():
    work = tempfile.mkdtemp(prefix="make_encrypted_xls_")
    office = Office(work)
    try:
        doc = meter_document(office)
        doc.protect("")
        doc.storeToURL("file://" + out + "/lo-protected.xls", (prop("FilterName", "MS Excel 97"),))
        doc.storeToURL("file://" + out + "/lo-protected.xlsx", (prop("FilterName", "Calc MS Excel 2007 XML"),))
        doc.unprotect("")
        doc.storeToURL("file://" + out + "/lo-password.xls",
                       (prop("FilterName", "MS Excel 97"), prop("Password", "secret")))
        doc.close(True)

        lo = os.path.join(out, "lo-protected.xls")
        want = office.cells(lo)
        assert want and len(want) == 81, "LibreOffice does not read its own file"
        assert office.cells(os.path.join(out, "lo-password.xls")) is None
        assert office.cells(os.path.join(out, "lo-password.xls"), "secret") == want

        # The workbook stream of lo-protected.xls decrypted, its FILEPASS left out.
        encrypted = stream_of(lo, "Workbook")
        fp_at = 20
        assert struct.unpack_from("<HH", encrypted, fp_at) == (FILEPASS, 54)
        salt = encrypted[fp_at + 10:fp_at + 26]
        plain = without_filepass(rc4_crypt(encrypted, rc4_md5_key(DEFAULT, salt)))
        check = os.path.join(work, "plain.xls")
        with open(check, "wb") as f:
            f.write(compound({"Workbook": plain}))
        assert office.cells(check) == want, "the decrypted stream does not read as the file"

        def made(name, stream, password=None, stream_name="Workbook", like=None, oracle=True):
            path = os.path.join(out, name)
            with open(path, "wb") as f:
                f.write(compound({stream_name: stream}))
            if not oracle:
                return
            expected = want if like is None else like
            if password:
                assert office.cells(path) is None, name + ": opened without its password"
            got = office.cells(path, password)
            assert got == expected, name + ": LibreOffice does not read it as the file it was made from"

        # RC4 with a chosen salt: the first BOUNDSHEET's encrypted sheet-kind byte is 0.
        for name, password in (("rc4-kind0.xls", None), ("rc4-password-kind0.xls", "secret")):
            rng = random.Random(name)
            while True:
                salt = bytes(rng.randrange(256) for _ in range(16))
                stream = with_filepass(plain, rc4_filepass(password or DEFAULT, salt))
                stream = rc4_crypt(stream, rc4_md5_key(password or DEFAULT, salt))
                if stream[first_boundsheet_kind(stream)] == 0:
                    break
            made(name, stream, password)

        random.seed(1)
        for name, password, bits in (("cryptoapi.xls", None, 128), ("cryptoapi-40.xls", None, 40),
                                     ("cryptoapi-password.xls", "secret", 128)):
            salt = bytes(random.randrange(256) for _ in range(16))
            stream = with_filepass(plain, cryptoapi_filepass(password or DEFAULT, salt, bits))
            encrypted = rc4_crypt(stream, rc4_sha1_key(password or DEFAULT, salt, bits))
            assert without_filepass(rc4_crypt(encrypted, rc4_sha1_key(password or DEFAULT, salt, bits))) == plain
            # LibreOffice 7.4 takes 128 bits of the hash whatever the key's size, and so opens no
            # 40-bit file that Excel saved; that one is checked by its decryption here alone.
            made(name, encrypted, password, oracle=bits != 40)

        for name, password in (("xor.xls", None), ("xor-password.xls", "secret")):
            pw = (password or DEFAULT).encode("latin-1")
            made(name, xor_encrypt(with_filepass(plain, xor_filepass(password or DEFAULT, False)), pw), password)

        js = os.path.join(HERE, "js-biff5.xls")
        book = stream_of(js, "Book")
        js_cells = office.cells(js)
        made("xor-biff5.xls",
             xor_encrypt(with_filepass(book, xor_filepass(DEFAULT, True)), DEFAULT.encode("latin-1")),
             stream_name="Book", like=js_cells)

        # A Workbook stream chained to a small sector that does not exist, beside a whole Book stream.
        path = os.path.join(out, "book-beside-damaged-workbook.xls")
        with open(path, "wb") as f:
            f.write(book_beside_damaged_workbook(plain, book))
        assert office.cells(path) == js_cells, "LibreOffice does not read the Book stream"
    finally:
        office.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
