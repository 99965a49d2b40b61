#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows release on Debian 12 with MinGW-w64 and tests it under Wine.
# Usage: scripts/windows.sh [all|deps|screenshot]
#   all         (the default) build Qt 5 and libusb-1.0 for Windows if the cache lacks them,
#               build the programs, write build/windows/vantrel-VERSION-windows-x86_64.zip and
#               the installer vantrel-VERSION-windows-x86_64-setup.exe beside it, and run the
#               tests under Wine
#   deps        only install the packages and build Qt and libusb into the cache
#   screenshot  as all, then take docs/screenshot-windows.png of the window under Wine
#
# Qt and libusb are built from Debian's own sources into
# ${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/windows/<versions>. Every finished step leaves a
# marker there, so a second run, or a run after a failure, goes on where the last one stopped.
# The cold Qt build takes about half an hour on two cores (docs/development.md has the times);
# it runs at the priority it is given (nice -n 15 scripts/windows.sh keeps other work on the
# machine responsive).
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"

triplet=x86_64-w64-mingw32
# Two jobs more than cores: run niced on a machine that others use too, the waiting jobs take up
# the moments the others leave.
jobs="${VANTREL_JOBS:-$(($(nproc) + 2))}"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/vantrel/windows"

progress() { printf '[windows %s] %s\n' "$(date -u +%H:%M:%S)" "$*"; }
die() { printf 'windows.sh: %s\n' "$*" >&2; exit 1; }

# Runs "$@" once: a marker in the cache records that it finished.
step() {
    local name="$1"; shift
    if [ -e "$work/done/$name" ]; then
        progress "$name: done before, skipped"
        return
    fi
    progress "$name: started"
    local started=$SECONDS
    "$@"
    mkdir -p "$work/done"
    touch "$work/done/$name"
    progress "$name: finished in $(elapsed $started)"
}

# Minutes and seconds since $SECONDS was $1.
elapsed() {
    local s=$((SECONDS - $1))
    printf '%d min %02d s' $((s / 60)) $((s % 60))
}

# --- Packages ----------------------------------------------------------------------------
# The posix-thread flavour of MinGW-w64: Qt's threads and C++11 std::thread need it.
# wine64 runs the tests, Xvfb/openbox/imagemagick the window's test and screenshot, dpkg-dev
# unpacks and patches the Debian sources, perl runs Qt's syncqt, nsis makes the installer.
pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev build-essential cmake pkg-config perl dpkg-dev
    xz-utils zip unzip nsis wine wine64 xvfb xauth openbox imagemagick x11-utils)
build="$repo/build/windows"

install_packages() {
    local missing=() p
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    progress "installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    # Another apt may be running (a test setup in the background): wait for its lock.
    mkdir -p "$cache_root"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=1800 update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=1800 install -y -qq --no-install-recommends "${missing[@]}" \
        >"$cache_root/apt-install.log" 2>&1 || { tail -20 "$cache_root/apt-install.log"; die "apt-get install failed"; }
}

# --- Debian's sources, through an apt setup of our own -----------------------------------
# A deb-src list and package lists that live in the cache: the machine's apt setup is left
# as it is, and no root is needed to fetch sources.
apt_dir="$cache_root/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

# The machine's own Debian archives (its mirror, its suites) as deb-src entries: those of this
# release's suites, from one-line lists and from deb822 .sources files alike.
update_sources() {
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    local codename list
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
    [ -n "$codename" ] || die "/etc/os-release names no release"
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$list" ] || continue
        sed -n "s/^deb \(\(\[[^]]*\] \)\{0,1\}[^ ]* $codename[- ].*\)$/deb-src \1/p" "$list"
    done >"$apt_dir/sources.list"
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -e "$list" ] || continue
        # A stanza a paragraph: where its Suites name this release, "Types: deb" turns deb-src.
        awk -v RS= -v codename="$codename" '
            $0 ~ ("(^|\n)Suites:[^\n]*[ \t]" codename "([- \t\n]|$)") && $0 ~ /(^|\n)Types:[^\n]*deb/ {
                sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print $0 "\n" }' "$list"
    done >"$apt_dir/sources.list.d/debian.sources"
    grep -q . "$apt_dir/sources.list" "$apt_dir/sources.list.d/debian.sources" ||
        die "no Debian $codename archive in the apt sources"
    apt-get "${apt_opts[@]}" update -qq
}

