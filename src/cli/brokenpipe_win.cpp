// SPDX-License-Identifier: MIT
#include "cli/brokenpipe.h"

#include "cli/exitcode.h"

namespace cli {

void holdBrokenPipe()
{
    // A write to a reader that has gone fails with an error there: nothing to hold off.
}

int endForGoneReader()
{
    return OutputFailed;
}

} // namespace cli
