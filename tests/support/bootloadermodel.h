// SPDX-License-Identifier: MIT
#pragma once

// The bootloader device (03EB:2067) as a host meets it, whatever plays it below libusb: its
// boards, their state, the faults set per block, and the record of everything a host did to
// them. One model under two players: on Linux umockdev's ioctl handler (virtualbootloader.cpp),
// under Wine a stand-in libusb-1.0.dll (tests/standin). A player makes devices appear and go,
// runs the model's timers, and turns the model's answers (0 or -errno, as Linux's usbfs gives
// them) into what its host expects.
//
// Everything here runs under mutex, which may be taken again from a call made under it (a player
// calls back into the model from inside appear() and disappear()).

#include <QByteArray>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vdev {

constexpr quint16 kVendorId = 0x03EB;
constexpr quint16 kProductId = 0x2067;
// Key for a fault or short transfer that means the start report (0xFF 0xFF).
constexpr int kStartReport = -1;
// How long a board that took the start report stays on the bus before it leaves or comes back:
// real boards take tens to hundreds of milliseconds to jump to their application.
constexpr int kDefaultResetDelayMs = 100;

enum class Fault
{
    Accept,  // completes normally
    Timeout, // never completes; the host's cancel then ends it with -ENOENT
    Stall,   // completes with -EPIPE
    Vanish,  // completes with -ENODEV and the device is unplugged
};

struct ControlSetup
{
    quint8 bmRequestType = 0;
    quint8 bRequest = 0;
    quint16 wValue = 0;
    quint16 wIndex = 0;
    quint16 wLength = 0;
};

struct Event
{
    enum class Type
    {
        Plugged,
        Unplugged,
        Opened, // a handle reached the device
        Closed, // the handle is gone (under umockdev seen a little after the host closed it)
        SetConfiguration,
        ClaimInterface,
        ReleaseInterface,
        DetachKernelDriver,
        ControlTransfer,
        Unhandled, // a request the device does not know; value is its number
    };

    Type type = Type::Unhandled;
    int device = -1;
    int handle = 0;       // 1, 2, ... in order of opening; 0 for plug and unplug
    qint64 usec = 0;      // since the model was made
    qint64 doneUsec = -1; // control transfer: when it finished; -1 while it has not
    // Configuration value, interface number, request number, or for Plugged and Unplugged the
    // device's address.
    int value = 0;
    // 0 or -errno: the answer; for a control transfer its status, or -EBUSY when it was refused
    // before reaching the device (another handle holds the interface).
    int result = 0;
    int actualLength = 0; // control transfer: byte count reported back
    ControlSetup setup;   // control transfer
    QByteArray data;      // control transfer: OUT data stage as received

    bool finished() const { return doneUsec >= 0; }
    // A SET_REPORT of output report 0 with the bootloader's 258-byte data stage that reached the
    // device, whatever its outcome.
    bool isReport() const;
};

// The descriptors a real bootloader of this kind reports: the device's, then its configuration
// with one HID interface and an interrupt IN endpoint. And those of a USB 2.0 hub.
QByteArray deviceDescriptor();
QByteArray configurationDescriptor();
QByteArray hubDescriptors();

struct Hub
{
    int busnum = 1;
    int devnum = 127;
    QVector<int> ports;
};

struct Device
{
    int busnum = 1;
    int devnum = 2;
    QVector<int> ports; // from the root hub down
    bool plugged = false;
    int generation = 0; // changes each time it is plugged

    struct Response
    {
        Fault fault = Fault::Accept;
        int actualLength = -1; // -1: the whole data stage
    };
    std::map<int, Response> responses; // by block, or kStartReport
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

// Boards set up from a line of settings separated by spaces, as the stand-in libusb takes them
// from VANTREL_VDEV and the device test cases (tests/devicecases.txt) name them:
//   devices=N                    boards attached (1; 0: none)
//   stall=B timeout=B vanish=B   the fault at block B: a number, or start for the start report
//   short=B:LENGTH               block B is taken with LENGTH bytes of it reported
//   busy                         another program holds the interface
//   latency=MS                   every transfer takes this long
//   reset-delay=MS               from the start report to leaving or coming back
//   after-start=leave|reenter    what a board does after the start report
int deviceCountIn(const QString &settings);
void applySettings(Device &dev, const QString &settings);

// How a control transfer ended, for the host.
struct Completion
{
    int status = 0; // 0 or -errno
    int actualLength = 0;
    QByteArray reply; // IN data stage
};

class BootloaderModel
{
public:
    // What plays the device on a platform.
    class Player
    {
    public:
        virtual ~Player() = default;
        // Runs `fn` once, `ms` from now, where the player answers the host.
        virtual void after(int ms, std::function<void()> fn) = 0;
        // The device becomes visible to hosts (plugged() is still false), or stops being so.
        virtual void appear(int device) = 0;
        virtual void disappear(int device) = 0;
        virtual void hubAdded(const Hub &) {}
        virtual void configurationChanged(int) {}
        // An event was appended to the record or, for a control transfer, has finished.
        virtual void recorded(const Event &) {}
    };

