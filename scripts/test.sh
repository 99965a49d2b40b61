#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite: a plain build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the plain suite built against Qt 6, and a
# short fuzzing pass.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs="$(nproc)"

run_suite() {
    local dir="$1"; shift
    echo "=== $dir"
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    # The device tests spend most of their time waiting for the virtual board (its transfer
    # times, a board's reset, the grace time after a start report): twice as many as there are
    # cores keep the cores busy.
    ctest --test-dir "$dir" --output-on-failure -j"$((jobs * 2))"
}

run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON
run_suite build/qt6 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_QT=6

echo "=== fuzz"
scripts/fuzz.sh "${VANTREL_FUZZ_SECONDS:-15}"
