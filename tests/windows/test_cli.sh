#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vantrel-cli.exe under Wine, where no device is attached: its version, the usage table, the exit
# statuses of files and of a missing device, and `info` of the test files, whose SHA-256 must be
# that of the image another tool made (NAME.bin, see ../data/README.md). File names and standard
# input go through as Windows hands them over: UTF-16 names, binary bytes. Ctrl+C stops a wait.
#
# Usage: test_cli.sh CLI_EXE VERSION DATA_DIR
# Wine must be set up (WINEPREFIX and so on); scripts/windows.sh runs this.
set -euo pipefail

cli=$1
version=$2
data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Runs vantrel-cli with "$@"; sets status, out and err. Windows' C runtime writes text mode
# (CR LF): the lines are compared without the CR.
run() {
    status=0
    wine "$cli" "$@" >"$work/out" 2>"$work/err" <"${stdin:-/dev/null}" || status=$?
    out=$(tr -d '\r' <"$work/out")
    err=$(tr -d '\r' <"$work/err")
}

expect() {
    local what=$1 want_status=$2 want_out=$3 want_err=$4
    [ "$status" = "$want_status" ] || fail "$what: exit status $status, expected $want_status (stderr: $err)"
    [ "$out" = "$want_out" ] || fail "$what: standard output '$out', expected '$want_out'"
    [ "$err" = "$want_err" ] || fail "$what: standard error '$err', expected '$want_err'"
}

sha256() { sha256sum "$1" | cut -d' ' -f1; }
# The digest of the image in --json info's "info" event (the "file" event before it has one too).
info_sha256() { sed -n 's/.*"event":"info".*"sha256":"\([0-9a-f]*\)".*/\1/p' <<<"$1"; }

# --- version --------------------------------------------------------------------------------
for option in --version -V -v; do
    run "$option"
    expect "$option" 0 "vantrel-cli $version" ""
done

# --- usage: status 64, the reason and the hint on standard error, nothing else ----------------
while IFS='|' read -r args message; do
    read -r -a argv <<<"$args"
    run "${argv[@]}"
    expect "usage '$args'" 64 "" "vantrel-cli: $message
vantrel-cli: try 'vantrel-cli --help'"
done <<'TABLE'
|no command given
flash a.hex|unknown command 'flash'
upload|upload needs a FILE
probe --fast|unknown option '--fast'
info --format=srec a.hex|--format takes hex, elf or bin, not 'srec'
info a.hex b.hex|unexpected argument 'b.hex'
TABLE

# --- exit statuses of files and of the missing device ---------------------------------------
run info "$work/absent.hex"
[ "$status" = 66 ] || fail "info of a missing file: exit status $status, expected 66"
printf ':10000000\n' >"$work/bad.hex"
run info "$work/bad.hex"
[ "$status" = 65 ] || fail "info of a malformed file: exit status $status, expected 65"
# libusb starts under Wine and finds no device.
run probe
[ "$status" = 1 ] || fail "probe without a device: exit status $status, expected 1 ($err)"
run upload "$data/avr_blink.hex"
[ "$status" = 69 ] || fail "upload without a device: exit status $status, expected 69 ($err)"

