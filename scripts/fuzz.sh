#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the Intel HEX parser with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (default 45)
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a broken
# invariant; the reproducer is left in fuzz-build/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-45}"
case "$seconds" in
'' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

scripts/deps.sh fuzz

out=fuzz-build
mkdir -p "$out"
clang++ -std=c++17 -O1 -g -Wall -Wextra -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc tests/fuzz/fuzz_intelhex.cpp src/firmware/intelhex.cpp -o "$out/fuzz_intelhex"

corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
cp tests/data/*.hex "$corpus"/

log="$out/fuzz.log"
status=0
# -artifact_prefix keeps any reproducer out of the source tree.
"$out/fuzz_intelhex" "$corpus" -dict=tests/fuzz/intelhex.dict -max_total_time="$seconds" \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$out/" >"$log" 2>&1 || status=$?

runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: FAILED after ${runs:-?} executions (exit $status); see $log and $out/crash-*" >&2
    exit 1
fi
echo "fuzz: ${runs:-?} executions in ${seconds}s, no crash ($(ls "$corpus" | wc -l) corpus inputs)"
