// SPDX-License-Identifier: MIT
#include "virtualbootloader.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Event = VirtualBootloader::Event;
using Fault = VirtualBootloader::Fault;

constexpr quint8 kSetReportType = 0x21; // host to device, class, interface (USB HID 1.11, 7.2)
constexpr quint8 kSetReport = 0x09;
constexpr quint16 kOutputReport0 = 0x0200;
constexpr int kReportLength = 258;

// Device descriptor, then the configuration with one HID interface and an interrupt IN
// endpoint, as a real bootloader of this kind reports them (USB 2.0, 9.6; USB HID 1.11, 6.2.1).
QByteArray deviceDescriptor()
{
    static const quint8 bytes[] = {
        0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0xEB,
        0x03, 0x67, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, // no string descriptors
    };
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray configurationDescriptor()
{
    static const quint8 bytes[] = {
        0x09, 0x02, 0x22, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, // configuration 1, 100 mA
        0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, // interface 0, HID
        0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x22, 0x00, // HID 1.11, one report descriptor
        0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A,             // EP1 IN, interrupt
    };
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// A USB 2.0 hub (any hub's ids would do), for a device whose port chain goes through one.
QByteArray hubDescriptors()
{
    static const quint8 bytes[] = {
        0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0xE3,
        0x05, 0x08, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, // hub class, no strings
        0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xE0, 0x32, // self-powered, remote wake-up
        0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, // interface 0, hub
        0x07, 0x05, 0x81, 0x03, 0x01, 0x00, 0x0C,             // EP1 IN, interrupt: port status
    };
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

QByteArray threeDigits(int n)
{
    return QByteArray::number(n).rightJustified(3, '0');
}

QByteArray devnodeFor(int busnum, int devnum)
{
    return "/dev/bus/usb/" + threeDigits(busnum) + '/' + threeDigits(devnum);
}

// The kernel's name of the port at the end of `ports`: bus, '-', the chain joined by '.'.
QByteArray portName(int busnum, const QVector<int> &ports)
{
    QByteArray name = QByteArray::number(busnum) + '-';
    for (int i = 0; i < ports.size(); ++i)
        name += (i ? "." : "") + QByteArray::number(ports[i]);
    return name;
}

// Each hub on the way is a directory of its own, as in the kernel's tree; libusb finds the
// parent and the port number from the last component's name.
QByteArray syspathFor(int busnum, const QVector<int> &ports)
{
    QByteArray path = "/sys/devices/usb" + QByteArray::number(busnum);
    for (int depth = 1; depth <= ports.size(); ++depth)
        path += '/' + portName(busnum, ports.mid(0, depth));
    return path;
}

// A umockdev description of a USB device; without a devnode it gets no device node, and libusb
// only finds it as the parent of another device.
QByteArray usbDescription(const QByteArray &syspath, int busnum, int devnum,
                          const QByteArray &devnode, const QByteArray &descriptors)
{
    const QByteArray bus = threeDigits(busnum);
    const QByteArray num = threeDigits(devnum);
    QByteArray s;
    s += "P: " + syspath.mid(4) + '\n';
    if (!devnode.isEmpty()) {
        s += "N: bus/usb/" + bus + '/' + num + '\n';
        s += "E: DEVNAME=" + devnode + '\n';
    }
    s += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
    s += "E: BUSNUM=" + bus + "\nE: DEVNUM=" + num + '\n';
    s += "A: busnum=" + QByteArray::number(busnum) + "\\n\n";
    s += "A: devnum=" + QByteArray::number(devnum) + "\\n\n";
    s += "A: speed=12\\n\nA: bConfigurationValue=1\\n\n";
    if (!devnode.isEmpty())
        s += "A: dev=189:" + QByteArray::number((busnum - 1) * 128 + devnum - 1) + "\\n\n";
    s += "H: descriptors=" + descriptors.toHex() + '\n';
    return s;
}

template <typename T> T readArg(UMockdevIoctlData *data)
{
    T value{};
    std::memcpy(&value, data->data, std::min(sizeof value, static_cast<size_t>(data->data_len)));
    return value;
}

// Owns one reference to a GObject.
struct GObjectRef
{
    gpointer object = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(gpointer adopted) : object(adopted) {}
    GObjectRef(GObjectRef &&other) noexcept : object(std::exchange(other.object, nullptr)) {}
    GObjectRef &operator=(GObjectRef &&other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~GObjectRef()
    {
        if (object)
            g_object_unref(object);
    }
    template <typename T> T *as() const { return static_cast<T *>(object); }
};

// Fetches the `len` bytes of client memory that the pointer at `offset` in `data` points to
// (null when the client cannot be read).
GObjectRef resolve(UMockdevIoctlData *data, size_t len, size_t offset = 0)
{
    GError *error = nullptr;
    GObjectRef target(umockdev_ioctl_data_resolve(data, offset, len, &error));
    g_clear_error(&error);
    return target;
}

// The unsigned int that an ioctl's argument points to (a configuration or interface number);
// nothing when the client's memory cannot be read.
std::optional<int> readUIntArg(UMockdevIoctlData *arg)
{
    GObjectRef v = resolve(arg, sizeof(unsigned int));
    if (!v.object)
        return std::nullopt;
    return int(readArg<unsigned int>(v.as<UMockdevIoctlData>()));
}

} // namespace

struct VirtualBootloader::Impl
{
    struct Response
    {
        Fault fault = Fault::Accept;
        int actualLength = -1; // -1: the whole data stage
    };

    struct Urb
    {
        GObjectRef urb;
        GObjectRef buffer;
        gulong clientAddr = 0;
        quint64 eventSeq = 0;
        bool in = false;
        QByteArray reply; // IN data stage
        int actualLength = 0;
        bool startReport = false;
        GSource *timer = nullptr;

        ~Urb()
        {
            if (timer) {
                g_source_destroy(timer);
                g_source_unref(timer);
            }
        }
    };

    struct Client
    {
        int id = 0;
        int device = 0;
        int generation = 0;
        bool claimed = false;
        std::vector<std::unique_ptr<Urb>> pending;
        std::deque<std::unique_ptr<Urb>> done;
    };

    struct HandlerTag
    {
        Impl *impl;
        int device;
        int generation;
    };

    struct Device
    {
        int busnum = 1;
        int devnum = 2;
        QVector<int> ports;
        QByteArray devnode;
        QByteArray syspath;
        bool plugged = false;
        int generation = 0;
        std::vector<std::pair<UMockdevIoctlBase *, std::unique_ptr<HandlerTag>>> handlers;

        std::map<int, Response> responses;
        int latencyMs = 0;
        bool leaveAfterStart = false;
        bool reenumerateAfterStart = false;
        int resetDelayMs = kDefaultResetDelayMs;
        QString driver;
        int detachErrno = 0;
        int configErrno = 0;
        bool busy = false;
        bool shared = false;

        int configuration = 1;
        bool driverBound = false;
    };

    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    UMockdevTestbed *testbed = nullptr;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
    std::thread::id threadId;

    // The device thread changes everything below while the test reads it; umockdev may drop a
    // client (and so call back into us) from inside a call made under the lock, hence recursive.
    mutable std::recursive_mutex mutex;
    mutable std::condition_variable_any changed;
    quint64 changes = 0;

    struct Hub
    {
        int busnum = 1;
        int devnum = 127;
        QVector<int> ports;
        QByteArray syspath;
    };

    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Hub> hubs;          // parents before children; they stay until the end
    std::map<int, int> lastAddress; // bus -> the address given last, where the next search starts
    std::map<UMockdevIoctlClient *, Client> clients;
    int nextHandle = 1;
    QVector<Event> record;
    quint64 recordBase = 0; // sequence number of record[0]

    qint64 now() const
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }

    void touch()
    {
        ++changes;
        changed.notify_all();
    }

    quint64 append(Event event)
    {
        event.usec = now();
        record.append(std::move(event));
        touch();
        return recordBase + quint64(record.size()) - 1;
    }

    Event *eventAt(quint64 seq)
    {
        if (seq < recordBase || seq - recordBase >= quint64(record.size()))
            return nullptr;
        return &record[int(seq - recordBase)];
    }

    Device &device(int index) const
    {
        if (index < 0 || index >= int(devices.size()))
            throw std::out_of_range("VirtualBootloader: no such device");
        return *devices[size_t(index)];
    }

    bool heldByOther(int deviceIndex, const UMockdevIoctlClient *self) const
    {
        for (const auto &[key, c] : clients)
            if (key != self && c.device == deviceIndex && c.claimed)
                return true;
        return false;
    }

    bool anyClaim(int deviceIndex) const { return heldByOther(deviceIndex, nullptr); }

    // libusb reads the active configuration from sysfs, not from the device, so both change.
    void setConfiguration(Device &dev, int value)
    {
        dev.configuration = value;
        umockdev_testbed_set_attribute(testbed, dev.syspath.constData(), "bConfigurationValue",
                                       value ? "1\n" : "0\n");
    }

    // --- the device thread -------------------------------------------------------------------

    void runOnDeviceThread(const std::function<void()> &fn)
    {
        if (std::this_thread::get_id() == threadId) {
            fn();
            return;
        }
        struct Task
        {
            const std::function<void()> *fn;
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        } task{&fn, {}, {}, false};
        g_main_context_invoke(
            context,
            [](gpointer p) -> gboolean {
                auto *t = static_cast<Task *>(p);
                (*t->fn)();
                std::lock_guard<std::mutex> lock(t->m);
                t->done = true;
                t->cv.notify_all();
                return G_SOURCE_REMOVE;
            },
            &task);
        std::unique_lock<std::mutex> lock(task.m);
        task.cv.wait(lock, [&] { return task.done; });
    }

    // Whether an address on a bus is taken by a hub or by a device other than `except`.
    bool addressTaken(int busnum, int devnum, const Device *except) const
    {
        for (const auto &dev : devices)
            if (dev.get() != except && dev->busnum == busnum && dev->devnum == devnum)
                return true;
        return std::any_of(hubs.begin(), hubs.end(),
                           [&](const Hub &h) { return h.busnum == busnum && h.devnum == devnum; });
    }

    // The next free address after the last one given on the bus, wrapping, as the kernel's.
    // Address 1 belongs to the root hub.
    int nextAddress(const Device &dev) const
    {
        const auto last = lastAddress.find(dev.busnum);
        int candidate = last == lastAddress.end() ? 1 : last->second;
        for (int tries = 0; tries < 126; ++tries) {
            candidate = candidate >= 127 ? 2 : candidate + 1;
            if (!addressTaken(dev.busnum, candidate, &dev))
                return candidate;
        }
        qFatal("VirtualBootloader: no free address on bus %d", dev.busnum);
    }

    // Adds the hubs a device's port chain passes through that are not there yet.
    void addHubs(const Device &dev)
    {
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
            hub.syspath = syspathFor(dev.busnum, chain);
            for (hub.devnum = 127; addressTaken(dev.busnum, hub.devnum, nullptr); --hub.devnum)
                if (hub.devnum <= 2)
                    qFatal("VirtualBootloader: no free address for a hub on bus %d", dev.busnum);
            GError *error = nullptr;
            const QByteArray text =
                usbDescription(hub.syspath, hub.busnum, hub.devnum, {}, hubDescriptors());
            if (!umockdev_testbed_add_from_string(testbed, text.constData(), &error))
                qFatal("VirtualBootloader: cannot add a hub: %s", error->message);
            hubs.push_back(hub);
        }
    }

    // Two boards on one bus at one address or one port would confuse libusb (it keys devices
    // by bus and address) and make no sense on real hardware: a test's mistake.
    void checkFree(const Device &dev) const
    {
        const QByteArray port = portName(dev.busnum, dev.ports);
        for (const auto &other : devices) {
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

    void plugOnThread(int index)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Device &dev = device(index);
        if (dev.plugged)
            return;
        checkFree(dev);
        addHubs(dev);
        lastAddress[dev.busnum] = dev.devnum;
        GError *error = nullptr;
        ++dev.generation;
        auto *handler = umockdev_ioctl_base_new();
        auto tag = std::make_unique<HandlerTag>(HandlerTag{this, index, dev.generation});
        g_signal_connect(handler, "client-connected", G_CALLBACK(onConnected), tag.get());
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), tag.get());
        if (!umockdev_testbed_attach_ioctl(testbed, dev.devnode.constData(), handler, &error))
            qFatal("VirtualBootloader: cannot attach the device: %s", error->message);
        // Only now, with the device answering: adding it sends the "add" uevent, and a host
        // that opens at once on hotplug would otherwise reach a node nothing answers yet, which
        // umockdev's preload ends the process for.
        const QByteArray text = usbDescription(dev.syspath, dev.busnum, dev.devnum, dev.devnode,
                                               deviceDescriptor() + configurationDescriptor());
        if (!umockdev_testbed_add_from_string(testbed, text.constData(), &error))
            qFatal("VirtualBootloader: cannot add device: %s", error->message);
        dev.handlers.emplace_back(handler, std::move(tag));
        dev.plugged = true;
        dev.configuration = 1;
        dev.driverBound = !dev.driver.isEmpty();
        Event e;
        e.type = Event::Type::Plugged;
        e.device = index;
        e.value = dev.devnum;
        append(e);
    }

    void unplugOnThread(int index)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Device &dev = device(index);
        if (!dev.plugged)
            return;
        dev.plugged = false;
        dev.driverBound = false;
        // Like the kernel on disconnect: claims end and every unfinished URB completes.
        for (auto &[key, c] : clients) {
            if (c.device != index)
                continue;
            c.claimed = false;
            while (!c.pending.empty())
                finish(c, c.pending.front().get(), -ENODEV, 0);
        }
        // Announce the removal first, as the kernel does: libusb's hotplug monitor then drops
        // the device instead of listing it and failing every later open.
        umockdev_testbed_uevent(testbed, dev.syspath.constData(), "remove");
        umockdev_testbed_remove_device(testbed, dev.syspath.constData());
        // Without this the node's socket stays, and an open would still connect.
        GError *error = nullptr;
        if (!umockdev_testbed_detach_ioctl(testbed, dev.devnode.constData(), &error)) {
            qWarning("VirtualBootloader: detach: %s", error->message);
            g_error_free(error);
        }
        Event e;
        e.type = Event::Type::Unplugged;
        e.device = index;
        e.value = dev.devnum;
        append(e);
    }

    int reenumerateOnThread(int index, int newDevnum)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        unplugOnThread(index);
        Device &dev = device(index);
        dev.devnum = newDevnum > 0 ? newDevnum : nextAddress(dev);
        dev.devnode = devnodeFor(dev.busnum, dev.devnum);
        plugOnThread(index);
        return dev.devnum;
    }

    // --- clients -------------------------------------------------------------------------------

    static void onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
    {
        auto *tag = static_cast<HandlerTag *>(data);
        std::lock_guard<std::recursive_mutex> lock(tag->impl->mutex);
        tag->impl->clientFor(client, *tag);
    }

    Client &clientFor(UMockdevIoctlClient *client, const HandlerTag &tag)
    {
        auto it = clients.find(client);
        if (it != clients.end())
            return it->second;
        Client &c = clients[client];
        c.id = nextHandle++;
        c.device = tag.device;
        c.generation = tag.generation;
        // umockdev 0.17 never emits client-vanished; the client object goes away on close.
        g_object_weak_ref(G_OBJECT(client), onClientGone, this);
        Event e;
        e.type = Event::Type::Opened;
        e.device = c.device;
        e.handle = c.id;
        append(e);
        return c;
    }

    static void onClientGone(gpointer data, GObject *object)
    {
        auto *impl = static_cast<Impl *>(data);
        std::unique_ptr<Client> gone;
        {
            std::lock_guard<std::recursive_mutex> lock(impl->mutex);
            auto it = impl->clients.find(reinterpret_cast<UMockdevIoctlClient *>(object));
            if (it == impl->clients.end())
                return;
            Event e;
            e.type = Event::Type::Closed;
            e.device = it->second.device;
            e.handle = it->second.id;
            impl->append(e);
            gone = std::make_unique<Client>(std::move(it->second));
            impl->clients.erase(it);
        }
        // Its URBs hold umockdev objects: drop them outside the lock.
    }

    // --- ioctls --------------------------------------------------------------------------------

    static gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
    {
        auto *tag = static_cast<HandlerTag *>(data);
        tag->impl->handleIoctl(client, *tag);
        return TRUE;
    }

    void note(Event::Type type, const Client &c, int value, int result)
    {
        Event e;
        e.type = type;
        e.device = c.device;
        e.handle = c.id;
        e.value = value;
        e.result = result;
        append(e);
    }

    static void answer(UMockdevIoctlClient *client, int result)
    {
        if (result < 0)
            umockdev_ioctl_client_complete(client, -1, -result);
        else
            umockdev_ioctl_client_complete(client, result, 0);
    }

    void handleIoctl(UMockdevIoctlClient *client, const HandlerTag &tag)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Client &c = clientFor(client, tag);
        Device &dev = device(c.device);
        const bool gone = !dev.plugged || c.generation != dev.generation;
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);

        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            if (gone)
                return answer(client, -ENODEV);
            GObjectRef caps = resolve(arg, sizeof(guint32));
            if (!caps.object)
                return answer(client, -EFAULT);
            guint32 value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                            USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            umockdev_ioctl_data_update(caps.as<UMockdevIoctlData>(), 0,
                                       reinterpret_cast<guint8 *>(&value), sizeof value);
            return answer(client, 0);
        }
        case USBDEVFS_GETDRIVER: {
            if (gone)
                return answer(client, -ENODEV);
            GObjectRef query = resolve(arg, sizeof(usbdevfs_getdriver));
            if (!query.object)
                return answer(client, -EFAULT);
            auto *q = query.as<UMockdevIoctlData>();
            const auto getdriver = readArg<usbdevfs_getdriver>(q);
            QByteArray name;
            if (getdriver.interface == 0 && dev.driverBound)
                name = dev.driver.toUtf8();
            else if (getdriver.interface == 0 && anyClaim(c.device))
                name = "usbfs";
            if (name.isEmpty())
                return answer(client, -ENODATA);
            name = name.left(USBDEVFS_MAXDRIVERNAME);
            name.append('\0');
            umockdev_ioctl_data_update(q, offsetof(usbdevfs_getdriver, driver),
                                       reinterpret_cast<guint8 *>(name.data()), name.size());
            return answer(client, 0);
        }
        case USBDEVFS_IOCTL: {
            GObjectRef cmd = resolve(arg, sizeof(usbdevfs_ioctl));
            if (!cmd.object)
                return answer(client, -EFAULT);
            const auto command = readArg<usbdevfs_ioctl>(cmd.as<UMockdevIoctlData>());
            if (command.ioctl_code != int(USBDEVFS_DISCONNECT)) {
                note(Event::Type::Unhandled, c, int(request), -ENOTTY);
                return answer(client, -ENOTTY);
            }
            int result = 0;
            if (gone)
                result = -ENODEV;
            else if (command.ifno != 0)
                result = -EINVAL;
            else if (!dev.driverBound)
                result = -ENODATA;
            else if (dev.detachErrno)
                result = -dev.detachErrno;
            else
                dev.driverBound = false;
            note(Event::Type::DetachKernelDriver, c, command.ifno, result);
            return answer(client, result);
        }
        case USBDEVFS_SETCONFIGURATION: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            const int value = *number;
            int result = 0;
            if (gone)
                result = -ENODEV;
            else if (dev.configErrno)
                result = -dev.configErrno;
            else if (!dev.shared && (dev.driverBound || anyClaim(c.device)))
                result = -EBUSY; // Linux refuses while any interface has a driver, usbfs included
            else if (value != 0 && value != -1 && value != 1)
                result = -EINVAL;
            if (result == 0)
                setConfiguration(dev, value == 1 ? 1 : 0);
            note(Event::Type::SetConfiguration, c, value, result);
            return answer(client, result);
        }
        case USBDEVFS_CLAIMINTERFACE: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            const int iface = *number;
            int result = 0;
            if (gone)
                result = -ENODEV;
            else if (iface != 0 || dev.configuration == 0)
                result = -ENOENT;
            else if (c.claimed)
                result = 0;
            else if (dev.busy || dev.driverBound || (!dev.shared && heldByOther(c.device, client)))
                result = -EBUSY;
            else
                c.claimed = true;
            note(Event::Type::ClaimInterface, c, iface, result);
            return answer(client, result);
        }
        case USBDEVFS_RELEASEINTERFACE: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            const int iface = *number;
            int result = 0;
            if (gone)
                result = -ENODEV;
            else if (iface != 0 || !c.claimed)
                result = -EINVAL;
            else
                c.claimed = false;
            note(Event::Type::ReleaseInterface, c, iface, result);
            return answer(client, result);
        }
        case USBDEVFS_SUBMITURB:
            return submit(client, c, dev, arg);
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY: {
            // Both answer at once: libusb only reaps after poll says so.
            if (c.done.empty())
                return answer(client, gone ? -ENODEV : -EAGAIN);
            std::unique_ptr<Urb> urb = std::move(c.done.front());
            c.done.pop_front();
            GObjectRef slot = resolve(arg, sizeof(void *));
            if (!slot.object) {
                c.done.push_front(std::move(urb));
                return answer(client, -EFAULT);
            }
            umockdev_ioctl_data_set_ptr(slot.as<UMockdevIoctlData>(), 0,
                                        urb->urb.as<UMockdevIoctlData>());
            return answer(client, 0);
        }
        case USBDEVFS_DISCARDURB: {
            const auto address = readArg<gulong>(arg);
            auto it = std::find_if(c.pending.begin(), c.pending.end(),
                                   [&](const auto &u) { return u->clientAddr == address; });
            if (it == c.pending.end())
                return answer(client, -EINVAL);
            // The host gave up (its time-out): hand the URB back as unlinked.
            finish(c, it->get(), -ENOENT, 0);
            return answer(client, 0);
        }
        default:
            note(Event::Type::Unhandled, c, int(request), -ENOTTY);
            return answer(client, -ENOTTY);
        }
    }

    Response responseFor(const Device &dev, const ControlSetup &setup, const QByteArray &data,
                         bool *startReport) const
    {
        *startReport = false;
        if (setup.bmRequestType != kSetReportType || setup.bRequest != kSetReport ||
            data.size() < 2)
            return {};
        const auto b0 = quint8(data[0]);
        const auto b1 = quint8(data[1]);
        int key;
        if (b0 == 0xFF && b1 == 0xFF) {
            key = StartReport;
            *startReport = true;
        } else if (b1 == 0x00) {
            key = b0;
        } else {
            return {};
        }
        auto it = dev.responses.find(key);
        return it == dev.responses.end() ? Response{} : it->second;
    }

    // Standard requests that a host may send to any device (USB 2.0, 9.4).
    bool standardReply(const Device &dev, const ControlSetup &setup, QByteArray *reply) const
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
            return false;
        }
        reply->truncate(setup.wLength);
        return true;
    }

    void submit(UMockdevIoctlClient *client, Client &c, Device &dev, UMockdevIoctlData *arg)
    {
        if (!dev.plugged || c.generation != dev.generation)
            return answer(client, -ENODEV);
        auto urb = std::make_unique<Urb>();
        urb->urb = resolve(arg, sizeof(usbdevfs_urb));
        if (!urb->urb.object)
            return answer(client, -EFAULT);
        auto *u = urb->urb.as<UMockdevIoctlData>();
        const auto head = readArg<usbdevfs_urb>(u);
        urb->clientAddr = u->client_addr;
        if (head.type != USBDEVFS_URB_TYPE_CONTROL || head.buffer_length < 8) {
            // Only the default endpoint does anything on this device.
            note(Event::Type::Unhandled, c, int(USBDEVFS_SUBMITURB), -EINVAL);
            return answer(client, -EINVAL);
        }
        urb->buffer = resolve(u, size_t(head.buffer_length), offsetof(usbdevfs_urb, buffer));
        if (!urb->buffer.object)
            return answer(client, -EFAULT);
        const auto *b = urb->buffer.as<UMockdevIoctlData>()->data;
        ControlSetup setup;
        setup.bmRequestType = b[0];
        setup.bRequest = b[1];
        setup.wValue = quint16(b[2] | b[3] << 8);
        setup.wIndex = quint16(b[4] | b[5] << 8);
        setup.wLength = quint16(b[6] | b[7] << 8);
        const int stage = std::min<int>(setup.wLength, head.buffer_length - 8);
        urb->in = setup.bmRequestType & 0x80;

        Event e;
        e.type = Event::Type::ControlTransfer;
        e.device = c.device;
        e.handle = c.id;
        e.setup = setup;
        if (!urb->in)
            e.data = QByteArray(reinterpret_cast<const char *>(b + 8), stage);
        const QByteArray data = e.data;
        urb->eventSeq = append(e);

        // Linux lets only the holder of an interface talk to it.
        const bool toInterface = (setup.bmRequestType & 0x1F) == 0x01;
        if (toInterface && !dev.shared && (setup.wIndex & 0xFF) == 0 &&
            heldByOther(c.device, client)) {
            Event *ev = eventAt(urb->eventSeq);
            ev->result = -EBUSY;
            ev->doneUsec = now();
            return answer(client, -EBUSY);
        }

        int status = 0;
        Response response;
        if (urb->in) {
            if (!standardReply(dev, setup, &urb->reply))
                status = -EPIPE;
            urb->actualLength = urb->reply.size();
        } else if ((setup.bmRequestType & 0x60) == 0x00) {
            status = -EPIPE; // no standard OUT request matters to a bootloader
        } else {
            response = responseFor(dev, setup, data, &urb->startReport);
            urb->actualLength =
                response.actualLength < 0 ? stage : std::min(response.actualLength, stage);
        }

        Urb *raw = urb.get();
        c.pending.push_back(std::move(urb));
        answer(client, 0);

        switch (response.fault) {
        case Fault::Timeout:
            return; // left for the host's discard
        case Fault::Vanish:
            finish(c, raw, -ENODEV, 0);
            return unplugOnThread(c.device);
        case Fault::Stall:
            status = -EPIPE;
            break;
        case Fault::Accept:
            break;
        }
        if (dev.latencyMs > 0) {
            struct Later
            {
                Impl *impl;
                UMockdevIoctlClient *client;
                Urb *urb;
                int status;
            };
            raw->timer = g_timeout_source_new(guint(dev.latencyMs));
            g_source_set_callback(
                raw->timer,
                [](gpointer p) -> gboolean {
                    auto *later = static_cast<Later *>(p);
                    std::lock_guard<std::recursive_mutex> lock(later->impl->mutex);
                    // The timer dies with its URB, so both are still there.
                    Client &owner = later->impl->clients.at(later->client);
                    g_source_unref(later->urb->timer);
                    later->urb->timer = nullptr;
                    later->impl->finishAndMaybeLeave(owner, later->urb, later->status);
                    return G_SOURCE_REMOVE;
                },
                new Later{this, client, raw, status},
                [](gpointer p) { delete static_cast<Later *>(p); });
            g_source_attach(raw->timer, context);
            return;
        }
        finishAndMaybeLeave(c, raw, status);
    }

    void finishAndMaybeLeave(Client &c, Urb *urb, int status)
    {
        const Device &dev = device(c.device);
        const int index = c.device;
        const bool started = urb->startReport && status == 0;
        finish(c, urb, status, status == 0 ? urb->actualLength : 0);
        if (!started || !(dev.reenumerateAfterStart || dev.leaveAfterStart))
            return;
        // The finished URB stays reapable on the old handle, as the kernel's does.
        if (dev.resetDelayMs <= 0)
            return resetAfterStart(index, dev.generation);
        // A real board jumps to its application and drops off the bus only a while later.
        struct Reset
        {
            Impl *impl;
            int index;
            int generation;
        };
        GSource *timer = g_timeout_source_new(guint(dev.resetDelayMs));
        g_source_set_callback(
            timer,
            [](gpointer p) -> gboolean {
                auto *reset = static_cast<Reset *>(p);
                reset->impl->resetAfterStart(reset->index, reset->generation);
                return G_SOURCE_REMOVE;
            },
            new Reset{this, index, dev.generation},
            [](gpointer p) { delete static_cast<Reset *>(p); });
        g_source_attach(timer, context);
        g_source_unref(timer);
    }

    // The board that took the start report leaves, or comes back in its bootloader, unless the
    // test has plugged it out and in meanwhile.
    void resetAfterStart(int index, int generation)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const Device &dev = device(index);
        if (!dev.plugged || dev.generation != generation)
            return;
        if (dev.reenumerateAfterStart)
            reenumerateOnThread(index, 0);
        else if (dev.leaveAfterStart)
            unplugOnThread(index);
    }

    // Moves a URB from pending to done with its outcome written back for the reap.
    void finish(Client &c, Urb *urb, int status, int actualLength)
    {
        auto it = std::find_if(c.pending.begin(), c.pending.end(),
                               [&](const auto &u) { return u.get() == urb; });
        if (it == c.pending.end())
            return;
        if (urb->timer) {
            g_source_destroy(urb->timer);
            g_source_unref(urb->timer);
            urb->timer = nullptr;
        }
        auto *u = urb->urb.as<UMockdevIoctlData>();
        umockdev_ioctl_data_update(u, offsetof(usbdevfs_urb, status),
                                   reinterpret_cast<guint8 *>(&status), sizeof status);
        umockdev_ioctl_data_update(u, offsetof(usbdevfs_urb, actual_length),
                                   reinterpret_cast<guint8 *>(&actualLength), sizeof actualLength);
        if (urb->in && status == 0 && !urb->reply.isEmpty())
            umockdev_ioctl_data_update(urb->buffer.as<UMockdevIoctlData>(), 8,
                                       reinterpret_cast<guint8 *>(urb->reply.data()),
                                       urb->reply.size());
        if (Event *e = eventAt(urb->eventSeq)) {
            e->result = status;
            e->actualLength = actualLength;
            e->doneUsec = now();
        }
        c.done.push_back(std::move(*it));
        c.pending.erase(it);
        touch();
    }

    void teardownOnThread()
    {
        std::map<UMockdevIoctlClient *, Client> dropped;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            for (auto &[client, c] : clients)
                g_object_weak_unref(G_OBJECT(client), onClientGone, this);
            dropped.swap(clients);
            for (auto &dev : devices) {
                if (dev->plugged) {
                    umockdev_testbed_remove_device(testbed, dev->syspath.constData());
                    umockdev_testbed_detach_ioctl(testbed, dev->devnode.constData(), nullptr);
                    dev->plugged = false;
                }
                for (auto &[handler, tag] : dev->handlers) {
                    g_signal_handlers_disconnect_by_data(handler, tag.get());
                    g_object_unref(handler);
                }
                dev->handlers.clear();
            }
            for (auto hub = hubs.rbegin(); hub != hubs.rend(); ++hub)
                umockdev_testbed_remove_device(testbed, hub->syspath.constData());
            hubs.clear();
        }
        dropped.clear();
    }
};

