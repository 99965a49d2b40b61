// SPDX-License-Identifier: MIT
#pragma once

namespace cli {

class Console;
struct Options;

// Each returns the exit status of its command (see exitcode.h).
int runInfo(const Options &options, Console &console);
int runProbe(const Options &options, Console &console);
int runUpload(const Options &options, Console &console);
int runAuto(const Options &options, Console &console);

} // namespace cli
