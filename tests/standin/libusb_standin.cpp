// SPDX-License-Identifier: MIT
// A stand-in libusb-1.0.dll for the tests under Wine, where umockdev cannot play the device below
// the real libusb: the libusb functions our programs call, answered by the device model
// (bootloadermodel.h) as Windows' libusb would answer them. It goes beside the test programs,
// never into the release.
//
// Windows' libusb has no hotplug (the programs then poll the device list), no file descriptors
// to poll, and no kernel drivers to ask about or detach (LIBUSB_ERROR_NOT_SUPPORTED).
//
// A process that does not play the device itself (vantrel-cli.exe, vantrel.exe) sets it up from
// the environment when libusb is first used:
//   VANTREL_VDEV         the boards and their faults, as settings (see vdev::applySettings)
//   VANTREL_VDEV_RECORD  a folder: record.txt gets a line per event as it happens (see
//                        RecordFile), image.bin the image as the board has written it.
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using vdev::BootloaderModel;
using Lock = std::lock_guard<std::recursive_mutex>;

struct libusb_context
{
};

// Owned by its references (libusb's rule): the list's, and each handle's.
struct libusb_device
{
    std::atomic<int> refs{1};
    int index = 0;
    int generation = 0;
    int busnum = 0;
    int devnum = 0;
    QVector<int> ports;
};

struct libusb_device_handle
{
    libusb_device *device = nullptr;
    int handle = 0;
};

namespace {

// Runs the model's timers on a thread of its own. Its state outlives it with the thread: at
// process exit Windows ends the thread first, and nothing may wait for it then.
class Timers
{
public:
    Timers() : state(std::make_shared<State>())
    {
        std::thread([s = state] { s->run(); }).detach();
    }
    ~Timers()
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->stop = true;
        state->wake.notify_all();
    }
    Timers(const Timers &) = delete;
    Timers &operator=(const Timers &) = delete;

    void after(int ms, std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->due.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(fn));
        state->wake.notify_all();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct State
    {
        std::mutex mutex;
        std::condition_variable wake;
        std::multimap<Clock::time_point, std::function<void()>> due;
        bool stop = false;

        void run()
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!stop) {
                if (due.empty()) {
                    wake.wait(lock);
                    continue;
                }
                const auto first = due.begin();
                if (Clock::now() < first->first) {
                    wake.wait_until(lock, first->first);
                    continue;
                }
                std::function<void()> fn = std::move(first->second);
                due.erase(first);
                lock.unlock();
                fn();
                lock.lock();
            }
        }
    };
    std::shared_ptr<State> state;
};

// The record a test script reads while the program runs, a line per event:
//   plugged DEVICE ADDRESS | unplugged DEVICE ADDRESS | opened DEVICE HANDLE | closed DEVICE HANDLE
//   claim DEVICE HANDLE RESULT | release DEVICE HANDLE RESULT | configure DEVICE HANDLE RESULT
//   report DEVICE HANDLE BLOCK RESULT LENGTH   (once it has ended; BLOCK is a number or start)
// RESULT is 0 or -errno as Linux gives it. The blocks a board took go into image.bin at their
// place; block 0 starts a new image.
class RecordFile
{
public:
    explicit RecordFile(const QString &folder) : folder(folder) {}

    void write(const vdev::Event &e)
    {
        if (folder.isEmpty())
            return;
        using Type = vdev::Event::Type;
        const QByteArray who = QByteArray::number(e.device) + ' ' + QByteArray::number(e.handle);
        QByteArray line;
        switch (e.type) {
        case Type::Plugged:
            line = "plugged " + QByteArray::number(e.device) + ' ' + QByteArray::number(e.value);
            break;
        case Type::Unplugged:
            line = "unplugged " + QByteArray::number(e.device) + ' ' + QByteArray::number(e.value);
            break;
        case Type::Opened:
            line = "opened " + who;
            break;
        case Type::Closed:
            line = "closed " + who;
            break;
        case Type::ClaimInterface:
            line = "claim " + who + ' ' + QByteArray::number(e.result);
            break;
        case Type::ReleaseInterface:
            line = "release " + who + ' ' + QByteArray::number(e.result);
            break;
        case Type::SetConfiguration:
            line = "configure " + who + ' ' + QByteArray::number(e.result);
            break;
        case Type::ControlTransfer:
            if (e.isReport() && e.finished())
                line = report(e, who);
            break;
        default:
            break;
        }
        if (line.isEmpty())
            return;
        QFile file(folder + QStringLiteral("/record.txt"));
        if (file.open(QIODevice::Append))
            file.write(line + '\n');
    }

private:
    QByteArray report(const vdev::Event &e, const QByteArray &who)
    {
        const bool start = quint8(e.data[0]) == 0xFF && quint8(e.data[1]) == 0xFF;
        const int block = quint8(e.data[0]);
        if (!start && e.result == 0 && e.actualLength == e.data.size()) {
            QFile image(folder + QStringLiteral("/image.bin"));
            const auto mode =
                block == 0 ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadWrite;
            if (image.open(mode) && image.seek(qint64(block) * 256))
                image.write(e.data.mid(2));
        }
        return "report " + who + ' ' + (start ? QByteArray("start") : QByteArray::number(block)) +
               ' ' + QByteArray::number(e.result) + ' ' + QByteArray::number(e.actualLength);
    }

