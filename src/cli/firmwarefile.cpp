#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "firmware/intelhex.h"

#include <QFile>
#include <QJsonObject>

#include <cstdio>

namespace cli {

namespace {

// The loader's bound for files: a HEX file for a 64 KiB image is about 180 KB.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

// Standard input read to its end, but never more than the bound and one byte: enough to tell
// that it is too large without holding a stream that never ends (/dev/zero, a pipe).
firmware::HexFileResult readStandardInput()
{
    using firmware::HexFileError;
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return HexFileError{HexFileError::Kind::Unreadable, QString(), in.errorString()};
    firmware::LoadedHexFile loaded;
    char chunk[64 * 1024];
    qint64 n = 0;
    while (loaded.text.size() <= kMaxFileSize && (n = in.read(chunk, sizeof chunk)) > 0)
        loaded.text.append(chunk, int(n));
    if (n < 0)
        return HexFileError{HexFileError::Kind::Unreadable, QString(), in.errorString()};
    if (loaded.text.size() > kMaxFileSize) {
        return HexFileError{
            HexFileError::Kind::Invalid, QString(),
            QStringLiteral("file is too large to be a hex file (more than %1 bytes)")
                .arg(kMaxFileSize)};
    }
    const auto parsed = firmware::parseIntelHex(
        std::string_view(loaded.text.constData(), std::size_t(loaded.text.size())));
    if (const auto *error = std::get_if<firmware::HexError>(&parsed))
        return HexFileError{HexFileError::Kind::Invalid, QString(),
                            QString::fromStdString(error->message())};
    const auto &bytes = std::get<firmware::HexImage>(parsed).bytes;
    loaded.image = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
    return loaded;
}

} // namespace

QString displayName(const QString &name)
{
    return name == QLatin1String("-") ? QStringLiteral("standard input") : name;
}

std::variant<Firmware, ExitCode> loadFirmware(const QString &name, Console &console)
{
    const QString shown = displayName(name);
    console.out(firmware::openingLine(shown));
    firmware::HexFileResult result =
        name == QLatin1String("-") ? readStandardInput() : firmware::readHexFile(name);
    QJsonObject event{{QStringLiteral("event"), QStringLiteral("file")},
                      {QStringLiteral("file"), shown}};
    if (const auto *error = std::get_if<firmware::HexFileError>(&result)) {
        const bool unreadable = error->kind == firmware::HexFileError::Kind::Unreadable;
        console.err(QStringLiteral("vantrel-cli: %1: %2").arg(shown, error->reason));
        event.insert(QStringLiteral("result"),
                     unreadable ? QStringLiteral("unreadable") : QStringLiteral("invalid"));
        event.insert(QStringLiteral("message"), error->reason);
        console.event(event);
        return unreadable ? NoInput : BadFile;
    }
    auto &loaded = std::get<firmware::LoadedHexFile>(result);
    for (const QString &line : firmware::loadedLines(shown, int(loaded.image.size())))
        console.out(line);
    event.insert(QStringLiteral("result"), QStringLiteral("loaded"));
    event.insert(QStringLiteral("bytes"), loaded.image.size());
    event.insert(QStringLiteral("usage"), firmware::usagePercent(std::size_t(loaded.image.size())));
    console.event(event);
    return std::move(loaded);
}

} // namespace cli
