#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "firmware/intelhex.h"

#include <QFile>

#include <variant>

namespace cli {

std::optional<Firmware> loadFirmware(const QString &path, Console &console)
{
    console.out(QStringLiteral("Opening filestream: ") + path);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        console.err(
            QStringLiteral("ERROR: Unable to open hex file %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // A HEX file for a 64 KiB image is about 180 KB; anything far larger is not one.
    constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;
    if (file.size() > kMaxFileSize) {
        console.err(QStringLiteral("ERROR: %1 is too large to be a hex file").arg(path));
        return std::nullopt;
    }
    Firmware firmware;
    firmware.text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        console.err(
            QStringLiteral("ERROR: Unable to read hex file %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }

    const firmware::HexResult result = firmware::parseIntelHex(
        std::string_view(firmware.text.constData(), std::size_t(firmware.text.size())));
    if (const auto *error = std::get_if<firmware::HexError>(&result)) {
        console.err(
            QStringLiteral("ERROR: %1: %2").arg(path, QString::fromStdString(error->message())));
        return std::nullopt;
    }
    const auto &bytes = std::get<firmware::HexImage>(result).bytes;
    firmware.image = QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));

    console.out(QStringLiteral("Successfully parsed ") + path);
    console.out(QStringLiteral("Firmware image is: %1 bytes | %2% usage")
                    .arg(firmware.image.size())
                    .arg(firmware::usagePercent(std::size_t(firmware.image.size()))));
    return firmware;
}

} // namespace cli
