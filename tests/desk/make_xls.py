# Writes a BIFF8 workbook from JSON on standard input: {"rows": [[cell, ...], ...]} where a cell is
# null (left empty), a text, a number, a boolean, {"date": "YYYY-MM-DD"} or {"error": "#DIV/0!"}, or a
# formula with the value it had when saved, as Excel writes one: {"formula": "A2*1000", "value": V}
# where V is a number, a text (in a STRING record after the formula, continued in CONTINUE records
# when longer than one record holds), a boolean or {"error": "#N/A"}; "date": true formats the cell as
# a date.  "sheets" names further (empty) worksheets; "dates_1904": true counts dates from 1904;
# "repeat": N writes the last row N times more, in the rows after it.
import datetime
import json
import struct
import sys

import xlwt

# The codes of the error values, as Excel saves them.
ERROR_CODES = {"#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0F, "#REF!": 0x17, "#NAME?": 0x1D,
               "#NUM!": 0x24, "#N/A": 0x2A}

# What one record's data holds at most.
RECORD_LIMIT = 8224


def record(rid, data):
    return struct.pack("<HH", rid, len(data)) + data


def string_records(text):
    """A STRING record holding text, continued in CONTINUE records as Excel continues it: every piece
    after the first begins with its own flags byte, and no character is cut in two."""
    wide = any(ord(c) > 0xFF for c in text)
    units = text.encode("utf-16-le") if wide else text.encode("latin-1")
    size = 2 if wide else 1
    count = len(units) // size
    flags = bytes([1 if wide else 0])
    out = b""
    head = struct.pack("<H", count) + flags
    room = (RECORD_LIMIT - len(head)) // size * size
    out += record(0x0207, head + units[:room])
    units = units[room:]
    while units:
        room = (RECORD_LIMIT - 1) // size * size
        out += record(0x003C, flags + units[:room])
        units = units[room:]
    return out


class SavedFormulaCell(object):
    """A formula cell with the value it had when it was last computed."""

    def __init__(self, rowx, colx, xf_idx, formula, value):
        self.rowx, self.colx, self.xf_idx = rowx, colx, xf_idx
        self.rpn = xlwt.Formula(formula).rpn()
        self.value = value

    def get_biff_data(self):
        v = self.value
        after = b""
        if isinstance(v, bool):
            result = struct.pack("<BBBBHH", 1, 0, int(v), 0, 0, 0xFFFF)
        elif isinstance(v, (int, float)):
            result = struct.pack("<d", v)
        elif isinstance(v, dict):
            result = struct.pack("<BBBBHH", 2, 0, ERROR_CODES[v["error"]], 0, 0, 0xFFFF)
        elif v == "":
            result = struct.pack("<BBBBHH", 3, 0, 0, 0, 0, 0xFFFF)
        else:
            result = struct.pack("<BBBBHH", 0, 0, 0, 0, 0, 0xFFFF)
            after = string_records(v)
        data = struct.pack("<3H", self.rowx, self.colx, self.xf_idx) + result + struct.pack("<HL", 0, 0)
        return record(0x0006, data + self.rpn) + after


layout = json.load(sys.stdin)
book = xlwt.Workbook()
book.dates_1904 = layout.get("dates_1904", False)
sheet = book.add_sheet("Meters")
date_style = xlwt.easyxf(num_format_str="YYYY-MM-DD")
for r, row in enumerate(layout["rows"]):
    for c, value in enumerate(row):
        if value is None:
            continue
        if isinstance(value, dict) and "formula" in value:
            xf = book.add_style(date_style if value.get("date") else xlwt.Style.default_style)
            sheet.row(r).insert_cell(c, SavedFormulaCell(r, c, xf, value["formula"], value["value"]))
        elif isinstance(value, dict) and "error" in value:
            sheet.row(r).set_cell_error(c, value["error"])
        elif isinstance(value, dict):
            sheet.write(r, c, datetime.datetime.strptime(value["date"], "%Y-%m-%d"), date_style)
        else:
            sheet.write(r, c, value)
rows = layout["rows"]
for r in range(len(rows), len(rows) + layout.get("repeat", 0)):
    for c, value in enumerate(rows[-1]):
        sheet.write(r, c, value)
for extra in layout.get("sheets", []):
    book.add_sheet(extra)
book.save(sys.argv[1])