source_version() {
    apt-cache "${apt_opts[@]}" showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -V | tail -1
}

fetch_source() {
    local package="$1" version="$2" into="$3"
    rm -rf "$into.tmp"
    mkdir -p "$into.tmp"
    (cd "$into.tmp" && apt-get "${apt_opts[@]}" source -qq "$package=$version" >/dev/null)
    local dir
    dir="$(find "$into.tmp" -mindepth 1 -maxdepth 1 -type d | head -1)"
    [ -n "$dir" ] || die "apt-get source $package=$version unpacked nothing"
    rm -rf "$into"
    mv "$dir" "$into"
    rm -rf "$into.tmp"
}

# --- The compiler ------------------------------------------------------------------------
# The unsuffixed x86_64-w64-mingw32-g++ may be the win32-thread flavour (update-alternatives):
# names of our own point at the posix one, for Qt's CROSS_COMPILE prefix and libusb's --host.
setup_compiler() {
    mkdir -p "$work/bin"
    local tool
    for tool in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
        [ -x "/usr/bin/$triplet-$tool-posix" ] || die "/usr/bin/$triplet-$tool-posix is missing"
        ln -sf "/usr/bin/$triplet-$tool-posix" "$work/bin/$triplet-$tool"
    done
}

# --- libusb ------------------------------------------------------------------------------
build_libusb() {
    local build="$work/libusb-build"
    rm -rf "$build"
    cp -a "$work/src/libusb" "$build"
    (cd "$build" &&
        ./configure --host="$triplet" --prefix="$work/libusb" --disable-static \
            --disable-examples-build --disable-tests-build >"$work/logs/libusb-configure.log" 2>&1 &&
        make -j"$jobs" >"$work/logs/libusb-make.log" 2>&1 &&
        make install >>"$work/logs/libusb-make.log" 2>&1) ||
        die "libusb failed: see $work/logs/libusb-*.log"
    rm -rf "$build"
}

# --- Qt 5 --------------------------------------------------------------------------------
# Only what the programs link and load: Core, Gui and Widgets (and Test, for the tests under
# Wine), the qwindows platform, the Vista style and the ICO reader (the window's icon; its other
# images are PNG, which Gui reads itself). The bundled third-party libraries, so nothing else has
# to be cross-built; of them neither FreeType (Windows draws text with its own font engine) nor
# libjpeg. No text formats nothing reads or writes (ODF, Markdown), no state machines, no session
# management. Debian's source has no wintab.h, hence no tablet events. configure builds qmake
# first, with as many jobs as the rest (alone it would take a quarter of an hour).
configure_qt() {
    rm -rf "$work/qt-build"
    mkdir -p "$work/qt-build"
    (cd "$work/qt-build" &&
        MAKEFLAGS="-j$jobs" "$work/src/qtbase/configure" -xplatform win32-g++ \
            -device-option CROSS_COMPILE="$triplet-" \
            -prefix "$work/qt" -release -strip -opensource -confirm-license -shared \
            -nomake examples -nomake tests -no-compile-examples \
            -no-opengl -no-dbus -no-icu -no-openssl -no-feature-tabletevent \
            -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printer \
            -no-feature-concurrent -no-feature-textodfwriter -no-feature-textmarkdownreader \
            -no-feature-textmarkdownwriter -no-feature-statemachine -no-feature-sessionmanager \
            -no-freetype -no-libjpeg -no-gif \
            -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz \
            >"$work/logs/qt-configure.log" 2>&1) ||
        die "Qt's configure failed: see $work/logs/qt-configure.log"
    skip_qt_parts
}

# Parts Qt's configure has no switch for. make runs qmake in a folder only where no Makefile is,
# so a Makefile that does nothing leaves the part out. Of the platform plugins the programs load
# only qwindows: the Direct2D one (which compiles qwindows' sources again), offscreen and minimal
# are skipped; of the host tools the build needs moc, rcc, uic and the Vulkan header generator
# (Gui's headers come from it even without Vulkan), not the parser generator or the tracing
# generator (tracing is off).
skip_qt_parts() {
    local part
    for part in plugins/platforms/direct2d plugins/platforms/offscreen plugins/platforms/minimal \
        tools/qlalr tools/tracegen; do
        mkdir -p "$work/qt-build/src/$part"
        printf '%s\n' "# Not needed by Morwick Vantrel: left out by scripts/windows.sh." \
            "first all install uninstall clean distclean qmake qmake_all install_subtargets uninstall_subtargets:" \
            "	@:" >"$work/qt-build/src/$part/Makefile"
    done
}

