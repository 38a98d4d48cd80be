# Makes formats.xlsx and formats1904.xlsx (openpyxl: number formats as they are spelled, in the 1900
# and the 1904 date system) and lo-formats.xls and lo-formats1904.xls (LibreOffice Calc's .xls of each)
# as they are kept here.  Row by row a number under a format: elapsed times, times under A/P and
# bracketed hours in capitals, dates at and past the ends of the calendar, numbers under formats that
# hold letters.  Column B holds the format's code as a text.  Not run by the tests (they need neither
# program); run it to make the files anew:
#   /usr/bin/python3 make_formats.py [OUT_DIR]
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

ROWS = [
    (10.632, "[h]:mm:ss"),  # openpyxl writes it as the built-in format 46
    (10.632, "[mm]:ss"),
    (0.75, "[s]"),
    (0.75, "[HH]"),
    (0.75, "[SS]"),
    (1.5, "[H]:MM"),
    (0.75, "A/P"),
    (0.75, "am/pm"),
    (0.75, "[$-409]h:mm AM/PM"),
    (40000.5, "yyyy-mm-dd hh:mm"),
    (1e12, "yyyy-mm-dd"),
    (-700000, "yyyy-mm-dd"),
    (2958465.5, "yyyy-mm-dd"),
    (0.75, "[Red]0.00"),
    (0.75, "0.00E+00"),
    (0.75, '"h"0'),
]


def make(path, date1904):
    book = openpyxl.Workbook()
    if date1904:
        book.epoch = CALENDAR_MAC_1904
    sheet = book.active
    for i, (value, code) in enumerate(ROWS, 1):
        cell = sheet.cell(row=i, column=1, value=value)
        cell.number_format = code
        sheet.cell(row=i, column=2, value=code)
    book.save(path)


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        for name, date1904 in (("formats", False), ("formats1904", True)):
            xlsx = os.path.join(out, name + ".xlsx")
            make(xlsx, date1904)
            subprocess.run(["soffice", "-env:UserInstallation=file://" + work + "/profile", "--headless",
                            "--convert-to", "xls", "--outdir", work, xlsx], check=True)
            shutil.copy(os.path.join(work, name + ".xls"), os.path.join(out, "lo-" + name + ".xls"))


main()
