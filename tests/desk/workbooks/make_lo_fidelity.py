# Makes the pairs lo-dates, lo-dates1904 and lo-texts (.xls and .xlsx) as they are kept here: each
# sheet is written once as a flat OpenDocument spreadsheet and saved by LibreOffice Calc in both
# formats, so that the two files of a pair hold the same cells as one program holds them.  Not run by
# the tests (they need no LibreOffice); run it to make the files anew:
#   /usr/bin/python3 make_lo_fidelity.py [OUT_DIR]
# The texts of lo-texts are those of fidelity_texts() below; tests/desk/import_test.cpp makes the same.
import os
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:automatic-styles>
 <number:date-style style:name="Nd"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/></number:date-style>
 <number:time-style style:name="Nt"><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/></number:time-style>
 <number:date-style style:name="Ndt"><number:year number:style="long"/><number:text>-</number:text><number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/><number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text><number:minutes number:style="long"/><number:text>:</number:text><number:seconds number:style="long"/></number:date-style>
 <style:style style:name="date" style:family="table-cell" style:data-style-name="Nd"/>
 <style:style style:name="time" style:family="table-cell" style:data-style-name="Nt"/>
 <style:style style:name="datetime" style:family="table-cell" style:data-style-name="Ndt"/>
 <style:style style:name="bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="red" style:family="text"><style:text-properties fo:color="#c00000"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
"""
HEADINGS = ["NID", "Cliente", "Direccion", "Medidor", "Ruta", "Tipo"] + list("GHIJKLM") + ["RESET"]


def cell(value):
    """A cell: an int or float, a text, ("rich", [(text, style or None), ...]), ("date", iso, style),
    ("time", "PT08H30M00S") or None."""
    if value is None:
        return "<table:table-cell/>"
    if isinstance(value, (int, float)):
        return '<table:table-cell office:value-type="float" office:value="%r"><text:p>%r</text:p></table:table-cell>' % (value, value)
    if isinstance(value, str):
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % escape(value)
    kind = value[0]
    if kind == "rich":
        spans = "".join(escape(t) if s is None else '<text:span text:style-name="%s">%s</text:span>' % (s, escape(t))
                        for t, s in value[1])
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % spans
    if kind == "date":
        return '<table:table-cell table:style-name="%s" office:value-type="date" office:date-value="%s"/>' % (value[2], value[1])
    if kind == "time":
        return '<table:table-cell table:style-name="time" office:value-type="time" office:time-value="%s"/>' % value[1]
    raise ValueError(value)


def table(name, rows):
    out = ['<table:table table:name="%s">' % name]
    for row in rows:
        out.append("<table:table-row>" + "".join(cell(v) for v in row) + "</table:table-row>")
    out.append("</table:table>")
    return "\n".join(out)


def document(tables, date1904=False):
    settings = ('<table:calculation-settings><table:null-date table:date-value="1904-01-01"/>'
                "</table:calculation-settings>\n") if date1904 else ""
    return HEAD + settings + "\n".join(tables) + "\n</office:spreadsheet></office:body></office:document>\n"


def meter(nid, b=None, c=None, d=None, e=None, f=None, n=None):
    return [nid, b, c, d, e, f] + [None] * 7 + [n]


def d(iso, style="date"):
    return ("date", iso, style)


def fidelity_texts():
    """The texts of lo-texts' rows 3 to 42: Chinese, Japanese and Korean texts of a few hundred
    characters each, every fourth with bold and coloured runs, so that the table of texts of the .xls
    runs over several records and texts and their runs are cut at their ends."""
    texts = []
    for i in range(40):
        body = "".join(chr(0x4E00 + (i * 37 + k * 11) % 0x5000) for k in range(150 + 7 * i))
        head = "第%d号表 " % (i + 1) if i % 3 == 0 else ("メーター%d " % (i + 1) if i % 3 == 1 else "계량기 %d " % (i + 1))
        if i % 4 == 3:
            texts.append(("rich", [(head, "bold"), (body[:100], None), (body[100:], "red")]))
        else:
            texts.append(head + body)
    return texts


def plain(text):
    return text if isinstance(text, str) else "".join(t for t, _ in text[1])


def books():
    dates = [HEADINGS,
             # before 1900
             meter(1, d("1850-06-15"), d("1899-12-31"), "M1", d("1600-03-01"), d("1899-12-29T18:00:00", "datetime"),
                   d("1000-01-01")),
             # around 1900-03-01, where some programs count a 29 February 1900
             meter(2, d("1900-01-01"), d("1900-02-28"), "M2", d("1900-03-01"), d("1900-02-28T12:00:00", "datetime"),
                   d("1900-03-02")),
             # after 2100
             meter(3, d("2100-02-28"), d("2100-03-01"), "M3", d("2100-12-31"), d("2400-03-01"), d("9999-12-31")),
             # a date and time under a date-only, a time-only and a date-and-time format, a time of day
             meter(4, d("2030-01-15T08:30:00"), d("2030-01-15T08:30:00", "time"), "M4",
                   d("2030-01-15T08:30:00", "datetime"), ("time", "PT08H30M00S"), d("9999-12-31T23:59:59", "datetime")),
             ]
    dates1904 = [HEADINGS,
                 meter(1, ("time", "PT08H30M00S"), ("time", "PT00H00M00S"), "M1", d("1904-01-04"), d("1904-01-02"),
                       d("1900-03-01")),
                 meter(2, d("2030-01-15T08:30:00"), d("2030-01-15T08:30:00", "time"), "M2", d("2100-12-31"),
                       d("1850-06-15"), d("9999-12-31")),
                 ]
    texts = fidelity_texts()
    long_kept = "".join("Medidor %05d; " % k for k in range(1, 1500))[:20000]
    long_note = "".join("Nota %05d. " % k for k in range(1, 2000))[:21000]
    text_rows = [HEADINGS,
                 # a long text in a kept column, and an empty text
                 meter(1, "C-1", long_kept, "M1", "", "x"),
                 # rich text in a kept column
                 meter(2, ("rich", [("Calle ", None), ("Mayor", "bold"), (" 5", "red")]), "Pasaje ñandú", "M2")]
    for i, t in enumerate(texts):
        text_rows.append(meter(3 + i, None, t, "M%d" % (3 + i)))
    notes = [["Nota"], [long_note]]
    return {
        "lo-dates": document([table("Medidores", dates)]),
        "lo-dates1904": document([table("Medidores", dates1904)], date1904=True),
        "lo-texts": document([table("Medidores", text_rows), table("Notas", notes)]),
    }


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        made = os.path.join(work, "made")
        for name, text in books().items():
            source = os.path.join(work, name + ".fods")
            with open(source, "w", encoding="utf-8") as f:
                f.write(text)
            for kind in ("xls", "xlsx"):
                subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                                "--convert-to", kind, "--outdir", made, source], check=True,
                               stdout=subprocess.DEVNULL)
                shutil.copy(os.path.join(made, name + "." + kind), os.path.join(out, name + "." + kind))


if __name__ == "__main__":
    main()
