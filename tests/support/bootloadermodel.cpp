// SPDX-License-Identifier: MIT
#include "bootloadermodel.h"

#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace vdev {

namespace {

// Simulates USB boards for a test host: it keeps devices, hubs, open handles and unfinished
// control transfers, answers requests with 0 or -errno, and writes what happens into a record of
// events. A control transfer goes through submitControl, which records it and works out its
// outcome, then start, which applies the fault or delay, and ends in finish, which drops it from
// the pending map, completes its event and calls the host back. Helpers such as append, finish and
// heldByOther take no lock themselves and count on their caller holding the recursive mutex.
// Generation numbers tie handles and timers to one plugging of a board, so leftovers from an
// earlier one have no effect.
constexpr quint8 kSetReportType = 0x21; // host to device, class, interface (USB HID 1.11, 7.2)
constexpr quint8 kSetReport = 0x09;
constexpr quint16 kOutputReport0 = 0x0200;
constexpr int kReportLength = 258;

// The size is passed along because the tables contain zero bytes, at which a plain C string would
// end.
QByteArray bytesOf(const quint8 *bytes, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), int(size));
}

} // namespace

// submitControl has already cut data to wLength, so a request with a wLength below 258 fails the
// size test even if the host's buffer was longer. Stalled and timed-out reports still count; only
// the -EBUSY refusal does not.
bool Event::isReport() const
{
    return type == Type::ControlTransfer && setup.bmRequestType == kSetReportType &&
           setup.bRequest == kSetReport && setup.wValue == kOutputReport0 &&
           data.size() == kReportLength && result != -EBUSY;
}

// USB 2.0, 9.6; USB HID 1.11, 6.2.1.
QByteArray deviceDescriptor()
{
    static const quint8 bytes[] = {
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0xEB,
        0x03, 0x67, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, // no string descriptors
    };
    return bytesOf(bytes, sizeof bytes);
}

QByteArray configurationDescriptor()
{
    static const quint8 bytes[] = {
        0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration 1, 100 mA
        0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, // interface 0, HID
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00, // HID 1.11, one report descriptor
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A,             // EP1 IN, interrupt
    };
    return bytesOf(bytes, sizeof bytes);
}

// Any hub's ids would do.
QByteArray hubDescriptors()
{
    static const quint8 bytes[] = {
        0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0xE3,
        0x05, 0x08, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, // hub class, no strings
        0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32, // self-powered, remote wake-up
        0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, // interface 0, hub
        0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0C,             // EP1 IN, interrupt: port status
    };
    return bytesOf(bytes, sizeof bytes);
}

namespace {

// Splits each item at its first '=', so "busy short=3:64" gives busy with a null value and short
// with "3:64". A repeated key keeps its last value.
QMap<QString, QString> settingsMap(const QString &settings)
{
    QMap<QString, QString> set;
    for (const QString &item : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // Without '=', eq is -1 and left(-1) returns the whole item as the key.
        set.insert(item.left(eq), eq < 0 ? QString() : item.mid(eq + 1));
    }
    return set;
}

// Text that is no number becomes 0, so a fault given without a block lands on block 0.
int blockNamed(const QString &name)
{
    return name == QLatin1String("start") ? kStartReport : name.toInt();
}

} // namespace

// The default is text so that it takes the same path through toInt: no "devices" item gives 1,
// "devices=0" gives 0.
int deviceCountIn(const QString &settings)
{
    return settingsMap(settings).value(QStringLiteral("devices"), QStringLiteral("1")).toInt();
}

