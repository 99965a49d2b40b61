// SPDX-License-Identifier: MIT
#include "device/pollevents.h"

#include <poll.h>

// Tests one bit, so others set beside POLLIN change nothing.
bool wantsReading(short events)
{
    return (events & POLLIN) != 0;
}
