// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <functional>

class QSocketNotifier;

namespace cli {

// Writes to standard output and standard error without ever blocking the caller: what a stream
// takes now is written at once, the rest is kept, in order, and written as the reader makes
// room. A reader that has stopped reading (`| sleep 60`, a terminal on hold) then holds up
// neither the device work nor the handling of a signal.
class OutputQueue : public QObject
{
    Q_OBJECT

public:
    explicit OutputQueue(QObject *parent = nullptr);
    ~OutputQueue() override;

    // Writes `bytes` to file descriptor `fd` (1 or 2), now or later. Returns errno of a write
    // that failed now, else 0; one that fails later goes to the failure handler.
    int write(int fd, const QByteArray &bytes);
    // Called with the descriptor and errno of a kept write that failed; from the event loop.
    void setOnFailed(std::function<void(int fd, int error)> handler)
    {
        onFailed = std::move(handler);
    }
    // Writes what is kept, waiting for the readers, until all of it is written or has failed, or
    // `giveUp` says to stop (it is asked every few tens of milliseconds). Returns errno of a
    // failed write to standard output, else 0. True in `*complete` when nothing is left.
    int drain(const std::function<bool()> &giveUp, bool *complete = nullptr);
    bool empty() const { return kept.empty(); }

    // Whether the reader of `fd` has gone: a pipe or socket nobody reads any more.
    static bool readerGone(int fd);

private:
    struct Chunk
    {
        int fd;
        QByteArray bytes;
    };

    // Writes kept chunks while their streams take them. Returns errno of the first failure of
    // standard output, else 0; a failed chunk is dropped.
    int flushKept(bool *failedStdout = nullptr);
    void watch();
    void onWritable();

    std::deque<Chunk> kept;
    QSocketNotifier *notifier = nullptr;
    int watched = -1;
    std::function<void(int, int)> onFailed;
};

} // namespace cli
