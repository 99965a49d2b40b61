#pragma once

#include "firmware/hexfile.h"

#include <QString>

#include <optional>

namespace cli {

class Console;

using Firmware = firmware::LoadedHexFile;

// Reads and parses `path` with the strict loader and writes the lines the window's console
// shows for it ("Opening filestream: ...", "Successfully parsed ...", "Firmware image is: ...",
// or the error with its line number). Nothing when the file cannot be used.
std::optional<Firmware> loadFirmware(const QString &path, Console &console);

} // namespace cli
