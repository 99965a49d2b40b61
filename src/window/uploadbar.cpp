// SPDX-License-Identifier: MIT
#include "window/uploadbar.h"

#include "window/statusline.h"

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
    bar->setAccessibleDescription(QStringLiteral("No upload running."));
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(false);
}

void running(QProgressBar *bar, int percent)
{
    normalColour(bar);
    bar->setAccessibleDescription(QStringLiteral("Upload running."));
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
    bar->setTextVisible(true);
    bar->setFormat(progressText(outcome));
    bar->setValue(percent);
    // A screen reader reads the value as a number; how it ended goes with it.
    if (outcome.startTaken()) {
        bar->setAccessibleDescription(QStringLiteral("Upload done."));
        normalColour(bar);
        return;
    }
    // The bar has room for where it stopped; what to do about it is read out with it.
    bar->setAccessibleDescription(nextStep(outcome));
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