    QString folder;
};

class Standin : public BootloaderModel::Player
{
public:
    Standin()
        : record(QDir::fromNativeSeparators(QString::fromLocal8Bit(qgetenv("VANTREL_VDEV_RECORD"))))
    {
        model.setPlayer(this);
        if (qEnvironmentVariableIsSet("VANTREL_VDEV"))
            configure(QString::fromLocal8Bit(qgetenv("VANTREL_VDEV")));
    }
    ~Standin() override { model.setPlayer(nullptr); }

    void after(int ms, std::function<void()> fn) override { timers.after(ms, std::move(fn)); }
    // The device list is read from the model whenever it is asked for.
    void appear(int) override {}
    void disappear(int) override {}
    void recorded(const vdev::Event &e) override { record.write(e); }

    BootloaderModel model;

private:
    void configure(const QString &settings)
    {
        for (int i = 0; i < vdev::deviceCountIn(settings); ++i) {
            const int index = model.addDevice(1, 2 + i, {});
            vdev::applySettings(model.device(index), settings);
            model.plug(index);
        }
    }

    Timers timers;
    RecordFile record;
};

Standin &standin()
{
    static Standin instance;
    return instance;
}

// Linux's usbfs answers as libusb's Linux back end turns them into its errors.
int libusbError(int result)
{
    switch (result) {
    case -ENOENT:
    case -EINVAL:
        return LIBUSB_ERROR_NOT_FOUND;
    case -EBUSY:
        return LIBUSB_ERROR_BUSY;
    case -ENODEV:
        return LIBUSB_ERROR_NO_DEVICE;
    case -EPIPE:
        return LIBUSB_ERROR_PIPE;
    case -EPERM:
    case -EACCES:
        return LIBUSB_ERROR_ACCESS;
    default:
        return result < 0 ? LIBUSB_ERROR_OTHER : result;
    }
}

std::map<libusb_context *, std::unique_ptr<libusb_context>> contexts; // under the model's lock

} // namespace

vdev::BootloaderModel &vdev::standinModel()
{
    return standin().model;
}

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    BootloaderModel &model = vdev::standinModel();
    if (ctx) {
        Lock lock(model.mutex);
        auto context = std::make_unique<libusb_context>();
        *ctx = context.get();
        contexts.emplace(*ctx, std::move(context));
    }
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    Lock lock(vdev::standinModel().mutex);
    contexts.erase(ctx);
}

int LIBUSB_CALL libusb_set_option(libusb_context *, enum libusb_option, ...)
{
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context *, libusb_pollfd_added_cb,
                                             libusb_pollfd_removed_cb, void *)
{
}

const struct libusb_pollfd **LIBUSB_CALL libusb_get_pollfds(libusb_context *)
{
    return nullptr;
}

void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd **) {}

