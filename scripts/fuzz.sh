#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the Intel HEX parser and the ELF reader with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, each for a bounded time.
# Usage: scripts/fuzz.sh [SECONDS]   (per target; default 45)
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a broken invariant; the
# reproducer is left in fuzz-build/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-45}"
case "$seconds" in
'' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

scripts/deps.sh fuzz

out=fuzz-build
mkdir -p "$out"
flags=(-std=c++17 -O1 -g -Wall -Wextra -fno-omit-frame-pointer
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
clang++ "${flags[@]}" tests/fuzz/fuzz_intelhex.cpp src/firmware/intelhex.cpp \
    src/firmware/image.cpp -o "$out/fuzz_intelhex"
# The ELF reader as it ships: its own sources, nothing else.
clang++ "${flags[@]}" tests/fuzz/fuzz_elf.cpp src/firmware/elfimage.cpp src/firmware/elfheaders.cpp \
    src/firmware/elfkind.cpp src/firmware/image.cpp -o "$out/fuzz_elf"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fuzz NAME SEEDS MAX_LEN [OPTIONS...]: runs fuzz-build/fuzz_NAME from the seed files.
fuzz() {
    local name="$1" seeds="$2" max_len="$3"
    shift 3
    local corpus="$work/$name" log="$out/fuzz_$name.log" status=0
    mkdir -p "$corpus"
    cp $seeds "$corpus"/
    # -artifact_prefix keeps any reproducer out of the source tree.
    "$out/fuzz_$name" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$out/" "$@" >"$log" 2>&1 || status=$?
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzz $name: FAILED after ${runs:-?} executions (exit $status); see $log and" \
            "$out/crash-*" >&2
        return 1
    fi
    echo "fuzz $name: ${runs:-?} executions in ${seconds}s, no crash" \
        "($(ls "$corpus" | wc -l) corpus inputs)"
}

fuzz intelhex "tests/data/*.hex" 4096 -dict=tests/fuzz/intelhex.dict
# The toolchains' files are about 10 KB, most of it debugging sections.
fuzz elf "tests/data/*.elf" 16384 -dict=tests/fuzz/elf.dict
