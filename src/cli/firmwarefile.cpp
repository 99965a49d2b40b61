// SPDX-License-Identifier: MIT
#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "firmware/filepath.h"
#include "firmware/hexfile.h"
#include "firmware/intelhex.h"

#include <QFile>
#include <QJsonObject>

#include <cstdio>

namespace cli {

namespace {

firmware::HexFileResult readStandardInput()
{
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return firmware::HexFileError{firmware::HexFileError::Kind::Unreadable, QString(),
                                      in.errorString()};
    return firmware::readHex(in, displayName(QStringLiteral("-")));
}

} // namespace

QString displayName(const QString &name)
{
    return name == QLatin1String("-") ? QStringLiteral("standard input")
                                      : firmware::shownPath(name);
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
        console.message(QStringLiteral("%1: %2").arg(shown, error->reason));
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
