// SPDX-License-Identifier: MIT
// The Windows form of thisHost(); thishost.cpp is the Unix one.
#include "words/messages.h"

messages::Host messages::thisHost()
{
    return Host::Windows;
}
