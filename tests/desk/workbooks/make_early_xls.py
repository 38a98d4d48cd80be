# Makes the hand-made .xls files of record forms that no writer on Debian saves, as they are kept here:
#   /usr/bin/python3 make_early_xls.py [OUT_DIR]
# Not run by the tests.  LibreOffice Calc reads each file as the tests expect it (its csv of each is
# kept beside it, made by "soffice --headless --convert-to csv", see README.md); the tests need neither.
#
# Excel 2.x-4.0 files, plain record streams with no compound file around them:
# - biff2-meters.xls: Excel 2.x, cells of every early kind (INTEGER, NUMBER, LABEL, BOOLERR, FORMULA with
#   its value and the STRING after a text formula), formats numbered in order, cell formats by XF index
#   and by IXFE, texts in code page 1252 (CODEPAGE 0x8001).
# - biff2-no-xf.xls: Excel 2.x without XF records: each cell's own attribute bytes give its format.
# - biff3-meters.xls: Excel 3.0 in the 1904 date system, code page 1251, RK, FORMULA 0x0206, STRING 0x0207.
# - biff4-meters.xls: Excel 4.0, FORMAT 0x041E (whose index field is not the format's number),
#   XF 0x0443, FORMULA 0x0406.
# - biff4w-book.xls: an Excel 4.0 workbook: the worksheet, then a macro sheet, each after its SHEETHDR
#   inside the workbook's own BOF and EOF; biff4w-macro-first.xls: the same sheets the other way round
#   (LibreOffice 7.4 shows an empty first sheet and no other; xlrd refuses it).
# - biff4w-charts.xls: an Excel 4.0 workbook of a chart only; biff3-chart.xls: an Excel 3.0 chart.
#
# BIFF8 records as some writers make them, in a small compound file:
# - odd-formula-ids.xls: FORMULA records of the ids 0x0206 and 0x0406 (a number and a text).
# - odd-empty-continue.xls: a shared text continued after an empty CONTINUE and one of its flags byte alone.
# - odd-label8.xls: a LABEL of 8 bytes (an empty text without its flags byte) among other cells.
# - odd-boundsheet-off.xls: the worksheet's position in BOUNDSHEET 20 bytes past its BOF.
import os
import struct
import sys

out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))


def rec(rid, data=b""):
    return struct.pack("<HH", rid, len(data)) + data


def pstr(text, enc="cp1252"):
    b = text.encode(enc)
    return bytes([len(b)]) + b


def dbl(v):
    return struct.pack("<d", v)


# ---- Excel 2.x ----
def attr(xf):
    """The three attribute bytes of a BIFF2 cell: the XF index in the first (63: the IXFE before it)."""
    return bytes([xf, 0, 0])


def b2(rid, row, col, a, data):
    return rec(rid, struct.pack("<HH", row, col) + a + data)


FORMATS2 = ["General", "0", "0.00", "#,##0", "m/d/yy", "h:mm", "0.0%"]  # 4: a date, 5: a time


