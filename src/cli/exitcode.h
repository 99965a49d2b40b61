// SPDX-License-Identifier: MIT
#pragma once

// Exit statuses of vantrel-cli. Values come from sysexits.h where one fits, so scripts and
// build systems can tell the causes apart; --help, the man page and the README list them.
// A command stopped by SIGINT, SIGTERM or SIGHUP does not exit: it dies by that signal.
namespace cli {

enum ExitCode : int
{
    Success = 0,
    NotPresent = 1,         // probe: no device is present and ready
    Usage = 64,             // EX_USAGE: the command line is wrong
    BadFile = 65,           // EX_DATAERR: the HEX file is malformed, too large or holds no data
    NoInput = 66,           // EX_NOINPUT: the HEX file is missing or cannot be read
    DeviceUnavailable = 69, // EX_UNAVAILABLE: no device, device not ready, or --wait ran out
    UploadFailed = 74,      // EX_IOERR: a transfer failed, the application was not started
    OutputFailed = 74,      // EX_IOERR: standard output could not be written (not EPIPE: that
                            // ends the program by SIGPIPE)
};

// What a shell reports for a command that `signal` ended: the status left if dying by it
// fails (the signal is ignored, or blocked by the caller).
constexpr int statusForSignal(int signal)
{
    return 128 + signal;
}

} // namespace cli