VirtualBootloader::VirtualBootloader() : d(std::make_unique<Impl>())
{
    d->testbed = umockdev_testbed_new();
    d->context = g_main_context_new();
    d->loop = g_main_loop_new(d->context, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool running = false;
    d->thread = std::thread([&] {
        // Handlers attached while this context is the thread's default are served here.
        g_main_context_push_thread_default(d->context);
        {
            std::lock_guard<std::mutex> lock(m);
            d->threadId = std::this_thread::get_id();
            running = true;
            cv.notify_all(); // under the lock: the constructor's cv is gone right after
        }
        g_main_loop_run(d->loop);
        g_main_context_pop_thread_default(d->context);
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return running; });
}

VirtualBootloader::~VirtualBootloader()
{
    d->runOnDeviceThread([this] { d->teardownOnThread(); });
    d->runOnDeviceThread([this] { g_main_loop_quit(d->loop); });
    d->thread.join();
    g_main_loop_unref(d->loop);
    g_main_context_unref(d->context);
    g_object_unref(d->testbed);
}

int VirtualBootloader::addDevice(int busnum, int devnum, const QVector<int> &ports)
{
    // libusb takes at most 7 tiers of ports; the kernel numbers ports from 1.
    const QVector<int> chain = ports.isEmpty() ? QVector<int>{devnum} : ports;
    const bool valid =
        busnum >= 1 && busnum <= 255 && devnum >= 1 && devnum <= 127 && chain.size() <= 7 &&
        std::all_of(chain.begin(), chain.end(), [](int p) { return p >= 1 && p <= 255; });
    if (!valid)
        qFatal("VirtualBootloader: no such bus, address or port");
    int index;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        auto dev = std::make_unique<Impl::Device>();
        dev->busnum = busnum;
        dev->devnum = devnum;
        dev->ports = chain;
        dev->devnode = devnodeFor(busnum, devnum);
        dev->syspath = syspathFor(busnum, chain);
        d->devices.push_back(std::move(dev));
        index = int(d->devices.size()) - 1;
    }
    plug(index);
    return index;
}

