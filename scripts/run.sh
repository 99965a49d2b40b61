#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Morwick Vantrel (installing what it needs) and starts it; VANTREL_QT=6 builds it
# against Qt 6.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF \
    -DVANTREL_QT="${VANTREL_QT:-5}" >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/bin/vantrel "$@"
