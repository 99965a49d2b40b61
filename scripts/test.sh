#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the whole test suite: a plain build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the plain suite built against Qt 6, and a
# short fuzzing pass.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs="$(nproc)"

# Each suite's tests run while the next suite compiles: the device tests spend most of their
# time waiting for the virtual board (its transfer times, a board's reset, the grace time after
# a start report), which the compiler fills. One suite's tests run at a time; each writes its
# log and the script shows it when the suite is done.
logs="$(mktemp -d)"
trap '[ -z "$tests_pid" ] || kill "$tests_pid" 2>/dev/null; rm -rf "$logs"' EXIT
tests_pid=""
tests_name=""

wait_tests() {
    [ -n "$tests_pid" ] || return 0
    local status=0
    wait "$tests_pid" || status=$?
    echo "=== $tests_name: tests (done at $SECONDS s)"
    cat "$logs/$tests_name.log"
    tests_pid=""
    if [ "$status" -ne 0 ]; then
        echo "=== $tests_name: tests FAILED" >&2
        exit "$status"
    fi
}

# A unity build compiles each target's sources as a few files: a quarter less time, with the
# same tests. (scripts/run.sh, the packages and the Windows build compile file by file, so a
# missing include still shows there.)
run_suite() {
    local dir="$1"; shift
    echo "=== $dir: build (from $SECONDS s)"
    cmake -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    wait_tests
    tests_name="$(basename "$dir")"
    # Twice as many tests as there are cores keep the cores busy.
    ctest --test-dir "$dir" --output-on-failure -j"$((jobs * 2))" >"$logs/$tests_name.log" 2>&1 &
    tests_pid=$!
}

# Line tables (-g1) are what a failure's backtrace and a sanitizer's report need, at much less
# compile time than full debug information.
run_suite build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-g1"
# Built to run the suite, not to be debugged: no debug information to write.
run_suite build/qt6 -DCMAKE_BUILD_TYPE=Release -DVANTREL_QT=6

echo "=== fuzz (from $SECONDS s)"
scripts/fuzz.sh "${VANTREL_FUZZ_SECONDS:-15}"
wait_tests
