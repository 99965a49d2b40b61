// info FILE: the loader's lines, then what was written where and a digest of the image.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/hexranges.h"

#include <QCryptographicHash>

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
    const auto firmware = loadFirmware(options.file, console);
    if (!firmware)
        return BadFile;

    const auto ranges = dataRanges(
        std::string_view(firmware->text.constData(), std::size_t(firmware->text.size())));
    if (ranges.isEmpty())
        console.out(QStringLiteral("No data records"));
    for (const AddressRange &r : ranges) {
        console.out(QStringLiteral("Data at %1-%2 (%3 bytes)")
                        .arg(address(r.first), address(r.last))
                        .arg(r.last - r.first + 1));
    }
    // Of the bytes an upload sends: gaps between ranges are 0xFF.
    console.out(QStringLiteral("SHA-256: ") +
                QString::fromLatin1(
                    QCryptographicHash::hash(firmware->image, QCryptographicHash::Sha256).toHex()));
    return Success;
}

} // namespace cli