void VirtualBootloader::plug(int device)
{
    d->runOnDeviceThread([this, device] { d->plugOnThread(device); });
}

void VirtualBootloader::unplug(int device)
{
    d->runOnDeviceThread([this, device] { d->unplugOnThread(device); });
}

int VirtualBootloader::reenumerate(int device, int newDevnum)
{
    if (newDevnum < 0 || newDevnum > 127)
        qFatal("VirtualBootloader: no such address %d", newDevnum);
    {
        // Throws here rather than on the device thread.
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        d->device(device);
    }
    int address = 0;
    d->runOnDeviceThread([&] { address = d->reenumerateOnThread(device, newDevnum); });
    return address;
}

void VirtualBootloader::setReenumerateAfterStartReport(bool reenumerate, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).reenumerateAfterStart = reenumerate;
}

int VirtualBootloader::address(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->device(device).devnum;
}

QString VirtualBootloader::portPath(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    const Impl::Device &dev = d->device(device);
    return QString::fromLatin1(portName(dev.busnum, dev.ports));
}

bool VirtualBootloader::isPlugged(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->device(device).plugged;
}

void VirtualBootloader::setFault(int block, Fault fault, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).responses[block] = Impl::Response{fault, -1};
}

void VirtualBootloader::setShortTransfer(int block, int actualLength, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).responses[block] = Impl::Response{Fault::Accept, actualLength};
}

