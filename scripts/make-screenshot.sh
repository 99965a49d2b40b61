#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the screenshots in docs/: the real window on the virtual bootloader, on a virtual X
# screen. With no argument it writes
#   docs/screenshot.png         after an upload (shown in the README)
#   docs/screenshot-dark.png    the same in the Fusion style with a dark palette
#   docs/screenshot-failed.png  after an upload whose block [3] stalled (the bar: "Failed at block 4 of 79")
# Any other state of tests/showcase.cpp can be shot to a file of one's own:
#   scripts/make-screenshot.sh STATE[:dark] [OUT.png]
#   STATE: none busy ready loaded uploading armed failed uploaded armed-sent loaded-during
#          no-board-then-one start-refused (docs/states/ holds a shot of each of the last four)
# The file the window loads is ~/firmware/blink.hex, made in a home folder of its own: where the
# script may make a mount namespace (root, or unprivileged user namespaces) that home is
# /home/dev, as on a developer's machine; elsewhere it is a temporary folder.
# Needs: xvfb-run (xvfb), import (imagemagick), umockdev-wrapper (umockdev), a build with tests.
#   apt-get install -y xvfb imagemagick umockdev
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-$root/build/screenshot}

for tool in xvfb-run umockdev-wrapper; do
    command -v "$tool" >/dev/null || { echo "make-screenshot: $tool not found" >&2; exit 1; }
done
[ -x /usr/bin/import ] || { echo "make-screenshot: import (imagemagick) not found" >&2; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantrel_showcase >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

# Runs "$@" with HOME at a fresh home folder: /home/dev on a tmpfs in a mount namespace of its
# own where one can be made, else a temporary folder.
in_home() {
    if unshare --mount --propagation private true 2>/dev/null; then
        unshare --mount --propagation private bash -c \
            'mount -t tmpfs tmpfs /home && mkdir /home/dev && HOME=/home/dev exec "$@"' _ "$@"
    elif unshare --map-root-user --mount --propagation private true 2>/dev/null; then
        unshare --map-root-user --mount --propagation private bash -c \
            'mount -t tmpfs tmpfs /home && mkdir /home/dev && HOME=/home/dev exec "$@"' _ "$@"
    else
        echo "make-screenshot: no mount namespace here; the path shown is a temporary folder" >&2
        mkdir -p "$work/home"
        HOME="$work/home" "$@"
    fi
}

# shot STATE[:dark] OUT.png
shot() {
    local state=${1%%:*} palette= out
    [ "$1" != "$state" ] && palette=${1#*:}
    out=$(realpath -m "$2")
    # The screen is the window's size (400x335, nothing else on it), so the root is the window.
    in_home env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
        xvfb-run -a -s "-screen 0 400x335x24" bash -c '
        umockdev-wrapper "$1" "$2" $3 >"$4/out" &
        pid=$!
        until grep -q READY "$4/out"; do
            kill -0 "$pid" 2>/dev/null || { echo "make-screenshot: the window did not get there" >&2; exit 1; }
            sleep 0.1
        done
        # A frame can reach the screen a moment after READY: a shot of one colour is taken again.
        for try in 1 2 3 4 5 6 7 8 9 10; do
            /usr/bin/import -window root "$5"
            [ "$(/usr/bin/identify -format %k "$5")" -gt 1 ] && break
            sleep 0.3
        done
        kill "$pid"
        wait "$pid" 2>/dev/null || true
    ' _ "$build/bin/vantrel_showcase" "$state" "$palette" "$work" "$out"
    echo "wrote $out ($1)"
}

if [ $# -eq 0 ]; then
    shot uploaded "$root/docs/screenshot.png"
    shot uploaded:dark "$root/docs/screenshot-dark.png"
    shot failed "$root/docs/screenshot-failed.png"
else
    shot "$1" "${2:-$root/docs/screenshot.png}"
fi
