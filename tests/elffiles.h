// SPDX-License-Identifier: MIT
#pragma once

// ELF files from tests/data with one of their headers changed: each such file is what a wrong
// linker option, a wrong toolchain or a damaged file gives.
#include "testdata.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <elf.h>

#include <cstring>

// A 32-bit little-endian file from tests/data (the byte order of this host) with its ELF header
// and one of its header tables (`offset` and `count` name it in the ELF header) changed by
// `change`.
template <typename Entry>
QByteArray elfWithTable(const QString &name, Elf32_Off Elf32_Ehdr::*offset,
                        Elf32_Half Elf32_Ehdr::*count, void (*change)(Elf32_Ehdr &, Entry *))
{
    QByteArray bytes = dataFile(name);
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.constData(), sizeof header);
    const Elf32_Off at = header.*offset;
    QVector<Entry> entries(header.*count);
    const std::size_t size = sizeof(Entry) * std::size_t(entries.size());
    std::memcpy(entries.data(), bytes.constData() + at, size);
    change(header, entries.data());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + at, entries.constData(), size);
    return bytes;
}

// The file with its ELF header or program headers changed.
inline QByteArray elfWith(const QString &name, void (*change)(Elf32_Ehdr &, Elf32_Phdr *))
{
    return elfWithTable(name, &Elf32_Ehdr::e_phoff, &Elf32_Ehdr::e_phnum, change);
}

// The file with its ELF header or section headers changed.
inline QByteArray elfWithSections(const QString &name, void (*change)(Elf32_Ehdr &, Elf32_Shdr *))
{
    return elfWithTable(name, &Elf32_Ehdr::e_shoff, &Elf32_Ehdr::e_shnum, change);
}

// avr_blink.elf: code from address 0, then .data (run at 0x800100) loaded right after it.
inline QByteArray blinkWith(void (*change)(Elf32_Ehdr &, Elf32_Phdr *))
{
    return elfWith(QStringLiteral("avr_blink.elf"), change);
}

// What the file is called in a refusal, for a program built for the host this test runs on.
#if defined(__x86_64__)
#define VANTREL_HOST_MACHINE "x86-64 computers"
#elif defined(__aarch64__)
#define VANTREL_HOST_MACHINE "64-bit ARM (AArch64) computers"
#elif defined(__i386__)
#define VANTREL_HOST_MACHINE "32-bit x86 computers"
#endif