void VirtualBootloader::clearFaults(int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).responses.clear();
}

void VirtualBootloader::setLatency(int ms, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).latencyMs = ms;
}

void VirtualBootloader::setLeaveAfterStartReport(bool leave, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).leaveAfterStart = leave;
}

void VirtualBootloader::setResetDelay(int ms, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).resetDelayMs = ms;
}

void VirtualBootloader::setKernelDriver(const QString &driver, int detachErrno, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    Impl::Device &dev = d->device(device);
    dev.driver = driver;
    dev.detachErrno = detachErrno;
    dev.driverBound = dev.plugged && !driver.isEmpty();
    d->touch();
}

void VirtualBootloader::setConfigurationErrno(int err, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).configErrno = err;
}

void VirtualBootloader::setUnconfigured(int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto &dev = d->device(device);
    if (dev.plugged)
        d->setConfiguration(dev, 0);
    else
        dev.configuration = 0;
}

void VirtualBootloader::setInterfaceBusy(bool busy, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).busy = busy;
}

void VirtualBootloader::setSharedInterface(bool shared, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device).shared = shared;
}

int VirtualBootloader::configuration(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->device(device).configuration;
}

bool VirtualBootloader::kernelDriverBound(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->device(device).driverBound;
}

int VirtualBootloader::openHandles(int device) const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->device(device);
    return int(std::count_if(d->clients.begin(), d->clients.end(),
                             [&](const auto &kv) { return kv.second.device == device; }));
}