// Items that are not named go back to their defaults here, except that responses are only added to
// or replaced: entries already in the map for other blocks stay.
void applySettings(Device &dev, const QString &settings)
{
    const QMap<QString, QString> set = settingsMap(settings);
    dev.busy = set.contains(QStringLiteral("busy"));
    dev.latencyMs = set.value(QStringLiteral("latency")).toInt();
    dev.resetDelayMs =
        set.value(QStringLiteral("reset-delay"), QString::number(kDefaultResetDelayMs)).toInt();
    const QString after = set.value(QStringLiteral("after-start"));
    // Any other word, or none, leaves both flags false, and the board stays on the bus after the
    // start report.
    dev.leaveAfterStart = after == QLatin1String("leave");
    dev.reenumerateAfterStart = after == QLatin1String("reenter");
    const std::pair<const char *, Fault> faults[] = {
        {"stall", Fault::Stall},
        {"timeout", Fault::Timeout},
        {"vanish", Fault::Vanish},
    };
    // Later entries win for the same block: "stall=3 vanish=3" leaves Vanish, and a "short" for
    // block 3 then replaces that too.
    for (const auto &[name, fault] : faults)
        if (set.contains(QLatin1String(name)))
            dev.responses[blockNamed(set.value(QLatin1String(name)))] = {fault, -1};
    if (set.contains(QStringLiteral("short"))) {
        const QStringList parts = set.value(QStringLiteral("short")).split(QLatin1Char(':'));
        // "short=3:64" makes block 3 succeed with 64 bytes reported. Without the second part the
        // length is 0, not the whole stage.
        dev.responses[blockNamed(parts.value(0))] = {Fault::Accept, parts.value(1).toInt()};
    }
}

BootloaderModel::BootloaderModel() = default;

QByteArray BootloaderModel::portName(int busnum, const QVector<int> &ports)
{
    QByteArray name = QByteArray::number(busnum) + '-';
    for (int i = 0; i < ports.size(); ++i)
        name += (i ? "." : "") + QByteArray::number(ports[i]);
    return name;
}

// --- the record ----------------------------------------------------------------------------

qint64 BootloaderModel::now() const
{
    // The steady clock keeps event times in order even if the system time is set during a test.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 started)
        .count();
}

// The counter matters as much as the wake-up: waitFor compares it with an earlier reading, so a
// change made before it starts to wait is not lost.
void BootloaderModel::touch()
{
    ++changes;
    changed.notify_all();
}

// Returns a sequence number rather than an index, so that a transfer can find its event again
// after the record has been cleared. With recordBase 10 and two events already there, the new one
// gets 12.
quint64 BootloaderModel::append(Event event)
{
    event.usec = now();
    record.append(std::move(event));
    if (player)
        player->recorded(record.last());
    touch();
    return recordBase + quint64(record.size()) - 1;
}

// With recordBase 10 and four events, 12 gives index 2, while 9 (cleared) and 14 (not yet there)
// give null. The first test also keeps the unsigned subtraction from wrapping. The pointer is good
// only until the record next grows or is cleared.
Event *BootloaderModel::eventAt(quint64 seq)
{
    if (seq < recordBase || seq - recordBase >= quint64(record.size()))
        return nullptr;
    return &record[int(seq - recordBase)];
}

void BootloaderModel::note(Event::Type type, int device, int handle, int value, int result)
{
    Event e;
    e.type = type;
    e.device = device;
    e.handle = handle;
    e.value = value;
    e.result = result;
    append(e);
}

// Looks the device up through the handle and throws if the handle is unknown. Callers check for
// the handle first; close(), which has already erased it, uses the other overload.
void BootloaderModel::note(Event::Type type, int handle, int value, int result)
{
    note(type, handles.at(handle).device, handle, value, result);
}

// Returns a copy, so the caller can read it without the lock while the model goes on recording.
QVector<Event> BootloaderModel::events() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return record;
}

void BootloaderModel::clearRecord()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Must come before the clear, while the size is still known. Advancing the base keeps a
    // transfer still under way from writing its result into a newer event that took its place.
    recordBase += quint64(record.size());
    record.clear();
    touch();
}

// The caller must not hold the mutex: the wait releases only one level of a recursive lock, so
// other threads could then make no change.
bool BootloaderModel::waitFor(const std::function<bool()> &condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        quint64 seen;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            // Read before the condition is checked. A change that slips in between the check and
            // the wait makes the counter differ, and the wait ends at once.
            seen = changes;
        }
        if (condition())
            return true;
        std::unique_lock<std::recursive_mutex> lock(mutex);
        // On timeout the condition gets one last check, this time with the mutex held; the check
        // above runs without it.
        if (!changed.wait_until(lock, deadline, [&] { return changes != seen; }))
            return condition();
    }
}

