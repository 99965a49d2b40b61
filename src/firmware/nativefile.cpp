// SPDX-License-Identifier: MIT
// Unix: a name is bytes, and every call takes them as they are (see filepath.h).
#include "firmware/nativefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace firmware {

bool namesAreBytes()
{
    return true;
}

QStringList arguments(int argc, char **argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << pathFromBytes(QByteArray(argv[i]));
    return list;
}

std::optional<QString> openForReading(const NativePath &path, QFile &file)
{
    // Opened by its bytes: QFile would encode the name itself and lose a byte that is not UTF-8.
    const int fd = ::open(path.bytes().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> openStandardInput(QFile &file)
{
    if (!file.open(stdin, QIODevice::ReadOnly))
        return file.errorString();
    return std::nullopt;
}

FileStamp fileStamp(const NativePath &path)
{
    FileStamp now;
    struct stat st = {};
    now.exists = ::stat(path.bytes().constData(), &st) == 0;
    if (now.exists) {
        now.size = qint64(st.st_size);
        now.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        now.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        now.inode = qint64(st.st_ino);
    }
    return now;
}

} // namespace firmware
