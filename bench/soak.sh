#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soak of Auto Upload against the virtual bootloader: bench/soak.sh [CYCLES] [options]
# Extra options go to soak_autoupload (--size BYTES, --latency MS). The window's Auto Upload is
# soaked first, then vantrel-cli auto over as many boards; both require threads and open files
# to stay constant. VANTREL_SOAK_ASAN=1 runs the
# AddressSanitizer/UndefinedBehaviorSanitizer build (build/bench-asan) instead of build/bench;
# VANTREL_SOAK_BUILD=DIR builds in DIR instead (a tree of one's own beside a shared one).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test

cycles="${1:-200}"
[ $# -gt 0 ] && shift

if [ "${VANTREL_SOAK_ASAN:-0}" = 1 ]; then
    dir="${VANTREL_SOAK_BUILD:-build/bench-asan}"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON)
    # The same sanitizer settings as the test suite: its suppressions cover Qt's one-time
    # allocations, which only full stacks attribute to their library.
    export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1:fast_unwind_on_malloc=0"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
    dir="${VANTREL_SOAK_BUILD:-build/bench}"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

cmake -S . -B "$dir" -DVANTREL_BUILD_BENCH=ON "${flags[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target soak_autoupload bench_autofollow
QT_QPA_PLATFORM=offscreen umockdev-wrapper "$dir/bin/soak_autoupload" "$cycles" "$@"
echo "=== vantrel-cli auto"
exec umockdev-wrapper "$dir/bin/bench_autofollow" soak "$cycles"
