// SPDX-License-Identifier: MIT
// The device model played by umockdev below the real libusb: the sysfs tree and device nodes of
// the devices, and an ioctl handler per node that speaks usbfs to libusb.
#include "virtualbootloader.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vdev::BootloaderModel;
using vdev::ControlSetup;
using Lock = std::lock_guard<std::recursive_mutex>;

QByteArray threeDigits(int n)
{
    return QByteArray::number(n).rightJustified(3, '0');
}

QByteArray devnodeFor(int busnum, int devnum)
{
    return "/dev/bus/usb/" + threeDigits(busnum) + '/' + threeDigits(devnum);
}

// Each hub on the way is a directory of its own, as in the kernel's tree; libusb finds the
// parent and the port number from the last component's name.
QByteArray syspathFor(int busnum, const QVector<int> &ports)
{
    QByteArray path = "/sys/devices/usb" + QByteArray::number(busnum);
    for (int depth = 1; depth <= ports.size(); ++depth)
        path += '/' + BootloaderModel::portName(busnum, ports.mid(0, depth));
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

struct VirtualBootloader::Impl : BootloaderModel::Player
{
    struct Urb
    {
        GObjectRef urb;
        GObjectRef buffer;
        gulong clientAddr = 0;
        bool in = false;
    };

    // A connection to a device node: one libusb handle, one model handle.
    struct Client
    {
        int handle = 0; // 0: the device had left when the host connected
        std::map<qint64, std::unique_ptr<Urb>> pending; // by transfer
        std::deque<std::unique_ptr<Urb>> done;
    };

    struct HandlerTag
    {
        Impl *impl;
        int device;
        int generation;
    };

    // What the testbed holds of a device.
    struct Node
    {
        QByteArray devnode;
        QByteArray syspath;
        std::vector<std::pair<UMockdevIoctlBase *, std::unique_ptr<HandlerTag>>> handlers;
    };

    BootloaderModel model;
    UMockdevTestbed *testbed = nullptr;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    std::thread thread;
    std::thread::id threadId;
    std::map<int, Node> nodes; // by device
    // Device nodes whose socket listens. A node's listener outlives its device: closing it would
    // reset a connection that a host made while the device left, before it was accepted, and
    // umockdev's preload ends the host's process for that. It goes when the node is reused.
    std::set<QByteArray> listening;
    std::vector<QByteArray> hubPaths;
    std::map<UMockdevIoctlClient *, Client> clients;

    Impl() { model.setPlayer(this); }

    Node &node(int device)
    {
        Node &n = nodes[device];
        const vdev::Device &dev = model.device(device);
        n.devnode = devnodeFor(dev.busnum, dev.devnum);
        n.syspath = syspathFor(dev.busnum, dev.ports);
        return n;
    }

    // --- the player ----------------------------------------------------------------------------

    void after(int ms, std::function<void()> fn) override
    {
        GSource *timer = g_timeout_source_new(guint(ms));
        g_source_set_callback(
            timer,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()> *>(p))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(fn)),
            [](gpointer p) { delete static_cast<std::function<void()> *>(p); });
        g_source_attach(timer, context);
        g_source_unref(timer);
    }

    void hubAdded(const vdev::Hub &hub) override
    {
        const QByteArray syspath = syspathFor(hub.busnum, hub.ports);
        GError *error = nullptr;
        const QByteArray text =
            usbDescription(syspath, hub.busnum, hub.devnum, {}, vdev::hubDescriptors());
        if (!umockdev_testbed_add_from_string(testbed, text.constData(), &error))
            qFatal("VirtualBootloader: cannot add a hub: %s", error->message);
        hubPaths.push_back(syspath);
    }

    void appear(int device) override
    {
        Node &n = node(device);
        const vdev::Device &dev = model.device(device);
        GError *error = nullptr;
        if (listening.count(n.devnode))
            stopListening(n.devnode);
        auto *handler = umockdev_ioctl_base_new();
        auto tag = std::make_unique<HandlerTag>(HandlerTag{this, device, dev.generation});
        g_signal_connect(handler, "client-connected", G_CALLBACK(onConnected), tag.get());
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), tag.get());
        if (!umockdev_testbed_attach_ioctl(testbed, n.devnode.constData(), handler, &error))
            qFatal("VirtualBootloader: cannot attach the device: %s", error->message);
        listening.insert(n.devnode);
        // Only now, with the device answering: adding it sends the "add" uevent, and a host
        // that opens at once on hotplug would otherwise reach a node nothing answers yet, which
        // umockdev's preload ends the process for.
        const QByteArray text =
            usbDescription(n.syspath, dev.busnum, dev.devnum, n.devnode,
                           vdev::deviceDescriptor() + vdev::configurationDescriptor());
        if (!umockdev_testbed_add_from_string(testbed, text.constData(), &error))
            qFatal("VirtualBootloader: cannot add device: %s", error->message);
        n.handlers.emplace_back(handler, std::move(tag));
    }

    void disappear(int device) override
    {
        const Node &n = nodes.at(device);
        // Announce the removal first, as the kernel does: libusb's hotplug monitor then drops
        // the device instead of listing it and failing every later open.
        umockdev_testbed_uevent(testbed, n.syspath.constData(), "remove");
        // Opens fail from here on; a connection already made is served as a gone device.
        umockdev_testbed_remove_device(testbed, n.syspath.constData());
    }

    void stopListening(const QByteArray &devnode)
    {
        GError *error = nullptr;
        if (!umockdev_testbed_detach_ioctl(testbed, devnode.constData(), &error)) {
            qWarning("VirtualBootloader: detach: %s", error->message);
            g_error_free(error);
        }
        listening.erase(devnode);
    }

    // libusb reads the active configuration from sysfs, not from the device.
    void configurationChanged(int device) override
    {
        umockdev_testbed_set_attribute(testbed, nodes.at(device).syspath.constData(),
                                       "bConfigurationValue",
                                       model.device(device).configuration ? "1\n" : "0\n");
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

    // --- clients -------------------------------------------------------------------------------

    static void onConnected(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
    {
        auto *tag = static_cast<HandlerTag *>(data);
        Lock lock(tag->impl->model.mutex);
        tag->impl->clientFor(client, *tag);
    }

    Client &clientFor(UMockdevIoctlClient *client, const HandlerTag &tag)
    {
        auto it = clients.find(client);
        if (it != clients.end())
            return it->second;
        Client &c = clients[client];
        // A connection to a device that has left (the host opened as it went) opens nothing: it
        // gets ENODEV, as the kernel answers on a vanished device.
        const vdev::Device &dev = model.device(tag.device);
        if (dev.plugged && dev.generation == tag.generation)
            c.handle = model.open(tag.device, tag.generation);
        // umockdev 0.17 never emits client-vanished; the client object goes away on close.
        g_object_weak_ref(G_OBJECT(client), onClientGone, this);
        return c;
    }

    static void onClientGone(gpointer data, GObject *object)
    {
        auto *impl = static_cast<Impl *>(data);
        std::unique_ptr<Client> gone;
        {
            Lock lock(impl->model.mutex);
            auto it = impl->clients.find(reinterpret_cast<UMockdevIoctlClient *>(object));
            if (it == impl->clients.end())
                return;
            impl->model.close(it->second.handle);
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

    static void answer(UMockdevIoctlClient *client, int result)
    {
        if (result < 0)
            umockdev_ioctl_client_complete(client, -1, -result);
        else
            umockdev_ioctl_client_complete(client, result, 0);
    }

    void handleIoctl(UMockdevIoctlClient *client, const HandlerTag &tag)
    {
        Lock lock(model.mutex);
        Client &c = clientFor(client, tag);
        if (c.handle == 0)
            return answer(client, -ENODEV);
        const bool gone = model.gone(c.handle);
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
            GObjectRef query = resolve(arg, sizeof(usbdevfs_getdriver));
            if (!query.object)
                return answer(client, gone ? -ENODEV : -EFAULT);
            auto *q = query.as<UMockdevIoctlData>();
            QByteArray name;
            const int result =
                model.driverName(c.handle, int(readArg<usbdevfs_getdriver>(q).interface), &name);
            if (result < 0)
                return answer(client, result);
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
                model.noteUnhandled(c.handle, int(request), -ENOTTY);
                return answer(client, -ENOTTY);
            }
            return answer(client, model.detachKernelDriver(c.handle, command.ifno));
        }
        case USBDEVFS_SETCONFIGURATION: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            return answer(client, model.setConfiguration(c.handle, *number));
        }
        case USBDEVFS_CLAIMINTERFACE: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            return answer(client, model.claimInterface(c.handle, *number));
        }
        case USBDEVFS_RELEASEINTERFACE: {
            const std::optional<int> number = readUIntArg(arg);
            if (!number)
                return answer(client, -EFAULT);
            return answer(client, model.releaseInterface(c.handle, *number));
        }
        case USBDEVFS_SUBMITURB:
            return submit(client, c, arg);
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
                                   [&](const auto &u) { return u.second->clientAddr == address; });
            // The host gave up (its time-out): the URB comes back as unlinked.
            if (it == c.pending.end() || !model.cancel(it->first))
                return answer(client, -EINVAL);
            return answer(client, 0);
        }
        default:
            model.noteUnhandled(c.handle, int(request), -ENOTTY);
            return answer(client, -ENOTTY);
        }
    }

    void submit(UMockdevIoctlClient *client, Client &c, UMockdevIoctlData *arg)
    {
        if (model.gone(c.handle))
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
            model.noteUnhandled(c.handle, int(USBDEVFS_SUBMITURB), -EINVAL);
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
        const QByteArray data =
            urb->in ? QByteArray() : QByteArray(reinterpret_cast<const char *>(b + 8), stage);

        Urb *raw = urb.get();
        const qint64 id = model.submitControl(c.handle, setup, data,
                                              [this, client, raw](const vdev::Completion &outcome) {
                                                  completed(client, raw, outcome);
                                              });
        if (id < 0)
            return answer(client, int(id));
        c.pending.emplace(id, std::move(urb));
        answer(client, 0);
        model.start(id);
    }

    // The outcome written back for the reap; the URB moves from pending to done.
    void completed(UMockdevIoctlClient *client, Urb *urb, const vdev::Completion &outcome)
    {
        auto owner = clients.find(client);
        if (owner == clients.end())
            return;
        Client &c = owner->second;
        auto it = std::find_if(c.pending.begin(), c.pending.end(),
                               [&](const auto &u) { return u.second.get() == urb; });
        if (it == c.pending.end())
            return;
        auto *u = urb->urb.as<UMockdevIoctlData>();
        int status = outcome.status;
        int actualLength = outcome.actualLength;
        umockdev_ioctl_data_update(u, offsetof(usbdevfs_urb, status),
                                   reinterpret_cast<guint8 *>(&status), sizeof status);
        umockdev_ioctl_data_update(u, offsetof(usbdevfs_urb, actual_length),
                                   reinterpret_cast<guint8 *>(&actualLength), sizeof actualLength);
        if (urb->in && status == 0 && !outcome.reply.isEmpty()) {
            QByteArray reply = outcome.reply;
            umockdev_ioctl_data_update(urb->buffer.as<UMockdevIoctlData>(), 8,
                                       reinterpret_cast<guint8 *>(reply.data()), reply.size());
        }
        c.done.push_back(std::move(it->second));
        c.pending.erase(it);
    }

    void teardownOnThread()
    {
        std::map<UMockdevIoctlClient *, Client> dropped;
        {
            Lock lock(model.mutex);
            for (auto &[client, c] : clients)
                g_object_weak_unref(G_OBJECT(client), onClientGone, this);
            dropped.swap(clients);
            model.setPlayer(nullptr);
            for (int i = 0; i < model.deviceCount(); ++i)
                if (model.device(i).plugged)
                    umockdev_testbed_remove_device(testbed, nodes.at(i).syspath.constData());
            while (!listening.empty())
                stopListening(*listening.begin());
            for (auto &[device, n] : nodes) {
                for (auto &[handler, tag] : n.handlers) {
                    g_signal_handlers_disconnect_by_data(handler, tag.get());
                    g_object_unref(handler);
                }
                n.handlers.clear();
            }
            for (auto hub = hubPaths.rbegin(); hub != hubPaths.rend(); ++hub)
                umockdev_testbed_remove_device(testbed, hub->constData());
            hubPaths.clear();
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

vdev::BootloaderModel &VirtualBootloader::model() const
{
    return d->model;
}

void VirtualBootloader::plug(int device)
{
    d->runOnDeviceThread([this, device] { d->model.plug(device); });
}

void VirtualBootloader::unplug(int device)
{
    d->runOnDeviceThread([this, device] { d->model.unplug(device); });
}

void VirtualBootloader::unplugDuring(const std::function<void()> &hostStep, int device)
{
    d->runOnDeviceThread([&] {
        hostStep();
        d->model.unplug(device);
    });
}

int VirtualBootloader::reenumerate(int device, int newDevnum)
{
    {
        // Throws here rather than on the device thread.
        Lock lock(d->model.mutex);
        d->model.device(device);
    }
    int address = 0;
    d->runOnDeviceThread([&] { address = d->model.reenumerate(device, newDevnum); });
    return address;
}
