// SPDX-License-Identifier: MIT
#pragma once

// A bootloader device (03EB:2067) below libusb, so tests drive libusb against it. On Linux it is
// umockdev's: the real libusb runs against it, and the test process must run under
// umockdev-wrapper. Under Wine, where umockdev does not exist, it is the stand-in libusb-1.0.dll
// (tests/standin) that the test links instead of libusb; both play one device model
// (bootloadermodel.h).
//
// One VirtualBootloader holds any number of devices, each at its own bus/address and on its own
// port. Under umockdev the sysfs tree is laid out as the Linux kernel lays it out
// (/sys/devices/usb1/1-1/1-1.2 for port 2 of a hub on root port 1), so libusb_get_port_numbers
// gives a device's port chain and a reset that changes the address keeps it. A thread of its own
// answers the devices, so the device responds whatever the test's main thread is doing; every
// public method may be called from any thread.
//
// The device behaves like Linux usbfs where it matters to a host program: one handle at a time
// holds an interface (a second claim gets EBUSY), setting the configuration fails with EBUSY while
// an interface is claimed or a kernel driver is bound, and everything on a handle of a device that
// went away fails with ENODEV.
//
// Make the libusb context after the VirtualBootloader and end it before: libusb's hotplug
// monitor belongs to the testbed that was current when the context was made.

#include "bootloadermodel.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <memory>

class VirtualBootloader
{
public:
    static constexpr quint16 VendorId = vdev::kVendorId;
    static constexpr quint16 ProductId = vdev::kProductId;
    // Key for setFault()/setShortTransfer() that means the start report (0xFF 0xFF).
    static constexpr int StartReport = vdev::kStartReport;
    // How long a board that took the start report stays on the bus before it leaves or comes
    // back.
    static constexpr int kDefaultResetDelayMs = vdev::kDefaultResetDelayMs;

    using Fault = vdev::Fault;
    using ControlSetup = vdev::ControlSetup;
    using Event = vdev::Event;

    VirtualBootloader();
    ~VirtualBootloader();
    VirtualBootloader(const VirtualBootloader &) = delete;
    VirtualBootloader &operator=(const VirtualBootloader &) = delete;

    // Adds a device at /dev/bus/usb/<busnum>/<devnum> on the port `ports` and plugs it. Returns
    // its index (0, 1, ...), which the other methods take as `device`.
    // `ports` is the chain libusb_get_port_numbers gives, from the root hub down: {3} is root port
    // 3 (the kernel's name 1-3), {1, 2} port 2 of a hub on root port 1 (1-1.2). Empty means
    // {devnum}, a port that follows the address. Hubs on the way are added as needed: libusb
    // lists them (class 9, addresses from 127 down) but they have no device node. No root hub is
    // emulated. Two plugged devices on one bus may share neither an address nor a port.
    int addDevice(int busnum = 1, int devnum = 2, const QVector<int> &ports = {});
    // Adds and plugs the boards a line of settings names (see vdev::applySettings), as the
    // stand-in libusb sets them up from VANTREL_VDEV for a program it runs under.
    void addDevices(const QString &settings);
    // Brings the device back after unplug(), a vanish or leaving the bootloader, at its current
    // address. The record goes on; Plugged/Unplugged events mark the sections.
    void plug(int device = 0);
    // The board resets: it is unplugged (if plugged) and comes back on the same port at
    // `newDevnum`, or with 0 at the next free address of its bus after the last one given, as
    // the kernel assigns them. Returns the new address. Handles on the old address get ENODEV.
    int reenumerate(int device = 0, int newDevnum = 0);
    // After the start report completes and the reset delay has passed, the device re-enumerates
    // at the next address, as a bench's board that resets into its bootloader again. Overrides
    // setLeaveAfterStartReport.
    void setReenumerateAfterStartReport(bool reenumerate, int device = 0);
    // The device's address now (it changes with reenumerate()).
    int address(int device = 0) const;
    // The device's port as the kernel names it: bus, '-', ports joined by '.' ("1-1.2").
    QString portPath(int device = 0) const;
    // Removes the device: later opens fail, open handles get ENODEV, unfinished transfers end
    // with -ENODEV and claims and a bound kernel driver are gone.
    void unplug(int device = 0);
    // Runs `hostStep` where the device answers, then unplugs it before it answers anything
    // else: a host that opens the node in `hostStep` meets a board that leaves as it opens.
    void unplugDuring(const std::function<void()> &hostStep, int device = 0);
    bool isPlugged(int device = 0) const;

