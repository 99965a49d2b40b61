// SPDX-License-Identifier: MIT
#pragma once

#include "worker/results.h"

#include <QString>

namespace cli {

class Console;

// "[001/004, port 1-1.2] ", or "[001/004] " where the port is not known: what a line about one
// board of several starts with.
QString boardTag(const DeviceAddress &at);

// Where an upload's summary line ("Uploaded 5000 bytes in 20 blocks in 0.06 s") goes.
enum class SummaryLine
{
    Result, // the line that says how the command ended
    Out,    // one line among others (a device of several)
    Omit,   // the caller writes a line of its own instead
};

// The window's console lines for one device's upload outcome (messages::outcomeLines), each
// behind `tag` ("[001/002] " or empty): what happened to standard output, failures and warnings
// to standard error.
void reportOutcome(Console &console, const QString &tag, const UploadOutcome &outcome,
                   SummaryLine summary);

// Where the line of a presence change goes.
enum class PresenceLine
{
    Result,  // the command's result (probe)
    Out,     // standard output, as the other news
    ByLevel, // standard error for a board that is not usable, else standard output
};

// The lines for a change of what is attached (messages::presenceLines), each behind `tag`: a
// kernel driver detached to set the board up, then the news itself, sent as `where` says.
void reportPresence(Console &console, const QString &tag, const PresenceChange &change,
                    PresenceLine where);

} // namespace cli
