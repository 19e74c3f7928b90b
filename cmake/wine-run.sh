#!/usr/bin/env bash
# Runs one Windows program under Wine, for the tests of the cross builds: in a
# private prefix that the first caller creates and every later or parallel
# caller reuses, with no display and no Wine diagnostics. With --prefix as
# the program, prints the prefix's folder once it is ready instead (the
# arm64 Wine's prefix takes its registry).
set -euo pipefail

root="${TMPDIR:-/tmp}/ornwick-wine-$(id -u)"
export WINEPREFIX="$root/prefix"
# A 64-bit prefix runs the 32- and the 64-bit programs alike.
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer, no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p -m 0700 "$root"
if [ -L "$root" ] || [ ! -O "$root" ]; then
    echo "wine-run.sh: $root must be a folder of this user's own" >&2
    exit 1
fi

# Whoever comes first creates the prefix; the others wait for it. The mark is
# written last, so an interrupted creation is started over.
exec 9>"$root/lock"
flock 9
if [ ! -e "$root/ready" ]; then
    rm -rf "$WINEPREFIX"
    wine wineboot --init >/dev/null 2>&1
    wineserver --wait
    touch "$root/ready"
fi
exec 9>&-

if [ "${1:-}" = "--prefix" ]; then
    echo "$WINEPREFIX"
    exit 0
fi
exec wine "$@"
