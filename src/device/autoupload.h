// SPDX-License-Identifier: MIT
#pragma once

// Auto Upload: a ready board is sent the followed file's current image once per arrival. The
// rule lives here, in one place, for the window and for vantrel-cli's bench mode; they only
// present the typed events. "The same image" means the same bytes (their SHA-256), never a time
// stamp: a file written again with the same bytes, or touched, is not sent again, and a board
// that stays in its bootloader after its upload is sent a changed image but not the same one.
// An upload that failed after sending began leaves the board's image unknown: the same image is
// sent again when the file changes (even to the same bytes), at arming or at the next arrival.
#include "device/deviceservice.h"
#include "device/filefollower.h"
#include "worker/results.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>

#include <functional>
#include <optional>

// What started an automatic upload.
enum class AutoTrigger
{
    Arming,     // Auto Upload was armed with a ready board there
    Arrival,    // a board became ready
    FileChange, // the file's content changed while a board waited
};

struct AutoEvent
{
    enum class Kind
    {
        Armed,             // `file`; `image` when the file loaded
        Disarmed,          //
        Waiting,           // armed, and no board is ready
        BoardReady,        // a board arrived ready: `where`
        FileChanged,       // new content loaded: `image`
        FileUnusable,      // the file cannot be used, and stays so: `error`
        FileUsable,        // the file told unusable loads again: `image`
        SameImage,         // the file changed on disk but not its image, which the board has
        UploadStarted,     // `trigger`, `where`, `image`
        UploadFinished,    // `outcome`, `image`
        StillInBootloader, // the board stayed after its upload; the same image is not resent
        LastUploadFailed,  // the board stayed after its upload failed (`outcome`); the image is
                           // sent again at a change of the file, at arming or at an arrival
        Busy,              // another upload holds the device; this one waits for it
    };

    Kind kind = Kind::Waiting;
    QDateTime when;
    QString file;
    AutoTrigger trigger = AutoTrigger::Arrival;
    DeviceAddress where;
    std::optional<FollowedImage> image;
    std::optional<firmware::FirmwareFileError> error;
    std::optional<UploadOutcome> outcome;
};

class AutoUploader : public QObject
{
    Q_OBJECT

public:
    // Follows `file` for `device`; both must outlive this object. Several uploaders (one per
    // board) may share one file.
    AutoUploader(DeviceService *device, FileFollower *file, QObject *parent = nullptr);

    // Arming reads nothing itself: the file is read by its follower (follow() it first). A board
    // that is ready now is sent the image at once.
    void arm();
    void disarm();
    bool armed() const { return on; }
    // An automatic upload of ours runs.
    bool uploading() const { return running.has_value(); }
    // Asked right before each upload starts; false keeps it from starting (a front end whose
    // output nobody reads any more, so that no board is flashed unseen).
    void setStartCheck(std::function<bool()> check) { startCheck = std::move(check); }

signals:
    void event(const AutoEvent &event);

private:
    struct Sent
    {
        quint64 arrival = 0;
        FollowedImage image;
        AutoTrigger trigger = AutoTrigger::Arrival;
        std::optional<UploadOutcome> failed; // after sending began: the board's image unknown
    };

    AutoEvent make(AutoEvent::Kind kind) const;
    // This arrival of the board has had an automatic upload begin sending to it.
    bool sentThisArrival() const;
    void onPresence(const Presence &presence);
    void onChanged(const FollowedImage &image);
    void onUnchanged();
    void onUnusable(const firmware::FirmwareFileError &error);
    void onUsable(const FollowedImage &image);
    void onUploadFinished(const UploadOutcome &outcome);
    // Sends the file's image if a board is ready and this arrival has not had it.
    void consider(AutoTrigger trigger);
    // This arrival was sent the file's current image and took it whole.
    bool boardHasImage() const;
    // This arrival had the file's current image sent, whatever became of it.
    bool imageTried() const;

    DeviceService *device;
    FileFollower *file;
    bool on = false;
    quint64 readyArrival = 0;             // the arrival last told as BoardReady
    std::optional<Sent> sent;             // what this board has been sent, and when
    std::optional<Sent> running;          // our upload under way
    std::optional<AutoTrigger> postponed; // a trigger that found the device busy
    bool stillTold = false;
    bool busyTold = false;
    bool waitingTold = false;
    std::function<bool()> startCheck;
};

Q_DECLARE_METATYPE(AutoEvent)
