#pragma once

// Exit statuses of vantrel-cli. Values come from sysexits.h where one fits, so scripts and
// build systems can tell the causes apart; --help and the README list them.
namespace cli {

enum ExitCode : int
{
    Success = 0,
    NotPresent = 1,         // probe: no device is present and ready
    Usage = 64,             // EX_USAGE: the command line is wrong
    BadFile = 65,           // EX_DATAERR: the HEX file cannot be read or is malformed
    DeviceUnavailable = 69, // EX_UNAVAILABLE: no device, device not ready, or --wait ran out
    UploadFailed = 74,      // EX_IOERR: a transfer failed, the application was not started
    Interrupted = 130,      // 128 + SIGINT, what a shell reports after Ctrl-C
};

} // namespace cli
