// SPDX-License-Identifier: MIT
// For Windows, where elfutils does not build: the few libelf calls the firmware reader makes,
// with libelf's names and meanings, over a file held in memory (elf_memory). Nothing else of
// libelf is here.
#pragma once

#include "elf.h"

#include <cstddef>
#include <cstdint>

struct Elf;
struct Elf_Scn;

enum Elf_Kind
{
    ELF_K_NONE,
    ELF_K_AR,
    ELF_K_COFF,
    ELF_K_ELF,
};

enum Elf_Type
{
    ELF_T_BYTE,
    ELF_T_EHDR,
    ELF_T_PHDR,
    ELF_T_SHDR,
};

struct Elf_Data
{
    void *d_buf;
    Elf_Type d_type;
    unsigned d_version;
    std::size_t d_size;
    std::int64_t d_off;
    std::size_t d_align;
};

unsigned elf_version(unsigned version);
Elf *elf_memory(char *image, std::size_t size);
Elf_Kind elf_kind(Elf *elf);
int elf_end(Elf *elf);
// The last error's text; `error` is ignored (libelf's -1: the last one).
const char *elf_errmsg(int error);
int elf_getphdrnum(Elf *elf, std::size_t *count);
// Sections: their count and the index of the one with their names, as the header (or, where
// they do not fit there, section header 0) says. elf_nextscn(elf, nullptr) is section 1.
int elf_getshdrnum(Elf *elf, std::size_t *count);
int elf_getshdrstrndx(Elf *elf, std::size_t *index);
Elf_Scn *elf_nextscn(Elf *elf, Elf_Scn *scn);
std::size_t elf_ndxscn(Elf_Scn *scn);
// The NUL-terminated string at `offset` of string table section `section`; nullptr if there is
// none there.
char *elf_strptr(Elf *elf, std::size_t section, std::size_t offset);
Elf_Data *elf_getdata_rawchunk(Elf *elf, std::int64_t offset, std::size_t size, Elf_Type type);
