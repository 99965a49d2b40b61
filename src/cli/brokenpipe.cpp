// SPDX-License-Identifier: MIT
#include "cli/brokenpipe.h"

#include "cli/interruptnotifier.h"

#include <csignal>

namespace cli {

void holdBrokenPipe()
{
    // Ignored, SIGPIPE no longer kills: the write itself fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
}

int endForGoneReader()
{
    dieBy(SIGPIPE);
}

} // namespace cli
