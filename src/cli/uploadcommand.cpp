// SPDX-License-Identifier: MIT
// upload FILE [--wait[=SECONDS]] [--all]: load, wait for a device if asked, upload.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/interruptnotifier.h"
#include "cli/outcomelines.h"
#include "device/deviceservice.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <QEventLoop>
#include <QTimer>

#include <libusb.h>

#include <memory>
#include <optional>
#include <vector>

namespace cli {

namespace {

using Result = UploadOutcome::Result;

// The status a device's outcome makes of the command: the worst device wins.
int rank(ExitCode status)
{
    switch (status) {
    case Success:
        return 0;
    case DeviceUnavailable:
        return 1;
    default:
        return 2;
    }
}

ExitCode statusFor(const UploadOutcome &outcome)
{
    switch (outcome.result) {
    case Result::Completed:
        return Success;
    case Result::SetupFailed:
        return DeviceUnavailable;
    case Result::BlockFailed:
    case Result::ShortWrite:
    case Result::Interrupted:
        break;
    }
    return UploadFailed;
}

// One device being sent the image.
struct Board
{
    std::unique_ptr<DeviceService> device;
    BoardSelector which;
    QString tag; // "[001/002] " with --all, else empty
    UploadProgress progress;
    std::optional<UploadOutcome> outcome;
};

class UploadSession : public QObject
{
public:
    UploadSession(const QByteArray &image, const Options &options, Console &console)
        : image(image), options(options), console(console)
    {
        connect(&interrupt, &InterruptNotifier::interrupted, this, &UploadSession::onSignal);
        deadline.setSingleShot(true);
        // A coarse timer may fire up to 5 % late: 1.5 s on --wait=30.
        deadline.setTimerType(Qt::PreciseTimer);
        connect(&deadline, &QTimer::timeout, this, &UploadSession::onDeadline);
    }

    int exec()
    {
        if (options.wait)
            startWaiting();
        else
            startUploads();
        return loop.exec();
    }

private:
    void startWaiting()
    {
        console.out(messages::waitingForDevice());
        console.event(json::waiting(options.waitSeconds));
        DeviceOptions watching;
        watching.target = options.target;
        waiter = std::make_unique<DeviceService>(watching);
        if (!started(*waiter))
            return;
        connect(waiter.get(), &DeviceService::presenceChanged, this,
                &UploadSession::onWaitPresence);
        if (options.waitSeconds > 0)
            deadline.start(options.waitSeconds * 1000);
        waiter->start();
        // Known at once, so that a deadline says why even before the first poll.
        waiter->probeNow();
    }

    void onWaitPresence(const PresenceChange &change)
    {
        if (!waiter || !boards.empty() || finished)
            return;
        const Presence &presence = change.now;
        if (!presence.ready()) {
            // A device that is there but not usable is told once, with why and the fix.
            if (presence.attached()) {
                reportPresence(console, {}, change, PresenceLine::Out);
                console.event(json::presence(change));
            }
            return;
        }
        deadline.stop();
        reportPresence(console, {}, change, PresenceLine::Out);
        console.event(json::presence(change));
        if (options.all) {
            // Each device gets its own service below; this one lets go of the device first.
            waiter->stop();
            waiter.reset();
            startUploads();
            return;
        }
        // The device thread that found it sends to it: no second context, no gap.
        Board board;
        board.device = std::move(waiter);
        board.which.address = presence.where;
        startBoards({}, std::move(board));
    }

    void onDeadline()
    {
        if (!waiter || finished)
            return;
        waiter->stop();
        const Presence last = waiter->presence();
        console.message(messages::noDeviceWithin(options.waitSeconds));
        console.err(last.attached()
                        ? messages::presenceLine(last)
                        : messages::noBoard(options.target, DeviceService::attachedDevices()));
        console.event(json::presence(last));
        finish(DeviceUnavailable);
    }

    void onSignal(int signal)
    {
        if (finished)
            return;
        if (boards.empty()) {
            if (waiter)
                waiter->stop();
            console.message(messages::stoppedBy(messages::Stopped::Waiting, signalName(signal)));
            finish(statusForSignal(signal));
            return;
        }
        // Each upload ends after its current transfer and reports as interrupted.
        for (const Board &board : boards)
            board.device->interrupt();
    }

