// SPDX-License-Identifier: MIT
// probe [--watch]: is a device present and ready, once or for as long as it runs.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/interruptnotifier.h"
#include "cli/outcomelines.h"
#include "device/deviceservice.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <QEventLoop>

#include <utility>

#include <libusb.h>

namespace cli {

namespace {

QString presenceLine(const Presence &presence, const BoardSelector &which)
{
    // Nothing where asked: say which board was asked for, and which are there instead.
    if (!presence.attached())
        return messages::noBoard(which, DeviceService::attachedDevices());
    return messages::presenceLine(presence);
}

int probeOnce(DeviceService &device, const BoardSelector &which, Console &console, QEventLoop &loop)
{
    QObject::connect(&device, &DeviceService::probed, &loop, [&](const Presence &presence) {
        if (presence.detachedDriver)
            console.out(messages::detachedDriver());
        console.result(presenceLine(presence, which));
        console.event(json::presence(presence));
        loop.exit(presence.ready() ? Success : NotPresent);
    });
    device.probeNow();
    return loop.exec();
}

// Prints the state it starts from, so that a controller can tell "watching, nothing attached"
// from a program that hangs, then the window's line on each change, until a signal ends it or
// the output can no longer be written.
int watch(DeviceService &device, const BoardSelector &which, Console &console, QEventLoop &loop)
{
    auto stopIfLost = [&] {
        if (console.outputFailed())
            loop.exit(OutputFailed);
    };
    // The first report is the state it starts from, whatever it is; then each change, once.
    bool started = false;
    QObject::connect(&device, &DeviceService::probed, &loop, [&](const Presence &presence) {
        if (std::exchange(started, true))
            return;
        if (presence.detachedDriver)
            console.out(messages::detachedDriver());
        console.result(presenceLine(presence, which));
        console.event(json::presence(presence));
        stopIfLost();
    });
    QObject::connect(&device, &DeviceService::presenceChanged, &loop,
                     [&](const PresenceChange &change) {
                         if (!started)
                             return; // the first report tells it
                         reportPresence(console, {}, change, PresenceLine::Result);
                         console.event(json::presence(change));
                         stopIfLost();
                     });
    device.start();
    device.probeNow();
    return loop.exec();
}

} // namespace

int runProbe(const Options &options, Console &console)
{
    DeviceOptions watching;
    watching.target = options.target;
    if (!options.watch) {
        watching.pollPeriodMs = 0;
        watching.hotplug = false;
    }
    DeviceService device(watching);
    if (device.initError() != LIBUSB_SUCCESS) {
        console.message(messages::libusbFailed(device.initError()));
        return DeviceUnavailable;
    }
    InterruptNotifier interrupt;
    QEventLoop loop;
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, &loop, [&](int signal) {
        device.stop(); // a probe under way has released the device when this returns
        console.message(messages::stoppedBy(options.watch ? messages::Stopped::Watching
                                                          : messages::Stopped::Probe,
                                            signalName(signal)));
        loop.exit(statusForSignal(signal));
    });
    return options.watch ? watch(device, options.target, console, loop)
                         : probeOnce(device, options.target, console, loop);
}

} // namespace cli
