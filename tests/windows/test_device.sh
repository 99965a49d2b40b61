#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vantrel-cli.exe under Wine against the bootloader device, played by the stand-in libusb-1.0.dll
# (tests/standin) that sits beside it instead of libusb's: every case of tests/devicecases.txt,
# whose lines and exit statuses tst_devicecases holds the Linux build to, and Ctrl+C during an
# upload.
#
# Usage: test_device.sh CLI_EXE DATA_DIR CASES
# CLI_EXE's folder holds the stand-in as libusb-1.0.dll. Wine must be set up (WINEPREFIX and so
# on); scripts/windows.sh does both and runs this.
set -euo pipefail

cli=$(realpath "$1")
data=$(realpath "$2")
cases=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Runs vantrel-cli in DATA_DIR on a device set up by SETTINGS, with the record in $record; sets
# status, out and err, without CRs and with the time an upload took as "T".
record=
run() {
    local settings=$1
    shift
    record="$work/record.$((++runs))"
    mkdir -p "$record"
    status=0
    (cd "$data" && VANTREL_VDEV="devices=1 $settings" VANTREL_VDEV_RECORD="$(winepath -w "$record")" \
        wine "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null) || status=$?
    out=$(tr -d '\r' <"$work/out" | sed -E 's/ in [0-9.]+ s/ in T s/g')
    err=$(tr -d '\r' <"$work/err" | sed -E 's/ in [0-9.]+ s/ in T s/g')
}
runs=0

# --- the cases, as on Linux ------------------------------------------------------------------
check_case() {
    [ -n "$name" ] || return 0
    read -r -a argv <<<"$args"
    run "$settings" "${argv[@]}"
    [ "$status" = "$want_status" ] || fail "$name: exit status $status, expected $want_status"
    [ "$out" = "$want_out" ] || fail "$name: standard output
$out
  expected
$want_out"
    [ "$err" = "$want_err" ] || fail "$name: standard error
$err
  expected
$want_err"
    if [ -n "$image" ]; then
        # The board's flash past the image holds what the last block padded it with.
        local size
        size=$(stat -c %s "$data/$image")
        [ -e "$record/image.bin" ] && head -c "$size" "$record/image.bin" | cmp -s - "$data/$image" ||
            fail "$name: the board does not hold the image of $image"
    fi
    checked=$((checked + 1))
}

checked=0
name=
while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
    '#'* | '') continue ;;
    '['*)
        check_case
        name=${line:1:${#line}-2} settings= args= want_status= image= want_out= want_err=
        ;;
    'device'*) settings=${line#device} ;;
    'run '*) args=${line#run } ;;
    'status '*) want_status=${line#status } ;;
    'image '*) image=${line#image } ;;
    'out '*) want_out+="${want_out:+$'\n'}${line#out }" ;;
    'err '*) want_err+="${want_err:+$'\n'}${line#err }" ;;
    *) fail "$cases: unknown line '$line'" ;;
    esac
done <"$cases"
check_case
[ "$checked" -gt 0 ] || fail "no case in $cases"

# --- Ctrl+C during an upload -----------------------------------------------------------------
# Wine turns SIGINT into the console's CTRL_C_EVENT, which the program's console control handler
# takes. Sent once the board has taken three blocks (of 113, each taking 20 ms): the command
# stops after the block in flight with 130 and one line, and the board never gets the start
# report. Job control, so that the background job does not start with SIGINT ignored.
record="$work/record.interrupt"
mkdir -p "$record"
set -m
(cd "$data" && exec env VANTREL_VDEV="devices=1 latency=20 after-start=leave" \
    VANTREL_VDEV_RECORD="$(winepath -w "$record")" \
    wine "$cli" upload avr_boot_gap.hex >"$work/out" 2>"$work/err" </dev/null) &
pid=$!
set +m
for _ in $(seq 1 600); do
    [ "$(cat "$record/record.txt" 2>/dev/null | grep -c '^report ' || true)" -ge 3 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -INT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
err=$(tr -d '\r' <"$work/err")
[ "$status" = 130 ] || fail "Ctrl+C during an upload: exit status $status, expected 130 ($err)"
[ "$(wc -l <<<"$err")" = 1 ] && [[ "$err" == "ERROR: Upload interrupted before block ["* ]] ||
    fail "Ctrl+C during an upload: standard error '$err'"
! grep -q '^report .* start ' "$record/record.txt" ||
    fail "Ctrl+C during an upload: the board got the start report"
grep -q '^report .* 2 0 258$' "$record/record.txt" ||
    fail "Ctrl+C during an upload: the board got less than three blocks"
# Whatever it claimed it released, and it closed what it opened.
[ "$(grep -c '^claim .* 0$' "$record/record.txt")" = "$(grep -c '^release .* 0$' "$record/record.txt")" ] &&
    [ "$(grep -c '^opened ' "$record/record.txt")" = "$(grep -c '^closed ' "$record/record.txt")" ] ||
    fail "Ctrl+C during an upload: handles left open or claimed:
$(cat "$record/record.txt")"

[ "$failed" = 0 ] && echo "vantrel-cli under Wine on the stand-in device: $checked cases and Ctrl+C passed"
exit "$failed"
