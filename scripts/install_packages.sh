#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need, where any is missing:
#   scripts/install_packages.sh [PACKAGE ...]      (default: the packages listed in .ci/packages)
# As root on Debian it installs what is missing (adding the i386 architecture first when a package of
# it is wanted, Wine's 32-bit half), printing its progress; with everything installed it says so and
# ends at once.  As another user it names what is missing and fails.  Where there is no dpkg (not
# Debian) it checks nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  wanted=("$@")
else
  mapfile -t wanted < <(grep -v '^[[:space:]]*\(#\|$\)' "$root/.ci/packages")
fi
if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "== packages: no dpkg here; the ${#wanted[@]} Debian packages are not checked"
  exit 0
fi

# A name without an architecture may match the package of several (libc6 and libc6:i386).
installed() { dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed; }
missing=()
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "== packages: all ${#wanted[@]} Debian packages are installed"
  exit 0
fi
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "install_packages: not installed: ${missing[*]}" >&2
  echo "install_packages: run this as root (or apt-get install them) first" >&2
  exit 1
fi

echo "== installing ${#missing[@]} Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
for p in "${missing[@]}"; do
  case "$p" in
    *:i386)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "== adding the i386 architecture (for $p)"
        dpkg --add-architecture i386
      fi
      ;;
  esac
done
echo "== apt-get update"
apt-get update -qq

# apt-get's own lines go to a log; what is shown is its plan, a line every 25 packages unpacked or set
# up, and its errors and warnings.  The log's end is shown when it fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
apt-get install -y --no-install-recommends -o Dpkg::Use-Pty=0 "${missing[@]}" 2>&1 </dev/null |
  tee "$log" |
  awk '
    / newly installed, / || /^Need to get / { print "   " $0; fflush(); next }
    /^Get:[0-9]+ / { got++; if (got % 25 == 0) { print "   fetched " got; fflush() } next }
    /^Unpacking / { unpacked++; if (unpacked % 25 == 0) { print "   unpacked " unpacked; fflush() } next }
    /^Setting up / { set++; if (set % 25 == 0) { print "   set up " set; fflush() } next }
    /^(E|W): / || /^dpkg: / { print; fflush() }
    END { print "   " got + 0 " fetched, " unpacked + 0 " unpacked, " set + 0 " set up" }
  ' || status=$?
if [ "$status" != 0 ]; then
  tail -n 40 "$log" >&2
  echo "install_packages: apt-get install failed (the end of its output is above)" >&2
  exit "$status"
fi
still=()
for p in "${missing[@]}"; do
  installed "$p" || still+=("$p")
done
if [ ${#still[@]} -gt 0 ]; then
  echo "install_packages: still not installed: ${still[*]}" >&2
  exit 1
fi
echo "== installed ${#missing[@]} Debian packages"
