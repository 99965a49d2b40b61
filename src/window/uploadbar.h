// SPDX-License-Identifier: MIT
#pragma once

// The progress bar's states: idle (no value, no "0%"), following an upload, and the end of one,
// where a failure is marked in text and colour until the next upload begins.
#include "worker/results.h"

class QProgressBar;

namespace uploadbar {

void idle(QProgressBar *bar);
void begin(QProgressBar *bar);
void finish(QProgressBar *bar, const UploadOutcome &outcome);

} // namespace uploadbar
