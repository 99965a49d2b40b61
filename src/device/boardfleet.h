// SPDX-License-Identifier: MIT
#pragma once

// The flashing bench's boards. A watcher that never opens a device tells which wanted boards are
// attached; each one gets a device service of its own (its own libusb context and device thread,
// so boards are flashed in parallel and each one operation at a time) and an AutoUploader
// following the one file, and goes once it has left and its last upload has reported. The fleet
// tells each board's arrival and departure once, the Auto Upload events, the progress and the
// outcome of every upload with a running tally; a front end only presents them.
#include "device/autoupload.h"
#include "device/deviceservice.h"
#include "device/filefollower.h"
#include "worker/results.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>

struct FleetTally
{
    int uploaded = 0;
    int failed = 0;
};

class BoardFleet : public QObject
{
    Q_OBJECT

public:
    // Follows `file` (follow() it first; it must outlive the fleet) for the boards `which`
    // selects. With `count` > 0 nothing new starts once that many uploads have succeeded, and a
    // board that arrives while enough are under way to reach it waits unless one fails.
    BoardFleet(FileFollower *file, const BoardSelector &which, int count,
               QObject *parent = nullptr);
    ~BoardFleet() override;

    // Starts watching. LIBUSB_SUCCESS, or libusb's error code when it could not start.
    int start();
    // Nothing new starts from now on; with `interrupt`, uploads under way end after their
    // current transfer without the start report, else they run to their end. finished() comes
    // once none runs.
    void stop(bool interrupt);
    // No wanted board is attached.
    bool empty() const { return boards.empty(); }
    const FleetTally &tally() const { return counts; }
    // Asked right before each board's upload starts (AutoUploader::setStartCheck).
    void setStartCheck(std::function<bool()> check) { startCheck = std::move(check); }

signals:
    // A board arrived (ready or not usable), changed its state while it stayed, or left: once.
    void presenceChanged(PresenceChange change);
    // Auto Upload's events of one board.
    void autoEvent(DeviceAddress board, AutoEvent event);
    void progress(UploadProgress progress);
    // An automatic upload ended; `tally` counts it already.
    void uploadFinished(UploadOutcome outcome, FleetTally tally);
    // Stopped, by stop() or because `count` uploads succeeded, and no upload runs.
    void finished();
    // A board's device service could not start libusb: the board cannot be served.
    void boardFailed(DeviceAddress board, int libusbError);

private:
    struct Board
    {
        std::unique_ptr<DeviceService> device;
        std::unique_ptr<AutoUploader> uploader;
        DeviceAddress where;
        bool told = false; // its arrival was told, so its departure will be
        bool gone = false; // the watcher no longer lists it; it goes once it is idle
    };

    void onAttached(const QVector<DeviceAddress> &attached);
    void addBoard(const DeviceAddress &at);
    void onBoardPresence(const DeviceAddress &at, const PresenceChange &change);
    void onUploadFinished(const UploadOutcome &outcome);
    void leave(Board &board);
    void removeIfIdle(const DeviceAddress &at);
    bool uploading() const;
    // Uploads done and under way reach `count`.
    bool enoughUnderWay() const;
    void finishIfDone();

    FileFollower *file;
    BoardSelector which;
    int count;
    std::unique_ptr<DeviceService> watcher;
    std::map<DeviceAddress, Board> boards;
    FleetTally counts;
    bool stopping = false;
    bool done = false;
    std::function<bool()> startCheck;
};

Q_DECLARE_METATYPE(FleetTally)
