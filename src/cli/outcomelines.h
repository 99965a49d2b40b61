// SPDX-License-Identifier: MIT
#pragma once

#include "worker/results.h"

#include <QString>

namespace cli {

class Console;

// The window's console lines for one device's upload outcome, each behind `tag` ("[001/002] "
// or empty): progress lines to standard output, failures and warnings to standard error. The
// summary line is the caller's, which knows whether it is the command's result.
void reportOutcome(Console &console, const QString &tag, const UploadOutcome &outcome);

} // namespace cli
