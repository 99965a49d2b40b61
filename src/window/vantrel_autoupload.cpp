// SPDX-License-Identifier: MIT
// What the window shows of Auto Upload: the core decides, the window presents its events.
#include "window/vantrel.h"

#include "words/messages.h"

#include <QMessageBox>

void Vantrel::slotAutoEvent(AutoEvent event)
{
    using Kind = AutoEvent::Kind;
    using Note = SessionState::AutoNote;
    switch (event.kind) {
    case Kind::Armed:
        writeLine(messages::armedLine(event.file));
        session.autoNote = Note::None;
        break;
    case Kind::Disarmed:
        writeLine(messages::disarmedLine());
        session.autoNote = Note::None;
        break;
    case Kind::Waiting:
        // Whether the file's content has reached a board is what counts: "uploaded" stays until
        // the content changes.
        if (session.autoNote == Note::None)
            session.autoNote = Note::Waiting;
        break;
    case Kind::FileChanged:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        session.autoNote = Note::Changed;
        break;
    case Kind::FileUnusable:
        showFileFailure(*event.error, event.file);
        session.autoNote = Note::Unusable;
        break;
    case Kind::FileUsable:
        if (reloadBox)
            reloadBox->close(); // the problem it told of has gone; the console keeps the record
        session.autoNote = Note::UsableAgain;
        break;
    case Kind::UploadStarted:
        // Each cycle starts with its time and cause, so a day of Auto Upload reads as a list.
        writeLine(messages::autoCycle(event.when, event.trigger));
        writeLine(messages::autoFlashing());
        writeLine(firmware::openingLine(event.file));
        // The core's uploadStarted() came first; what it sends is what was read just now.
        commitImage(event.file, event.image->bytes, event.image->format, event.image->notes,
                    Commit::Sending);
        session.autoNote = Note::Uploading;
        break;
    case Kind::UploadFinished:
        session.autoNote = event.outcome->succeeded() ? Note::Uploaded : Note::NotUploaded;
        session.autoNoteTime = event.when;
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
