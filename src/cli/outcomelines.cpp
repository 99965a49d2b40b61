// SPDX-License-Identifier: MIT
#include "cli/outcomelines.h"

#include "cli/console.h"
#include "worker/messages.h"

namespace cli {

void reportOutcome(Console &console, const QString &tag, const UploadOutcome &outcome)
{
    if (outcome.detachedDriver)
        console.out(tag + messages::detachedDriver());
    switch (outcome.result) {
    case UploadOutcome::Result::Completed:
        console.out(tag + messages::startingApplication());
        if (outcome.startRefused)
            console.err(tag + messages::startRefused(outcome.startError));
        return;
    case UploadOutcome::Result::SetupFailed: {
        for (const QString &line : messages::setupFailed(outcome))
            console.err(tag + line);
        // Attached and opened, but not usable: why, and what to do about it.
        if (outcome.step == SetupStep::NotAttached || outcome.step == SetupStep::Open)
            return;
        Presence presence;
        presence.state = Presence::State::NotUsable;
        presence.where = outcome.where;
        presence.step = outcome.step;
        presence.error = outcome.error;
        console.err(tag + messages::notReady(presence));
        return;
    }
    case UploadOutcome::Result::BlockFailed:
    case UploadOutcome::Result::ShortWrite:
    case UploadOutcome::Result::Interrupted:
        console.err(tag + messages::blockFailed(outcome));
        return;
    }
}

} // namespace cli