    // Faults apply to SET_REPORT transfers; `block` is byte 0 of a data report (byte 1 is 0x00)
    // or StartReport. They stay until cleared and apply every time the block arrives.
    void setFault(int block, Fault fault, int device = 0);
    // The block is accepted but reports only `actualLength` bytes transferred.
    void setShortTransfer(int block, int actualLength, int device = 0);
    void clearFaults(int device = 0);
    // Every control transfer finishes this long after it was submitted (0: at once), as flash
    // writes take time; a Timeout or Vanish fault is not delayed.
    void setLatency(int ms, int device = 0);
    // After the start report completes the device unplugs itself, as a real bootloader does when
    // it jumps to the application, after the reset delay. plug() brings it back.
    void setLeaveAfterStartReport(bool leave, int device = 0);
    // The time from the start report's completion to leaving or re-enumerating:
    // kDefaultResetDelayMs unless set; 0 leaves the instant the start report completes. A test
    // that plugs the device out and in meanwhile cancels it.
    void setResetDelay(int ms, int device = 0);
    // A kernel driver of this name (empty: none) is bound to interface 0 from now and after each
    // plug; detaching it succeeds when detachErrno is 0 and otherwise fails with that errno.
    void setKernelDriver(const QString &driver, int detachErrno = 0, int device = 0);
    // Setting a configuration fails with this errno (0: works).
    void setConfigurationErrno(int err, int device = 0);
    // Puts a plugged device in the unconfigured state (active configuration 0), as after a reset.
    void setUnconfigured(int device = 0);
    // Claiming interface 0 fails with EBUSY. Only the claim: on Linux another program holding
    // the interface would make setting the configuration fail as well.
    void setInterfaceBusy(bool busy, int device = 0);
    // Lets several handles hold interface 0 at once and set the configuration while it is held,
    // which Linux refuses, so a test can watch what a host would do with two handles.
    void setSharedInterface(bool shared, int device = 0);

    int configuration(int device = 0) const;
    bool kernelDriverBound(int device = 0) const;
    int openHandles(int device = 0) const;

    // Now, on the clock of Event::usec: for a benchmark that times something of its own
    // against the device's record.
    qint64 nowUsec() const;

    QVector<Event> events() const;
    QVector<Event> events(Event::Type type) const;
    // SET_REPORT transfers (0x21, 0x09, wValue 0x0200) with a 258-byte data stage that reached
    // the device, whatever their outcome (see Event::result).
    QVector<Event> reports() const;
    // Whether two handles of one device ever held interface 0 at the same time.
    bool claimsOverlapped() const;
    int maxConcurrentClaims() const;
    int maxConcurrentOpens() const;
    // Whether a handle sent a report after another handle had sent one since its own last one.
    bool reportsInterleaved() const;
    void clearRecord();

    // Wait until the record holds at least `count` reports, or the time runs out.
    bool waitForReports(int count, int timeoutMs) const;
    // Wait until `condition` holds; it is checked again after every change of the device.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs) const;

private:
    // The player of the device on this platform (virtualbootloader_umockdev.cpp,
    // virtualbootloader_standin.cpp), which holds the model.
    struct Impl;
    std::unique_ptr<Impl> d;
    vdev::BootloaderModel &model() const;
};
