// SPDX-License-Identifier: MIT
#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "firmware/nativefile.h"
#include "words/jsonevents.h"

#include <QFile>

namespace cli {

namespace {

// A failed open becomes an Unreadable error, the same kind of result a named file gives, so
// loadFirmware() reports both sources in one place and returns NoInput here.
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
    // Only the source differs; both branches yield the same variant, holding either an error or
    // the loaded image.
    firmware::FirmwareFileResult result = isStandardInput(name)
                                              ? readStandardInput(shown, format)
                                              : firmware::readFirmwareFile(name, format);
    if (const auto *error = std::get_if<firmware::FirmwareFileError>(&result)) {
        console.message(QStringLiteral("%1: %2").arg(shown, firmware::commandLineReason(*error)));
        // Written in JSON mode only, while the message above goes to standard error in either
        // mode.
        console.event(json::file(shown, *error));
        return error->kind == firmware::FirmwareFileError::Kind::Unreadable ? NoInput : BadFile;
    }
    auto &loaded = std::get<firmware::LoadedFirmware>(result);
    for (const QString &line : firmware::loadedLines(shown, loaded))
        console.out(line);
    // Must come before the return, which moves the contents out of `loaded`.
    console.event(json::file(shown, json::FileResult::Loaded, FollowedImage::of(loaded)));
    // `loaded` is a reference into `result`, so without std::move the image would be copied into
    // the returned variant.
    return std::move(loaded);
}

} // namespace cli
