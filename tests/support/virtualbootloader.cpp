// SPDX-License-Identifier: MIT
// What VirtualBootloader is on every platform: the model's settings and record. Plugging and
// unplugging, which the player of the platform carries out, are in virtualbootloader_umockdev.cpp
// and virtualbootloader_standin.cpp.
#include "virtualbootloader.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace {
using Lock = std::lock_guard<std::recursive_mutex>;
} // namespace

using Event = VirtualBootloader::Event;

int VirtualBootloader::addDevice(int busnum, int devnum, const QVector<int> &ports)
{
    // The model only gets the entry here; the separate plug() has the platform's player make the
    // device appear on the bus.
    const int index = model().addDevice(busnum, devnum, ports);
    plug(index);
    return index;
}

void VirtualBootloader::addDevices(const QString &settings)
{
    // Boards go on bus 1 at addresses 2, 3 and so on, each on the port that follows its address,
    // so three boards take 2, 3 and 4.
    for (int i = 0; i < vdev::deviceCountIn(settings); ++i) {
        const int index = addDevice(1, 2 + i);
        // Taken only after addDevice() has returned: under umockdev its plug() waits for the
        // device thread, whose handlers need this mutex, so holding it across the call could
        // deadlock. The settings therefore reach a board that is already plugged.
        Lock lock(model().mutex);
        vdev::applySettings(model().device(index), settings);
    }
}

void VirtualBootloader::setReenumerateAfterStartReport(bool reenumerate, int device)
{
    // The device side reads the same fields while it answers, so settings are stored under the
    // model's mutex. It is recursive, so a host step that unplugDuring() runs with the mutex held
    // can still call this.
    Lock lock(model().mutex);
    model().device(device).reenumerateAfterStart = reenumerate;
}

int VirtualBootloader::address(int device) const
{
    Lock lock(model().mutex);
    return model().device(device).devnum;
}

QString VirtualBootloader::portPath(int device) const
{
    Lock lock(model().mutex);
    // A reference into the model, valid to read only under the lock, so the string is built before
    // the lock goes.
    const vdev::Device &dev = model().device(device);
    return QString::fromLatin1(vdev::BootloaderModel::portName(dev.busnum, dev.ports));
}

bool VirtualBootloader::isPlugged(int device) const
{
    Lock lock(model().mutex);
    return model().device(device).plugged;
}

void VirtualBootloader::setFault(int block, Fault fault, int device)
{
    Lock lock(model().mutex);
    // A block has one response, shared with setShortTransfer(): the later call replaces the
    // earlier one, so a fault on block 3 is lost once a short transfer is set for block 3.
    model().device(device).responses[block] = vdev::Device::Response{fault, -1};
}

void VirtualBootloader::setShortTransfer(int block, int actualLength, int device)
{
    Lock lock(model().mutex);
    model().device(device).responses[block] = vdev::Device::Response{Fault::Accept, actualLength};
}

void VirtualBootloader::clearFaults(int device)
{
    Lock lock(model().mutex);
    // Drops short transfers along with faults, as both live in this map.
    model().device(device).responses.clear();
}

void VirtualBootloader::setLatency(int ms, int device)
{
    Lock lock(model().mutex);
    model().device(device).latencyMs = ms;
}

void VirtualBootloader::setLeaveAfterStartReport(bool leave, int device)
{
    Lock lock(model().mutex);
    model().device(device).leaveAfterStart = leave;
}

void VirtualBootloader::setResetDelay(int ms, int device)
{
    Lock lock(model().mutex);
    model().device(device).resetDelayMs = ms;
}

void VirtualBootloader::setKernelDriver(const QString &driver, int detachErrno, int device)
{
    model().setKernelDriver(device, driver, detachErrno);
}

void VirtualBootloader::setConfigurationErrno(int err, int device)
{
    Lock lock(model().mutex);
    model().device(device).configErrno = err;
}

void VirtualBootloader::setUnconfigured(int device)
{
    model().setUnconfigured(device);
}

void VirtualBootloader::setInterfaceBusy(bool busy, int device)
{
    Lock lock(model().mutex);
    model().device(device).busy = busy;
}