# Prints a line a minute while Qt compiles: the file it is at.
make_qt() {
    local log="$work/logs/qt-make.log"
    (cd "$work/qt-build" && make -j"$jobs" >"$log" 2>&1) &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        sleep 60 &
        wait $! || true
        kill -0 "$pid" 2>/dev/null || break
        progress "Qt: compiling $(grep -o '[^ ]*\.cpp$' "$log" | tail -1 | sed "s|^$work/src/qtbase/||")"
    done
    wait "$pid" || die "building Qt failed: see $log"
}

install_qt() {
    (cd "$work/qt-build" && make install >"$work/logs/qt-install.log" 2>&1) ||
        die "installing Qt failed: see $work/logs/qt-install.log"
    # make install has been seen to leave plugins out: copy any the build made that it did not.
    local plugin rel
    while IFS= read -r plugin; do
        rel="${plugin#"$work/qt-build/plugins/"}"
        if [ ! -e "$work/qt/plugins/$rel" ]; then
            progress "Qt: installing plugins/$rel that make install left out"
            mkdir -p "$(dirname "$work/qt/plugins/$rel")"
            cp "$plugin" "$work/qt/plugins/$rel"
        fi
    done < <(find "$work/qt-build/plugins" -name '*.dll')
    [ -e "$work/qt/plugins/platforms/qwindows.dll" ] || die "Qt built no platforms/qwindows.dll"
}

# --- The programs ------------------------------------------------------------------------
build_programs() {
    progress "building the programs"
    # CMake keeps the Qt it found first: a build folder made against another Qt (its options
    # changed, and with them its folder in the cache) starts anew.
    local cache="$build/cmake/CMakeCache.txt"
    if [ -e "$cache" ] && ! grep -qxF "Qt5_DIR:PATH=$work/qt/lib/cmake/Qt5" "$cache"; then
        progress "the build folder was made against another Qt: starting it anew"
        rm -rf "$build/cmake"
    fi
    PKG_CONFIG_LIBDIR="$work/libusb/lib/pkgconfig" cmake -S "$repo" -B "$build/cmake" \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DVANTREL_WINDOWS_DEPS="$work/qt;$work/libusb" -DCMAKE_PREFIX_PATH="$work/qt" \
        >"$build/cmake.log" 2>&1 || { cat "$build/cmake.log"; die "cmake failed"; }
    cmake --build "$build/cmake" -j"$jobs" >"$build/build.log" 2>&1 ||
        { grep -E -A5 'error|Error' "$build/build.log" | head -60; die "the build failed: see $build/build.log"; }
    version="$(cat "$build/cmake/vantrel-version.txt")"
    progress "built version $version"
}

# The DLLs a program or plugin loads that are not Windows' own, found where they were built.
dll_dirs() {
    printf '%s\n' "$work/qt/bin" "$work/libusb/bin" \
        "$(dirname "$("$triplet-gcc-posix" -print-file-name=libgcc_s_seh-1.dll)")" \
        "/usr/$triplet/lib"
}