    BootloaderModel();
    BootloaderModel(const BootloaderModel &) = delete;
    BootloaderModel &operator=(const BootloaderModel &) = delete;

    void setPlayer(Player *player) { this->player = player; }

    mutable std::recursive_mutex mutex;

    // --- devices --------------------------------------------------------------------------
    // Adds an unplugged device (see VirtualBootloader::addDevice); returns its index.
    int addDevice(int busnum, int devnum, const QVector<int> &ports);
    int deviceCount() const { return int(devices.size()); }
    Device &device(int index) const;
    const std::vector<Hub> &hubList() const { return hubs; }
    void plug(int device);
    void unplug(int device);
    // Unplugs it and plugs it back at `newDevnum`, or at the bus's next free address with 0.
    int reenumerate(int device, int newDevnum);
    void setUnconfigured(int device);
    void setKernelDriver(int device, const QString &driver, int detachErrno);
    // Unplugs every device and forgets devices, hubs, handles and the record.
    void reset();
    // The kernel's name of a port: bus, '-', the chain joined by '.' ("1-1.2").
    static QByteArray portName(int busnum, const QVector<int> &ports);

    // --- handles: each request answers 0 or -errno -----------------------------------------
    // A handle on the device as plugged at `generation`; its requests fail with -ENODEV once
    // that device is gone.
    int open(int device, int generation);
    void close(int handle);
    bool gone(int handle) const;
    int handleCount(int device) const;
    int driverName(int handle, int iface, QByteArray *name);
    int detachKernelDriver(int handle, int iface);
    int setConfiguration(int handle, int value);
    int claimInterface(int handle, int iface);
    int releaseInterface(int handle, int iface);
    void noteUnhandled(int handle, int request, int result);

    // A control transfer with `setup` and, going out, `data`: a transfer id, or -errno when it
    // is refused before it starts. `done` is called, under the lock, once it ends.
    qint64 submitControl(int handle, const ControlSetup &setup, const QByteArray &data,
                         std::function<void(const Completion &)> done);
    // After the host has been told the transfer was taken: the device acts on it.
    void start(qint64 transfer);
    // The host gives up on an unfinished transfer: it ends with -ENOENT. False if it had ended.
    bool cancel(qint64 transfer);

    // --- the record -----------------------------------------------------------------------
    qint64 now() const;
    QVector<Event> events() const;
    void clearRecord();
    // Until `condition` holds; it is checked again after every change.
    bool waitFor(const std::function<bool()> &condition, int timeoutMs) const;

private:
    struct Transfer
    {
        qint64 id = 0;
        int handle = 0;
        quint64 eventSeq = 0;
        bool startReport = false;
        Fault fault = Fault::Accept;
        Completion outcome;
        std::function<void(const Completion &)> done;
    };
    struct Handle
    {
        int device = 0;
        int generation = 0;
        bool claimed = false;
    };

    void touch();
    quint64 append(Event event);
    Event *eventAt(quint64 seq);
    void note(Event::Type type, int device, int handle, int value, int result);
    void note(Event::Type type, int handle, int value, int result);
    bool heldByOther(int device, int self) const;
    bool addressTaken(int busnum, int devnum, const Device *except) const;
    int nextAddress(const Device &dev) const;
    void addHubs(const Device &dev);
    void checkFree(const Device &dev) const;
    void changeConfiguration(int device, int value);
    Device::Response responseFor(const Device &dev, const ControlSetup &setup,
                                 const QByteArray &data, bool *startReport) const;
    bool standardReply(const Device &dev, const ControlSetup &setup, QByteArray *reply) const;
    void finish(qint64 transfer, int status);
    void finishAndMaybeLeave(qint64 transfer, int status);
    void resetAfterStart(int device, int generation);

    Player *player = nullptr;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    mutable std::condition_variable_any changed;
    quint64 changes = 0;

    std::vector<std::unique_ptr<Device>> devices;
    std::vector<Hub> hubs;          // parents before children; they stay until reset()
    std::map<int, int> lastAddress; // bus -> the address given last, where the next search starts
    std::map<int, Handle> handles;
    std::map<qint64, Transfer> pending;
    int nextHandle = 1;
    int generations = 0;
    qint64 nextTransfer = 1;
    QVector<Event> record;
    quint64 recordBase = 0; // sequence number of record[0]
};

} // namespace vdev
