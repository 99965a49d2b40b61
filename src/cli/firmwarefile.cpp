// SPDX-License-Identifier: MIT
#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "cli/jsonevents.h"
#include "cli/outputstream.h"
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace cli {

namespace {

firmware::FirmwareFileResult readStandardInput(firmware::Format format)
{
    QFile in;
    stream::binaryInput();
    if (!in.open(stdin, QIODevice::ReadOnly))
        return firmware::FirmwareFileError{firmware::FirmwareFileError::Kind::Unreadable,
                                           firmware::Format::Auto, QString(), in.errorString(),
                                           QString()};
    return firmware::readFirmware(in, displayName(QStringLiteral("-")), format);
}

} // namespace

QString displayName(const QString &name)
{
    return name == QLatin1String("-") ? QStringLiteral("standard input")
                                      : firmware::shownPath(name);
}

std::variant<Firmware, ExitCode> loadFirmware(const QString &name, firmware::Format format,
                                              Console &console)
{
    const QString shown = displayName(name);
    console.out(firmware::openingLine(shown));
    firmware::FirmwareFileResult result = name == QLatin1String("-")
                                              ? readStandardInput(format)
                                              : firmware::readFirmwareFile(name, format);
    if (const auto *error = std::get_if<firmware::FirmwareFileError>(&result)) {
        const bool unreadable = error->kind == firmware::FirmwareFileError::Kind::Unreadable;
        const QString reason = firmware::commandLineReason(*error);
        console.message(QStringLiteral("%1: %2").arg(shown, reason));
        QJsonObject event =
            json::file(shown, unreadable ? QStringLiteral("unreadable") : QStringLiteral("invalid"),
                       error->format);
        event.insert(QStringLiteral("message"), reason);
        console.event(event);
        return unreadable ? NoInput : BadFile;
    }
    auto &loaded = std::get<firmware::LoadedFirmware>(result);
    for (const QString &line : firmware::loadedLines(shown, loaded))
        console.out(line);
    QJsonObject event = json::file(shown, QStringLiteral("loaded"), loaded.format);
    if (!loaded.notes.isEmpty())
        event.insert(QStringLiteral("notes"), QJsonArray::fromStringList(loaded.notes));
    event.insert(QStringLiteral("bytes"), loaded.image.size());
    event.insert(QStringLiteral("usage"), firmware::usagePercent(std::size_t(loaded.image.size())));
    console.event(event);
    return std::move(loaded);
}

} // namespace cli