    void startUploads()
    {
        if (!options.all) {
            Board board;
            // The one asked for, or the first by bus and address, named now so that every line
            // can say which.
            board.which = options.target;
            for (const DeviceAddress &at : DeviceService::attachedDevices()) {
                if (options.target.matches(at)) {
                    board.which.address = at;
                    break;
                }
            }
            startBoards({}, std::move(board));
            return;
        }
        const QVector<DeviceAddress> attached = DeviceService::attachedDevices();
        if (attached.isEmpty()) {
            UploadOutcome none;
            for (const QString &line : messages::setupFailed(none))
                console.err(line);
            console.event(json::upload(none));
            finish(DeviceUnavailable);
            return;
        }
        std::vector<Board> all;
        for (const DeviceAddress &where : attached) {
            Board board;
            board.which.address = where;
            board.tag = boardTag(where);
            all.push_back(std::move(board));
        }
        startBoards(std::move(all));
    }

    // Makes a device service for each board that has none (one context and device thread each,
    // so boards are sent to in parallel) and starts the uploads.
    void startBoards(std::vector<Board> more, std::optional<Board> one = std::nullopt)
    {
        if (one)
            more.push_back(std::move(*one));
        boards = std::move(more);
        for (std::size_t i = 0; i < boards.size(); ++i) {
            Board &board = boards[i];
            if (!board.device) {
                DeviceOptions watching;
                watching.target = board.which;
                watching.pollPeriodMs = 0; // the upload is the only operation
                watching.hotplug = false;
                board.device = std::make_unique<DeviceService>(watching);
                if (!started(*board.device))
                    return;
            }
            DeviceService *device = board.device.get();
            connect(device, &DeviceService::progress, this,
                    [this, i](const UploadProgress &progress) { onProgress(i, progress); });
            connect(device, &DeviceService::uploadFinished, this,
                    [this, i](const UploadOutcome &outcome) { onFinished(i, outcome); });
        }
        for (Board &board : boards)
            board.device->startUpload(image, UploadKind::Manual);
    }

    bool started(const DeviceService &device)
    {
        if (device.initError() == LIBUSB_SUCCESS)
            return true;
        console.message(messages::libusbFailed(device.initError()));
        finish(DeviceUnavailable);
        return false;
    }

    void onProgress(std::size_t i, const UploadProgress &progress)
    {
        boards[i].progress = progress;
        QVector<UploadProgress> each;
        for (const Board &b : boards)
            each << b.progress;
        console.progress(progressBar(combinedProgress(each)));
        console.event(json::progress(progress));
    }

    void onFinished(std::size_t i, const UploadOutcome &outcome)
    {
        Board &board = boards[i];
        board.outcome = outcome;
        report(board.tag, outcome);
        console.event(json::upload(outcome));

        for (const Board &b : boards)
            if (!b.outcome)
                return;
        console.clearProgress();
        ExitCode status = Success;
        for (const Board &b : boards) {
            const ExitCode own = statusFor(*b.outcome);
            if (rank(own) > rank(status))
                status = own;
            // A single upload that went well ends with its summary line instead.
            const QString line = messages::outcomeWords(*b.outcome).closing;
            if (line.isEmpty() || (!options.all && b.outcome->succeeded()))
                continue;
            b.outcome->succeeded() ? console.result(b.tag + line) : console.message(b.tag + line);
        }
        const int signal = InterruptNotifier::caught();
        finish(signal ? statusForSignal(signal) : status);
    }

    // The window's lines for one device's outcome, and the summary: the result of a single
    // upload; with --all a line per device follows at the end.
    void report(const QString &tag, const UploadOutcome &outcome)
    {
        reportOutcome(console, tag, outcome, options.all ? SummaryLine::Out : SummaryLine::Result);
    }

    // Also right from exec(), before the loop runs: QEventLoop::exec() forgets an earlier exit.
    void finish(int status)
    {
        if (finished)
            return;
        finished = true;
        deadline.stop();
        QMetaObject::invokeMethod(
            &loop, [this, status] { loop.exit(status); }, Qt::QueuedConnection);
    }

    const QByteArray &image;
    const Options &options;
    Console &console;
    InterruptNotifier interrupt;
    QTimer deadline;
    std::unique_ptr<DeviceService> waiter;
    std::vector<Board> boards;
    bool finished = false;
    QEventLoop loop;
};

} // namespace

int runUpload(const Options &options, Console &console)
{
    auto loaded = loadFirmware(options.file, options.format, console);
    if (const auto *status = std::get_if<ExitCode>(&loaded))
        return *status;
    UploadSession session(std::get<Firmware>(loaded).image, options, console);
    return session.exec();
}

} // namespace cli