void VirtualBootloader::setSharedInterface(bool shared, int device)
{
    Lock lock(model().mutex);
    model().device(device).shared = shared;
}

int VirtualBootloader::configuration(int device) const
{
    Lock lock(model().mutex);
    return model().device(device).configuration;
}

bool VirtualBootloader::kernelDriverBound(int device) const
{
    Lock lock(model().mutex);
    return model().device(device).driverBound;
}

int VirtualBootloader::openHandles(int device) const
{
    return model().handleCount(device);
}

qint64 VirtualBootloader::nowUsec() const
{
    return model().now();
}

QVector<Event> VirtualBootloader::events() const
{
    return model().events();
}

QVector<Event> VirtualBootloader::events(Event::Type type) const
{
    QVector<Event> out;
    // events() returns by value, so the loop walks a snapshot and events recorded meanwhile are
    // not seen.
    for (const Event &e : events())
        if (e.type == type)
            out.append(e);
    return out;
}

QVector<Event> VirtualBootloader::reports() const
{
    QVector<Event> out;
    for (const Event &e : events())
        if (e.isReport())
            out.append(e);
    return out;
}

// Replays the record, keeping the set of holding handles for each device. The result is the peak
// on a single device, not a sum: two devices with one claim each give 1. Claims made before
// clearRecord() are not counted.
int VirtualBootloader::maxConcurrentClaims() const
{
    std::map<int, std::set<int>> holders; // device -> handles
    size_t most = 0;
    for (const Event &e : events()) {
        switch (e.type) {
        case Event::Type::ClaimInterface:
            // A refused claim holds nothing, and a set counts a handle that claims twice only
            // once.
            if (e.result == 0 && e.value == 0)
                holders[e.device].insert(e.handle);
            break;
        case Event::Type::ReleaseInterface:
            if (e.result == 0)
                holders[e.device].erase(e.handle);
            break;
        // Closing without a release gives up the claim too.
        case Event::Type::Closed:
            holders[e.device].erase(e.handle);
            break;
        case Event::Type::Unplugged:
            // The claims end with the device, though its handles may still be open.
            holders[e.device].clear();
            break;
        default:
            break;
        }
        most = std::max(most, holders[e.device].size());
    }
    return int(most);
}

bool VirtualBootloader::claimsOverlapped() const
{
    return maxConcurrentClaims() > 1;
}

// Unplugging does not lower the count, since a handle stays open until its Closed event.
int VirtualBootloader::maxConcurrentOpens() const
{
    std::map<int, int> open; // device -> handles
    int most = 0;
    for (const Event &e : events()) {
        // Without the check for a positive count, a stray Closed would take it to -1 and the next
        // open would count as 0.
        if (e.type == Event::Type::Opened)
            most = std::max(most, ++open[e.device]);
        else if (e.type == Event::Type::Closed && open[e.device] > 0) // opened before a clear
            --open[e.device];
    }
    return most;
}

// Handles 1, 1, 2, 2 give false, while 1, 2, 1 gives true: the switch to 2 puts 1 in `done`, and
// its return is found there.
bool VirtualBootloader::reportsInterleaved() const
{
    std::map<int, int> last;           // device -> handle of the latest report
    std::map<int, std::set<int>> done; // device -> handles another handle has followed
    for (const Event &e : reports()) {
        // Starts at 0 for a device without reports, which stands for no previous handle below.
        int &previous = last[e.device];
        if (e.handle == previous)
            continue;
        if (done[e.device].count(e.handle))
            return true;
        if (previous)
            done[e.device].insert(previous);
        previous = e.handle;
    }
    return false;
}

void VirtualBootloader::clearRecord()
{
    model().clearRecord();
}

bool VirtualBootloader::waitForReports(int count, int timeoutMs) const
{
    // Counts everything since the last clearRecord(), so with 3 reports recorded, waiting for one
    // more takes a count of 4.
    return waitFor([&] { return reports().size() >= count; }, timeoutMs);
}

bool VirtualBootloader::waitFor(const std::function<bool()> &condition, int timeoutMs) const
{
    return model().waitFor(condition, timeoutMs);
}
