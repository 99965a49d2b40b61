#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every benchmark, side by side with its reference, and one table at the end: bench/run.sh
#   VANTREL_BENCH_IDLE_SECONDS   length of the idle measurement (default 60)
#   VANTREL_BENCH_AUTO_CYCLES    Auto Upload cycles (default 20, about 3 s each)
# Builds in build/bench (RelWithDebInfo) and installs the Debian packages it needs when they are
# missing. Goals that are missed do not fail the run: these are measurements, not tests.
set -euo pipefail
cd "$(dirname "$0")/.."

idle_seconds="${VANTREL_BENCH_IDLE_SECONDS:-60}"
auto_cycles="${VANTREL_BENCH_AUTO_CYCLES:-20}"

scripts/deps.sh bench

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j"$(nproc)" --target \
    bench_hexload bench_processes bench_upload bench_autolatency bench_autofollow soak_autoupload
bin="$dir/bin"

export QT_QPA_PLATFORM=offscreen
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Qt wants a private runtime folder and complains on every start without one.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
log="$work/log"
started=$SECONDS

measure() {
    echo
    echo "=== $1"
    shift
    "$@" | tee -a "$log"
}

measure "1. HEX and ELF loading in process" "$bin/bench_hexload" --benchmark_color=false
measure "1. HEX and ELF loading process to process" "$bin/bench_processes" load
measure "2. Upload host overhead" umockdev-wrapper "$bin/bench_upload"
measure "3. Idle cost of the open window (${idle_seconds} s)" \
    "$bin/bench_processes" idle --seconds "$idle_seconds"
measure "4. Start-up" "$bin/bench_processes" startup
measure "5. Auto Upload latency" umockdev-wrapper "$bin/bench_autolatency" "$auto_cycles"
measure "5. Auto Upload following the file, and the bench mode" \
    umockdev-wrapper "$bin/bench_autofollow" latency "$auto_cycles"
measure "3. Idle cost of Auto Upload armed, nothing attached (${idle_seconds} s)" \
    umockdev-wrapper "$bin/bench_autofollow" idle "$idle_seconds"

echo
echo "=== Table ($(nproc) cores, $((SECONDS - started)) s)"
echo
echo "| Measurement | Vantrel | Reference | Ratio | Goal | Met |"
echo "|---|---|---|---|---|---|"
grep '^ROW' "$log" | sort -s -t$'\t' -k2.1,2.2 |
    awk -F'\t' '{ printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7 }'
