#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the ELF test files in tests/data from the sources in tests/data/src with the real
# toolchains, and their reference images with objcopy, never with our own code:
#   avr_*.elf     avr-gcc (Debian gcc-avr, avr-libc, binutils-avr)
#   blink_be*.elf avr_blink's code and data linked again big-endian, 32- and 64-bit (host ld)
#   host_x86_64.elf  the host's gcc and ld: 64-bit little-endian
# NAME.bin is `objcopy -O binary -R .eeprom -R .fuse -R .lock -R .signature --gap-fill 0xFF`
# of NAME.elf; avr_blink.hex and avr_boot_gap.hex are avr-objcopy's Intel HEX of the same files.
# The outputs are committed, so the test suite needs none of these tools; run this again only
# to change a fixture. The AVR toolchain is about 110 MB: scripts/deps.sh fixtures installs it.
# Usage: scripts/make-elf-fixtures.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh fixtures

src=tests/data/src
out=tests/data
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

flash_only=(-R .eeprom -R .fuse -R .lock -R .signature --gap-fill 0xFF)
mcu=(-mmcu=atmega32u4 -Os)

avr-gcc "${mcu[@]}" -DF_CPU=16000000UL -o "$out/avr_blink.elf" "$src/blink.c"
avr-gcc "${mcu[@]}" -Wl,--section-start=.bootsec=0x7000 -o "$out/avr_boot_gap.elf" "$src/boot.c"
avr-gcc "${mcu[@]}" -o "$out/avr_fuses.elf" "$src/fuses.c"
for name in avr_blink avr_boot_gap avr_fuses; do
    avr-objcopy -O binary "${flash_only[@]}" "$out/$name.elf" "$out/$name.bin"
done
for name in avr_blink avr_boot_gap; do
    avr-objcopy -O ihex -R .eeprom "$out/$name.elf" "$out/$name.hex"
done

# The host's binutils cannot change an AVR file's byte order, but can link its raw code and
# data into an ELF file of any class and byte order they know.
avr-objcopy -O binary -j .text "$out/avr_blink.elf" "$work/text.raw"
avr-objcopy -O binary -j .data "$out/avr_blink.elf" "$work/data.raw"
for class in 32 64; do
    bfd="elf$class-big"
    objcopy -I binary -O "$bfd" --rename-section .data=.text,alloc,load,readonly,code,contents \
        "$work/text.raw" "$work/text$class.o"
    objcopy -I binary -O "$bfd" --rename-section .data=.data,alloc,load,contents \
        "$work/data.raw" "$work/data$class.o"
    # Objects of no machine: -A names one for ld, which links them as they are.
    ld -A i386 --no-warn-mismatch --oformat "$bfd" -T "$src/relink.ld" \
        "$work/text$class.o" "$work/data$class.o" -o "$out/blink_be$class.elf"
    objcopy -I "$bfd" -O binary "${flash_only[@]}" "$out/blink_be$class.elf" \
        "$out/blink_be$class.bin"
done

gcc -O2 -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -c "$src/host.c" \
    -o "$work/host.o"
ld -static -nostdlib --build-id=none -T "$src/host.ld" "$work/host.o" -o "$out/host_x86_64.elf"
objcopy -O binary "${flash_only[@]}" "$out/host_x86_64.elf" "$out/host_x86_64.bin"

# Data, not programs to run.
chmod 644 "$out"/*.elf "$out"/*.bin
ls -l "$out"/*.elf
