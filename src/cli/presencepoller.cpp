/*
 * Runs a device probe on start and then on a timer, one at a time, and reports each result through
 * probed(). After stop(), the end is told by one of two ways: at once through the event loop when
 * no probe runs, else when the running probe ends, whose result is then dropped.
 */
#include "cli/presencepoller.h"

#include "cli/devicerun.h"

namespace cli {

namespace {
constexpr int kPollPeriodMs = 1000;
} // namespace

PresencePoller::PresencePoller(libusb_context *ctx, QObject *parent) : QObject(parent), ctx(ctx)
{
    timer.setInterval(kPollPeriodMs);
    connect(&timer, &QTimer::timeout, this, &PresencePoller::tick);
}

PresencePoller::~PresencePoller() = default;

void PresencePoller::start()
{
    stopping = false;
    timer.start();
    tick();
}

void PresencePoller::stop()
{
    timer.stop();
    stopping = true;
    // Queued, so stopped() is not emitted before stop() has returned.
    if (!probe || !probe->isRunning())
        QMetaObject::invokeMethod(this, &PresencePoller::stopped, Qt::QueuedConnection);
}

void PresencePoller::tick()
{
    if (stopping || (probe && probe->isRunning()))
        return;
    probe = std::make_unique<DeviceRun>(ctx, DeviceRun::Kind::Probe);
    connect(probe.get(), &DeviceRun::done, this, &PresencePoller::onProbeDone);
    probe->start();
}

void PresencePoller::onProbeDone()
{
    if (stopping) {
        emit stopped();
        return;
    }
    emit probed(probe->outcome() == DeviceRun::Outcome::Complete);
}

} // namespace cli
