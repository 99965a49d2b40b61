// SPDX-License-Identifier: MIT
#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "cli/jsonevents.h"
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "firmware/nativefile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace cli {

namespace {

firmware::FirmwareFileResult readStandardInput(const QString &shown, firmware::Format format)
{
    QFile in;
    if (const std::optional<QString> reason = firmware::openStandardInput(in))
        return firmware::FirmwareFileError{firmware::FirmwareFileError::Kind::Unreadable,
                                           firmware::Format::Auto, QString(), *reason, QString()};
    return firmware::readFirmware(in, shown, format);
}

} // namespace

bool isStandardInput(const firmware::NativePath &name)
{
    return name.text() == QLatin1String("-");
}

QString displayName(const firmware::NativePath &name)
{
    return isStandardInput(name) ? QStringLiteral("standard input") : name.shown();
}

std::variant<Firmware, ExitCode> loadFirmware(const firmware::NativePath &name,
                                              firmware::Format format, Console &console)
{
    const QString shown = displayName(name);
    console.out(firmware::openingLine(shown));
    firmware::FirmwareFileResult result = isStandardInput(name)
                                              ? readStandardInput(shown, format)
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
