// SPDX-License-Identifier: MIT
// libelf's class-independent view (see libelf.h here): headers widened to their 64-bit form.
#pragma once

#include "libelf.h"

using GElf_Ehdr = Elf64_Ehdr;
using GElf_Phdr = Elf64_Phdr;

GElf_Ehdr *gelf_getehdr(Elf *elf, GElf_Ehdr *header);
GElf_Phdr *gelf_getphdr(Elf *elf, int index, GElf_Phdr *header);
// Size in the file of `count` items of `type`, 0 for a type it does not know.
std::size_t gelf_fsize(Elf *elf, Elf_Type type, std::size_t count, unsigned version);