// --- devices -------------------------------------------------------------------------------

Device &BootloaderModel::device(int index) const
{
    if (index < 0 || index >= int(devices.size()))
        throw std::out_of_range("VirtualBootloader: no such device");
    // The returned reference stays good while more devices are added, because the vector holds
    // pointers; reset() ends it.
    return *devices[size_t(index)];
}

// The index is the position in the list and holds until reset(). Clashes with other devices are
// not looked for here but in plug(), so two devices may share a port as long as they are not
// plugged at the same time. Without ports, the address doubles as a root hub port: address 5 gives
// the chain {5}.
int BootloaderModel::addDevice(int busnum, int devnum, const QVector<int> &ports)
{
    // libusb takes at most 7 tiers of ports; the kernel numbers ports from 1.
    const QVector<int> chain = ports.isEmpty() ? QVector<int>{devnum} : ports;
    const bool valid =
        busnum >= 1 && busnum <= 255 && devnum >= 1 && devnum <= 127 && chain.size() <= 7 &&
        std::all_of(chain.begin(), chain.end(), [](int p) { return p >= 1 && p <= 255; });
    if (!valid)
        qFatal("VirtualBootloader: no such bus, address or port");
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto dev = std::make_unique<Device>();
    dev->busnum = busnum;
    dev->devnum = devnum;
    dev->ports = chain;
    devices.push_back(std::move(dev));
    return int(devices.size()) - 1;
}

// Whether an address on a bus is taken by a hub or by a device other than `except`.
bool BootloaderModel::addressTaken(int busnum, int devnum, const Device *except) const
{
    // Unplugged devices count as well, so a board waiting to be plugged in does not lose its
    // address to another one or to a hub.
    for (const auto &dev : devices)
        if (dev.get() != except && dev->busnum == busnum && dev->devnum == devnum)
            return true;
    return std::any_of(hubs.begin(), hubs.end(),
                       [&](const Hub &h) { return h.busnum == busnum && h.devnum == devnum; });
}

// The next free address after the last one given on the bus, wrapping, as the kernel's. Address
// 1 belongs to the root hub.
int BootloaderModel::nextAddress(const Device &dev) const
{
    const auto last = lastAddress.find(dev.busnum);
    // A bus with no address given yet starts from 1, which makes 2 the first candidate.
    int candidate = last == lastAddress.end() ? 1 : last->second;
    for (int tries = 0; tries < 126; ++tries) {
        // After 5 comes 6, after 127 comes 2. The 126 tries cover 2 to 127 once each, and the
        // device's own old address counts as free.
        candidate = candidate >= 127 ? 2 : candidate + 1;
        if (!addressTaken(dev.busnum, candidate, &dev))
            return candidate;
    }
    qFatal("VirtualBootloader: no free address on bus %d", dev.busnum);
}

// Adds the hubs a device's port chain passes through that are not there yet.
void BootloaderModel::addHubs(const Device &dev)
{
    // The last port of the chain is the device's own, so it is left out: {1, 2, 3} needs hubs at
    // {1} and {1, 2}. Going from short to long puts parents before their children.
    for (int depth = 1; depth < dev.ports.size(); ++depth) {
        const QVector<int> chain = dev.ports.mid(0, depth);
        const bool present = std::any_of(hubs.begin(), hubs.end(), [&](const Hub &h) {
            return h.busnum == dev.busnum && h.ports == chain;
        });
        if (present)
            continue;
        for (const auto &other : devices)
            if (other->plugged && other->busnum == dev.busnum && other->ports == chain)
                qFatal("VirtualBootloader: port %s holds a device, not a hub",
                       portName(dev.busnum, chain).constData());
        Hub hub;
        hub.busnum = dev.busnum;
        hub.ports = chain;
        // Hubs take addresses from 127 downwards, away from the devices, whose search counts
        // upwards. The null exception makes the address of the device being plugged count as taken
        // too.
        for (hub.devnum = 127; addressTaken(dev.busnum, hub.devnum, nullptr); --hub.devnum)
            if (hub.devnum <= 2)
                qFatal("VirtualBootloader: no free address for a hub on bus %d", dev.busnum);
        // The player hears of the hub before it joins the list, so hubList() does not show it yet
        // during this call.
        if (player)
            player->hubAdded(hub);
        hubs.push_back(hub);
    }
}