def biff2_meters():
    s = rec(0x0009, struct.pack("<HH", 2, 0x10))
    s += rec(0x0042, struct.pack("<H", 0x8001))  # Windows-1252 as Excel 2.x names it
    s += rec(0x0022, struct.pack("<H", 0))
    for f in FORMATS2:
        s += rec(0x001E, pstr(f))
    s += rec(0x0031, bytes([200, 0, 0, 0]) + pstr("Arial"))  # FONT
    for fmt in (0, 4, 5, 2):  # XF 0 General, 1 a date, 2 a time, 3 0.00
        s += rec(0x0043, bytes([0, 0, fmt, 0]))
    s += rec(0x0000, struct.pack("<HHHH", 0, 4, 0, 14))  # DIMENSIONS
    for c, h in enumerate(["NID", "Cliente", "Direccion", "Medidor", "Ruta", "Tipo"]):
        s += b2(0x0004, 0, c, attr(0), pstr(h))
    s += b2(0x0004, 0, 13, attr(0), pstr("RESET"))
    s += b2(0x0002, 1, 0, attr(0), struct.pack("<H", 1))  # INTEGER
    s += b2(0x0004, 1, 1, attr(0), pstr("Pe\u00f1a \u20ac"))
    s += b2(0x0003, 1, 2, attr(3), dbl(12.5))  # NUMBER
    s += b2(0x0004, 1, 3, attr(0), pstr("000000000001"))
    s += b2(0x0005, 1, 4, attr(0), bytes([1, 0]))  # BOOLERR: TRUE
    s += b2(0x0005, 1, 5, attr(0), bytes([0x07, 1]))  # BOOLERR: #DIV/0!
    s += b2(0x0003, 1, 13, attr(1), dbl(45356))  # 2024-03-04
    s += b2(0x0002, 2, 0, attr(0), struct.pack("<H", 2))
    # FORMULA: value, recalculation flag, formula size, tokens (ptgInt in BIFF2 form).
    s += b2(0x0006, 2, 1, attr(0), dbl(1403) + bytes([0, 3, 0x1E]) + struct.pack("<H", 1403))
    text_value = struct.pack("<BBBBHH", 0, 0, 0, 0, 0, 0xFFFF)
    s += b2(0x0006, 2, 2, attr(0), text_value + bytes([0, 9, 0x17]) + pstr("Norte 2"))
    s += rec(0x0007, pstr("Norte 2"))  # STRING, BIFF2 form
    bool_value = struct.pack("<BBBBHH", 1, 0, 0, 0, 0, 0xFFFF)
    s += b2(0x0006, 2, 4, attr(0), bool_value + bytes([0, 2, 0x1D, 0]))  # FALSE (ptgBool)
    s += rec(0x0044, struct.pack("<H", 2))  # IXFE: the next cell's format is XF 2
    s += b2(0x0003, 2, 13, attr(63), dbl(0.75))  # 18:00
    s += b2(0x0002, 3, 0, attr(0), struct.pack("<H", 65535))
    s += b2(0x0003, 3, 1, attr(3), dbl(-0.125))
    s += rec(0x000A)
    return s


def biff2_no_xf():
    s = rec(0x0009, struct.pack("<HH", 2, 0x10))
    for f in FORMATS2:
        s += rec(0x001E, pstr(f))
    s += b2(0x0004, 0, 0, bytes([0, 0, 0]), pstr("Fecha"))
    s += b2(0x0003, 1, 0, bytes([0, 4, 0]), dbl(45356))  # its own format 4: a date
    s += b2(0x0003, 1, 1, bytes([0, 2, 0]), dbl(45356))  # its own format 2: a number
    s += rec(0x000A)
    return s


# ---- Excel 3.0 and 4.0 ----
def cell(rid, row, col, xf, data):
    return rec(rid, struct.pack("<HHH", row, col, xf) + data)


