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
// or program headers changed by `change`.
inline QByteArray elfWith(const QString &name, void (*change)(Elf32_Ehdr &, Elf32_Phdr *))
{
    QByteArray bytes = dataFile(name);
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.constData(), sizeof header);
    QVector<Elf32_Phdr> segments(header.e_phnum);
    std::memcpy(segments.data(), bytes.constData() + header.e_phoff,
                sizeof(Elf32_Phdr) * std::size_t(segments.size()));
    change(header, segments.data());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + header.e_phoff, segments.constData(),
                sizeof(Elf32_Phdr) * std::size_t(segments.size()));
    return bytes;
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