// Two boards on one bus at one address or one port would confuse libusb (it keys devices by bus
// and address) and make no sense on real hardware: a test's mistake.
void BootloaderModel::checkFree(const Device &dev) const
{
    const QByteArray port = portName(dev.busnum, dev.ports);
    for (const auto &other : devices) {
        // Only plugged devices can clash here, unlike in addressTaken, which also counts those
        // that are unplugged.
        if (other.get() == &dev || !other->plugged || other->busnum != dev.busnum)
            continue;
        if (other->devnum == dev.devnum)
            qFatal("VirtualBootloader: address %d on bus %d is in use", dev.devnum, dev.busnum);
        if (other->ports == dev.ports)
            qFatal("VirtualBootloader: port %s is in use", port.constData());
    }
    for (const Hub &h : hubs)
        if (h.busnum == dev.busnum && (h.devnum == dev.devnum || h.ports == dev.ports))
            qFatal("VirtualBootloader: a hub holds address %d or port %s", dev.devnum,
                   port.constData());
}

// Does nothing if the device is already plugged. The clash check runs before any hub is added or
// the player is told.
void BootloaderModel::plug(int index)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Device &dev = device(index);
    if (dev.plugged)
        return;
    checkFree(dev);
    addHubs(dev);
    // The next search for a free address on this bus starts after this one.
    lastAddress[dev.busnum] = dev.devnum;
    // Unique across devices and resets: a timer of a board plugged out since finds it changed.
    dev.generation = ++generations;
    // The new generation is already set, but plugged is still false, so a handle opened from
    // inside this call counts as gone until the call is over.
    if (player)
        player->appear(index);
    dev.plugged = true;
    dev.configuration = 1;
    // A named driver binds again at every plugging, so detaching it lasts only until the device is
    // next plugged in.
    dev.driverBound = !dev.driver.isEmpty();
    note(Event::Type::Plugged, index, 0, dev.devnum, 0);
}

// The device is marked unplugged and its claims are dropped before any transfer ends, so a
// callback run from finish already finds the device gone. Handles stay in the map until they are
// closed or the model is reset.
void BootloaderModel::unplug(int index)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Device &dev = device(index);
    if (!dev.plugged)
        return;
    dev.plugged = false;
    dev.driverBound = false;
    // Like the kernel on disconnect: claims end and every unfinished transfer completes.
    for (auto &[id, h] : handles)
        if (h.device == index)
            h.claimed = false;
    // The ids are gathered first because finish erases from the map, which would break a loop over
    // it. An id whose transfer has ended meanwhile is ignored by finish.
    std::vector<qint64> ending;
    for (const auto &[id, t] : pending)
        if (handles.at(t.handle).device == index)
            ending.push_back(id);
    for (qint64 id : ending)
        finish(id, -ENODEV);
    if (player)
        player->disappear(index);
    note(Event::Type::Unplugged, index, 0, dev.devnum, 0);
}

// Returns the address the device ended up with. If the last address given on the bus was 5,
// passing 0 yields 6 when that is free. A device that was already unplugged is simply plugged in.
int BootloaderModel::reenumerate(int index, int newDevnum)
{
    if (newDevnum < 0 || newDevnum > 127)
        qFatal("VirtualBootloader: no such address %d", newDevnum);
    std::lock_guard<std::recursive_mutex> lock(mutex);
    unplug(index);
    Device &dev = device(index);
    dev.devnum = newDevnum > 0 ? newDevnum : nextAddress(dev);
    plug(index);
    return dev.devnum;
}

