// SPDX-License-Identifier: MIT
#pragma once

#include "cli/exitcode.h"
#include "firmware/hexfile.h"

#include <QString>

#include <variant>

namespace cli {

class Console;

using Firmware = firmware::LoadedHexFile;

// Reads and parses the HEX file `name` ("-": standard input, with the same size bound) with the
// strict loader and writes the lines the window's console shows for it ("Opening filestream:
// ...", "Successfully parsed ...", "Firmware image is: ..."), or the error. On failure the
// exit status: NoInput when the file cannot be opened or read, BadFile when it is no HEX file.
std::variant<Firmware, ExitCode> loadFirmware(const QString &name, Console &console);

// How the lines name the file: "-" is "standard input", and a byte of the name that is not
// UTF-8 is written \xNN.
QString displayName(const QString &name);

} // namespace cli