def biff3_meters():
    s = rec(0x0209, struct.pack("<HHH", 0, 0x10, 0))
    s += rec(0x0042, struct.pack("<H", 1251))
    s += rec(0x0022, struct.pack("<H", 1))  # the 1904 date system
    for f in ["General", "0.00", "d/m/yyyy", "h:mm:ss"]:
        s += rec(0x001E, pstr(f))
    s += rec(0x0231, struct.pack("<HH", 200, 0) + pstr("Arial"))
    for fmt in (0, 2, 3, 1):  # XF 0 General, 1 a date, 2 a time, 3 0.00
        s += rec(0x0243, bytes([0, fmt]) + bytes(10))
    s += rec(0x0200, struct.pack("<HHHH", 0, 3, 0, 14))
    s += cell(0x0204, 0, 0, 0, struct.pack("<H", 3) + b"NID")
    name = "\u041f\u0435\u0442\u0440\u043e\u0432".encode("cp1251")
    s += cell(0x0204, 0, 1, 0, struct.pack("<H", len(name)) + name)  # LABEL in code page 1251
    s += cell(0x027E, 1, 0, 0, struct.pack("<I", (7 << 2) | 2))  # RK: 7
    s += cell(0x027E, 1, 1, 3, struct.pack("<I", (1234 << 2) | 3))  # RK: 12.34
    s += cell(0x0203, 1, 2, 1, dbl(43893))  # 2024-03-04 in the 1904 system
    s += cell(0x0205, 1, 3, 0, bytes([0, 0]))  # FALSE
    s += cell(0x0205, 1, 4, 0, bytes([0x2A, 1]))  # #N/A
    s += cell(0x0203, 1, 13, 2, dbl(0.5))  # 12:00:00
    # FORMULA 0x0206: value, flags, formula size, tokens (ptgStr in BIFF3 form).
    text_value = struct.pack("<BBBBHH", 0, 0, 0, 0, 0, 0xFFFF)
    s += cell(0x0206, 2, 1, 0, text_value + struct.pack("<HH", 0, 7) + bytes([0x17]) + pstr("Sur 3"))
    s += rec(0x0207, struct.pack("<H", 5) + b"Sur 3")  # STRING of BIFF3
    s += cell(0x0206, 2, 2, 1, dbl(43894) + struct.pack("<HH", 0, 3) + bytes([0x1E]) + struct.pack("<H", 43894))
    s += rec(0x000A)
    return s


def biff4_sheet(formats_index_field=True):
    s = rec(0x0409, struct.pack("<HHH", 0, 0x10, 0))
    s += rec(0x0042, struct.pack("<H", 1252))
    formats = ["General", "0.00", "yyyy-mm-dd", "[h]:mm"]
    for i, f in enumerate(formats):
        # The index field says 164 + i; the formats are numbered in order all the same.
        s += rec(0x041E, struct.pack("<H", 164 + i) + pstr(f))
    s += rec(0x0231, struct.pack("<HH", 200, 0) + pstr("Arial"))
    for fmt in (0, 2, 1, 3):  # XF 0 General, 1 a date, 2 0.00, 3 a duration
        s += rec(0x0443, bytes([0, fmt]) + bytes(10))
    s += rec(0x0200, struct.pack("<HHHH", 0, 3, 0, 14))
    for c, h in enumerate(["NID", "Cliente", "Direccion", "Medidor"]):
        s += cell(0x0204, 0, c, 0, struct.pack("<H", len(h)) + h.encode())
    s += cell(0x0203, 1, 0, 0, dbl(1))
    name = "Jos\u00e9 \u00c1".encode("cp1252")
    s += cell(0x0204, 1, 1, 0, struct.pack("<H", len(name)) + name)
    # FORMULA 0x0406: a number, a text (STRING 0x0207 after it), a date.
    s += cell(0x0406, 1, 2, 2, dbl(2.5) + struct.pack("<HH", 0, 9) + bytes([0x1F]) + dbl(2.5))
    text_value = struct.pack("<BBBBHH", 0, 0, 0, 0, 0, 0xFFFF)
    s += cell(0x0406, 1, 3, 0, text_value + struct.pack("<HH", 0, 14) + bytes([0x17]) + pstr("000000000012"))
    s += rec(0x0207, struct.pack("<H", 12) + b"000000000012")
    s += cell(0x0406, 1, 13, 1, dbl(45356) + struct.pack("<HH", 0, 3) + bytes([0x1E]) + struct.pack("<H", 45356))
    s += cell(0x027E, 2, 0, 0, struct.pack("<I", (2 << 2) | 2))
    s += cell(0x0203, 2, 1, 3, dbl(1.5))  # 36:00 as a duration
    s += rec(0x000A)
    return s