void BootloaderModel::changeConfiguration(int index, int value)
{
    device(index).configuration = value;
    if (player)
        player->configurationChanged(index);
}

void BootloaderModel::setUnconfigured(int index)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Device &dev = device(index);
    if (dev.plugged)
        changeConfiguration(index, 0);
    else
        dev.configuration = 0;
}

// Takes effect at once on a plugged device; otherwise plug() binds the driver later. An empty name
// means no driver, and a non-zero detachErrno makes later attempts to detach fail with it.
void BootloaderModel::setKernelDriver(int index, const QString &driver, int detachErrno)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Device &dev = device(index);
    dev.driver = driver;
    dev.detachErrno = detachErrno;
    dev.driverBound = dev.plugged && !driver.isEmpty();
    // No event is recorded for this, so waiting threads have to be woken explicitly.
    touch();
}

// Unplugging first lets unfinished transfers end with -ENODEV and the player take its devices
// away. The record is cleared last because unplugging adds to it. The counters for handles,
// transfers and generations run on, so an old id or timer cannot match something created
// afterwards.
void BootloaderModel::reset()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (int i = 0; i < deviceCount(); ++i)
        unplug(i);
    devices.clear();
    hubs.clear();
    lastAddress.clear();
    handles.clear();
    pending.clear();
    clearRecord();
}

// --- handles -------------------------------------------------------------------------------

int BootloaderModel::open(int index, int generation)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Called for its range check: a bad index throws before a handle is made.
    device(index);
    const int id = nextHandle++;
    // The generation is the caller's, not the device's current one. If the board was plugged in
    // again in between, the handle is gone from the start.
    handles[id] = Handle{index, generation, false};
    note(Event::Type::Opened, id, 0, 0);
    return id;
}

void BootloaderModel::close(int handle)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = handles.find(handle);
    if (it == handles.end())
        return;
    // A transfer refers to its handle by id, and other code looks that up with at(), so none may
    // outlive the handle. Transfers dropped here get no callback, and their events stay
    // unfinished.
    for (auto t = pending.begin(); t != pending.end();)
        t = t->second.handle == handle ? pending.erase(t) : std::next(t);
    // Copied out because erasing the entry invalidates the iterator.
    const int device = it->second.device;
    handles.erase(it);
    note(Event::Type::Closed, device, handle, 0, 0);
}

// A handle opened at generation 3 stays gone after the board is plugged in again, since the device
// then carries a higher number.
bool BootloaderModel::gone(int handle) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto it = handles.find(handle);
    if (it == handles.end())
        return true; // a handle from before reset()
    const Device &dev = device(it->second.device);
    return !dev.plugged || it->second.generation != dev.generation;
}

// Includes handles left over from before an unplug, as long as they have not been closed.
int BootloaderModel::handleCount(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    device(index);
    return int(std::count_if(handles.begin(), handles.end(),
                             [&](const auto &kv) { return kv.second.device == index; }));
}

// Handle ids start at 1, so passing 0 as self excludes none and asks whether anyone at all holds
// the interface.
bool BootloaderModel::heldByOther(int index, int self) const
{
    for (const auto &[id, h] : handles)
        if (id != self && h.device == index && h.claimed)
            return true;
    return false;
}

// A bound driver is named ahead of a claim, and the asking handle's own claim shows as usbfs too.
// This query leaves no event in the record.
int BootloaderModel::driverName(int handle, int iface, QByteArray *name)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (gone(handle))
        return -ENODEV;
    const int index = handles.at(handle).device;
    const Device &dev = device(index);
    name->clear();
    if (iface == 0 && dev.driverBound)
        *name = dev.driver.toUtf8();
    else if (iface == 0 && heldByOther(index, 0))
        *name = "usbfs";
    return name->isEmpty() ? -ENODATA : 0;
}

