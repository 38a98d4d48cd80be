#!/usr/bin/env bash
# The demo without a display: the desk is driven under Xvfb through import, upload, connect, download
# and export on the simulated handheld, through libtarvix, and what it left is checked:
#   scripts/demo_drive.sh BUILD_DIR [text|byte]
# BUILD_DIR (built already: the desk, desk_showcase and hhsim) receives desk-demo-FAMILY.png, a
# screenshot of the filled reading list, and desk-demo-FAMILY-report.xlsx, the report workbook.  It
# fails unless both are there and the report holds a reading for every meter of the sample workbook.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: demo_drive.sh BUILD_DIR [text|byte]}
family=${2:-text}
meters=30
shot="$build/desk-demo-$family.png"
report="$build/desk-demo-$family-report.xlsx"
rm -f "$shot" "$report"

DESK_SCREENSHOT_METERS=$meters "$root/scripts/desk_screenshot.sh" "$build" "$shot" 1 "$family" "$report"
/usr/bin/python3 - "$shot" "$report" "$meters" <<'PY'
import os, sys, openpyxl
shot, report, meters = sys.argv[1], sys.argv[2], int(sys.argv[3])
for path in (shot, report):
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        sys.exit(f"demo: {path} is missing or empty")
with open(shot, "rb") as f:
    if f.read(8) != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"demo: {shot} is no PNG image")
sheet = openpyxl.load_workbook(report).active
# The title, the report's date, a blank line and the headings, then one row per reading: its meter's
# serial in column D, the active energy in column G.
readings = sheet.max_row - 4
print(f"demo: report {report}: {sheet.cell(1, 1).value!r}, {readings} readings")
filled = sum(1 for row in sheet.iter_rows(min_row=5, values_only=True) if row[3] and row[6])
if readings != meters or filled != meters:
    sys.exit(f"demo: the report should hold {meters} readings, one per meter of the workbook; "
             f"it has {readings} rows, {filled} of them with a meter and its reading")
PY
