// SPDX-License-Identifier: MIT
#pragma once

// An ELF file for a given image, laid out as avr-gcc lays out a program: code from address 0,
// initialised data run at 0x800100 but loaded right after the code, and EEPROM data that the
// loader leaves out, with the section headers that say so. No debugging data: only what the
// loader reads.
#include <QByteArray>

#include <elf.h>

#include <cstring>

inline QByteArray elfFileFor(const QByteArray &image)
{
    const quint32 dataSize = quint32(image.size()) / 4; // the last quarter is .data
    const quint32 textSize = quint32(image.size()) - dataSize;
    const QByteArray eeprom(64, '\x5A');
    constexpr quint32 kSegments = 3;
    const quint32 contents = sizeof(Elf32_Ehdr) + kSegments * sizeof(Elf32_Phdr);

    Elf32_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_AVR;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf32_Ehdr);
    header.e_ehsize = sizeof(Elf32_Ehdr);
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = kSegments;

    auto load = [](quint32 offset, quint32 vaddr, quint32 paddr, quint32 size) {
        Elf32_Phdr ph = {};
        ph.p_type = PT_LOAD;
        ph.p_offset = offset;
        ph.p_vaddr = vaddr;
        ph.p_paddr = paddr;
        ph.p_filesz = ph.p_memsz = size;
        ph.p_align = 1;
        return ph;
    };
    const Elf32_Phdr segments[kSegments] = {
        load(contents, 0, 0, textSize),
        load(contents + textSize, 0x800100, textSize, dataSize),
        load(contents + quint32(image.size()), 0x810000, 0x810000, quint32(eeprom.size())),
    };

    // The section headers after the contents and their names: a null section, one section per
    // segment, the name table.
    const QByteArray names("\0.text\0.data\0.eeprom\0.shstrtab\0", 31);
    const quint32 namesAt = contents + quint32(image.size() + eeprom.size());
    constexpr quint32 kSections = 5;
    header.e_shoff = namesAt + quint32(names.size());
    header.e_shentsize = sizeof(Elf32_Shdr);
    header.e_shnum = kSections;
    header.e_shstrndx = kSections - 1;
    auto section = [](quint32 name, quint32 type, quint32 flags, const Elf32_Phdr &ph) {
        Elf32_Shdr sh = {};
        sh.sh_name = name;
        sh.sh_type = type;
        sh.sh_flags = flags;
        sh.sh_addr = ph.p_vaddr;
        sh.sh_offset = ph.p_offset;
        sh.sh_size = ph.p_filesz;
        sh.sh_addralign = 1;
        return sh;
    };
    Elf32_Phdr nameTable = {};
    nameTable.p_offset = namesAt;
    nameTable.p_filesz = quint32(names.size());
    const Elf32_Shdr sections[kSections] = {
        {},
        section(1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, segments[0]),
        section(7, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, segments[1]),
        section(13, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, segments[2]),
        section(21, SHT_STRTAB, 0, nameTable),
    };

    // The host is little-endian like the file (x86-64, arm64).
    QByteArray file(reinterpret_cast<const char *>(&header), sizeof header);
    file.append(reinterpret_cast<const char *>(segments), sizeof segments);
    file += image + eeprom + names;
    file.append(reinterpret_cast<const char *>(sections), sizeof sections);
    return file;
}
