// SPDX-License-Identifier: MIT
// The Unix form of thisHost(); thishost_win.cpp is the Windows one.
#include "words/messages.h"

messages::Host messages::thisHost()
{
    return Host::Unix;
}
