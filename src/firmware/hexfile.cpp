// SPDX-License-Identifier: MIT
#include "firmware/hexfile.h"

#include "firmware/filepath.h"
#include "firmware/intelhex.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace firmware {

namespace {
// A HEX file for a 64 KiB image is about 180 KB; anything far larger is not one.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

HexFileError unreadable(const QString &path, const QString &reason)
{
    return {HexFileError::Kind::Unreadable,
            QStringLiteral("ERROR: Unable to open hex file %1: %2").arg(shownPath(path), reason),
            reason};
}
} // namespace

QString openingLine(const QString &path)
{
    return QStringLiteral("Opening filestream: ") + shownPath(path);
}

HexFileResult readHexFile(const QString &path)
{
    QFile file;
#ifdef Q_OS_UNIX
    // Opened by its bytes: QFile would encode the name itself and lose a byte that is not
    // UTF-8 (see filepath.h).
    const int fd = ::open(pathBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return unreadable(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return unreadable(path, file.errorString());
    }
#else
    // Names are Unicode there, and Qt's file API takes them so.
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(path, file.errorString());
#endif
    return readHex(file, path);
}

HexFileResult readHex(QIODevice &in, const QString &path)
{
    // size() is 0 for a pipe, a FIFO or a character device (/dev/zero never ends): read in
    // chunks, at most the bound and one byte, whatever the device says of its size.
    LoadedHexFile loaded;
    char chunk[64 * 1024];
    qint64 n = 0;
    while (loaded.text.size() <= kMaxFileSize && (n = in.read(chunk, sizeof chunk)) > 0)
        loaded.text.append(chunk, int(n));
    if (n < 0)
        return unreadable(path, in.errorString());
    if (loaded.text.size() > kMaxFileSize) {
        const QString reason =
            QStringLiteral("file is too large to be a hex file (more than %1 bytes)")
                .arg(kMaxFileSize);
        return HexFileError{HexFileError::Kind::Invalid,
                            QStringLiteral("ERROR: %1: %2").arg(shownPath(path), reason), reason};
    }

    const HexResult result =
        parseIntelHex(std::string_view(loaded.text.constData(), std::size_t(loaded.text.size())));
    if (const auto *error = std::get_if<HexError>(&result)) {
        const QString reason = QString::fromStdString(error->message());
        return HexFileError{HexFileError::Kind::Invalid,
                            QStringLiteral("ERROR: %1: %2").arg(shownPath(path), reason), reason};
    }
    const auto &bytes = std::get<HexImage>(result).bytes;
    loaded.image = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    return loaded;
}

QStringList loadedLines(const QString &path, int imageSize)
{
    return {QStringLiteral("Successfully parsed ") + shownPath(path),
            QStringLiteral("Firmware image is: ") + QString::number(imageSize) +
                QStringLiteral(" bytes | ") +
                QString::number(usagePercent(std::size_t(imageSize))) + QStringLiteral("% usage")};
}

} // namespace firmware
