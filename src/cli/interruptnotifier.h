#pragma once

#include <QObject>

class QSocketNotifier;

namespace cli {

// Turns Ctrl-C (SIGINT) and SIGTERM into a signal on the thread that made this object. The
// handler only writes a byte to a pipe, the one thing it can do safely; a second Ctrl-C ends
// the program at once, the usual way out when stopping takes too long.
class InterruptNotifier : public QObject
{
    Q_OBJECT

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    ~InterruptNotifier() override;

signals:
    void interrupted();

private:
    void onReadable();

    QSocketNotifier *notifier = nullptr;
};

} // namespace cli
