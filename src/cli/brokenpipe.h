// SPDX-License-Identifier: MIT
#pragma once

// A reader of standard output that goes away (| head): brokenpipe.cpp on Unix,
// brokenpipe_win.cpp on Windows, chosen by CMake.
namespace cli {

// Holds off SIGPIPE, so that a write to a reader that has gone does not end the program
// between two transfers of an upload: the failed write is noted, and the device work ends as it
// would.
void holdBrokenPipe();

// Ends the program as any Unix tool whose reader has gone: quietly, by SIGPIPE. Windows has no
// SIGPIPE: there it returns the status of output that was not written.
int endForGoneReader();

} // namespace cli
