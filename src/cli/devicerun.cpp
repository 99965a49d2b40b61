/*
 * Runs one USBWorker on a thread of its own and turns its signals into text lines, progress and a
 * final outcome. start() wires and launches the thread; the worker's signals then update flags on
 * this object's side, and onThreadFinished() reads them to choose the outcome before done(). Lines
 * said before sending begins are held back, since only the further course of the run shows whether
 * they are errors.
 */
#include "cli/devicerun.h"

#include "worker/usbworker.h"

#include <QThread>

namespace cli {

DeviceRun::DeviceRun(libusb_context *ctx, Kind kind, const QByteArray &image,
                     std::optional<DeviceAddress> where, QObject *parent)
    : QObject(parent), ctx(ctx), kind(kind), image(image), where(where)
{
}

DeviceRun::~DeviceRun()
{
    if (thread) {
        thread->requestInterruption();
        thread->wait();
    }
}

void DeviceRun::start()
{
    auto *worker = new USBWorker(ctx, reinterpret_cast<const quint8 *>(image.constData()),
                                 quint16(image.size()));
    if (where)
        worker->setTarget(*where);
    thread = std::make_unique<QThread>();
    worker->moveToThread(thread.get());

    connect(thread.get(), &QThread::started, worker,
            kind == Kind::Probe ? &USBWorker::findFreerun : &USBWorker::find);
    // Direct, so quit() runs on the emitting thread: while the destructor blocks in wait(), a
    // queued quit() would never be delivered and the wait would not end.
    connect(worker, &USBWorker::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
    connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    // Queued to this thread behind everything the worker emitted.
    connect(thread.get(), &QThread::finished, this, &DeviceRun::onThreadFinished,
            Qt::QueuedConnection);
    connect(worker, &USBWorker::signalWriteLine, this, &DeviceRun::onLine);
    connect(worker, &USBWorker::signalSetFlashing, this, &DeviceRun::onFlashing);
    connect(worker, &USBWorker::signalSetUSB, this, [this](bool present) { ready = present; });
    connect(worker, &USBWorker::progress, this, [this](int percent) {
        lastPercent = percent;
        emit progressChanged(percent);
    });

    running = true;
    thread->start();
    if (interruptRequested)
        thread->requestInterruption();
}

void DeviceRun::interrupt()
{
    // Kept as well as passed on: start() repeats a request made before the thread ran, and
    // onThreadFinished() needs it to tell Interrupted from Failed.
    interruptRequested = true;
    if (thread)
        thread->requestInterruption();
}

void DeviceRun::onLine(const QString &text)
{
    // What a run says before it starts sending explains why it could not start: an error,
    // unless sending begins after all. Once sending, the console's "ERROR" prefix tells.
    if (!flashing)
        setupLines.append(text);
    else
        emit line(text, text.startsWith(QLatin1String("ERROR")));
}

void DeviceRun::onFlashing(bool on)
{
    if (!on || flashing)
        return;
    flashing = true;
    for (const QString &text : qAsConst(setupLines))
        emit line(text, false);
    setupLines.clear();
}

void DeviceRun::onThreadFinished()
{
    // finished() is emitted shortly before the thread really ends; done() promises that it has.
    thread->wait();
    for (const QString &text : qAsConst(setupLines))
        emit line(text, true);
    setupLines.clear();

    // The order decides: a request that comes after 100 percent still gives Complete, one at 40
    // gives Interrupted.
    if (kind == Kind::Probe)
        result = ready ? Outcome::Complete : Outcome::NotReady;
    else if (!flashing)
        result = Outcome::NotReady;
    else if (lastPercent == 100) // reported only once every block has been accepted
        result = Outcome::Complete;
    else if (interruptRequested)
        result = Outcome::Interrupted;
    else
        result = Outcome::Failed;
    running = false;
    emit done();
}

} // namespace cli
