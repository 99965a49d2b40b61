// probe [--watch]: is a device present and ready, once or for as long as it runs.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/devicerun.h"
#include "cli/exitcode.h"
#include "cli/interruptnotifier.h"
#include "cli/presencepoller.h"
#include "cli/usbcontext.h"

#include <QEventLoop>

namespace cli {

namespace {

const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");

int probeOnce(libusb_context *ctx, Console &console)
{
    DeviceRun probe(ctx, DeviceRun::Kind::Probe);
    QEventLoop loop;
    QObject::connect(&probe, &DeviceRun::done, &loop, &QEventLoop::quit);
    probe.start();
    loop.exec();
    if (probe.outcome() == DeviceRun::Outcome::Complete) {
        console.out(kFound);
        return Success;
    }
    console.out(QStringLiteral("No USB Device ready"));
    return NotPresent;
}

// Prints the window's lines on each change, starting from "no device" as the window does,
// until Ctrl-C; ending that way is the normal end, so the status is 0.
int watch(libusb_context *ctx, Console &console)
{
    InterruptNotifier interrupt;
    PresencePoller poller(ctx);
    QEventLoop loop;
    bool present = false;
    QObject::connect(&poller, &PresencePoller::probed, &loop, [&](bool ready) {
        if (ready != present)
            console.out(ready ? kFound : kGone);
        present = ready;
    });
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, &poller, &PresencePoller::stop);
    QObject::connect(&poller, &PresencePoller::stopped, &loop, &QEventLoop::quit);
    poller.start();
    loop.exec();
    return Success;
}

} // namespace

int runProbe(const Options &options, Console &console)
{
    UsbContext usb;
    if (!usb.get()) {
        console.err(QStringLiteral("ERROR: Unable to start libusb: %1")
                        .arg(QString::fromLatin1(libusb_strerror(usb.initError()))));
        return DeviceUnavailable;
    }
    return options.watch ? watch(usb.get(), console) : probeOnce(usb.get(), console);
}

} // namespace cli
