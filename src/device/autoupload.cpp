// SPDX-License-Identifier: MIT
#include "device/autoupload.h"

#include <utility>

AutoUploader::AutoUploader(DeviceService *device, FileFollower *file, QObject *parent)
    : QObject(parent), device(device), file(file)
{
    qRegisterMetaType<AutoEvent>();
    connect(device, &DeviceService::probed, this, &AutoUploader::onPresence);
    connect(device, &DeviceService::uploadFinished, this, &AutoUploader::onUploadFinished);
    connect(file, &FileFollower::changed, this, &AutoUploader::onChanged);
    connect(file, &FileFollower::unchanged, this, &AutoUploader::onUnchanged);
    connect(file, &FileFollower::unusable, this, &AutoUploader::onUnusable);
    connect(file, &FileFollower::usable, this, &AutoUploader::onUsable);
}

AutoEvent AutoUploader::make(AutoEvent::Kind kind) const
{
    AutoEvent e;
    e.kind = kind;
    e.when = QDateTime::currentDateTime();
    e.file = file->path().text();
    e.where = device->presence().where;
    e.image = file->image();
    return e;
}

void AutoUploader::arm()
{
    if (on)
        return;
    on = true;
    waitingTold = false;
    busyTold = false;
    emit event(make(AutoEvent::Kind::Armed));
    // A write under way is not news; a failure the follower has told is.
    if (file->toldUnusable()) {
        AutoEvent e = make(AutoEvent::Kind::FileUnusable);
        e.error = file->error();
        emit event(e);
    }
    if (device->presence().ready()) {
        readyArrival = device->arrival();
        consider(AutoTrigger::Arming);
    } else {
        waitingTold = true;
        emit event(make(AutoEvent::Kind::Waiting));
    }
}

void AutoUploader::disarm()
{
    if (!on)
        return;
    // An upload under way goes on to its end; nothing new starts.
    on = false;
    postponed.reset();
    emit event(make(AutoEvent::Kind::Disarmed));
}

bool AutoUploader::sentThisArrival() const
{
    return sent && sent->arrival == device->arrival();
}

bool AutoUploader::imageTried() const
{
    return sentThisArrival() && file->image() && sent->image.sha256 == file->image()->sha256;
}

bool AutoUploader::boardHasImage() const
{
    return imageTried() && !sent->failed;
}

void AutoUploader::onPresence(const Presence &presence)
{
    if (!on)
        return;
    // A board on its way to its application is not waited for yet: it leaves, or it stays
    // and is told as ready again once the grace time has passed.
    if (presence.state == Presence::State::Leaving)
        return;
    if (!presence.ready()) {
        // Whatever waited for the board that left goes to the next one as its arrival.
        if (!presence.attached())
            postponed.reset();
        if (!waitingTold && !running) {
            waitingTold = true;
            emit event(make(AutoEvent::Kind::Waiting));
        }
        return;
    }
    waitingTold = false;
    if (device->arrival() != readyArrival) {
        readyArrival = device->arrival();
        stillTold = false;
        emit event(make(AutoEvent::Kind::BoardReady));
    }
    if (running)
        return; // probed before our upload began; its end is reported by the next probe
    const AutoTrigger trigger = postponed.value_or(AutoTrigger::Arrival);
    // A board that stays is not sent the same image again: not after it took it, and not after
    // it failed, unless a change of the file or arming asked for it meanwhile.
    if (imageTried() && (!sent->failed || trigger == AutoTrigger::Arrival)) {
        postponed.reset();
        if (std::exchange(stillTold, true))
            return;
        if (sent->failed) {
            AutoEvent e = make(AutoEvent::Kind::LastUploadFailed);
            e.outcome = sent->failed;
            emit event(e);
        } else {
            emit event(make(AutoEvent::Kind::StillInBootloader));
        }
        return;
    }
    consider(trigger);
}

void AutoUploader::onChanged(const FollowedImage &)
{
    if (!on)
        return;
    emit event(make(AutoEvent::Kind::FileChanged));
    consider(AutoTrigger::FileChange);
}

void AutoUploader::onUnchanged()
{
    if (!on)
        return;
    if (running) {
        // Should the upload under way fail, this change still asks for the image again.
        postponed = AutoTrigger::FileChange;
        return;
    }
    if (boardHasImage()) {
        emit event(make(AutoEvent::Kind::SameImage));
        return;
    }
    // The board's last upload failed, or it waited while the file was broken and the file is
    // back as it was: either way the board does not have this image.
    consider(AutoTrigger::FileChange);
}

void AutoUploader::onUnusable(const firmware::FirmwareFileError &error)
{
    if (!on)
        return;
    AutoEvent e = make(AutoEvent::Kind::FileUnusable);
    e.error = error;
    emit event(e);
}

void AutoUploader::onUsable(const FollowedImage &image)
{
    if (!on)
        return;
    AutoEvent e = make(AutoEvent::Kind::FileUsable);
    e.image = image;
    emit event(e);
}

void AutoUploader::consider(AutoTrigger trigger)
{
    if (!on)
        return;
    // A write the watch has not told of yet (a build that finished just before the board
    // arrived) is taken in first; its news considers the upload itself.
    if (trigger != AutoTrigger::FileChange && file->refresh())
        return;
    // Only what the file holds now: while a build is writing it, or after it broke, the image
    // that loaded last is not sent; the good file's news considers the upload again.
    if (file->unsettled()) {
        postponed = trigger;
        return;
    }
    // A board on its way to its application is sent nothing; should it stay, it is told ready
    // again after the grace time and this trigger is considered then.
    if (device->presence().state == Presence::State::Leaving) {
        postponed = trigger;
        return;
    }
    if (!file->image() || !device->presence().ready() || boardHasImage())
        return;
    if (running || device->uploadRunning()) {
        // After any upload the board may be leaving: the next ready report decides.
        postponed = trigger;
        if (!running && !std::exchange(busyTold, true))
            emit event(make(AutoEvent::Kind::Busy));
        return;
    }
    if (startCheck && !startCheck())
        return;
    const FollowedImage image = *file->image();
    if (!device->startUpload(image.bytes, UploadKind::Automatic))
        return; // the service is stopping
    running = Sent{device->arrival(), image, trigger, std::nullopt};
    postponed.reset();
    busyTold = false;
    AutoEvent e = make(AutoEvent::Kind::UploadStarted);
    e.trigger = trigger;
    emit event(e);
}

void AutoUploader::onUploadFinished(const UploadOutcome &outcome)
{
    if (!running)
        return; // somebody else's upload: a postponed trigger waits for the next ready report
    const Sent done = *std::exchange(running, std::nullopt);
    // Once sending began the flash may have changed: this arrival has had this image tried, and
    // after a failure holds no known image. A set-up failure sent nothing and is tried again at
    // the next ready report.
    if (outcome.sendingBegan()) {
        sent = done;
        if (!outcome.succeeded())
            sent->failed = outcome;
        stillTold = false;
    }
    AutoEvent e = make(AutoEvent::Kind::UploadFinished);
    e.trigger = done.trigger;
    e.where = outcome.where;
    e.image = done.image;
    e.outcome = outcome;
    emit event(e);
}
