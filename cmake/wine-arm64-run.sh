#!/usr/bin/env bash
# wine-arm64-run.sh <work folder> <program> [argument...]: runs one arm64
# Windows program under Debian's arm64 Wine under qemu, for the tests of the
# win-arm64 tree. That Wine can't be installed beside the amd64 one the other
# trees use, so the first caller fetches its packages into the work folder
# (the tree's own) and lays out a prefix there without wineboot, which fails
# under qemu: the registry of the amd64 prefix that wine-run.sh makes, and
# the arm64 placeholder DLLs. There is no binfmt_misc here, so Wine can't
# start anything arm64 itself: WINELOADERNOEXEC keeps the loader in its
# process, and the arm64 wineserver is started under qemu by hand (left to
# Wine, it would start the host's, which refuses an arm64 client). When the
# packages can't be fetched (no package lists for arm64, no way to the
# registry) it says so and exits with 77, which the tests take as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$1
shift

mkdir -p -m 0700 "$root"
if [ -L "$root" ] || [ ! -O "$root" ]; then
    echo "wine-arm64-run.sh: $root must be a folder of this user's own" >&2
    exit 1
fi
wine="$root/wine"
export WINEPREFIX="$root/prefix" TMPDIR="$root/tmp" WINEDEBUG=-all WINELOADERNOEXEC=1
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
qemu=(qemu-aarch64-static -L / -E "LD_LIBRARY_PATH=$wine/usr/lib/aarch64-linux-gnu")

# Whoever comes first lays everything out; the others wait for it. The mark
# is written last, so an interrupted set-up is started over.
exec 9>"$root/lock"
flock 9
if [ ! -e "$root/ready" ]; then
    rm -rf "$root/debs" "$wine" "$WINEPREFIX" "$TMPDIR"
    mkdir -p "$root/debs" "$wine" "$TMPDIR"
    if ! (cd "$root/debs" && apt-get download -q wine64:arm64 libwine:arm64 libunwind8:arm64) >"$root/debs.log" 2>&1; then
        echo "wine-arm64-run.sh: skipped: Debian's arm64 Wine could not be fetched (apt-get download):" >&2
        grep '^E:' "$root/debs.log" >&2 || cat "$root/debs.log" >&2
        exit 77
    fi
    for deb in "$root/debs"/*.deb; do
        dpkg-deb -x "$deb" "$wine"
    done
    amd64_prefix=$("$here/wine-run.sh" --prefix)
    mkdir -p "$WINEPREFIX/drive_c/windows/system32" "$WINEPREFIX/dosdevices"
    cp "$amd64_prefix"/*.reg "$WINEPREFIX/"
    ln -s ../drive_c "$WINEPREFIX/dosdevices/c:"
    ln -s / "$WINEPREFIX/dosdevices/z:"
    cp "$wine/usr/lib/aarch64-linux-gnu/wine/aarch64-windows/"* "$WINEPREFIX/drive_c/windows/system32/"
    touch "$root/ready"
fi
# One server for all the runs of a test session, left running a minute
# after its last client so that the next run finds it; a pid file that
# names no such server (the machine restarted) is stale.
server=$(cat "$root/server.pid" 2>/dev/null || true)
if ! { [ -n "$server" ] && grep -qa wineserver64 "/proc/$server/cmdline" 2>/dev/null; }; then
    rm -rf "$TMPDIR"/wine-*
    "${qemu[@]}" "$wine/usr/lib/wine/wineserver64" -p60 9>&- </dev/null >"$root/server.log" 2>&1 &
    echo $! >"$root/server.pid"
    for _ in $(seq 100); do
        compgen -G "$TMPDIR/wine-*/server-*/socket" >/dev/null && break
        sleep 0.1
    done
fi
exec 9>&-

exec "${qemu[@]}" "$wine/usr/lib/wine/wine64" "$@"
