# Makes the .xlsx workbooks of kinds that other writers make and the import must read (or refuse with a
# reason), as they are kept here.  Not run by the tests (they need none of these programs); run it to
# make the files anew:   /usr/bin/python3 make_odd_xlsx.py [OUT_DIR]
# It needs openpyxl, and lo-dates1904.xlsx beside it (made by make_lo_fidelity.py with LibreOffice).
#
# - excel2010-dates1904.xlsx: lo-dates1904.xlsx (LibreOffice, a 1904-dated workbook) with its workbook
#   part given what Excel 2010 and later add to it: an x15:workbookPr in an extension list and an
#   x15ac:absPath inside mc:AlternateContent.  Nothing else changes, so it holds the same cells.
# - openpyxl-sheet-kinds.xlsx: openpyxl, a chart sheet first, then a hidden worksheet ("Hidden" in A1),
#   then a visible one ("Visible" in A1).
# - openpyxl-formulas.xlsx: openpyxl, which saves formulas without their values: a meter list whose
#   B3 (kept by the import) and H2 (not kept) hold formulas.
import os
import sys
import zipfile

import openpyxl
import openpyxl.chart

here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else here

# Excel 2010's additions to the workbook part, put where Excel puts them.
src = os.path.join(here, "lo-dates1904.xlsx")
with zipfile.ZipFile(src) as z:
    parts = [(i, z.read(i.filename)) for i in z.infolist()]
with zipfile.ZipFile(os.path.join(out, "excel2010-dates1904.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in parts:
        if info.filename == "xl/workbook.xml":
            text = data.decode("utf-8")
            text = text.replace(
                "<workbookProtection/>",
                '<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
                '<mc:Choice Requires="x15"><x15ac:absPath url="C:\\Users\\meter\\" '
                'xmlns:x15ac="http://schemas.microsoft.com/office/spreadsheetml/2010/11/ac"/></mc:Choice>'
                "</mc:AlternateContent><workbookProtection/>", 1)
            text = text.replace(
                "</extLst>",
                '<ext uri="{140A7094-0E35-4892-8432-C4D2E57EDEB5}" '
                'xmlns:x15="http://schemas.microsoft.com/office/spreadsheetml/2010/11/main">'
                '<x15:workbookPr chartTrackingRefBase="1"/></ext></extLst>', 1)
            assert "x15:workbookPr" in text and "absPath" in text
            data = text.encode("utf-8")
        z.writestr(info.filename, data)

book = openpyxl.Workbook()
hidden = book.active
hidden.title = "Hidden"
hidden["A1"] = "Hidden"
hidden["B1"] = 1
hidden.sheet_state = "hidden"
visible = book.create_sheet("Visible")
visible["A1"] = "Visible"
visible["B1"] = 2
chart = openpyxl.chart.BarChart()
chart.add_data(openpyxl.chart.Reference(visible, min_col=2, min_row=1, max_row=1))
charts = book.create_chartsheet("Chart", 0)
charts.add_chart(chart)
book.active = 2
book.save(os.path.join(out, "openpyxl-sheet-kinds.xlsx"))

book = openpyxl.Workbook()
sheet = book.active
sheet.append(["Meter", "Reading", "Street", "Number", "Note", "Route"])
sheet.append(["M-1", 100, "Calle 1", 10, "", 1])
sheet.append(["M-2", None, "Calle 2", 12, "", 1])
sheet["B3"] = "=B2*2"
sheet["H2"] = "=B2+1"
book.save(os.path.join(out, "openpyxl-formulas.xlsx"))
