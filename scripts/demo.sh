#!/usr/bin/env bash
# Sets up this machine (Debian 12), builds everything and runs the desk's whole job on the simulated
# handheld:
#   scripts/demo.sh [text|byte]
# With a display the desk opens on the simulated handheld (COM1), with an empty db.mdb, the template
# B.DBF and a sample workbook meters.xlsx in its data folder build/release/desk-demo.  Without one the
# desk is driven through import, upload, connect, download and export under Xvfb; a screenshot of the
# filled reading list and the report workbook are saved in build/release.
set -euo pipefail
cd "$(dirname "$0")/.."
family=${1:-text}
scripts/install_packages.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)"
if [ -n "${DISPLAY:-}" ]; then
  exec scripts/desk_demo.sh build/release "$family"
fi
exec scripts/demo_drive.sh build/release "$family"
