// SPDX-License-Identifier: MIT
// What the window shows of Auto Upload: the core decides, the window presents its events.
#include "window/vantrel.h"

#include "worker/messages.h"

#include <QMessageBox>

namespace {
QString triggerWords(AutoTrigger trigger)
{
    switch (trigger) {
    case AutoTrigger::Arming:
        return QStringLiteral("armed");
    case AutoTrigger::Arrival:
        return QStringLiteral("board arrived");
    case AutoTrigger::FileChange:
        break;
    }
    return QStringLiteral("file changed");
}
} // namespace

void Vantrel::slotAutoEvent(AutoEvent event)
{
    using Kind = AutoEvent::Kind;
    switch (event.kind) {
    case Kind::Armed:
        writeLine(armedLine(event.file));
        status.autoNote.clear();
        break;
    case Kind::Disarmed:
        writeLine(disarmedLine());
        status.autoNote.clear();
        break;
    case Kind::Waiting:
        // Whether the file's content has reached a board is what counts: "uploaded" stays until
        // the content changes.
        if (status.autoNote.isEmpty())
            status.autoNote = QStringLiteral("waiting for a board");
        break;
    case Kind::FileChanged:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        status.autoNote = QStringLiteral("changed, waiting for a board");
        break;
    case Kind::FileUnusable:
        showFileFailure(*event.error, event.file);
        status.autoNote = QStringLiteral("not usable, see the console");
        break;
    case Kind::FileUsable:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        status.autoNote = QStringLiteral("usable again, waiting for a board");
        break;
    case Kind::UploadStarted:
        // Each cycle starts with its time and cause, so a day of Auto Upload reads as a list.
        writeLine(
            QStringLiteral("[%1] Auto Upload: %2")
                .arg(event.when.toString(QStringLiteral("HH:mm:ss")), triggerWords(event.trigger)));
        writeLine(QStringLiteral("Auto flashing..."));
        writeLine(firmware::openingLine(event.file));
        // The bar and the status were reset by the core's uploadStarted(), which comes first.
        commitImage(event.file, event.image->bytes, event.image->format, event.image->notes);
        status.autoNote = QStringLiteral("uploading");
        break;
    case Kind::UploadFinished:
        status.autoNote =
            event.outcome->succeeded()
                ? QStringLiteral("uploaded ") + event.when.toString(QStringLiteral("HH:mm:ss"))
                : QStringLiteral("not uploaded");
        break;
    case Kind::StillInBootloader:
        writeLine(messages::stillInBootloader());
        break;
    case Kind::LastUploadFailed:
        writeLine(messages::lastUploadFailed(*event.outcome));
        break;
    case Kind::Busy:
        writeLine(messages::alreadyRunning());
        break;
    case Kind::BoardReady:
    case Kind::SameImage:
        break;
    }
    refreshStatus();
}