def biff4w(sheets):
    """An Excel 4.0 workbook: globals naming the sheets, then each sheet after its SHEETHDR."""
    g = rec(0x0409, struct.pack("<HHH", 0, 0x100, 0))
    g += rec(0x0042, struct.pack("<H", 1252))
    g += rec(0x0022, struct.pack("<H", 0))
    offset_at = len(g) + 4
    g += rec(0x008E, struct.pack("<I", 0))  # SHEETSOFFSET: where the first SHEETHDR lies
    for name, _ in sheets:
        g += rec(0x0085, pstr(name))
    g = g[:offset_at] + struct.pack("<I", len(g)) + g[offset_at + 4:]
    # The sheets lie inside the workbook's own BOF and EOF.
    for name, body in sheets:
        g += rec(0x008F, struct.pack("<I", len(body)) + pstr(name))
        g += body
    return g + rec(0x000A)


def macro_sheet():
    s = rec(0x0409, struct.pack("<HHH", 0, 0x40, 0))
    s += cell(0x0204, 0, 0, 0, struct.pack("<H", 5) + b"Macro")
    s += cell(0x0203, 1, 0, 0, dbl(99))
    s += rec(0x000A)
    return s


def chart(bof_id):
    return rec(bof_id, struct.pack("<HHH", 0, 0x20, 0)) + rec(0x1001, struct.pack("<H", 0)) + rec(0x000A)


# ---- BIFF8 in a compound file ----
def compound(stream, name="Workbook"):
    """A compound file of one stream shorter than 4,096 bytes, held in the root's small sectors:
    sector 0 the allocation table, 1 the list of contents, 2 the small-sector table, 3 on the small
    sectors."""
    assert len(stream) < 4096
    small = (len(stream) + 63) // 64
    sectors = (small * 64 + 511) // 512
    header = bytearray(512)
    header[0:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 40, 0, 1, 1, 0, 4096, 2, 1, 0xFFFFFFFE)
    struct.pack_into("<I", header, 72, 0)
    for i in range(109):
        struct.pack_into("<I", header, 76 + 4 * i, 0 if i == 0 else 0xFFFFFFFF)
    fat = [0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE] + [4 + i for i in range(sectors - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    minifat = [i + 1 for i in range(small - 1)] + [0xFFFFFFFE]
    minifat += [0xFFFFFFFF] * (128 - len(minifat))

    def entry(n, kind, start, size, child=0xFFFFFFFF):
        e = bytearray(128)
        u = n.encode("utf-16-le")
        e[0:len(u)] = u
        struct.pack_into("<HBB", e, 64, len(u) + 2, kind, 1)
        struct.pack_into("<III", e, 68, 0xFFFFFFFF, 0xFFFFFFFF, child)
        struct.pack_into("<II", e, 116, start, size)
        return bytes(e)

    directory = entry("Root Entry", 5, 3, small * 64, 1) + entry(name, 2, 0, len(stream)) + bytes(256)
    data = stream + bytes(sectors * 512 - len(stream))
    return (bytes(header) + struct.pack("<128I", *fat) + directory + struct.pack("<128I", *minifat) + data)


def u8str(text, lenlen=2):
    """A BIFF8 text: its length, flags (compressed or wide) and characters."""
    wide = any(ord(c) > 0xFF for c in text)
    chars = text.encode("utf-16-le" if wide else "latin-1")
    return struct.pack("<H" if lenlen == 2 else "<B", len(text)) + bytes([1 if wide else 0]) + chars


def biff8(globals_records, cells, sheet_offset_shift=0):
    bof = lambda kind: rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 6))
    g = bof(5) + rec(0x0042, struct.pack("<H", 1200)) + rec(0x0022, struct.pack("<H", 0))
    for _ in range(16):
        g += rec(0x00E0, struct.pack("<HHH", 0, 0, 0xFFF5) + bytes(14))  # style XFs
    g += rec(0x00E0, struct.pack("<HHH", 0, 0, 0x0001) + bytes(14))  # XF 16: General
    g += rec(0x00E0, struct.pack("<HHH", 0, 14, 0x0001) + bytes(14))  # XF 17: a date
    g += globals_records
    at = len(g) + 4
    g += rec(0x0085, struct.pack("<IBB", 0, 0, 0) + u8str("Medidores", 1))
    g += rec(0x000A)
    sheet = bof(0x10) + rec(0x0200, struct.pack("<IIHHH", 0, 4, 0, 14, 0)) + cells + rec(0x000A)
    g = g[:at] + struct.pack("<I", len(g) + sheet_offset_shift) + g[at + 4:]
    return compound(g + sheet)


