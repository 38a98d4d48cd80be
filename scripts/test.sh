#!/usr/bin/env bash
# Configures, builds and runs the whole test suite: the debug build, the asan build
# (AddressSanitizer and UndefinedBehaviorSanitizer), the tsan build (ThreadSanitizer, without the
# desk) for the host scenarios and the background transfers, and tarvix.dll with its host scenarios
# under Wine against the simulated handheld of the debug build.  Where this machine runs 32-bit Windows
# programs under Wine, that is the 32-bit tarvix.dll (win32 preset), all of its tests; where it does not
# (a kernel without 32-bit execution), the 32-bit tarvix.dll is still built and its exports checked
# without Wine, and the 64-bit tarvix.dll (win64 preset) runs the same Wine tests under Wine's 64-bit
# loader.  Then the Debian packages (where debhelper and lintian are installed), the release build and
# its whole suite, the fuzz targets (built, not run), and last the demo's own drive of the desk without
# a display, on the release build.  Its presets treat compiler warnings as errors (release-ci is the
# release build's); the Debian packages build as a packager's do, without.  Run as root on Debian, it
# first installs what is missing of .ci/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install_packages.sh

cmake --preset debug >/dev/null
cmake --build --preset debug -j"$jobs"
ctest --preset debug

cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan

# What runs threads of the library: the host programs' scenarios, the background transfers, the stops
# and the link held against a second thread.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target tarvix hhsim host_linked host_runtime textframe_tests byteframe_tests
ctest --preset tsan -R '^hosts\.|^Background\.|^TransferTest\.(Background|Stop)|^StopTest\.|^StopAndClaim\.'

# The Windows library, its host programs under Wine.  First: does a 32-bit Windows program run here?
# Its exit status alone does not tell (a Wine without its 32-bit half can fail to load it and still
# end with 0): the program must say what it is.
probe=$(mktemp -d)
trap 'WINEPREFIX="$probe/prefix" TMPDIR="$probe/tmp" wineserver -k 2>/dev/null || true; rm -rf "$probe"' EXIT
# The scratch files of the tools (the probe's Wine server, the mingw linker's, lintian's) go into the
# run's own folder, which goes at the end: the run leaves the system's temporary folder as it found it.
scratch="$probe/tmp"
mkdir -p "$scratch"
printf '#include <stdio.h>\nint main(void) { printf("32-bit probe: %%u-bit pointers\\n", (unsigned)(8 * sizeof(void*))); return 0; }\n' >"$probe/probe.c"
i686-w64-mingw32-gcc -O -o "$probe/probe.exe" "$probe/probe.c"
set +e
said=$(TMPDIR="$scratch" WINEPREFIX="$probe/prefix" WINEDEBUG=-all DISPLAY='' WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d" \
  timeout 180 wine "$probe/probe.exe" 2>&1 </dev/null)
probe_rc=$?
set -e
TMPDIR="$scratch" WINEPREFIX="$probe/prefix" wineserver -k 2>/dev/null || true
said=${said//$'\r'/}
if grep -qx '32-bit probe: 32-bit pointers' <<<"$said"; then
  echo "== Windows tests, 32-bit form: this machine runs 32-bit Windows programs under Wine;"
  echo "== tarvix.dll for 32-bit Windows (win32 preset) runs all of its tests under Wine."
  cmake --preset win32 >/dev/null
  TMPDIR="$scratch" cmake --build --preset win32 -j"$jobs"
  ctest --preset win32
else
  echo "== Windows tests, 64-bit form: this machine does not run 32-bit Windows programs under Wine"
  echo "== (a 32-bit test program ended with status $probe_rc and said: $(head -3 <<<"$said" | tr '\n' ' '))."
  echo "== tarvix.dll for 32-bit Windows (win32 preset) is built and its names, ordinals and argument"
  echo "== sizes checked without Wine; tarvix.dll for 64-bit Windows (win64 preset) runs the Wine tests"
  echo "== under Wine's 64-bit loader."
  cmake --preset win32 >/dev/null
  TMPDIR="$scratch" cmake --build --preset win32 -j"$jobs" --target tarvix
  ctest --preset win32 -R '^wine\.exports$'
  cmake --preset win64 >/dev/null
  TMPDIR="$scratch" cmake --build --preset win64 -j"$jobs"
  ctest --preset win64
fi

# The Debian packages: built from debian/ and checked with lintian, where the tools for it are here
# (.ci/packages installs them).
if command -v dpkg-buildpackage >/dev/null && command -v dh >/dev/null && command -v lintian >/dev/null; then
  echo "== Debian packages: built with dpkg-buildpackage and checked with lintian"
  TMPDIR="$scratch" scripts/packages.sh build/packages
else
  echo "== Debian packages: not built (debhelper and lintian are not installed)"
fi

# The release build (optimised, where the compiler sees most) with its whole suite.  Its own preset
# and folder: release-ci is the release preset with warnings as errors, and scripts/demo.sh's release
# build stays as a user builds it.
cmake --preset release-ci >/dev/null
cmake --build --preset release-ci -j"$jobs"
ctest --preset release-ci

# The fuzz targets (clang-14 with libFuzzer): built, so that none of them stops compiling; scripts/fuzz.sh
# runs them.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

# Last, the demo as scripts/demo.sh runs it without a display, on the release build just tested: the
# desk driven through import, upload, connect, download and export on each family of simulated handheld.
for family in text byte; do
  echo "== demo drive: $family-frame handheld"
  scripts/demo_drive.sh build/release-ci "$family"
done