int LIBUSB_CALL libusb_has_capability(uint32_t capability)
{
    return capability == LIBUSB_CAP_HAS_CAPABILITY;
}

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context *, int, int, int, int, int,
                                                 libusb_hotplug_callback_fn, void *,
                                                 libusb_hotplug_callback_handle *)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context *,
                                                    libusb_hotplug_callback_handle)
{
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *)
{
    return LIBUSB_SUCCESS;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    BootloaderModel &model = vdev::standinModel();
    Lock lock(model.mutex);
    std::vector<libusb_device *> found;
    for (int i = 0; i < model.deviceCount(); ++i) {
        const vdev::Device &dev = model.device(i);
        if (!dev.plugged)
            continue;
        auto *device = new libusb_device; // owned by its references from here
        device->index = i;
        device->generation = dev.generation;
        device->busnum = dev.busnum;
        device->devnum = dev.devnum;
        device->ports = dev.ports;
        found.push_back(device);
    }
    *list = new libusb_device *[found.size() + 1]; // the caller's until libusb_free_device_list
    std::copy(found.begin(), found.end(), *list);
    (*list)[found.size()] = nullptr;
    return ssize_t(found.size());
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (dev && --dev->refs == 0)
        delete dev;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    if (unref_devices)
        for (libusb_device **dev = list; *dev; ++dev)
            libusb_unref_device(*dev);
    delete[] list;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *, struct libusb_device_descriptor *desc)
{
    const QByteArray d = vdev::deviceDescriptor();
    auto byte = [&](int i) { return quint8(d[i]); };
    auto word = [&](int i) { return uint16_t(byte(i) | byte(i + 1) << 8); };
    desc->bLength = byte(0);
    desc->bDescriptorType = byte(1);
    desc->bcdUSB = word(2);
    desc->bDeviceClass = byte(4);
    desc->bDeviceSubClass = byte(5);
    desc->bDeviceProtocol = byte(6);
    desc->bMaxPacketSize0 = byte(7);
    desc->idVendor = word(8);
    desc->idProduct = word(10);
    desc->bcdDevice = word(12);
    desc->iManufacturer = byte(14);
    desc->iProduct = byte(15);
    desc->iSerialNumber = byte(16);
    desc->bNumConfigurations = byte(17);
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *dev)
{
    return uint8_t(dev->busnum);
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return uint8_t(dev->devnum);
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *port_numbers,
                                        int port_numbers_len)
{
    if (port_numbers_len <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    if (dev->ports.size() > port_numbers_len)
        return LIBUSB_ERROR_OVERFLOW;
    for (int i = 0; i < dev->ports.size(); ++i)
        port_numbers[i] = uint8_t(dev->ports[i]);
    return dev->ports.size();
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
    BootloaderModel &model = vdev::standinModel();
    Lock lock(model.mutex);
    if (dev->index >= model.deviceCount()) // listed before the test's reset()
        return LIBUSB_ERROR_NO_DEVICE;
    const vdev::Device &state = model.device(dev->index);
    if (!state.plugged || state.generation != dev->generation)
        return LIBUSB_ERROR_NO_DEVICE;
    auto handle = std::make_unique<libusb_device_handle>();
    handle->device = libusb_ref_device(dev);
    handle->handle = model.open(dev->index, dev->generation);
    *dev_handle = handle.release(); // the caller's until libusb_close
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
    if (!dev_handle)
        return;
    std::unique_ptr<libusb_device_handle> handle(dev_handle);
    vdev::standinModel().close(handle->handle);
    libusb_unref_device(handle->device);
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *dev_handle, int *config)
{
    BootloaderModel &model = vdev::standinModel();
    Lock lock(model.mutex);
    if (model.gone(dev_handle->handle))
        return LIBUSB_ERROR_NO_DEVICE;
    *config = model.device(dev_handle->device->index).configuration;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *dev_handle, int configuration)
{
    return libusbError(vdev::standinModel().setConfiguration(dev_handle->handle, configuration));
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
    return libusbError(vdev::standinModel().claimInterface(dev_handle->handle, interface_number));
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
    return libusbError(vdev::standinModel().releaseInterface(dev_handle->handle, interface_number));
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *, int)
{
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

// Synchronous, as libusb's own: submitted, then waited for until it ends or the time runs out,
// when it is cancelled.
int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
                                        uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                        unsigned char *data, uint16_t wLength, unsigned int timeout)
{
    BootloaderModel &model = vdev::standinModel();
    vdev::ControlSetup setup;
    setup.bmRequestType = request_type;
    setup.bRequest = bRequest;
    setup.wValue = wValue;
    setup.wIndex = wIndex;
    setup.wLength = wLength;
    const bool in = request_type & LIBUSB_ENDPOINT_IN;
    const QByteArray out =
        in ? QByteArray() : QByteArray(reinterpret_cast<const char *>(data), wLength);
    auto outcome = std::make_shared<std::optional<vdev::Completion>>();
    const qint64 id = model.submitControl(dev_handle->handle, setup, out,
                                          [outcome](const vdev::Completion &c) { *outcome = c; });
    if (id < 0)
        return libusbError(int(id));
    model.start(id);
    auto ended = [&] {
        Lock lock(model.mutex);
        return outcome->has_value();
    };
    // 0 waits for ever, as libusb's.
    const int waitMs = timeout ? int(timeout) : std::numeric_limits<int>::max() / 2;
    if (!model.waitFor(ended, waitMs))
        model.cancel(id);
    Lock lock(model.mutex);
    const vdev::Completion &c = **outcome;
    if (c.status == -ENOENT)
        return LIBUSB_ERROR_TIMEOUT;
    if (c.status < 0)
        return c.status == -EPIPE || c.status == -ENODEV ? libusbError(c.status) : LIBUSB_ERROR_IO;
    if (in)
        std::copy_n(c.reply.constData(), std::min<int>(c.reply.size(), wLength), data);
    return c.actualLength;
}

const char *LIBUSB_CALL libusb_error_name(int errcode)
{
    switch (errcode) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

} // extern "C"