# --- info of the test files: the image's SHA-256 is that of NAME.bin ------------------------
checked=0
for file in "$data"/*.hex "$data"/*.elf; do
    bin="${file%.*}.bin"
    [ -e "$bin" ] || continue
    want=$(sha256 "$bin")
    run --json info "$file"
    got=$(info_sha256 "$out")
    [ "$status" = 0 ] && [ "$got" = "$want" ] ||
        fail "--json info $(basename "$file"): status $status, sha256 '$got', expected $want ($err)"
    run info "$file"
    [ "$(tail -1 <<<"$out")" = "SHA-256: $want" ] ||
        fail "info $(basename "$file"): last line '$(tail -1 <<<"$out")', expected SHA-256: $want"
    checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no test file with its .bin in $data"

# A name no Windows code page holds whole: it must reach the program as UTF-16.
name="$work/$(printf 'про-\xe7\x81\xab-\xf0\x9f\x94\xa5.hex')"
cp "$data/avr_blink.hex" "$name"
LC_ALL=C.UTF-8 run --json info "$name"
got=$(info_sha256 "$out")
[ "$status" = 0 ] && [ "$got" = "$(sha256 "$data/avr_blink.bin")" ] ||
    fail "info of a file named in Cyrillic, CJK and emoji: status $status, sha256 '$got' ($err)"

# Names in other scripts print whole into a pipe, in UTF-8 as bytes, from the lines for people
# and from JSON alike (Qt writes JSON's non-ASCII letters as they are, not as \u escapes).
for base in 'прошивка.hex' "$(printf '\xf0\x9f\x94\xa5-\xe5\x9b\xba\xe4\xbb\xb6.hex')"; do
    name="$work/$base"
    cp "$data/avr_blink.hex" "$name"
    LC_ALL=C.UTF-8 run info "$name"
    [ "$status" = 0 ] && [ "$(head -1 <<<"$out")" = "Opening filestream: $name" ] ||
        fail "info $base into a pipe: status $status, first line '$(head -1 <<<"$out")' ($err)"
    LC_ALL=C.UTF-8 run --json info "$name"
    LC_ALL=C grep -qF "\"file\":\"$name\"" <<<"$out" ||
        fail "--json info $base into a pipe: the name is not whole in '$out' ($err)"
done

# On a console the text goes as UTF-16 (WriteConsoleW), which Wine's console shows on a terminal
# in the terminal's UTF-8. script(1) gives the program that terminal; the console's own escapes
# (the cursor hidden and shown around each write) and the CRs are taken out. Not the emoji: Wine's
# console keeps one UTF-16 unit a cell and shows each half of a surrogate pair as U+FFFD.
name="$work/прошивка.hex"
LC_ALL=C.UTF-8 CLI="$cli" NAME="$name" script -qec 'wine "$CLI" info "$NAME"' /dev/null \
    >"$work/tty" </dev/null || true
got=$(sed 's/\x1b\[?25[lh]//g; s/\r//g; q' "$work/tty")
[ "$got" = "Opening filestream: $name" ] || fail "info $(basename "$name") on a console: first line '$got'"

# A pipe whose reader has gone: quietly, with status 74. The FIFO's only reader is closed before
# the program starts, so its first write finds it gone.
mkfifo "$work/fifo"
exec 3<>"$work/fifo" 4>"$work/fifo"
exec 3<&-
status=0
wine "$cli" info "$data/avr_blink.hex" >&4 2>"$work/err" </dev/null || status=$?
exec 4>&-
err=$(tr -d '\r' <"$work/err")
[ "$status" = 74 ] && [ -z "$err" ] ||
    fail "info into a pipe whose reader has gone: status $status, expected 74; standard error '$err'"

# The help names what stops a command on Windows, and no Unix signal.
run --help
[ "$status" = 0 ] && grep -q 'Ctrl+Break' <<<"$out" || fail "--help: status $status, no Ctrl+Break in it"
! grep -E 'SIG(INT|TERM|HUP|PIPE)' <<<"$out" || fail "--help names a Unix signal"

# Standard input in binary mode: this ELF file holds 0x1A bytes, where text mode would stop.
stdin="$data/avr_blink.elf" run --json info -
got=$(info_sha256 "$out")
[ "$status" = 0 ] && [ "$got" = "$(sha256 "$data/avr_blink.bin")" ] ||
    fail "info - < avr_blink.elf: status $status, sha256 '$got' ($err)"

# Ctrl+C: Wine turns SIGINT into the console's CTRL_C_EVENT. While it waits for a device the
# command stops with its reason, and with 130.
# With job control, so that the background job does not start with SIGINT ignored.
set -m
wine "$cli" upload --wait "$data/avr_blink.hex" >"$work/out" 2>"$work/err" </dev/null &
pid=$!
set +m
for _ in $(seq 1 600); do
    grep -q "Waiting for a device" "$work/out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -INT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
err=$(tr -d '\r' <"$work/err")
[ "$status" = 130 ] && [ "$err" = "vantrel-cli: interrupted while waiting for a device (Ctrl+C)" ] ||
    fail "Ctrl+C while waiting: status $status, expected 130; standard error '$err'"

[ "$failed" = 0 ] && echo "vantrel-cli under Wine: all checks passed"
exit "$failed"
