#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

struct libusb_context;

namespace cli {

class DeviceRun;

// Looks for a ready device once a second, as the window does: one probe at a time, and a tick
// that finds the previous probe still running does nothing.
class PresencePoller : public QObject
{
    Q_OBJECT

public:
    explicit PresencePoller(libusb_context *ctx, QObject *parent = nullptr);
    ~PresencePoller() override;

    // The first probe runs at once.
    void start();
    // No probe after this one; stopped() follows once none is running (the device is free).
    void stop();

signals:
    void probed(bool ready);
    void stopped();

private:
    void tick();
    void onProbeDone();

    libusb_context *ctx;
    QTimer timer;
    std::unique_ptr<DeviceRun> probe;
    bool stopping = false;
};

} // namespace cli
