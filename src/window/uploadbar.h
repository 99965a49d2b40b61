// SPDX-License-Identifier: MIT
#pragma once

// The progress bar's states: idle (no value, no "0%"), following an upload, and the end of one,
// where a failure is marked in text and colour until the next upload begins.
#include "device/session.h"
#include "worker/results.h"

class QProgressBar;

namespace uploadbar {

// The bar as the session stands: the running upload, the end of the last one while it is the
// news, or idle.
void show(QProgressBar *bar, const SessionState &state);

} // namespace uploadbar
