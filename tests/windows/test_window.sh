#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vantrel.exe under Wine with no device: the window opens, titled, on the display, and the
# program stays up; with SCREENSHOT, the window is saved there as a PNG once it has been drawn.
#
# Usage: test_window.sh VANTREL_EXE [SCREENSHOT.png]
# DISPLAY names an X server with a window manager, and Wine is set up (WINEPREFIX and so on);
# scripts/windows.sh does both and runs this.
set -euo pipefail

exe=$1
shot=${2:-}
work=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
        wait "$pid" 2>/dev/null || true # ended by that kill: not the test's status
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -s "$work/log" ] && sed 's/^/  vantrel.exe: /' "$work/log"
    exit 1
}

wine "$exe" >"$work/log" 2>&1 &
pid=$!

# The first start of Wine in a prefix takes a while: up to two minutes for the window.
window=
for _ in $(seq 1 1200); do
    kill -0 "$pid" 2>/dev/null || fail "vantrel.exe ended before its window showed"
    # awk reads to the end: leaving early would end xwininfo by SIGPIPE, a failure here.
    window=$(xwininfo -root -tree 2>/dev/null |
        awk '/"Morwick Vantrel": \(/ && !w { w = $1 } END { print w }')
    if [ -n "$window" ] && xwininfo -id "$window" | grep 'Map State: IsViewable' >/dev/null; then
        break
    fi
    window=
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled 'Morwick Vantrel' within two minutes"
kill -0 "$pid" 2>/dev/null || fail "vantrel.exe ended after its window showed"

if [ -n "$shot" ]; then
    # Drawn once it holds more than the background: its icons, text and frame.
    for _ in $(seq 1 600); do
        import -window "$window" "$work/shot.png"
        [ "$(identify -format '%k' "$work/shot.png")" -gt 64 ] && break
        sleep 0.1
    done
    cp "$work/shot.png" "$shot"
    echo "screenshot: $shot"
fi
echo "vantrel.exe under Wine: the window opened"
exit 0
