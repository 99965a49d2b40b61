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

void idle(QProgressBar *bar)
{
    normalColour(bar);
    bar->setAccessibleDescription(QStringLiteral("No upload running."));
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(false);
}

void begin(QProgressBar *bar)
{
    normalColour(bar);
    bar->setAccessibleDescription(QStringLiteral("Upload running."));
    bar->setValue(0);
    bar->setFormat(QStringLiteral("%p%"));
    bar->setTextVisible(true);
}

void finish(QProgressBar *bar, const UploadOutcome &outcome)
{
    bar->setTextVisible(true);
    bar->setFormat(progressText(outcome));
    // A screen reader reads the value as a number; how it ended goes with it.
    if (outcome.succeeded()) {
        bar->setAccessibleDescription(QStringLiteral("Upload done."));
        normalColour(bar);
        return;
    }
    // The bar has room for where it stopped; what to do about it is read out with it.
    bar->setAccessibleDescription(nextStep(outcome));
    // Red where the blocks went out, and the text says where it stopped: a part-filled bar in
    // the usual colour reads as an upload still going.
    QPalette failed = bar->palette();
    failed.setColor(QPalette::Highlight, QColor(0xc0, 0x1c, 0x28));
    failed.setColor(QPalette::HighlightedText, Qt::white);
    bar->setPalette(failed);
}

} // namespace uploadbar