copy_dlls_of() {
    local file="$1" into="$2" dll dir found
    for dll in $("$triplet-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
        [ -e "$into/$dll" ] && continue
        found=
        while IFS= read -r dir; do
            if [ -e "$dir/$dll" ]; then found="$dir/$dll"; break; fi
        done < <(dll_dirs)
        # Not ours to ship: Windows' own (KERNEL32.dll, USER32.dll, ...).
        [ -n "$found" ] || continue
        cp "$found" "$into/$dll"
        copy_dlls_of "$into/$dll" "$into"
    done
}

package_zip() {
    local name="vantrel-$version-windows-x86_64"
    local stage="$build/$name"
    progress "packaging $name.zip"
    rm -rf "$stage" "$build/$name.zip"
    mkdir -p "$stage/licenses"
    cp "$build/cmake/bin/vantrel.exe" "$build/cmake/bin/vantrel-cli.exe" "$stage/"
    # The plugins Qt loads from beside the program: the platform, the native style and the
    # window icon's format.
    local plugin
    for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll; do
        [ -e "$work/qt/plugins/$plugin" ] || die "Qt has no plugins/$plugin"
        mkdir -p "$stage/$(dirname "$plugin")"
        cp "$work/qt/plugins/$plugin" "$stage/$plugin"
    done
    # Qt's own idea of where it lives is this machine's cache: point it at the program's folder.
    printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' >"$stage/qt.conf"
    local exe
    for exe in "$stage"/*.exe "$stage"/*/*.dll; do
        copy_dlls_of "$exe" "$stage"
    done
    "$triplet-strip" --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

    # Licences: ours, Qt's and libusb's LGPL with where their sources are, the compiler's
    # runtime.
    sed 's/$/\r/' "$repo/LICENSE" >"$stage/licenses/LICENSE-vantrel.txt"
    # The LGPL 3 is the GPL 3 with extra permissions: both texts go with it.
    sed 's/$/\r/' "$work/src/qtbase/LICENSE.LGPLv3" >"$stage/licenses/LICENSE-Qt-LGPL-3.0.txt"
    sed 's/$/\r/' "$work/src/qtbase/LICENSE.GPL3" >"$stage/licenses/LICENSE-Qt-GPL-3.0.txt"
    sed 's/$/\r/' "$work/src/libusb/COPYING" >"$stage/licenses/LICENSE-libusb-LGPL-2.1.txt"
    sed 's/$/\r/' /usr/share/doc/gcc-mingw-w64-base/copyright >"$stage/licenses/COPYRIGHT-gcc-runtime.txt"
    sed 's/$/\r/' /usr/share/doc/mingw-w64-common/copyright >"$stage/licenses/COPYRIGHT-mingw-w64.txt"
    sed -e "s/@VERSION@/$version/g" -e "s/@QT_VERSION@/$qt_version/g" \
        -e "s/@LIBUSB_VERSION@/$usb_version/g" "$repo/packaging/windows/README-Windows.txt.in" |
        sed 's/$/\r/' >"$stage/README-Windows.txt"

    # The stand-in libusb of the device tests lies beside the test programs in the build: never in
    # the release.
    ! "$triplet-objdump" -p "$stage/libusb-1.0.dll" | grep -q standinModel ||
        die "the release would hold the tests' stand-in libusb-1.0.dll"

    (cd "$build" && zip -q -r -X "$name.zip" "$name")
    zip_file="$build/$name.zip"
    progress "wrote $zip_file ($(du -k "$zip_file" | cut -f1) KiB)"
}

# The installer (packaging/windows/vantrel.nsi): the zip's folder as it is, and an uninstaller
# that deletes exactly those files and folders, the deepest first.
package_installer() {
    local name="vantrel-$version-windows-x86_64"
    local stage="$build/$name" dir="$build/installer"
    setup_file="$build/$name-setup.exe"
    progress "packaging $name-setup.exe"
    rm -rf "$dir" "$setup_file"
    mkdir -p "$dir"
    (cd "$stage" && {
        find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|Delete "$INSTDIR\\&"|'
        find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|RMDir "$INSTDIR\\&"|'
    }) >"$dir/uninstall-files.nsh"
    makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DUNINSTALL_LIST="$dir/uninstall-files.nsh" \
        -DICON="$repo/resources/images/bolt_icon_small.ico" -DOUTFILE="$setup_file" \
        "$repo/packaging/windows/vantrel.nsi" >"$dir/makensis.log" 2>&1 ||
        { cat "$dir/makensis.log"; die "makensis failed"; }
    progress "wrote $setup_file ($(du -k "$setup_file" | cut -f1) KiB)"
}

# --- Tests under Wine --------------------------------------------------------------------
setup_wine() {
    export WINEPREFIX="$cache_root/wine"
    export WINEDEBUG=-all
    # No Mono or Gecko installer dialogs: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    if [ ! -e "$WINEPREFIX/system.reg" ]; then
        progress "making a Wine prefix"
        wineboot --init >/dev/null 2>&1 || true
        wineserver -w
    fi
}

# The tests that build for Windows (tests/CMakeLists.txt): ctest runs them under wine (the
# toolchain's emulator), on the display, finding the DLLs through WINEPATH. The device tests
# among them (tst_hexload) find the stand-in libusb-1.0.dll beside them.
run_unit_tests() {
    progress "tests under Wine: the firmware readers, and the window loading files and uploading"
    local path="" dir
    while IFS= read -r dir; do
        path="$path${path:+;}$(winepath -w "$dir" 2>/dev/null)"
    done < <(dll_dirs)
    local failed=0 log
    WINEPATH="$path" QT_PLUGIN_PATH="$(winepath -w "$work/qt/plugins" 2>/dev/null)" \
        ctest --test-dir "$build/cmake" --output-on-failure -j"$jobs" || failed=1
    if [ "$failed" = 1 ]; then
        for log in "$build/cmake/tests"/*.log; do
            grep -q '^FAIL' "$log" && { echo "--- $log"; cat "$log"; }
        done
        die "tests under Wine failed"
    fi
}

# The window on a display of its own: Xvfb and a window manager, as a desktop has.
start_display() {
    local display
    for display in $(seq 90 99); do
        [ -e "/tmp/.X$display-lock" ] || break
    done
    Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display"
    local i
    for i in $(seq 1 100); do
        xdpyinfo >/dev/null 2>&1 && break
        sleep 0.1
    done
    openbox >/dev/null 2>&1 &
    openbox_pid=$!
}

stop_display() {
    [ -n "${openbox_pid:-}" ] && kill "$openbox_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    openbox_pid= xvfb_pid=
}

run_program_tests() {
    local stage="$build/vantrel-$version-windows-x86_64"
    progress "tests under Wine: vantrel-cli without a device"
    bash "$repo/tests/windows/test_cli.sh" "$stage/vantrel-cli.exe" "$version" "$repo/tests/data"
    progress "tests under Wine: the window starts with no device"
    local shot=""
    [ "${1:-}" = screenshot ] && shot="$repo/docs/screenshot-windows.png"
    bash "$repo/tests/windows/test_window.sh" "$stage/vantrel.exe" $shot
    # A prefix of its own, made anew: installing touches no other.
    progress "tests under Wine: the installer installs, runs and uninstalls"
    bash "$repo/tests/windows/test_installer.sh" "$setup_file" "$version" "$build/wine-installer"

    # The released programs and DLLs, but the stand-in libusb-1.0.dll in place of libusb's.
    progress "tests under Wine: vantrel-cli on the stand-in device"
    local devstage="$build/standin-stage"
    rm -rf "$devstage"
    cp -a "$stage" "$devstage"
    cp "$build/cmake/bin/libusb-1.0.dll" "$devstage/libusb-1.0.dll"
    bash "$repo/tests/windows/test_device.sh" "$devstage/vantrel-cli.exe" "$repo/tests/data" \
        "$repo/tests/devicecases.txt"
}

# --- Main --------------------------------------------------------------------------------
# All in functions that bash has read whole before it runs them: editing this file while it
# runs (half an hour for a cold Qt) does not change what the running copy does.
main() {
    case "${1:-all}" in
    all | deps | screenshot) ;;
    *) die "usage: scripts/windows.sh [all|deps|screenshot]" ;;
    esac
    local began=$SECONDS
    progress "packages"
    install_packages
    update_sources
    qt_version="$(source_version qtbase-opensource-src)"
    usb_version="$(source_version libusb-1.0)"
    [ -n "$qt_version" ] && [ -n "$usb_version" ] || die "no Debian source of qtbase-opensource-src or libusb-1.0 found"
    # Without the epoch ("2:"): a colon in a folder on PATH would split it.
    # The folder names Qt's options too: a change to them builds Qt anew, beside the old one.
    local options
    options="$(declare -f configure_qt skip_qt_parts | sha256sum | cut -c1-8)"
    work="$cache_root/qt-${qt_version#*:}-libusb-${usb_version#*:}-$options"
    mkdir -p "$work/logs" "$work/src"
    progress "Qt $qt_version and libusb $usb_version for $triplet in $work"
    export PATH="$work/bin:$PATH"

    step compiler setup_compiler
    step fetch-libusb fetch_source libusb-1.0 "$usb_version" "$work/src/libusb"
    step libusb build_libusb
    step fetch-qt fetch_source qtbase-opensource-src "$qt_version" "$work/src/qtbase"
    step configure-qt configure_qt
    step make-qt make_qt
    step install-qt install_qt

    [ "${1:-}" = deps ] && return 0

    mkdir -p "$build"
    build_programs
    package_zip
    package_installer
    setup_wine
    start_display
    trap stop_display EXIT
    run_unit_tests
    run_program_tests "${1:-}"
    stop_display
    trap - EXIT
    progress "done in $(elapsed $began): $zip_file and $setup_file"
}

main "$@"
exit
