// SPDX-License-Identifier: MIT
#include "cli/outputqueue.h"

#include "cli/outputstream.h"

#include <QSocketNotifier>

namespace cli {

namespace {

constexpr int kDrainSliceMs = 50;

} // namespace

OutputQueue::OutputQueue(QObject *parent) : QObject(parent) {}

OutputQueue::~OutputQueue() = default;

int OutputQueue::write(int fd, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return 0;
    kept.push_back({fd, bytes});
    // In order: nothing jumps the queue, so two streams on one pipe keep their order.
    bool failedStdout = false;
    const int error = flushKept(&failedStdout);
    watch();
    // Only a failure of descriptor 1 is returned. One of descriptor 2 goes to the handler, even
    // during this call, and gives 0 here.
    return failedStdout ? error : 0;
}

int OutputQueue::flushKept(bool *failedStdout)
{
    int stdoutError = 0;
    while (!kept.empty()) {
        Chunk &chunk = kept.front();
        // writeSome() takes what it wrote off the front of the chunk, so a chunk written in part
        // stays first with just its rest.
        const int error = stream::writeSome(chunk.fd, chunk.bytes);
        if (error) {
            // Copied first, because pop_front() ends the life of `chunk`.
            const int fd = chunk.fd;
            kept.pop_front();
            if (fd == 1 && !stdoutError)
                stdoutError = error;
            if (failedStdout && fd == 1)
                *failedStdout = true;
            else if (onFailed)
                onFailed(fd, error);
            continue;
        }
        if (!chunk.bytes.isEmpty())
            break; // its reader has no room now
        kept.pop_front();
    }
    return stdoutError;
}

void OutputQueue::watch()
{
    const int fd = kept.empty() ? -1 : kept.front().fd;
    // Only the stream of the front chunk is watched, as nothing behind it may go first. An empty
    // queue gives -1 and drops the notifier, which would otherwise fire for as long as the stream
    // has room.
    if (fd == watched)
        return;
    delete notifier;
    notifier = nullptr;
    watched = fd;
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    connect(notifier, &QSocketNotifier::activated, this, &OutputQueue::onWritable);
}

void OutputQueue::onWritable()
{
    // Later failures of standard output go to the handler too.
    flushKept();
    watch();
}

int OutputQueue::drain(const std::function<bool()> &giveUp, bool *complete)
{
    int stdoutError = 0;
    bool failed = false;
    while (!kept.empty() && !(giveUp && giveUp())) {
        stream::writable(kept.front().fd, kDrainSliceMs);
        // Passing `failed` brings failures of standard output back as the return value instead of
        // to the handler.
        const int error = flushKept(&failed);
        if (error && !stdoutError)
            stdoutError = error;
    }
    // After giving up, what is left is still written from the event loop.
    watch();
    if (complete)
        *complete = kept.empty();
    return stdoutError;
}

bool OutputQueue::readerGone(int fd)
{
    return stream::readerGone(fd);
}

} // namespace cli
