// SPDX-License-Identifier: MIT
// The part of <elf.h> the firmware reader and its tests use, for Windows, whose compilers have
// no <elf.h>. Layouts and values as the System V ABI's ELF chapter defines them.
#pragma once

#include <cstdint>

using Elf32_Half = std::uint16_t;
using Elf32_Word = std::uint32_t;
using Elf32_Addr = std::uint32_t;
using Elf32_Off = std::uint32_t;
using Elf64_Half = std::uint16_t;
using Elf64_Word = std::uint32_t;
using Elf64_Xword = std::uint64_t;
using Elf64_Addr = std::uint64_t;
using Elf64_Off = std::uint64_t;

// The length of e_ident in both file headers, and the fewest bytes elf_memory() needs before it
// looks at the magic, the class or the byte order.
constexpr int EI_NIDENT = 16;
// Indexes into e_ident, whose entries are single bytes and so can be read before the file's byte
// order is known.
constexpr int EI_CLASS = 4;
constexpr int EI_DATA = 5;
constexpr int EI_VERSION = 6;
// The octal escape ends after three digits, so the E stays a letter; a hex escape would take it in
// as a digit. Compare SELFMAG bytes only, as the literal also ends in a NUL.
#define ELFMAG "\177ELF"
constexpr int SELFMAG = 4;
constexpr unsigned char ELFCLASS32 = 1;
constexpr unsigned char ELFCLASS64 = 2;
constexpr unsigned char ELFDATA2LSB = 1;
constexpr unsigned char ELFDATA2MSB = 2;
constexpr unsigned EV_NONE = 0;
constexpr unsigned EV_CURRENT = 1;
constexpr unsigned char ELFCLASSNONE = 0;
constexpr Elf32_Half ET_REL = 1;
constexpr Elf32_Half ET_EXEC = 2;
constexpr Elf32_Half ET_DYN = 3;
constexpr Elf32_Half ET_CORE = 4;
constexpr Elf32_Half EM_NONE = 0;
constexpr Elf32_Half EM_386 = 3;
constexpr Elf32_Half EM_MIPS = 8;
constexpr Elf32_Half EM_PPC = 20;
constexpr Elf32_Half EM_PPC64 = 21;
constexpr Elf32_Half EM_S390 = 22;
constexpr Elf32_Half EM_ARM = 40;
constexpr Elf32_Half EM_SPARCV9 = 43;
constexpr Elf32_Half EM_X86_64 = 62;
constexpr Elf32_Half EM_AVR = 83;
constexpr Elf32_Half EM_AARCH64 = 183;
constexpr Elf32_Half EM_RISCV = 243;
constexpr Elf32_Word PT_NULL = 0;
constexpr Elf32_Word PT_LOAD = 1;
constexpr Elf32_Word PT_DYNAMIC = 2;
constexpr Elf32_Word PT_INTERP = 3;
constexpr Elf32_Word PT_NOTE = 4;
constexpr Elf32_Half PN_XNUM = 0xFFFF; // the count is in section header 0's sh_info
constexpr Elf32_Half SHN_UNDEF = 0;
constexpr Elf32_Half SHN_XINDEX = 0xFFFF; // the index is in section header 0's sh_link
constexpr Elf32_Word SHT_STRTAB = 3;
constexpr Elf32_Word SHT_DYNAMIC = 6;
// Such a section takes no room in the file, so its sh_size is not a count of bytes to read there.
constexpr Elf32_Word SHT_NOBITS = 8;
constexpr Elf32_Word SHF_ALLOC = 0x2;

// 52 bytes without padding. Keep the order and widths of these structs: libelf.cpp takes their
// sizeof as the size of a header or table entry in the file.
struct Elf32_Ehdr
{
    unsigned char e_ident[EI_NIDENT];
    Elf32_Half e_type;
    Elf32_Half e_machine;
    Elf32_Word e_version;
    Elf32_Addr e_entry;
    Elf32_Off e_phoff;
    Elf32_Off e_shoff;
    Elf32_Word e_flags;
    Elf32_Half e_ehsize;
    Elf32_Half e_phentsize;
    Elf32_Half e_phnum;
    Elf32_Half e_shentsize;
    Elf32_Half e_shnum;
    Elf32_Half e_shstrndx;
};

// 64 bytes: the entry point and the two table offsets are 8 bytes wide here, which moves the
// fields after e_entry.
struct Elf64_Ehdr
{
    unsigned char e_ident[EI_NIDENT];
    Elf64_Half e_type;
    Elf64_Half e_machine;
    Elf64_Word e_version;
    Elf64_Addr e_entry;
    Elf64_Off e_phoff;
    Elf64_Off e_shoff;
    Elf64_Word e_flags;
    Elf64_Half e_ehsize;
    Elf64_Half e_phentsize;
    Elf64_Half e_phnum;
    Elf64_Half e_shentsize;
    Elf64_Half e_shnum;
    Elf64_Half e_shstrndx;
};

// 32 bytes, with p_flags next to last.
struct Elf32_Phdr
{
    Elf32_Word p_type;
    Elf32_Off p_offset;
    Elf32_Addr p_vaddr;
    Elf32_Addr p_paddr;
    Elf32_Word p_filesz;
    Elf32_Word p_memsz;
    Elf32_Word p_flags;
    Elf32_Word p_align;
};

// 56 bytes. p_flags comes second here, which keeps the 8-byte fields aligned without padding, so
// gelf_getphdr() needs a branch for each class.
struct Elf64_Phdr
{
    Elf64_Word p_type;
    Elf64_Word p_flags;
    Elf64_Off p_offset;
    Elf64_Addr p_vaddr;
    Elf64_Addr p_paddr;
    Elf64_Xword p_filesz;
    Elf64_Xword p_memsz;
    Elf64_Xword p_align;
};

// 40 bytes, in the same field order as Elf64_Shdr, so readShdr() can serve both classes with one
// set of offset formulas.
struct Elf32_Shdr
{
    Elf32_Word sh_name;
    Elf32_Word sh_type;
    Elf32_Word sh_flags;
    Elf32_Addr sh_addr;
    Elf32_Off sh_offset;
    Elf32_Word sh_size;
    Elf32_Word sh_link;
    Elf32_Word sh_info;
    Elf32_Word sh_addralign;
    Elf32_Word sh_entsize;
};

struct Elf64_Shdr
{
    Elf64_Word sh_name;
    Elf64_Word sh_type;
    Elf64_Xword sh_flags;
    Elf64_Addr sh_addr;
    Elf64_Off sh_offset;
    Elf64_Xword sh_size;
    Elf64_Word sh_link;
    Elf64_Word sh_info;
    Elf64_Xword sh_addralign;
    Elf64_Xword sh_entsize;
};
