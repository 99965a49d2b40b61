#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a task needs, only when some are missing.
# Usage: [VANTREL_QT=5|6] scripts/deps.sh build|package|test|fuzz|bench|fixtures
#   build    compile the window and vantrel-cli against Qt VANTREL_QT (default 5)
#   package  compile them and build the Debian and RPM packages (cpack -G DEB, cpack -G RPM)
#   test     the whole test suite against Qt 5 and Qt 6, sanitizers, the fuzzing pass and the
#            package checks
#   fuzz     the fuzzing compiler only
#   bench    the test suite's packages and the benchmarks' references
#   fixtures the AVR and ARM toolchains that scripts/make-elf-fixtures.sh builds the ELF test files
#            with, srec_cat for their reference images and llvm-objcopy to strip section headers
set -euo pipefail

qt5_pkgs=(qtbase5-dev)
qt6_pkgs=(qt6-base-dev)
case "${VANTREL_QT:-5}" in
5) qt_pkgs=("${qt5_pkgs[@]}") ;;
6) qt_pkgs=("${qt6_pkgs[@]}") ;;
*) echo "VANTREL_QT must be 5 or 6, is '$VANTREL_QT'" >&2; exit 2 ;;
esac
build_pkgs=(build-essential cmake pkg-config "${qt_pkgs[@]}" libusb-1.0-0-dev)
# cpack -G DEB: dpkg-shlibdeps works out the package's Depends, file finds the programs in it;
# cpack -G RPM: rpmbuild.
package_pkgs=(dpkg-dev file rpm)
fuzz_pkgs=(clang libclang-rt-14-dev)
# desktop-file-utils, groff-base and mandoc check the launcher and the man pages, appstream the
# metainfo, lintian the Debian package.
test_pkgs=(umockdev libumockdev-dev xvfb xauth desktop-file-utils groff-base mandoc appstream
    lintian "${qt5_pkgs[@]}" "${qt6_pkgs[@]}" "${package_pkgs[@]}" "${fuzz_pkgs[@]}")
# The references (objcopy, srec_cat) and Google Benchmark for the in-process figures.
bench_pkgs=(binutils srecord libbenchmark-dev)
# Only to make the committed ELF test files again: the test suite does not need them.
fixture_pkgs=(gcc-avr binutils-avr avr-libc binutils binutils-arm-none-eabi srecord llvm-14)

case "${1:-build}" in
build) pkgs=("${build_pkgs[@]}") ;;
package) pkgs=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
test) pkgs=("${build_pkgs[@]}" "${test_pkgs[@]}") ;;
fuzz) pkgs=("${fuzz_pkgs[@]}") ;;
bench) pkgs=("${build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
fixtures) pkgs=("${fixture_pkgs[@]}") ;;
*) echo "usage: $0 build|package|test|fuzz|bench|fixtures" >&2; exit 2 ;;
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
