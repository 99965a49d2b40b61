// SPDX-License-Identifier: MIT
// probe [--watch]: is a device present and ready, once or for as long as it runs.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/interruptnotifier.h"
#include "cli/jsonevents.h"
#include "device/deviceservice.h"
#include "worker/messages.h"

#include <QEventLoop>

#include <optional>

#include <libusb.h>

namespace cli {

namespace {

int probeOnce(DeviceService &device, Console &console, QEventLoop &loop)
{
    QObject::connect(&device, &DeviceService::probed, &loop, [&](const Presence &presence) {
        console.result(messages::presenceLine(presence));
        console.event(json::presence(presence));
        loop.exit(presence.ready() ? Success : NotPresent);
    });
    device.probeNow();
    return loop.exec();
}

// Prints the state it starts from, so that a controller can tell "watching, nothing attached"
// from a program that hangs, then the window's line on each change, until a signal ends it or
// the output can no longer be written.
int watch(DeviceService &device, Console &console, QEventLoop &loop)
{
    std::optional<Presence> shown;
    QObject::connect(&device, &DeviceService::probed, &loop, [&](const Presence &presence) {
        const QString line =
            shown ? messages::presenceChange(*shown, presence) : messages::presenceLine(presence);
        if (line.isEmpty())
            return;
        shown = presence;
        console.result(line);
        console.event(json::presence(presence));
        if (console.outputFailed())
            loop.exit(OutputFailed);
    });
    device.start();
    device.probeNow();
    return loop.exec();
}

} // namespace

int runProbe(const Options &options, Console &console)
{
    DeviceOptions watching;
    watching.target = options.device;
    if (!options.watch) {
        watching.pollPeriodMs = 0;
        watching.hotplug = false;
    }
    DeviceService device(watching);
    if (device.initError() != LIBUSB_SUCCESS) {
        console.message(QStringLiteral("unable to start libusb: %1")
                            .arg(messages::errorName(device.initError())));
        return DeviceUnavailable;
    }
    InterruptNotifier interrupt;
    QEventLoop loop;
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, &loop, [&](int signal) {
        device.stop(); // a probe under way has released the device when this returns
        console.message(options.watch
                            ? QStringLiteral("stopped watching (%1)").arg(signalName(signal))
                            : QStringLiteral("probe interrupted (%1)").arg(signalName(signal)));
        loop.exit(statusForSignal(signal));
    });
    return options.watch ? watch(device, console, loop) : probeOnce(device, console, loop);
}

} // namespace cli
