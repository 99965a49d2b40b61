// SPDX-License-Identifier: MIT
// libelf's class-independent view (see libelf.h here): headers widened to their 64-bit form.
#pragma once

#include "libelf.h"

using GElf_Ehdr = Elf64_Ehdr;
using GElf_Phdr = Elf64_Phdr;
using GElf_Shdr = Elf64_Shdr;

GElf_Ehdr *gelf_getehdr(Elf *elf, GElf_Ehdr *header);
GElf_Phdr *gelf_getphdr(Elf *elf, int index, GElf_Phdr *header);
GElf_Shdr *gelf_getshdr(Elf_Scn *scn, GElf_Shdr *header);
// ELFCLASS32 or ELFCLASS64; ELFCLASSNONE for what is not an ELF file.
int gelf_getclass(Elf *elf);
// Size in the file of `count` items of `type`, 0 for a type it does not know.
std::size_t gelf_fsize(Elf *elf, Elf_Type type, std::size_t count, unsigned version);
