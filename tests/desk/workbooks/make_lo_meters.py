# Makes lo-meters.xls and lo-meters.xlsx as they are kept here: a meter list with formulas, written by
# openpyxl without their values and saved by LibreOffice Calc, which computes them on loading, in both
# formats.  Not run by the tests (they need no LibreOffice); run it to make the files anew:
#   /usr/bin/python3 make_lo_meters.py [OUT_DIR]
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Medidores"
sheet.append(["NID", "Cliente", "Direccion", "Medidor", "Ruta", "Tipo",
              "G", "H", "I", "J", "K", "L", "M", "RESET"])
gap = [None] * 7
for row in (
    [1, "=A2*1000", '="Calle "&A2&" Norte"', 1234567890123456, "=A2>1", "=1/0"] + gap + ["=DATE(2025,6,30)"],
    [2, "C-002", "Pasaje 5", "000000004711", True, "=A3/4"] + gap + [datetime.date(2024, 3, 5)],
    [3, "=A4*1000", "Ruta 3", 4503599627370497, False, "=NA()"] + gap + ["=A4>2"],
    [4, 7.25, "Av. Sol", "=1234567890123456", "=TRUE()", "=SQRT(-1)"] + gap + [datetime.datetime(2024, 3, 5, 8, 30)],
):
    sheet.append(row)
sheet.cell(row=2, column=14).number_format = "yyyy-mm-dd"
sheet.cell(row=3, column=14).number_format = "yyyy-mm-dd"
sheet.cell(row=5, column=14).number_format = "yyyy-mm-dd hh:mm"
with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "lo-meters.xlsx")
    book.save(source)
    made = os.path.join(work, "made")
    for kind in ("xls", "xlsx"):
        subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                        "--convert-to", kind, "--outdir", made, source], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(made, "lo-meters." + kind), os.path.join(out, "lo-meters." + kind))
