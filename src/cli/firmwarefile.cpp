#include "cli/firmwarefile.h"

#include "cli/console.h"
#include "firmware/hexfile.h"

#include <variant>

namespace cli {

std::optional<Firmware> loadFirmware(const QString &path, Console &console)
{
    console.out(firmware::openingLine(path));
    firmware::HexFileResult result = firmware::readHexFile(path);
    if (const auto *error = std::get_if<firmware::HexFileError>(&result)) {
        console.err(error->line);
        return std::nullopt;
    }
    auto &loaded = std::get<firmware::LoadedHexFile>(result);
    for (const QString &line : firmware::loadedLines(path, int(loaded.image.size())))
        console.out(line);
    return std::move(loaded);
}

} // namespace cli