int BootloaderModel::detachKernelDriver(int handle, int iface)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Returns without an event, because there is no device to record it against. The failures
    // below are recorded.
    if (!handles.count(handle))
        return -ENODEV; // a handle from before reset()
    Device &dev = device(handles.at(handle).device);
    int result = 0;
    if (gone(handle))
        result = -ENODEV;
    else if (iface != 0)
        result = -EINVAL;
    else if (!dev.driverBound)
        result = -ENODATA;
    else if (dev.detachErrno)
        result = -dev.detachErrno;
    else
        dev.driverBound = false;
    note(Event::Type::DetachKernelDriver, handle, iface, result);
    return result;
}

// The order of the cases decides the answer: with a driver bound, an unknown value such as 2 gives
// -EBUSY, not -EINVAL.
int BootloaderModel::setConfiguration(int handle, int value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!handles.count(handle))
        return -ENODEV; // a handle from before reset()
    const int index = handles.at(handle).device;
    Device &dev = device(index);
    int result = 0;
    if (gone(handle))
        result = -ENODEV;
    else if (dev.configErrno)
        result = -dev.configErrno;
    else if (!dev.shared && (dev.driverBound || heldByOther(index, 0)))
        result = -EBUSY; // Linux refuses while any interface has a driver, usbfs included
    else if (value != 0 && value != -1 && value != 1)
        result = -EINVAL;
    // Both 0 and -1 leave the device unconfigured, after which claimInterface answers -ENOENT.
    if (result == 0)
        changeConfiguration(index, value == 1 ? 1 : 0);
    note(Event::Type::SetConfiguration, handle, value, result);
    return result;
}

// Claiming again on the same handle succeeds before the busy checks are reached. With shared set,
// several handles can hold the interface at once.
int BootloaderModel::claimInterface(int handle, int iface)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!handles.count(handle))
        return -ENODEV; // a handle from before reset()
    Handle &h = handles.at(handle);
    const Device &dev = device(h.device);
    int result = 0;
    if (gone(handle))
        result = -ENODEV;
    else if (iface != 0 || dev.configuration == 0)
        result = -ENOENT;
    else if (h.claimed)
        result = 0;
    else if (dev.busy || dev.driverBound || (!dev.shared && heldByOther(h.device, handle)))
        result = -EBUSY;
    else
        h.claimed = true;
    note(Event::Type::ClaimInterface, handle, iface, result);
    return result;
}

// Releasing an interface that this handle has not claimed gives -EINVAL.
int BootloaderModel::releaseInterface(int handle, int iface)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!handles.count(handle))
        return -ENODEV; // a handle from before reset()
    Handle &h = handles.at(handle);
    int result = 0;
    if (gone(handle))
        result = -ENODEV;
    else if (iface != 0 || !h.claimed)
        result = -EINVAL;
    else
        h.claimed = false;
    note(Event::Type::ReleaseInterface, handle, iface, result);
    return result;
}

void BootloaderModel::noteUnhandled(int handle, int request, int result)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // An unknown handle is skipped, since note() would throw on it.
    if (handles.count(handle))
        note(Event::Type::Unhandled, handle, request, result);
}

// --- control transfers ---------------------------------------------------------------------

Device::Response BootloaderModel::responseFor(const Device &dev, const ControlSetup &setup,
                                              const QByteArray &data, bool *startReport) const
{
    *startReport = false;
    if (setup.bmRequestType != kSetReportType || setup.bRequest != kSetReport || data.size() < 2)
        return {};
    // Read as unsigned so that 0xFF compares as 255 even where char is signed.
    const auto b0 = quint8(data[0]);
    const auto b1 = quint8(data[1]);
    int key;
    // The first two bytes pick the entry: FF FF is the start report, 05 00 is block 5, and 05 01
    // matches nothing and is accepted normally. Block keys therefore run from 0 to 255.
    if (b0 == 0xFF && b1 == 0xFF) {
        key = kStartReport;
        *startReport = true;
    } else if (b1 == 0x00) {
        key = b0;
    } else {
        return {};
    }
    auto it = dev.responses.find(key);
    return it == dev.responses.end() ? Device::Response{} : it->second;
}

