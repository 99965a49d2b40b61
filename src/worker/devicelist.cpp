#include "worker/devicelist.h"

#include "worker/uploadreport.h"

#include <libusb.h>

#include <algorithm>
#include <memory>

namespace {

struct ListDeleter
{
    void operator()(libusb_device **list) const { libusb_free_device_list(list, 1); }
};
using DeviceList = std::unique_ptr<libusb_device *[], ListDeleter>;

// The devices libusb knows now; `count` is their number, or libusb's (negative) error code
// when it cannot list them, so a loop up to `count` then runs over nothing.
DeviceList listDevices(libusb_context *ctx, ssize_t *count)
{
    libusb_device **raw = nullptr;
    *count = libusb_get_device_list(ctx, &raw);
    return DeviceList(raw);
}

QString errorName(int code)
{
    return QString::fromLatin1(libusb_error_name(code));
}

bool isBootloader(libusb_device *device)
{
    libusb_device_descriptor desc{};
    return libusb_get_device_descriptor(device, &desc) == LIBUSB_SUCCESS &&
           desc.idVendor == upload::kVendorId && desc.idProduct == upload::kProductId;
}

DeviceAddress addressOf(libusb_device *device)
{
    return DeviceAddress{libusb_get_bus_number(device), libusb_get_device_address(device)};
}

} // namespace

QString DeviceAddress::text() const
{
    return QStringLiteral("%1/%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'));
}

QVector<DeviceAddress> attachedBootloaders(libusb_context *ctx)
{
    ssize_t count = 0;
    const DeviceList list = listDevices(ctx, &count);
    QVector<DeviceAddress> found;
    for (ssize_t i = 0; i < count; ++i) {
        if (isBootloader(list[i]))
            found.append(addressOf(list[i]));
    }
    std::sort(found.begin(), found.end(), [](DeviceAddress a, DeviceAddress b) {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    });
    return found;
}

DeviceHandle openBootloaderAt(libusb_context *ctx, DeviceAddress where)
{
    ssize_t count = 0;
    const DeviceList list = listDevices(ctx, &count);
    for (ssize_t i = 0; i < count; ++i) {
        if (addressOf(list[i]) == where && isBootloader(list[i])) {
            // The handle keeps its own reference to the device, so the list may go.
            libusb_device_handle *handle = nullptr;
            if (libusb_open(list[i], &handle) == LIBUSB_SUCCESS)
                return DeviceHandle(handle);
            return DeviceHandle();
        }
    }
    return DeviceHandle();
}

QString whyNoBootloaderOpens(libusb_context *ctx)
{
    // libusb_open_device_with_vid_pid() does not say why it found nothing, and the causes need
    // different fixes: attach the device, or grant access to it.
    ssize_t count = 0;
    const DeviceList list = listDevices(ctx, &count);
    if (count < 0)
        return QStringLiteral("Could not list USB devices: %1").arg(errorName(int(count)));

    int openError = LIBUSB_SUCCESS;
    bool opened = false;
    for (ssize_t i = 0; i < count && openError == LIBUSB_SUCCESS; ++i) {
        if (!isBootloader(list[i]))
            continue;
        libusb_device_handle *raw = nullptr;
        const int result = libusb_open(list[i], &raw);
        const DeviceHandle handle(raw);
        if (result == LIBUSB_SUCCESS)
            opened = true;
        else if (result != LIBUSB_ERROR_NO_DEVICE) // unplugged meanwhile: as good as absent
            openError = result;
    }

    if (openError == LIBUSB_ERROR_ACCESS)
        return QStringLiteral("A 03EB:2067 device is attached but could not be opened (%1): "
                              "install the udev rule 60-vantrel.rules, then replug the device")
            .arg(errorName(openError));
    if (openError != LIBUSB_SUCCESS)
        return QStringLiteral("A 03EB:2067 device is attached but could not be opened (%1)")
            .arg(errorName(openError));
    if (opened)
        return QStringLiteral("A 03EB:2067 device was attached while looking for it, try again");
    return QStringLiteral("No 03EB:2067 device is attached");
}
