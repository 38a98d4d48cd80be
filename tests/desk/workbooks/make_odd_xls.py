# Makes the .xls workbooks of kinds that other programs write and the import must read, as they are
# kept here.  Not run by the tests (they need none of these programs); run it to make the files anew:
#   /usr/bin/python3 make_odd_xls.py [OUT_DIR]
# It needs LibreOffice Calc (soffice), openpyxl, xlwt and, for the two js-*.xls files, node with the
# npm package xlsx 0.18.5 installed in a scratch folder named by the environment variable JS_XLSX
# (e.g. "cd /tmp/jsw && npm install xlsx@0.18.5", then JS_XLSX=/tmp/jsw/node_modules/xlsx).
#
# - lo-long-texts.xls, .xlsx: LibreOffice, a text of 10,000 characters in a kept column, CJK and rich
#   texts that the shared-string table continues across CONTINUE records, and a note of 21,000
#   characters on the second sheet.
# - lo-chart.xls, .xlsx: LibreOffice, a chart on the first worksheet that draws on the second sheet's
#   cells.
# - lo-sst-count.xls: lo-long-texts.xls with the shared-string table's counts (texts used, unique texts)
#   changed to 2, fewer than it holds: the counts are advisory.
# - xlwt-long-text.xls: xlwt, a text of 20,000 characters in column B.
# - xlwt-empty-text.xls: xlwt, 150 meters, one cell of column D referring to an empty shared text.
# - js-biff5.xls, js-biff8.xls: the npm package xlsx 0.18.5 (bookType "biff5" and "xls"), a compound
#   file laid out as that package lays it; BIFF5 with 8-bit texts in code page 1252.  (LibreOffice 7.4
#   no longer saves BIFF5.)
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

import openpyxl
import openpyxl.chart
import xlwt

out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
os.makedirs(out, exist_ok=True)
HEAD = ["NID", "Cliente", "Direccion", "Medidor", "Ruta", "Tipo", "G", "H", "I", "J", "K", "L", "M", "RESET"]
LONG_20000 = "".join("Calle %05d; " % i for i in range(1, 1540))[:20000]
LONG_10000 = LONG_20000[:10000]
LONG_21000 = "".join("Nota %05d. " % i for i in range(1, 1911))[:21000]
CJK = "".join("\u4e2d\u6587\u5730\u5740\u7b2c%d\u53f7\u3002" % i for i in range(1, 301))
RICH = [("Ruta ", False), ("larga", True)] * 450


def convert(source, kind, work, name):
    made = os.path.join(work, "made")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                    "--convert-to", kind, "--outdir", made, source], check=True, stdout=subprocess.DEVNULL)
    ext = kind.split(":")[0]
    shutil.copy(os.path.join(made, os.path.splitext(os.path.basename(source))[0] + "." + ext),
                os.path.join(out, name))


def fods_cell(v):
    if v is None:
        return "<table:table-cell/>"
    if isinstance(v, bool):
        return ('<table:table-cell office:value-type="boolean" office:boolean-value="%s"><text:p>%s</text:p>'
                "</table:table-cell>" % (str(v).lower(), str(v).upper()))
    if isinstance(v, (int, float)):
        return '<table:table-cell office:value-type="float" office:value="%r"><text:p>%r</text:p></table:table-cell>' % (v, v)
    if isinstance(v, datetime.date):
        return ('<table:table-cell table:style-name="ce1" office:value-type="date" office:date-value="%s">'
                "<text:p>%s</text:p></table:table-cell>" % (v.isoformat(), v.isoformat()))
    if isinstance(v, list):  # rich text: (piece, bold) pairs
        text = "".join('<text:span text:style-name="T1">%s</text:span>' % escape(t) if b else escape(t)
                       for t, b in v)
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % text
    return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % escape(v)


def fods(path, sheets):
    """A flat OpenDocument spreadsheet of the given sheets: [(name, rows)]."""
    body = "".join('<table:table table:name="%s">%s</table:table>' % (
        name, "".join("<table:table-row>%s</table:table-row>" % "".join(fods_cell(v) for v in row)
                      for row in rows)) for name, rows in sheets)
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>'
                '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
                ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
                ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"'
                ' xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"'
                ' xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"'
                ' xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"'
                ' office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
                '<office:automatic-styles>'
                '<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>'
                '<number:date-style style:name="N1"><number:year number:style="long"/><number:text>-</number:text>'
                '<number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/>'
                '</number:date-style>'
                '<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/>'
                '</office:automatic-styles><office:body><office:spreadsheet>%s</office:spreadsheet></office:body>'
                '</office:document>' % body)


