#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the ELF test files in tests/data from the sources in tests/data/src with the real
# toolchains, and their reference images with objcopy, never with our own code:
#   avr_*.elf        avr-gcc (Debian gcc-avr, avr-libc, binutils-avr)
#   cortex_m*.elf    arm-none-eabi-as and -ld with ld's default script (binutils-arm-none-eabi),
#                    little- and big-endian: the ELF and program headers in the first segment
#   blink_be*.elf    avr_blink's code and data linked again big-endian, 32- and 64-bit, for no
#                    machine (host ld); not firmware: the reader refuses them
#   host_x86_64.elf  the host's gcc and ld: a program for this computer, refused as well
#   cortex_m_vaddr.elf      cortex_m.elf with every p_paddr 0, as some linkers leave it: objcopy
#                           then takes each section's own address
#   cortex_m_one_segment.elf cortex_m.S linked -N into one segment at 0x1000, p_paddr 0:
#                           objcopy keeps the physical address then, from 0
#   cortex_m_flash.elf      cortex_m.S linked for flash at 0x08000000 (an STM32's): refused
#   cortex_m_nosections.elf cortex_m.elf without section headers (llvm-objcopy-14
#                           --strip-sections): refused, as objcopy refuses it
# NAME.bin is `objcopy -O binary -R .eeprom -R .fuse -R .lock -R .signature --gap-fill 0xFF`
# of an AVR file; NAME.hex is avr-objcopy's Intel HEX of the same file's flash sections.
# cortex_m*.hex is arm-none-eabi-objcopy's Intel HEX, and cortex_m*.bin that HEX from address 0 with gaps 0xFF, by srec_cat (objcopy -O binary would start at the first section).
# The outputs are committed, so the test suite needs none of these tools; run this again only
# to change a fixture. The toolchains take about 145 MB: scripts/deps.sh fixtures installs them.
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
for name in avr_blink avr_boot_gap avr_fuses; do
    avr-objcopy -O ihex -R .eeprom -R .fuse -R .lock -R .signature "$out/$name.elf" "$out/$name.hex"
done

# The default script places .text at the address given and, where that leaves room below it in
# the first page, maps the ELF and program headers into the first segment from address 0: bytes
# a segment spans that are no section's. objcopy leaves them out.
for order in EL EB; do
    name=cortex_m
    [ "$order" = EB ] && name=cortex_m_be
    arm-none-eabi-as "-$order" -o "$work/$name.o" "$src/cortex_m.S"
    arm-none-eabi-ld "-$order" -Ttext=0x100 -e reset -o "$out/$name.elf" "$work/$name.o"
    arm-none-eabi-readelf -lW "$out/$name.elf" | grep -m1 -q '^  LOAD *0x000000 0x00000000 ' || {
        echo "$name.elf: the first PT_LOAD does not hold the headers from address 0" >&2
        exit 1
    }
    arm-none-eabi-objcopy -O ihex "$out/$name.elf" "$out/$name.hex"
    srec_cat "$out/$name.hex" -Intel -fill 0xFF 0 -maximum-address "$out/$name.hex" -Intel \
        -o "$out/$name.bin" -binary
done

# zero_paddr IN OUT: IN with the physical address of every program header 0. The field is the
# same 4 bytes of each 32-byte entry in either byte order.
zero_paddr() {
    local in="$1" out="$2" phoff phnum i
    cp "$in" "$out"
    phoff="$(arm-none-eabi-readelf -hW "$in" | sed -n 's/.*Start of program headers: *\([0-9]*\).*/\1/p')"
    phnum="$(arm-none-eabi-readelf -hW "$in" | sed -n 's/.*Number of program headers: *\([0-9]*\).*/\1/p')"
    for ((i = 0; i < phnum; i++)); do
        dd if=/dev/zero of="$out" bs=1 count=4 seek=$((phoff + 32 * i + 12)) conv=notrunc status=none
    done
}
zero_paddr "$out/cortex_m.elf" "$out/cortex_m_vaddr.elf"
arm-none-eabi-objcopy -O ihex "$out/cortex_m_vaddr.elf" "$out/cortex_m_vaddr.hex"
srec_cat "$out/cortex_m_vaddr.hex" -Intel -fill 0xFF 0 -maximum-address "$out/cortex_m_vaddr.hex" \
    -Intel -o "$out/cortex_m_vaddr.bin" -binary
# With a single loaded segment objcopy keeps the (zero) physical address even so: -N puts
# everything in one segment, here at 0x1000, which objcopy then writes from address 0.
arm-none-eabi-ld -EL -N -Ttext=0x1000 -e reset -o "$work/one_segment.elf" "$work/cortex_m.o"
zero_paddr "$work/one_segment.elf" "$out/cortex_m_one_segment.elf"
arm-none-eabi-objcopy -O ihex "$out/cortex_m_one_segment.elf" "$out/cortex_m_one_segment.hex"
srec_cat "$out/cortex_m_one_segment.hex" -Intel -fill 0xFF 0 -maximum-address \
    "$out/cortex_m_one_segment.hex" -Intel -o "$out/cortex_m_one_segment.bin" -binary
arm-none-eabi-ld -EL -Ttext=0x08000000 -e reset -o "$out/cortex_m_flash.elf" "$work/cortex_m.o"
llvm-objcopy-14 --strip-sections "$out/cortex_m.elf" "$out/cortex_m_nosections.elf"

# The host's binutils cannot change an AVR file's byte order, but can link its raw code and
# data into an ELF file of any class and byte order they know.
avr-objcopy -O binary -j .text "$out/avr_blink.elf" "$work/text.raw"
avr-objcopy -O binary -j .data "$out/avr_blink.elf" "$work/data.raw"
for class in 32 64; do
    bfd="elf$class-big"
    # Inside the work folder: the symbols objcopy makes are named after the input's path, and
    # the files stay the same from one run to the next only if that path does.
    (cd "$work" &&
        objcopy -I binary -O "$bfd" --rename-section .data=.text,alloc,load,readonly,code,contents \
            text.raw "text$class.o" &&
        objcopy -I binary -O "$bfd" --rename-section .data=.data,alloc,load,contents \
            data.raw "data$class.o")
    # Objects of no machine: -A names one for ld, which links them as they are.
    ld -A i386 --no-warn-mismatch --oformat "$bfd" -T "$src/relink.ld" \
        "$work/text$class.o" "$work/data$class.o" -o "$out/blink_be$class.elf"
done

gcc -O2 -ffreestanding -fno-pic -fno-asynchronous-unwind-tables -c "$src/host.c" \
    -o "$work/host.o"
ld -static -nostdlib --build-id=none -T "$src/host.ld" "$work/host.o" -o "$out/host_x86_64.elf"

# Data, not programs to run.
chmod 644 "$out"/*.elf "$out"/*.bin
ls -l "$out"/*.elf
