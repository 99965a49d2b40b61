// SPDX-License-Identifier: MIT
#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "cli/outputstream.h"
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "words/jsonevents.h"

#include <QFile>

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
        console.message(QStringLiteral("%1: %2").arg(shown, firmware::commandLineReason(*error)));
        console.event(json::file(shown, *error));
        return error->kind == firmware::FirmwareFileError::Kind::Unreadable ? NoInput : BadFile;
    }
    auto &loaded = std::get<firmware::LoadedFirmware>(result);
    for (const QString &line : firmware::loadedLines(shown, loaded))
        console.out(line);
    console.event(json::file(shown, json::FileResult::Loaded, FollowedImage::of(loaded)));
    return std::move(loaded);
}

} // namespace cli
