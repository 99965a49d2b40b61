// SPDX-License-Identifier: MIT
// info FILE: the loader's lines, then the format, what was written where and a digest of the
// image.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "words/messages.h"

#include <QCryptographicHash>
#include <QJsonArray>

namespace cli {

namespace {
QString address(quint32 value)
{
    return QStringLiteral("0x") +
           QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}
} // namespace

int runInfo(const Options &options, Console &console)
{
    auto loaded = loadFirmware(options.file, options.format, console);
    if (const auto *status = std::get_if<ExitCode>(&loaded))
        return *status;
    const Firmware &file = std::get<Firmware>(loaded);

    const QLatin1String format(firmware::formatName(file.format));
    console.out(QStringLiteral("Format: ") + format);
    // The parser's own record of what it placed where.
    QJsonArray rangeList;
    for (const firmware::AddressRange &r : file.ranges) {
        console.out(QStringLiteral("Data at %1-%2 (%3)")
                        .arg(address(r.first), address(r.last),
                             messages::bytesText(qint64(r.last) - r.first + 1)));
        rangeList.append(QJsonObject{{QStringLiteral("first"), qint64(r.first)},
                                     {QStringLiteral("last"), qint64(r.last)}});
    }
    // Of the bytes an upload sends: gaps between ranges are 0xFF.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(file.image, QCryptographicHash::Sha256).toHex());
    console.result(QStringLiteral("SHA-256: ") + digest);
    console.event({{QStringLiteral("event"), QStringLiteral("info")},
                   {QStringLiteral("file"), displayName(options.file)},
                   {QStringLiteral("format"), QLatin1String(firmware::formatKeyword(file.format))},
                   {QStringLiteral("bytes"), file.image.size()},
                   {QStringLiteral("ranges"), rangeList},
                   {QStringLiteral("sha256"), digest}});
    return Success;
}

} // namespace cli
