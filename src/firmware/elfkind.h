// SPDX-License-Identifier: MIT
// What an ELF file is, in words for someone who built for the wrong target: "a program for
// x86-64 computers", "an object file for AVR", "a shared library for 32-bit ARM".
#pragma once

#include "firmware/elfheaders.h"

#include <string>

namespace firmware::elf {

// What the machine number means: "AVR", "x86-64 computers", "ELF machine 4660".
std::string machineText(unsigned machine);

// Only a 32-bit executable (ET_EXEC) for AVR or ARM can be firmware for the board.
bool mayBeFirmware(const Header &header);

// Why the file is not firmware for the board, or empty when it may be.
std::string notFirmware(const Header &header, const Traits &traits);

} // namespace firmware::elf
