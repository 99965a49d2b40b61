// SPDX-License-Identifier: MIT
#pragma once

// Device faults that the virtual bootloader cannot play by itself, shared by the device tests.
#include "device/deviceservice.h"
#include "virtualbootloader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

// Makes the device node of the first device unopenable for the calling thread, as for an
// ordinary user without the udev rule: the node loses its permission bits, and a root test
// (whose capabilities ignore them) checks files as nobody on this thread only, so the device
// thread and libusb's own threads are unaffected. umockdev connects every open of a device node
// to an emulation socket, even an open the kernel refused, and never closes that connection;
// the device's own socket is moved aside for the while, so such a stray connection goes to
// umockdev's default socket instead of counting as a handle on our device. Undone on
// destruction, in reverse order. A thread started while it lives inherits the calling thread's
// file-system user and keeps it: a window made then has its device thread denied too.
class NodeDenied
{
public:
    NodeDenied()
    {
        const QByteArray root = qgetenv("UMOCKDEV_DIR");
        const QByteArray socket = root + "/ioctl/dev/bus/usb/001/002";
        const QByteArray aside = root + "/ioctl/aside";
        if (::rename(socket.constData(), aside.constData()) == 0)
            undo.push_back([=] { ::rename(aside.constData(), socket.constData()); });
        setMode(root, 0755);
        setMode(root + "/ioctl/_default", 0777);
        setMode(root + "/dev/bus/usb/001/002", 0);
        const int oldFsuid = setfsuid(geteuid() == 0 ? kNobody : geteuid());
        undo.push_back([oldFsuid] { setfsuid(oldFsuid); });
    }
    ~NodeDenied()
    {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it)
            (*it)();
    }
    NodeDenied(const NodeDenied &) = delete;
    NodeDenied &operator=(const NodeDenied &) = delete;

private:
    void setMode(const QByteArray &path, mode_t mode)
    {
        struct stat st;
        if (::stat(path.constData(), &st) == 0 && ::chmod(path.constData(), mode) == 0)
            undo.push_back([path, old = st.st_mode & 07777] { ::chmod(path.constData(), old); });
    }

    static constexpr uid_t kNobody = 65534;
    std::vector<std::function<void()>> undo;
};

// Returns what must stay alive while the device is used.
inline std::unique_ptr<NodeDenied> applyFault(VirtualBootloader &vdev, const QString &fault)
{
    if (fault == QLatin1String("absent"))
        vdev.unplug();
    if (fault == QLatin1String("detach"))
        vdev.setKernelDriver(QStringLiteral("usbhid"), EPERM);
    if (fault == QLatin1String("config")) {
        vdev.setUnconfigured();
        vdev.setConfigurationErrno(EIO);
    }
    if (fault == QLatin1String("busy"))
        vdev.setInterfaceBusy(true);
    if (fault == QLatin1String("denied"))
        return std::make_unique<NodeDenied>();
    return nullptr;
}

// Runs `run` on `thread`, which must have an event loop, and returns once it has run.
inline void runOnThread(QThread *thread, const std::function<void()> &run)
{
    auto *hop = new QObject;
    hop->moveToThread(thread);
    QMetaObject::invokeMethod(
        hop,
        [hop, &run] {
            run();
            delete hop;
        },
        Qt::BlockingQueuedConnection);
}

// The thread a device service runs its device work on.
inline QThread *deviceThread(const DeviceService &device)
{
    return device.findChild<QThread *>(QStringLiteral("vantrel-device"));
}

// Files are checked as nobody on `thread` too (a device thread already running), until undone.
class ThreadDenied
{
public:
    explicit ThreadDenied(QThread *thread) : thread(thread)
    {
        runOnThread(thread, [this] { old = setfsuid(geteuid() == 0 ? 65534 : geteuid()); });
    }
    ~ThreadDenied()
    {
        runOnThread(thread, [this] { setfsuid(old); });
    }
    ThreadDenied(const ThreadDenied &) = delete;
    ThreadDenied &operator=(const ThreadDenied &) = delete;

private:
    QThread *thread;
    int old = 0;
};
