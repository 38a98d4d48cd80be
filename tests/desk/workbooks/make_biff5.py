# Writes BIFF5 (Excel 5 and 95) workbooks record by record, which no program here saves (LibreOffice
# Calc reads them but writes BIFF8 only): one worksheet of texts and numbers, in a code page (or
# without a CODEPAGE record), with fonts of given character sets and number formats, in a compound
# file whose stream is named "Book" as Excel 5 and 95 name it.  LibreOffice's reading of such files
# (soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76') is what the tests
# expect of code pages and fonts.  Run as a program it writes the .xls reader's fuzz seeds that reach
# them:
#   /usr/bin/python3 make_biff5.py [SEED_DIR]   (default: fuzz/seeds/xls_records)
import io
import os
import struct
import sys

import xlwt.CompoundDoc


def rec(rid, data):
    return struct.pack("<HH", rid, len(data)) + data


def font(charset, name=b"Arial"):
    # height, flags, colour, weight, escapement, underline, family, character set, reserved, name
    return rec(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, charset, 0) +
               bytes([len(name)]) + name)


def xf(font_index, fmt, style=False):
    kind = 0xFFF4 if style else 0x0001
    return rec(0x00E0, struct.pack("<HHHHII", font_index, fmt, kind, 0x0020, 0x000020C0, 0))


def book(cells, code_page=1252, fonts=(0,), formats=(), cell_xfs=((0, 0),), date1904=False):
    """cells: [(row, column, value, xf)], value 8-bit text bytes (a LABEL; ("rich", bytes) an RSTRING)
    or a float (a NUMBER).  fonts: the character set of each FONT record (the fifth is font 5: no
    workbook has a font 4); formats: [(id, code bytes)]; cell_xfs: [(font index, format id)], the cell
    formats after the 16 style formats (a cell's xf counts from 16)."""
    glob = rec(0x0809, struct.pack("<HHHH", 0x0500, 0x0005, 0x0DBB, 0x07CD))
    if code_page is not None:
        glob += rec(0x0042, struct.pack("<H", code_page))
    glob += rec(0x0022, struct.pack("<H", 1 if date1904 else 0))
    for charset in fonts:
        glob += font(charset)
    for fid, code in formats:
        glob += rec(0x041E, struct.pack("<HB", fid, len(code)) + code)
    for _ in range(16):
        glob += xf(0, 0, style=True)
    for f, fmt in cell_xfs:
        glob += xf(f, fmt)
    name = b"Sheet1"
    sheet_at = len(glob) + 4 + 7 + len(name) + 4
    glob += rec(0x0085, struct.pack("<IH", sheet_at, 0) + bytes([len(name)]) + name)
    glob += rec(0x000A, b"")
    sheet = rec(0x0809, struct.pack("<HHHH", 0x0500, 0x0010, 0x0DBB, 0x07CD))
    for row, column, value, x in cells:
        if isinstance(value, tuple):
            sheet += rec(0x00D6, struct.pack("<HHHH", row, column, x, len(value[1])) + value[1] + b"\0")
        elif isinstance(value, bytes):
            sheet += rec(0x0204, struct.pack("<HHHH", row, column, x, len(value)) + value)
        else:
            sheet += rec(0x0203, struct.pack("<HHHd", row, column, x, value))
    sheet += rec(0x000A, b"")
    return glob + sheet


def save(path, stream):
    out = io.BytesIO()
    xlwt.CompoundDoc.XlsDoc().save(out, stream)
    data = bytearray(out.getvalue())
    old = "Workbook".encode("utf-16-le") + b"\0\0"
    at = data.index(old)
    new = "Book".encode("utf-16-le") + b"\0\0"
    data[at:at + 64] = new.ljust(64, b"\0")
    struct.pack_into("<H", data, at + 64, len(new))
    with open(path, "wb") as f:
        f.write(bytes(data))


def seeds(out):
    high = bytes(range(0x80, 0x100))
    # Vietnamese page, fonts of several sets, a cell format for each, an elapsed-time format.
    save(os.path.join(out, "biff5-fonts-1258.xls"),
         book([(0, i, high, 16 + i) for i in range(6)] +
              [(1, 0, ("rich", "Vi\u00ea\u0323t".encode("cp1258")), 16), (1, 1, 10.632, 22),
               (1, 2, 1e12, 23)],
              code_page=1258, fonts=(0, 204, 163, 238, 77, 255), formats=((164, b"[h]:mm:ss"), (165, b"A/P")),
              cell_xfs=((0, 0), (1, 0), (2, 0), (3, 0), (5, 0), (6, 0), (0, 164), (0, 14)), date1904=True))
    # A Mac page.
    save(os.path.join(out, "biff5-mac-10029.xls"),
         book([(0, 0, "\u0141adowno\u015b\u0107".encode("mac_latin2"), 16), (0, 1, ("rich", high), 16)],
              code_page=10029))
    # No CODEPAGE record, a font of the Shift JIS set.
    save(os.path.join(out, "biff5-font-932.xls"),
         book([(0, 0, "\u65e5\u672c\u8a9e".encode("cp932"), 16), (0, 1, ("rich", high), 16)],
              code_page=None, fonts=(0, 128), cell_xfs=((1, 0),)))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    seeds(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "..", "fuzz", "seeds", "xls_records"))
