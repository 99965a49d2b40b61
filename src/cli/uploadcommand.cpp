// upload FILE [--wait[=SECONDS]] [--all]: load, wait for a device if asked, upload.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/devicerun.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/interruptnotifier.h"
#include "cli/presencepoller.h"
#include "cli/usbcontext.h"

#include <QDeadlineTimer>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <vector>

namespace cli {

namespace {

using Outcome = DeviceRun::Outcome;

// The final line for a device, and what it makes of the exit status: the worst device wins.
struct OutcomeInfo
{
    const char *line;
    int rank;
    ExitCode status;
};

OutcomeInfo infoFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Complete:
        return {"Upload complete", 0, Success};
    case Outcome::NotReady:
        return {"Device not ready, nothing was uploaded", 1, DeviceUnavailable};
    case Outcome::Failed:
        return {"Upload failed, the application was not started", 2, UploadFailed};
    case Outcome::Interrupted:
        break;
    }
    return {"Upload interrupted, the application was not started", 3, Interrupted};
}

// "[001/002] " before each line of one of several devices.
QString prefix(const std::optional<DeviceAddress> &where)
{
    return where ? QStringLiteral("[%1] ").arg(where->text()) : QString();
}

class UploadSession : public QObject
{
public:
    UploadSession(libusb_context *ctx, const QByteArray &image, const Options &options,
                  Console &console)
        : ctx(ctx), image(image), options(options), console(console), poller(ctx)
    {
        connect(&interrupt, &InterruptNotifier::interrupted, this, &UploadSession::onInterrupt);
        connect(&poller, &PresencePoller::probed, this, &UploadSession::onProbed);
        connect(&poller, &PresencePoller::stopped, this, &UploadSession::onWaitOver);
    }

    int exec()
    {
        if (options.wait) {
            console.out(QStringLiteral("Waiting for a device in its bootloader..."));
            if (options.waitSeconds > 0)
                deadline.setRemainingTime(qint64(options.waitSeconds) * 1000);
            poller.start();
        } else {
            startUploads();
        }
        return loop.exec();
    }

private:
    enum class WaitEnd
    {
        Found,
        TimedOut,
        Interrupted
    };

    void onProbed(bool ready)
    {
        if (ready) {
            console.out(QStringLiteral("Found USB Device!"));
            waitEnd = WaitEnd::Found;
        } else if (deadline.hasExpired()) {
            waitEnd = WaitEnd::TimedOut;
        } else {
            return;
        }
        poller.stop();
    }

    // The probe has let the device go.
    void onWaitOver()
    {
        if (!runs.empty() || finished)
            return; // a second stop() while the first one's end was on its way
        switch (waitEnd) {
        case WaitEnd::Found:
            startUploads();
            return;
        case WaitEnd::TimedOut:
            console.err(QStringLiteral("ERROR: No device became ready within %1 s")
                            .arg(options.waitSeconds));
            finish(DeviceUnavailable);
            return;
        case WaitEnd::Interrupted:
            console.err(QStringLiteral("Interrupted while waiting for a device"));
            finish(Interrupted);
            return;
        }
    }

    void onInterrupt()
    {
        if (runs.empty()) { // still waiting
            waitEnd = WaitEnd::Interrupted;
            poller.stop();
            return;
        }
        for (const auto &run : runs)
            run->interrupt();
    }

    void startUploads()
    {
        std::vector<std::optional<DeviceAddress>> targets;
        if (options.all) {
            for (const DeviceAddress &where : attachedBootloaders(ctx))
                targets.emplace_back(where);
            if (targets.empty()) {
                console.err(QStringLiteral("Could not find device, check your permissions?"));
                finish(DeviceUnavailable);
                return;
            }
        } else {
            targets.emplace_back(std::nullopt);
        }

        for (const auto &where : targets) {
            auto run = std::make_unique<DeviceRun>(ctx, DeviceRun::Kind::Upload, image, where);
            connect(run.get(), &DeviceRun::line, this,
                    [this, tag = prefix(where)](const QString &text, bool isError) {
                        isError ? console.err(tag + text) : console.out(tag + text);
                    });
            connect(run.get(), &DeviceRun::progressChanged, this, &UploadSession::showProgress);
            connect(run.get(), &DeviceRun::done, this, &UploadSession::onRunDone);
            runs.push_back(std::move(run));
        }
        for (const auto &run : runs)
            run->start();
    }

    void showProgress()
    {
        qint64 sent = 0;
        for (const auto &run : runs)
            sent += qint64(std::max(run->percent(), 0)) * image.size() / 100;
        console.progress(progressBar(sent, qint64(image.size()) * qint64(runs.size())));
    }

    void onRunDone()
    {
        if (std::any_of(runs.begin(), runs.end(), [](const auto &r) { return r->isRunning(); }))
            return;
        console.clearProgress();

        ExitCode status = Success;
        int worst = -1;
        for (const auto &run : runs) {
            const OutcomeInfo info = infoFor(run->outcome());
            if (info.rank > worst) {
                worst = info.rank;
                status = info.status;
            }
            // A single upload that went well ends with the worker's own summary line.
            if (!run->target() && info.status == Success)
                continue;
            const QString line = prefix(run->target()) + QString::fromLatin1(info.line);
            info.status == Success ? console.out(line) : console.err(line);
        }
        finish(status);
    }

    // Also right from exec(), before the loop runs: QEventLoop::exec() forgets an earlier exit.
    void finish(int status)
    {
        if (finished)
            return;
        finished = true;
        QMetaObject::invokeMethod(
            &loop, [this, status] { loop.exit(status); }, Qt::QueuedConnection);
    }

    libusb_context *ctx;
    const QByteArray &image;
    const Options &options;
    Console &console;
    InterruptNotifier interrupt;
    PresencePoller poller;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
    WaitEnd waitEnd = WaitEnd::Found;
    std::vector<std::unique_ptr<DeviceRun>> runs;
    bool finished = false;
    QEventLoop loop;
};

} // namespace

int runUpload(const Options &options, Console &console)
{
    const auto firmware = loadFirmware(options.file, console);
    if (!firmware)
        return BadFile;

    UsbContext usb;
    if (!usb.get()) {
        console.err(QStringLiteral("ERROR: Unable to start libusb: %1")
                        .arg(QString::fromLatin1(libusb_strerror(usb.initError()))));
        return DeviceUnavailable;
    }
    UploadSession session(usb.get(), firmware->image, options, console);
    return session.exec();
}

} // namespace cli
