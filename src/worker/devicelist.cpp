// SPDX-License-Identifier: MIT
#include "worker/devicelist.h"

#include "worker/uploadreport.h"

#include <QStringList>

#include <libusb.h>

#include <algorithm>
#include <array>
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

bool isBootloader(libusb_device *device)
{
    libusb_device_descriptor desc{};
    return libusb_get_device_descriptor(device, &desc) == LIBUSB_SUCCESS &&
           desc.idVendor == upload::kVendorId && desc.idProduct == upload::kProductId;
}

} // namespace

DeviceAddress deviceAddress(libusb_device *device)
{
    DeviceAddress at{libusb_get_bus_number(device), libusb_get_device_address(device), {}};
    // USB 3.0 allows seven tiers below the root hub.
    std::array<quint8, 7> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), int(ports.size()));
    if (depth > 0) {
        QStringList numbers;
        for (int i = 0; i < depth; ++i)
            numbers << QString::number(ports[std::size_t(i)]);
        at.port = QString::number(at.bus) + QLatin1Char('-') + numbers.join(QLatin1Char('.'));
    }
    return at;
}

QString DeviceAddress::text() const
{
    return QStringLiteral("%1/%2")
        .arg(bus, 3, 10, QLatin1Char('0'))
        .arg(address, 3, 10, QLatin1Char('0'));
}

std::optional<DeviceAddress> DeviceAddress::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return std::nullopt;
    bool busOk = false;
    bool addressOk = false;
    const uint bus = parts.at(0).toUInt(&busOk, 10);
    const uint address = parts.at(1).toUInt(&addressOk, 10);
    // USB numbers buses from 1 and devices from 1 to 127.
    if (!busOk || !addressOk || bus < 1 || bus > 255 || address < 1 || address > 127)
        return std::nullopt;
    return DeviceAddress{quint8(bus), quint8(address), {}};
}

QString BoardSelector::text() const
{
    if (!port.isEmpty())
        return QStringLiteral("port ") + port;
    return address ? address->text() : QString();
}

std::optional<QString> BoardSelector::parsePort(const QString &text)
{
    const int dash = text.indexOf(QLatin1Char('-'));
    if (dash <= 0)
        return std::nullopt;
    bool ok = false;
    const uint bus = text.left(dash).toUInt(&ok, 10);
    if (!ok || bus < 1 || bus > 255)
        return std::nullopt;
    const QStringList ports = text.mid(dash + 1).split(QLatin1Char('.'));
    if (ports.size() > 7)
        return std::nullopt;
    QStringList numbers;
    for (const QString &p : ports) {
        const uint n = p.toUInt(&ok, 10);
        if (!ok || n < 1 || n > 255)
            return std::nullopt;
        numbers << QString::number(n);
    }
    // Written as the kernel writes it, so "01-1" finds the board that libusb calls "1-1".
    return QString::number(bus) + QLatin1Char('-') + numbers.join(QLatin1Char('.'));
}

QVector<DeviceAddress> attachedBootloadersAfresh()
{
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != LIBUSB_SUCCESS)
        return {};
    const QVector<DeviceAddress> found = attachedBootloaders(ctx);
    libusb_exit(ctx);
    return found;
}

QVector<DeviceAddress> attachedBootloaders(libusb_context *ctx)
{
    ssize_t count = 0;
    const DeviceList list = listDevices(ctx, &count);
    QVector<DeviceAddress> found;
    for (ssize_t i = 0; i < count; ++i) {
        if (isBootloader(list[i]))
            found.append(deviceAddress(list[i]));
    }
    std::sort(found.begin(), found.end());
    return found;
}

OpenedBootloader openBootloader(libusb_context *ctx, const BoardSelector &which)
{
    ssize_t count = 0;
    const DeviceList list = listDevices(ctx, &count);
    libusb_device *chosen = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        if (!isBootloader(list[i]))
            continue;
        const DeviceAddress at = deviceAddress(list[i]);
        if (!which.matches(at))
            continue;
        if (!chosen || at < deviceAddress(chosen))
            chosen = list[i];
    }
    OpenedBootloader opened;
    if (!chosen) {
        // None is the one asked for: which others are there says what went wrong.
        for (ssize_t i = 0; i < count; ++i)
            if (isBootloader(list[i]))
                opened.others << deviceAddress(list[i]);
        std::sort(opened.others.begin(), opened.others.end());
        return opened;
    }
    opened.found = deviceAddress(chosen);
    // The handle keeps its own reference to the device, so the list may go.
    libusb_device_handle *handle = nullptr;
    opened.error = libusb_open(chosen, &handle);
    // Unplugged between listing and opening: as good as absent.
    opened.attached = opened.error != LIBUSB_ERROR_NO_DEVICE;
    if (opened.error == LIBUSB_SUCCESS)
        opened.handle = DeviceHandle(handle);
    return opened;
}
