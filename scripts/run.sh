#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Morwick Vantrel (installing what it needs) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec build/release/bin/vantrel "$@"