// Standard requests that a host may send to any device (USB 2.0, 9.4).
bool BootloaderModel::standardReply(const Device &dev, const ControlSetup &setup,
                                    QByteArray *reply) const
{
    if (setup.bmRequestType == 0x80 && setup.bRequest == 0x06) {
        if (setup.wValue >> 8 == 0x01)
            *reply = deviceDescriptor();
        else if (setup.wValue == 0x0200)
            *reply = configurationDescriptor();
        else
            return false;
    } else if (setup.bmRequestType == 0x80 && setup.bRequest == 0x08) {
        *reply = QByteArray(1, char(dev.configuration));
    } else if ((setup.bmRequestType & 0xFC) == 0x80 && setup.bRequest == 0x00) {
        *reply = QByteArray(2, '\0');
    } else {
        // submitControl turns this into a stall, -EPIPE.
        return false;
    }
    // A host may ask for less than there is: with wLength 9 it gets the first 9 of the
    // configuration descriptor's 34 bytes. A larger wLength adds nothing.
    reply->truncate(setup.wLength);
    return true;
}

// Only prepares the transfer: nothing completes until start() is called with the returned id,
// which is positive. A refusal with -ENODEV leaves no event, one with -EBUSY does, and in both
// cases done is not called.
qint64 BootloaderModel::submitControl(int handle, const ControlSetup &setup, const QByteArray &data,
                                      std::function<void(const Completion &)> done)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (gone(handle))
        return -ENODEV;
    const int index = handles.at(handle).device;
    const Device &dev = device(index);
    const bool in = setup.bmRequestType & 0x80;

    Event e;
    e.type = Event::Type::ControlTransfer;
    e.device = index;
    e.handle = handle;
    e.setup = setup;
    if (!in)
        e.data = data.left(setup.wLength);
    Transfer t;
    t.id = nextTransfer++;
    t.handle = handle;
    t.done = std::move(done);
    const QByteArray stage = e.data;
    t.eventSeq = append(e);

    // Linux lets only the holder of an interface talk to it.
    const bool toInterface = (setup.bmRequestType & 0x1F) == 0x01;
    // The low byte of wIndex is the interface number, and 0 is the only interface there is. The
    // handle itself needs no claim; it is refused only if another one holds the interface.
    if (toInterface && !dev.shared && (setup.wIndex & 0xFF) == 0 && heldByOther(index, handle)) {
        // The event is already in the record, so it is completed in place and the player hears of
        // it a second time.
        Event *ev = eventAt(t.eventSeq);
        ev->result = -EBUSY;
        ev->doneUsec = now();
        if (player)
            player->recorded(*ev);
        return -EBUSY;
    }

    // The reply is fixed now, not in start(), so it shows the configuration as it was at
    // submission.
    if (in) {
        if (!standardReply(dev, setup, &t.outcome.reply))
            t.outcome.status = -EPIPE;
        t.outcome.actualLength = t.outcome.reply.size();
    } else if ((setup.bmRequestType & 0x60) == 0x00) {
        t.outcome.status = -EPIPE; // no standard OUT request matters to a bootloader
    } else {
        // The fault is also read at this point; changing the device's responses later does not
        // touch a transfer already submitted.
        const Device::Response response = responseFor(dev, setup, stage, &t.startReport);
        t.fault = response.fault;
        // For a 258-byte stage, -1 reports 258, 64 reports 64, and 300 is capped at 258.
        t.outcome.actualLength = response.actualLength < 0
                                     ? stage.size()
                                     : std::min(response.actualLength, int(stage.size()));
    }
    // Copied before the transfer is moved into the map.
    const qint64 id = t.id;
    pending.emplace(id, std::move(t));
    return id;
}

