// SPDX-License-Identifier: MIT
#include "window/uploadbar.h"

#include "device/session.h"
#include "words/messages.h"

#include <QProgressBar>

namespace {
void normalColour(QProgressBar *bar)
{
    bar->setPalette(QPalette()); // the window's again
}
} // namespace

namespace uploadbar {

namespace {
void idle(QProgressBar *bar)
{
    normalColour(bar);
    bar->setAccessibleDescription(messages::barIdle());
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(false);
}

void running(QProgressBar *bar, int percent)
{
    normalColour(bar);
    bar->setAccessibleDescription(messages::barRunning());
    bar->setValue(percent);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(true);
}

void marked(QProgressBar *bar, const QColor &colour)
{
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, colour);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    bar->setPalette(palette);
}

void finished(QProgressBar *bar, const UploadOutcome &outcome, int percent)
{
    const messages::OutcomeWords words = messages::outcomeWords(outcome);
    bar->setTextVisible(true);
    bar->setFormat(words.bar);
    bar->setValue(percent);
    // A screen reader reads the value as a number; how it ended goes with it: where it stopped
    // and what to do about it, which the bar has no room for.
    bar->setAccessibleDescription(words.spoken);
    if (outcome.startTaken()) {
        normalColour(bar);
        return;
    }
    // Every block went but the board may not have started it: amber, not the blue of done. A
    // failure is red where the blocks went out, and the text says where it stopped: a part-filled
    // bar in the usual colour reads as an upload still going.
    marked(bar, outcome.succeeded() ? QColor(0xa0, 0x5a, 0x00) : QColor(0xc0, 0x1c, 0x28));
}
} // namespace

void show(QProgressBar *bar, const SessionState &state)
{
    if (state.upload == SessionState::Upload::Running)
        running(bar, state.progress.percent);
    else if (session::outcomeShown(state))
        finished(bar, *state.outcome, state.progress.percent);
    else
        idle(bar);
}

} // namespace uploadbar