qint64 VirtualBootloader::nowUsec() const
{
    return d->now();
}

QVector<VirtualBootloader::Event> VirtualBootloader::events() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->record;
}

QVector<VirtualBootloader::Event> VirtualBootloader::events(Event::Type type) const
{
    QVector<Event> out;
    for (const Event &e : events())
        if (e.type == type)
            out.append(e);
    return out;
}

QVector<VirtualBootloader::Event> VirtualBootloader::reports() const
{
    QVector<Event> out;
    for (const Event &e : events(Event::Type::ControlTransfer))
        if (e.setup.bmRequestType == kSetReportType && e.setup.bRequest == kSetReport &&
            e.setup.wValue == kOutputReport0 && e.data.size() == kReportLength &&
            e.result != -EBUSY)
            out.append(e);
    return out;
}

int VirtualBootloader::maxConcurrentClaims() const
{
    std::map<int, std::set<int>> holders; // device -> handles
    size_t most = 0;
    for (const Event &e : events()) {
        switch (e.type) {
        case Event::Type::ClaimInterface:
            if (e.result == 0 && e.value == 0)
                holders[e.device].insert(e.handle);
            break;
        case Event::Type::ReleaseInterface:
            if (e.result == 0)
                holders[e.device].erase(e.handle);
            break;
        case Event::Type::Closed:
            holders[e.device].erase(e.handle);
            break;
        case Event::Type::Unplugged:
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

int VirtualBootloader::maxConcurrentOpens() const
{
    std::map<int, int> open; // device -> handles
    int most = 0;
    for (const Event &e : events()) {
        if (e.type == Event::Type::Opened)
            most = std::max(most, ++open[e.device]);
        else if (e.type == Event::Type::Closed && open[e.device] > 0) // opened before a clear
            --open[e.device];
    }
    return most;
}

bool VirtualBootloader::reportsInterleaved() const
{
    std::map<int, int> last;           // device -> handle of the latest report
    std::map<int, std::set<int>> done; // device -> handles another handle has followed
    for (const Event &e : reports()) {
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
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->recordBase += quint64(d->record.size());
    d->record.clear();
    d->touch();
}

bool VirtualBootloader::waitForReports(int count, int timeoutMs) const
{
    return waitFor([&] { return reports().size() >= count; }, timeoutMs);
}

bool VirtualBootloader::waitFor(const std::function<bool()> &condition, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        quint64 seen;
        {
            std::lock_guard<std::recursive_mutex> lock(d->mutex);
            seen = d->changes;
        }
        if (condition())
            return true;
        std::unique_lock<std::recursive_mutex> lock(d->mutex);
        if (!d->changed.wait_until(lock, deadline, [&] { return d->changes != seen; }))
            return condition();
    }
}
