// SPDX-License-Identifier: MIT
#include "firmware/firmwarefile.h"

#include "firmware/filepath.h"
#include "firmware/nativefile.h"

#include <QFile>

namespace firmware {

namespace {
// A HEX file for a 64 KiB image is about 180 KB, an ELF file with its debugging sections rarely
// more than a few MB; anything far larger is neither.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

FirmwareFileError unreadable(const QString &path, const QString &reason)
{
    return {
        FirmwareFileError::Kind::Unreadable, Format::Auto,
        QStringLiteral("ERROR: Unable to open firmware file %1: %2").arg(shownPath(path), reason),
        reason, QString()};
}

FirmwareFileError invalid(const QString &path, Format format, const QString &reason,
                          const QString &commandLineHint = QString())
{
    return {FirmwareFileError::Kind::Invalid, format,
            QStringLiteral("ERROR: %1: %2").arg(shownPath(path), reason), reason, commandLineHint};
}

NameHint hintOf(const QString &path)
{
    const QByteArray name = path.toUtf8();
    return nameHint(std::string_view(name.constData(), std::size_t(name.size())));
}
} // namespace

QString openingLine(const QString &path)
{
    return QStringLiteral("Opening filestream: ") + shownPath(path);
}

FirmwareFileResult readFirmwareFile(const NativePath &path, Format format)
{
    QFile file;
    if (const std::optional<QString> reason = openForReading(path, file))
        return unreadable(path.text(), *reason);
    return readFirmware(file, path.text(), format);
}

FirmwareFileResult readFirmware(QIODevice &in, const QString &path, Format format)
{
    // size() is 0 for a pipe, a FIFO or a character device (/dev/zero never ends): read in
    // chunks, at most the bound and one byte, whatever the device says of its size.
    QByteArray bytes;
    char chunk[64 * 1024];
    qint64 n = 0;
    while (bytes.size() <= kMaxFileSize && (n = in.read(chunk, sizeof chunk)) > 0)
        bytes.append(chunk, int(n));
    if (n < 0)
        return unreadable(path, in.errorString());
    const NameHint hint = hintOf(path);
    if (bytes.size() > kMaxFileSize) {
        const Format seen = format == Format::Auto
                                ? detectFormat(bytes.constData(), std::size_t(bytes.size()), hint)
                                : format;
        return invalid(
            path, seen,
            QStringLiteral("file is too large to be a %1 file (more than %2 bytes)")
                .arg(seen == Format::Hex ? QStringLiteral("hex") : QStringLiteral("firmware"))
                .arg(kMaxFileSize));
    }

    FirmwareResult result =
        parseFirmware(bytes.constData(), std::size_t(bytes.size()), format, hint);
    if (const auto *error = std::get_if<FirmwareError>(&result))
        return invalid(path, error->format, QString::fromStdString(error->reason),
                       QString::fromStdString(error->commandLineHint));
    const auto &parsed = std::get<FirmwareImage>(result);
    LoadedFirmware loaded;
    loaded.image =
        QByteArray(reinterpret_cast<const char *>(parsed.bytes.data()), int(parsed.bytes.size()));
    loaded.ranges = parsed.ranges;
    loaded.format = parsed.format;
    if (!parsed.leftOut.empty())
        loaded.notes << QString::fromStdString(parsed.leftOut);
    return loaded;
}

QString commandLineReason(const FirmwareFileError &error)
{
    return error.reason + error.commandLineHint;
}

QStringList loadedLines(const QString &path, int imageSize, Format format, const QStringList &notes)
{
    // An Intel HEX load reads as it always has; another format is named.
    QString parsed = QStringLiteral("Successfully parsed ") + shownPath(path);
    if (format != Format::Hex)
        parsed += QStringLiteral(" (%1)").arg(QLatin1String(formatName(format)));
    return QStringList{parsed} + notes +
           QStringList{
               QStringLiteral("Firmware image is: ") +
               QString::fromStdString(byteCount(std::uint64_t(imageSize))) + QStringLiteral(" | ") +
               QString::number(usagePercent(std::size_t(imageSize))) + QStringLiteral("% usage")};
}

QStringList loadedLines(const QString &path, const LoadedFirmware &loaded)
{
    return loadedLines(path, int(loaded.image.size()), loaded.format, loaded.notes);
}

} // namespace firmware
