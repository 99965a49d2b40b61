#pragma once

#include "worker/devicelist.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QThread;
struct libusb_context;

namespace cli {

// One USBWorker run, a presence probe or an upload, on a thread of its own. done() comes once
// the thread has ended, after every signal of the worker: the device is closed by then.
class DeviceRun : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        Probe,
        Upload
    };
    enum class Outcome
    {
        Complete,    // probe: ready; upload: every block sent and the application started
        NotReady,    // the device could not be found, opened or claimed
        Failed,      // a transfer failed
        Interrupted, // stopped between transfers on request
    };

    // `where` picks one device among several; without it the first 03EB:2067 one is used.
    DeviceRun(libusb_context *ctx, Kind kind, const QByteArray &image = {},
              std::optional<DeviceAddress> where = std::nullopt, QObject *parent = nullptr);
    // Stops an upload after its current transfer and waits for the thread.
    ~DeviceRun() override;

    void start();
    // Asks an upload to stop before its next transfer.
    void interrupt();
    bool isRunning() const { return running; }
    Outcome outcome() const { return result; }
    int percent() const { return lastPercent; }
    std::optional<DeviceAddress> target() const { return where; }

signals:
    // A line of the worker; isError for lines that belong on standard error.
    void line(const QString &text, bool isError);
    void progressChanged(int percent);
    void done();

private:
    void onLine(const QString &text);
    void onFlashing(bool flashing);
    void onThreadFinished();

    libusb_context *ctx;
    Kind kind;
    QByteArray image;
    std::optional<DeviceAddress> where;
    std::unique_ptr<QThread> thread;
    bool running = false;
    bool interruptRequested = false;
    bool flashing = false;
    bool ready = false;
    int lastPercent = -1;
    QStringList setupLines;
    Outcome result = Outcome::NotReady;
};

} // namespace cli
