// SPDX-License-Identifier: MIT
// info FILE: the loader's lines, then the format, what was written where and a digest of the
// image.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <QCryptographicHash>

namespace cli {

int runInfo(const Options &options, Console &console)
{
    auto loaded = loadFirmware(options.file, options.format, console);
    if (const auto *status = std::get_if<ExitCode>(&loaded))
        return *status;
    const Firmware &file = std::get<Firmware>(loaded);

    console.out(messages::formatLine(QLatin1String(firmware::formatName(file.format))));
    // The parser's own record of what it placed where.
    for (const firmware::AddressRange &r : file.ranges)
        console.out(messages::dataRange(r.first, r.last));
    // Of the bytes an upload sends: gaps between ranges are 0xFF.
    const QString digest =
        messages::digestText(QCryptographicHash::hash(file.image, QCryptographicHash::Sha256));
    console.result(messages::digestLine(digest));
    console.event(json::info(displayName(options.file), file, digest));
    return Success;
}

} // namespace cli
