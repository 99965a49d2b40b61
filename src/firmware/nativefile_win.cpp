// SPDX-License-Identifier: MIT
// Windows: a name is UTF-16, which a QString holds as it is.
#include "firmware/nativefile.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace firmware {

bool namesAreBytes()
{
    return false;
}

QStringList arguments(int argc, char **argv)
{
    // The system hands the arguments over as UTF-16, and Qt keeps them so.
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return QCoreApplication::arguments();
}

std::optional<QString> openForReading(const NativePath &path, QFile &file)
{
    file.setFileName(path.text());
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return std::nullopt;
}

std::optional<QString> openStandardInput(QFile &file)
{
    // Standard input starts in text mode, which drops CRs and ends at a 0x1A byte: an ELF file
    // or a raw binary must come through as it is.
    _setmode(_fileno(stdin), _O_BINARY);
    if (!file.open(stdin, QIODevice::ReadOnly))
        return file.errorString();
    return std::nullopt;
}

FileStamp fileStamp(const NativePath &path)
{
    // In 100 ns steps. NTFS's ChangeTime is the inode's change time of Unix: a file renamed over
    // this one changes it. Counted from 1601: 100 ns steps since 1970 in nanoseconds fit a
    // qint64, since 1601 they would not.
    FileStamp now;
    const std::wstring name = QDir::toNativeSeparators(path.text()).toStdWString();
    const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_BASIC_INFO basic = {};
    LARGE_INTEGER size = {};
    now.exists = file != INVALID_HANDLE_VALUE &&
                 GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                 GetFileSizeEx(file, &size);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (now.exists) {
        constexpr qint64 k1601To1970 = 116444736000000000; // in 100 ns steps
        now.size = size.QuadPart;
        now.modifiedNs = (basic.LastWriteTime.QuadPart - k1601To1970) * 100;
        now.changedNs = (basic.ChangeTime.QuadPart - k1601To1970) * 100;
    }
    return now;
}

} // namespace firmware
