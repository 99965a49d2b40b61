// SPDX-License-Identifier: MIT
#include "cli/outcomelines.h"

#include "cli/console.h"
#include "words/messages.h"

namespace cli {

QString boardTag(const DeviceAddress &at)
{
    // The space at the end is part of the tag, so callers put the line's text straight behind it.
    // The two-value arg() fills both places in one pass, so nothing in the first value is taken
    // for a place marker.
    return at.port.isEmpty() ? QStringLiteral("[%1] ").arg(at.text())
                             : QStringLiteral("[%1, port %2] ").arg(at.text(), at.port);
}

void reportOutcome(Console &console, const QString &tag, const UploadOutcome &outcome,
                   SummaryLine summary)
{
    using Level = messages::Line::Level;
    for (const messages::Line &line : messages::outcomeLines(outcome)) {
        switch (line.level) {
        case Level::Info:
            console.out(tag + line.text);
            break;
        case Level::Result:
            // With SummaryLine::Omit neither branch is taken and the line is dropped; lines of the
            // other levels are written whatever `summary` says.
            if (summary == SummaryLine::Result)
                console.result(tag + line.text);
            else if (summary == SummaryLine::Out)
                console.out(tag + line.text);
            break;
        case Level::Warning:
        case Level::Error:
            console.err(tag + line.text);
            break;
        }
    }
}

void reportPresence(Console &console, const QString &tag, const PresenceChange &change,
                    PresenceLine where)
{
    const messages::Lines lines = messages::presenceLines(change);
    for (int i = 0; i < lines.size(); ++i) {
        const messages::Line &line = lines.at(i);
        // Only the last line is the news that `where` directs. Of two lines, the first (0 + 1 < 2)
        // goes to standard output and the second is sent as asked.
        if (i + 1 < lines.size())
            console.out(tag + line.text);
        else if (where == PresenceLine::Result)
            console.result(tag + line.text);
        else if (where == PresenceLine::ByLevel && line.level == messages::Line::Level::Error)
            console.err(tag + line.text);
        else
            console.out(tag + line.text);
    }
}

} // namespace cli
