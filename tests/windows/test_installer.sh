#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer under Wine, in a Wine prefix of its own (made anew here, so that nothing it
# installs can reach another one), per user and per machine: a silent install gives the programs,
# the Start menu entry, the Add/Remove Programs entry and "Open with" for .hex, .elf and .bin
# without taking the extensions' default; both installed programs run; a silent uninstall leaves
# no file and no registry entry behind.
#
# Usage: test_installer.sh SETUP_EXE VERSION PREFIX_DIR
# DISPLAY names an X server with a window manager (the window is started); scripts/windows.sh
# does that and runs this.
set -euo pipefail

setup=$1
version=$2
export WINEPREFIX=$3
here="$(cd "$(dirname "$0")" && pwd)"
# Without winemenubuilder: Wine would mirror the Start menu entry into this machine's own menus.
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\MorwickVantrel'
progid=MorwickVantrel.Firmware

# A failure is marked in a file: some are found inside $(...), whose variables do not come back.
failmark=$(mktemp)
trap 'rm -f "$failmark"' EXIT
fail() {
    echo "FAIL: $*" >&2
    echo x >>"$failmark"
}

# `reg query ARGS...`'s output. It fails both for a key or value that is not there ("Unable to
# find") and when Wine could not run it at all (seen once on a loaded machine): that is tried
# again, and if it goes on failing, the test fails saying so rather than taking it for "missing".
reg_query() {
    local out status try
    for try in 1 2 3; do
        status=0
        out=$(wine reg query "$@" 2>&1) || status=$?
        out=$(printf '%s' "$out" | tr -d '\r')
        if [ "$status" = 0 ]; then
            printf '%s\n' "$out"
            return 0
        fi
        case "$out" in *"Unable to find"*) return 1 ;; esac
        sleep 1
    done
    fail "reg query $* could not run (status $status): $out"
    return 1
}
has_key() { reg_query "$1" >/dev/null; }
has_value() { reg_query "$1" /v "$2" >/dev/null; }
value_of() { reg_query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z]* *//p"; }
default_of() { reg_query "$1" /ve | sed -n 's/^ *(Default) *REG_[A-Z]* *//p'; }

# What of ours is anywhere in the prefix: files and folders, and registry lines (the registry is
# written to its files when the Wine server ends).
leftovers() {
    wineserver -w
    find "$WINEPREFIX/drive_c" -iname '*vantrel*' | sed "s|^$WINEPREFIX/||"
    grep -i -H 'vantrel' "$WINEPREFIX"/*.reg || true
}

rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || true
before=$(leftovers)
[ -z "$before" ] || fail "the new prefix already holds: $before"

for mode in CurrentUser AllUsers; do
    if [ "$mode" = CurrentUser ]; then root=HKCU; else root=HKLM; fi
    classes="$root\\Software\\Classes"

    status=0
    wine "$setup" /S "/$mode" || status=$?
    wineserver -w
    [ "$status" = 0 ] || fail "$mode: the installer ended with $status"
    dir=$(value_of "$root\\$uninstall_key" InstallLocation)
    if [ -z "$dir" ]; then
        fail "$mode: no Add/Remove Programs entry with InstallLocation under $root"
        continue
    fi
    unix_dir=$(winepath -u "$dir" 2>/dev/null)
    for value in DisplayName DisplayVersion UninstallString QuietUninstallString; do
        has_value "$root\\$uninstall_key" "$value" || fail "$mode: the uninstall entry has no $value"
    done
    [ "$(value_of "$root\\$uninstall_key" DisplayVersion)" = "$version" ] ||
        fail "$mode: DisplayVersion is not $version"
    [ -n "$(find "$WINEPREFIX/drive_c" -name 'Morwick Vantrel.lnk')" ] ||
        fail "$mode: no Start menu entry"
    for ext in .hex .elf .bin; do
        has_value "$classes\\$ext\\OpenWithProgids" "$progid" || fail "$mode: $ext lacks Open with"
        has_value "$classes\\Applications\\vantrel.exe\\SupportedTypes" "$ext" ||
            fail "$mode: vantrel.exe does not list $ext as a type it opens"
        # The default program of the extension is not ours to set.
        [ "$(default_of "$classes\\$ext")" != "$progid" ] ||
            fail "$mode: the installer made itself $ext's default program"
    done
    has_key "$classes\\$progid\\shell\\open\\command" || fail "$mode: $progid has no open command"

    # Both programs, from where they were installed.
    out=$(wine "$unix_dir/vantrel-cli.exe" --version 2>&1 | tr -d '\r') || true
    [ "$out" = "vantrel-cli $version" ] || fail "$mode: installed vantrel-cli --version said '$out'"
    bash "$here/test_window.sh" "$unix_dir/vantrel.exe" || fail "$mode: the installed window did not start"

    status=0
    wine "$unix_dir/uninstall.exe" /S "/$mode" || status=$?
    # The uninstaller runs from a copy of itself in the temporary folder: wait for that too.
    wineserver -w
    [ "$status" = 0 ] || fail "$mode: the uninstaller ended with $status"
    left=$(leftovers)
    [ -z "$left" ] || fail "$mode: left behind after uninstalling:
$left"
done

[ -s "$failmark" ] && exit 1
echo "the installer under Wine: installs, runs and uninstalls cleanly"
