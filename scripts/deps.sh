#!/usr/bin/env bash
# Installs the Debian packages a task needs, only when some are missing.
# Usage: scripts/deps.sh build|test|fuzz|bench
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config qtbase5-dev libusb-1.0-0-dev)
fuzz_pkgs=(clang libclang-rt-14-dev)
test_pkgs=(umockdev libumockdev-dev xvfb xauth desktop-file-utils dpkg-dev file "${fuzz_pkgs[@]}")
# The references (objcopy, srec_cat) and Google Benchmark for the in-process figures.
bench_pkgs=(binutils srecord libbenchmark-dev)

case "${1:-build}" in
build) pkgs=("${build_pkgs[@]}") ;;
test) pkgs=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
fuzz) pkgs=("${fuzz_pkgs[@]}") ;;
bench) pkgs=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
*) echo "usage: $0 build|test|fuzz|bench" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