def c8(rid, row, col, xf, data):
    return rec(rid, struct.pack("<HHH", row, col, xf) + data)


def odd_formula_ids():
    # 0x0206 and 0x0406 laid out as 0x0006 in BIFF8: row, column, XF, value, flags, 4 bytes unused,
    # the formula's size, its tokens.
    def formula(rid, row, col, xf, value, tokens):
        return c8(rid, row, col, xf, value + struct.pack("<H", 0) + bytes(4) + struct.pack("<H", len(tokens)) + tokens)

    head = c8(0x0204, 0, 0, 16, u8str("NID")) + c8(0x0204, 0, 1, 16, u8str("Cliente"))
    number = formula(0x0206, 1, 0, 16, dbl(1403), bytes([0x1E]) + struct.pack("<H", 1403))
    text_value = struct.pack("<BBBBHH", 0, 0, 0, 0, 0, 0xFFFF)
    text = formula(0x0406, 1, 1, 16, text_value, bytes([0x17]) + u8str("Calle 9", 1))
    string = rec(0x0207, u8str("Calle 9"))
    date = formula(0x0406, 1, 13, 17, dbl(45356), bytes([0x1E]) + struct.pack("<H", 45356))
    return biff8(b"", head + number + text + string + date)


def odd_empty_continue():
    sst = struct.pack("<II", 4, 3) + u8str("Calle 1") + struct.pack("<HB", 5, 0) + b"No"
    globals_records = rec(0x00FC, sst) + rec(0x003C) + rec(0x003C, b"\x00") + rec(0x003C, b"\x00rte" + u8str("Sur"))
    cells = b"".join(c8(0x00FD, 1, c, 16, struct.pack("<I", i)) for c, i in ((0, 0), (1, 1), (2, 2)))
    cells += c8(0x00FD, 2, 0, 16, struct.pack("<I", 2))
    return biff8(globals_records, cells)


def odd_label8():
    cells = c8(0x0204, 0, 0, 16, u8str("NID"))
    cells += c8(0x0204, 1, 0, 16, struct.pack("<H", 0))  # 8 bytes: no flags byte
    cells += c8(0x0204, 1, 1, 16, u8str("Calle 1"))
    cells += c8(0x0203, 2, 0, 16, dbl(2))
    return biff8(b"", cells)


def odd_boundsheet_off():
    cells = c8(0x0204, 0, 0, 16, u8str("NID")) + c8(0x0203, 1, 0, 16, dbl(7)) + c8(0x0204, 1, 1, 16, u8str("Calle 7"))
    return biff8(b"", cells, sheet_offset_shift=20)


files = {
    "biff2-meters.xls": biff2_meters(),
    "biff2-no-xf.xls": biff2_no_xf(),
    "biff3-meters.xls": biff3_meters(),
    "biff4-meters.xls": biff4_sheet(),
    "biff4w-book.xls": biff4w([("Hoja1", biff4_sheet()), ("Macro1", macro_sheet())]),
    "biff4w-macro-first.xls": biff4w([("Macro1", macro_sheet()), ("Hoja1", biff4_sheet())]),
    "biff4w-charts.xls": biff4w([("Grafico1", chart(0x0409))]),
    "biff3-chart.xls": chart(0x0209),
    "odd-formula-ids.xls": odd_formula_ids(),
    "odd-empty-continue.xls": odd_empty_continue(),
    "odd-label8.xls": odd_label8(),
    "odd-boundsheet-off.xls": odd_boundsheet_off(),
}
for name, data in files.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
