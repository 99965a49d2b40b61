// SPDX-License-Identifier: MIT
#pragma once

// What differs between systems in reaching a file by its name: nativefile.cpp for Unix,
// nativefile_win.cpp for Windows, chosen by CMake. arguments() (filepath.h) is there too.
#include "firmware/filepath.h"

#include <QFile>
#include <QString>

#include <optional>

namespace firmware {

// Whether a name is bytes that pathFromBytes() may escape (Unix), not UTF-16 (Windows).
bool namesAreBytes();

// Opens `path` for reading into `file`; the system's reason when it cannot.
std::optional<QString> openForReading(const NativePath &path, QFile &file);
// Opens standard input into `file` so that every byte comes through as it is.
std::optional<QString> openStandardInput(QFile &file);

// What tells that a file has changed: its size and time stamps, and which file the name is.
struct FileStamp
{
    bool exists = false;
    qint64 size = -1;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0; // of the inode: a rename over the file changes this, not the others
    qint64 inode = 0;     // another file renamed over ours, within one tick of the clock
    bool operator==(const FileStamp &o) const
    {
        return exists == o.exists && size == o.size && modifiedNs == o.modifiedNs &&
               changedNs == o.changedNs && inode == o.inode;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }
};
FileStamp fileStamp(const NativePath &path);

} // namespace firmware
