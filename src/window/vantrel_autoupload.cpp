// SPDX-License-Identifier: MIT
// What the window shows of Auto Upload: the core decides, the window presents its events.
#include "window/vantrel.h"

#include "words/messages.h"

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
        session.autoNote.clear();
        break;
    case Kind::Disarmed:
        writeLine(disarmedLine());
        session.autoNote.clear();
        break;
    case Kind::Waiting:
        // Whether the file's content has reached a board is what counts: "uploaded" stays until
        // the content changes.
        if (session.autoNote.isEmpty())
            session.autoNote = QStringLiteral("waiting for a board");
        break;
    case Kind::FileChanged:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        session.autoNote = QStringLiteral("changed, waiting for a board");
        break;
    case Kind::FileUnusable:
        showFileFailure(*event.error, event.file);
        session.autoNote = QStringLiteral("not usable, see the console");
        break;
    case Kind::FileUsable:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        session.autoNote = QStringLiteral("usable again, waiting for a board");
        break;
    case Kind::UploadStarted:
        // Each cycle starts with its time and cause, so a day of Auto Upload reads as a list.
        writeLine(
            QStringLiteral("[%1] Auto Upload: %2")
                .arg(event.when.toString(QStringLiteral("HH:mm:ss")), triggerWords(event.trigger)));
        writeLine(QStringLiteral("Auto flashing..."));
        writeLine(firmware::openingLine(event.file));
        // The core's uploadStarted() came first; what it sends is what was read just now.
        commitImage(event.file, event.image->bytes, event.image->format, event.image->notes,
                    Commit::Sending);
        session.autoNote = QStringLiteral("uploading");
        break;
    case Kind::UploadFinished:
        session.autoNote =
            event.outcome->succeeded()
                ? QStringLiteral("uploaded ") + event.when.toString(QStringLiteral("HH:mm:ss"))
                : QStringLiteral("not uploaded");
        break;
    case Kind::StillInBootloader:
        writeLine({messages::stillInBootloader(), messages::Line::Level::Warning});
        break;
    case Kind::LastUploadFailed:
        writeLine(
            {messages::lastUploadFailed(*event.outcome, true), messages::Line::Level::Warning});
        break;
    case Kind::Busy:
        writeLine({messages::alreadyRunning(), messages::Line::Level::Warning});
        break;
    case Kind::BoardReady:
    case Kind::SameImage:
        break;
    }
    refreshStatus();
}