// An id that has already ended, say by an unplug, is ignored. Timeout and Vanish act without
// regard to the latency setting.
void BootloaderModel::start(qint64 transfer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = pending.find(transfer);
    if (it == pending.end())
        return;
    int status = it->second.outcome.status;
    switch (it->second.fault) {
    case Fault::Timeout:
        // It stays pending until it is cancelled, its handle is closed or the device is unplugged.
        return; // left for the host's cancel
    case Fault::Vanish: {
        // Looked up first, because finish erases the entry the iterator points to.
        const int index = handles.at(it->second.handle).device;
        finish(transfer, -ENODEV);
        return unplug(index);
    }
    case Fault::Stall:
        status = -EPIPE;
        break;
    case Fault::Accept:
        break;
    }
    const Device &dev = device(handles.at(it->second.handle).device);
    // Without a player there is nothing to run a timer, so the transfer completes at once.
    if (dev.latencyMs > 0 && player) {
        // Flash writes take time; a transfer that ended otherwise meanwhile is gone by then.
        player->after(dev.latencyMs, [this, transfer, status] {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            // The timer carries the id, not the iterator, and must check it: finishAndMaybeLeave
            // throws on a transfer that is no longer pending.
            if (pending.count(transfer))
                finishAndMaybeLeave(transfer, status);
        });
        return;
    }
    finishAndMaybeLeave(transfer, status);
}

// Goes straight to finish, so a cancelled start report never makes the board leave, even if its
// latency timer is still running.
bool BootloaderModel::cancel(qint64 transfer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!pending.count(transfer))
        return false;
    finish(transfer, -ENOENT);
    return true;
}

// The outcome goes back to the host and into the record.
void BootloaderModel::finish(qint64 transfer, int status)
{
    auto it = pending.find(transfer);
    if (it == pending.end())
        return;
    // Taken out of the map before the callback runs, so a callback that submits, cancels or closes
    // works on a consistent map and cannot end this transfer twice.
    Transfer t = std::move(it->second);
    pending.erase(it);
    t.outcome.status = status;
    // A failed transfer reports no bytes and no reply, whatever was prepared at submission.
    if (status != 0) {
        t.outcome.actualLength = 0;
        t.outcome.reply.clear();
    }
    // Null if the record was cleared while the transfer was under way; the host still gets its
    // answer.
    if (Event *e = eventAt(t.eventSeq)) {
        e->result = status;
        e->actualLength = t.outcome.actualLength;
        e->doneUsec = now();
        if (player)
            player->recorded(*e);
    }
    if (t.done)
        t.done(t.outcome);
    // Finishing appends no event, so threads in waitFor need this to notice it.
    touch();
}

// The transfer must still be pending. What is needed from it is read before finish, which destroys
// it.
void BootloaderModel::finishAndMaybeLeave(qint64 transfer, int status)
{
    const Transfer &t = pending.at(transfer);
    const int index = handles.at(t.handle).device;
    const Device &dev = device(index);
    // A start report that stalls leaves the board where it is, while a short one with status 0
    // still counts as taken.
    const bool started = t.startReport && status == 0;
    finish(transfer, status);
    if (!started || !(dev.reenumerateAfterStart || dev.leaveAfterStart))
        return;
    // The finished transfer stays reapable on the old handle, as the kernel's does.
    if (dev.resetDelayMs <= 0 || !player)
        return resetAfterStart(index, dev.generation);
    // A real board jumps to its application and drops off the bus only a while later.
    player->after(dev.resetDelayMs, [this, index, generation = dev.generation] {
        resetAfterStart(index, generation);
    });
}

// The board that took the start report leaves, or comes back in its bootloader, unless it has
// been plugged out and in meanwhile.
void BootloaderModel::resetAfterStart(int index, int generation)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // A reset() during the delay may have removed the device.
    if (index >= deviceCount())
        return;
    const Device &dev = device(index);
    // If the board was plugged in again during the delay, its generation is a new one and the old
    // timer does nothing.
    if (!dev.plugged || dev.generation != generation)
        return;
    // Coming back wins if both flags are set; it takes the next free address on the bus, not the
    // old one.
    if (dev.reenumerateAfterStart)
        reenumerate(index, 0);
    else if (dev.leaveAfterStart)
        unplug(index);
}

} // namespace vdev