def gap(n=7):
    return [None] * n


with tempfile.TemporaryDirectory() as work:
    # Long, CJK and rich texts; a long note on the second sheet.
    source = os.path.join(work, "lo-long-texts.fods")
    fods(source, [
        ("Medidores", [
            HEAD,
            [1, "C-001", LONG_10000, "000000000001", 1, "A"],
            [2, "C-002", CJK, "000000000002", 2, "B"],
            [3, "C-003", RICH, "000000000003", 3, "C"],
            [4, "\u5f20\u4f1f", "Av. \u6771\u4eac 1", "000000000004", 4, "D"],
        ]),
        ("Notas", [["Nota"], [LONG_21000]]),
    ])
    convert(source, "xls", work, "lo-long-texts.xls")
    convert(source, "xlsx", work, "lo-long-texts.xlsx")

    # A chart on the first worksheet drawing on the second sheet's cells.
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Medidores"
    sheet.append(HEAD)
    sheet.append([1, "C-001", "Calle 1", "000000000001", 1, "A"])
    sheet.append([2, "C-002", "Calle 2", "000000000002", 2, "B"])
    data = book.create_sheet("Datos")
    for row in (["Mes", "Consumo"], ["Ene", 10], ["Feb", 14], ["Mar", 9]):
        data.append(row)
    chart = openpyxl.chart.BarChart()
    chart.add_data(openpyxl.chart.Reference(data, min_col=2, min_row=1, max_row=4), titles_from_data=True)
    chart.set_categories(openpyxl.chart.Reference(data, min_col=1, min_row=2, max_row=4))
    sheet.add_chart(chart, "H2")
    source = os.path.join(work, "lo-chart.xlsx")
    book.save(source)
    convert(source, "xls", os.path.join(work, "c1"), "lo-chart.xls")
    convert(source, "xlsx", os.path.join(work, "c2"), "lo-chart.xlsx")

# The shared-string table's counts of lo-long-texts.xls changed to 2 (in the file's own bytes: the
# SST record lies in one piece of the compound file here, as the script checks).
with open(os.path.join(out, "lo-long-texts.xls"), "rb") as f:
    bytes_ = bytearray(f.read())
at = bytes_.find(b"\xfc\x00")
while at >= 0 and not (struct.unpack_from("<H", bytes_, at + 2)[0] == 8224 or
                       struct.unpack_from("<I", bytes_, at + 8)[0] > 2):
    at = bytes_.find(b"\xfc\x00", at + 1)
assert at > 0, "no SST record"
struct.pack_into("<II", bytes_, at + 4, 2, 2)
with open(os.path.join(out, "lo-sst-count.xls"), "wb") as f:
    f.write(bytes_)

# xlwt: a long text in column B; an empty shared text.
book = xlwt.Workbook()
sheet = book.add_sheet("Meters")
for c, v in enumerate(HEAD):
    sheet.write(0, c, v)
sheet.write(1, 0, 1)
sheet.write(1, 1, LONG_20000)
sheet.write(1, 2, "after")
book.save(os.path.join(out, "xlwt-long-text.xls"))

book = xlwt.Workbook()
sheet = book.add_sheet("Meters")
for c, v in enumerate(HEAD):
    sheet.write(0, c, v)
for r in range(1, 151):
    sheet.write(r, 0, r)
    sheet.write(r, 1, "C-%03d" % r)
    if r == 75:
        sheet.row(r).set_cell_text(3, "")  # an empty text in the shared-string table
    else:
        sheet.write(r, 3, "%012d" % r)
book.save(os.path.join(out, "xlwt-empty-text.xls"))

# The npm package xlsx 0.18.5, BIFF5 and BIFF8.
js = os.environ.get("JS_XLSX")
if js:
    script = """
const XLSX = require(process.argv[1]);
const ws = XLSX.utils.aoa_to_sheet([["NID", "Cliente", "Direccion"], [1, "Pe\\u00f1a", "Calle 1"],
                                    [2, "Jos\\u00e9", "Calle 2"], [3, "", 12.5]]);
ws["N2"] = {t: "n", v: 45356, z: "yyyy-mm-dd"};
ws["!ref"] = "A1:N4";
const wb = XLSX.utils.book_new();
XLSX.utils.book_append_sheet(wb, ws, "Medidores");
XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([["otra"]]), "Otra");
XLSX.writeFile(wb, process.argv[2] + "/js-biff5.xls", {bookType: "biff5"});
XLSX.writeFile(wb, process.argv[2] + "/js-biff8.xls", {bookType: "xls"});
"""
    subprocess.run(["node", "-e", script, js, out], check=True)
