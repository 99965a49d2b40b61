#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates docs/screenshot.png: the window after an upload, on the virtual bootloader, on a
# virtual X screen. Any other state of tests/showcase.cpp can be shot to a file of one's own:
#   scripts/make-screenshot.sh [STATE [OUT.png]]
#   STATE: none busy ready loaded uploading armed failed uploaded (default: uploaded)
# Needs: xvfb-run (xvfb), import (imagemagick), umockdev-wrapper (umockdev), a build with tests.
#   apt-get install -y xvfb imagemagick umockdev
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
state=${1:-uploaded}
out=$(realpath -m "${2:-$root/docs/screenshot.png}")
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
# The screen is the window's size (400x335, nothing else on it), so the root is the window.
XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 400x335x24" bash -c '
    umockdev-wrapper "$1" "$2" >"$3/out" &
    pid=$!
    until grep -q READY "$3/out"; do
        kill -0 "$pid" 2>/dev/null || { echo "make-screenshot: the window did not get there" >&2; exit 1; }
        sleep 0.1
    done
    /usr/bin/import -window root "$4"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
' _ "$build/bin/vantrel_showcase" "$state" "$work" "$out"
echo "wrote $out ($state)"
