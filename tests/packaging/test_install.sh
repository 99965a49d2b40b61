#!/usr/bin/env bash
# What a user's system gets from `cmake --install` and from the Debian package: every file at
# its path, a launcher that validates and points at an installed program and icon, a udev rule
# that grants exactly 03EB:2067 to the seat user, man pages, and a package with its runtime
# dependencies and maintainer scripts. Installs only into a temporary folder.
#
# Usage: test_install.sh BUILD_DIR WITH_CLI   (WITH_CLI: 1 when vantrel-cli is built)
set -euo pipefail

build=$1
with_cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

sizes=(16 32 48 64 128 256)
expected=(
    usr/bin/vantrel
    usr/lib/udev/rules.d/60-vantrel.rules
    usr/share/applications/vantrel.desktop
    usr/share/doc/vantrel/changelog.gz
    usr/share/icons/hicolor/scalable/apps/vantrel.svg
    usr/share/man/man1/vantrel.1.gz
)
for s in "${sizes[@]}"; do
    expected+=("usr/share/icons/hicolor/${s}x${s}/apps/vantrel.png")
done
if [ "$with_cli" = 1 ]; then
    expected+=(usr/bin/vantrel-cli usr/share/man/man1/vantrel-cli.1.gz)
fi
printf '%s\n' "${expected[@]}" | sort >"$work/expected"

# --- the install tree -------------------------------------------------------------------------
stage=$work/stage
cmake --install "$build" --prefix "$stage/usr" >"$work/install.log"
(cd "$stage" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$work/expected" "$work/installed" || fail "install tree differs from the expected files"

for prog in vantrel vantrel-cli; do
    [ -e "$stage/usr/bin/$prog" ] || continue
    [ -x "$stage/usr/bin/$prog" ] || fail "$prog is not executable"
    file -b "$stage/usr/bin/$prog" | grep -q '^ELF .* executable' || fail "$prog is not an ELF program"
done
if [ "$with_cli" = 1 ]; then
    version=$("$stage/usr/bin/vantrel-cli" --version) || fail "installed vantrel-cli --version failed"
    [[ "$version" =~ ^Morwick\ Vantrel\ version\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
        fail "installed vantrel-cli --version printed '$version'"
fi

for s in "${sizes[@]}"; do
    icon=$stage/usr/share/icons/hicolor/${s}x${s}/apps/vantrel.png
    [ -e "$icon" ] || continue
    file -b "$icon" | grep -q "^PNG image data, $s x $s, 8-bit/color RGBA" ||
        fail "$icon is not a ${s}x${s} RGBA PNG: $(file -b "$icon")"
done
svg=$stage/usr/share/icons/hicolor/scalable/apps/vantrel.svg
[ ! -e "$svg" ] || file -b "$svg" | grep -q '^SVG' || fail "scalable icon is not SVG"

for gz in "$stage"/usr/share/man/man1/*.gz "$stage"/usr/share/doc/vantrel/changelog.gz; do
    [ -e "$gz" ] || continue
    gzip -t "$gz" || fail "$gz is not valid gzip"
done
for page in "$stage"/usr/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    name=$(basename "$page" .1.gz)
    head=$(zcat "$page" | head -1)
    [[ "$head" == ".TH ${name^^} 1 "* ]] || fail "$page does not start with its .TH line: $head"
    ! zcat "$page" | grep -q '@[A-Z_]*@' || fail "$page has an unsubstituted @VARIABLE@"
done

# --- the launcher -----------------------------------------------------------------------------
desktop=$stage/usr/share/applications/vantrel.desktop
if [ -e "$desktop" ]; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects vantrel.desktop"
    exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
    [ -n "$exec_prog" ] && [ -x "$stage/usr/bin/$exec_prog" ] ||
        fail "Exec=$exec_prog is not an installed program"
    icon_name=$(sed -n 's/^Icon=//p' "$desktop")
    [ -e "$stage/usr/share/icons/hicolor/48x48/apps/$icon_name.png" ] ||
        fail "Icon=$icon_name is not an installed hicolor icon"
fi

# --- the udev rule ----------------------------------------------------------------------------
rule=$stage/usr/lib/udev/rules.d/60-vantrel.rules
if [ -e "$rule" ]; then
    # uaccess becomes an access list entry in 73-seat-late.rules, so the rule must sort before it.
    [[ "$(basename "$rule")" < 73-seat-late.rules ]] || fail "rule file sorts after 73-seat-late.rules"
    mapfile -t lines < <(grep -v '^[[:space:]]*#' "$rule" | grep -v '^[[:space:]]*$')
    [ "${#lines[@]}" = 1 ] || fail "expected exactly one rule, found ${#lines[@]}"
    matches=()
    assigns=()
    IFS=',' read -ra keys <<<"${lines[0]:-}"
    for key in "${keys[@]}"; do
        key="${key#"${key%%[![:space:]]*}"}"
        key="${key%"${key##*[![:space:]]}"}"
        case "$key" in
        *==*) matches+=("$key") ;;
        *) assigns+=("$key") ;;
        esac
    done
    printf '%s\n' "${matches[@]}" | grep -qx 'ATTR{idVendor}=="03eb"' || fail "rule does not match vendor 03eb"
    printf '%s\n' "${matches[@]}" | grep -qx 'ATTR{idProduct}=="2067"' || fail "rule does not match product 2067"
    printf '%s\n' "${matches[@]}" | grep -qx 'SUBSYSTEM=="usb"' || fail "rule is not limited to usb"
    [ "${assigns[*]:-}" = 'TAG+="uaccess"' ] ||
        fail "rule must only add TAG+=\"uaccess\", it assigns: ${assigns[*]:-nothing}"
    if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
        udevadm verify "$rule" || fail "udevadm verify rejects the rule"
    else
        echo "SKIP: udevadm verify is not available here"
    fi
fi

# --- the Debian package -----------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(find "$work/deb" -maxdepth 1 -name 'vantrel_*.deb' | head -1)
if [ -n "$deb" ]; then
    echo "package: $(basename "$deb")"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/packaged"
    diff -u "$work/expected" "$work/packaged" || fail "package files differ from the expected files"

    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    names=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
    for lib in libqt5widgets5 libqt5gui5 libqt5core5a libusb-1.0-0; do
        grep -qx "$lib" <<<"$names" || fail "Depends lacks $lib"
    done

    dpkg-deb -e "$deb" "$work/control"
    for script in postinst postrm; do
        [ -x "$work/control/$script" ] || fail "package has no executable $script"
    done
    # In a chroot or container there is no udevadm: installing must still succeed.
    mkdir -p "$work/empty"
    for script in postinst postrm; do
        [ -x "$work/control/$script" ] || continue
        action=configure
        [ "$script" = postrm ] && action=remove
        PATH=$work/empty /bin/sh "$work/control/$script" "$action" ||
            fail "$script $action fails where udevadm is missing"
    done
else
    fail "cpack made no vantrel_*.deb"
fi

if [ "$failed" = 0 ]; then
    echo "install tree and package: all checks passed"
fi
exit "$failed"
