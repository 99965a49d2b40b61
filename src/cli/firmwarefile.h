// SPDX-License-Identifier: MIT
#pragma once

#include "cli/exitcode.h"
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"

#include <QString>

#include <variant>

namespace cli {

class Console;

using Firmware = firmware::LoadedFirmware;

// Reads and parses the firmware file `name` ("-": standard input, with the same size bound) as
// `format` (Auto: by its content and a .bin name) with the window's loader and writes the lines
// its console shows for it ("Opening filestream: ...", "Successfully parsed ...", "Firmware
// image is: ..."), or the error. On failure the exit status: NoInput when the file cannot be
// opened or read, BadFile when it is no usable firmware file.
std::variant<Firmware, ExitCode> loadFirmware(const firmware::NativePath &name,
                                              firmware::Format format, Console &console);

// FILE is "-".
bool isStandardInput(const firmware::NativePath &name);
// How the lines name the file: "-" is "standard input", and a byte of the name that is not
// UTF-8 is written \xNN.
QString displayName(const firmware::NativePath &name);

} // namespace cli
