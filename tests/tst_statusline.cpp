// SPDX-License-Identifier: MIT
// The window's status line and bar text as pure functions of the session: a table of what
// happened, in order, and what the user reads.
#include "device/session.h"
#include "window/statusline.h"
#include "worker/messages.h"

#include <QTest>

namespace {

// Plays short scripts of events into a session and compares the texts that the status functions
// make of it. play() starts from a fresh SessionState and hands each step, in list order, to the
// session function for it, with board() and outcome() building the reports a device would give.
// The tests then read the result through statusState, statusFile and statusWhy. No window or
// device is created, so a row depends on nothing but its own steps and their order.
Presence board(Presence::State state)
{
    Presence p;
    p.state = state;
    // The same bus and address in each report, so a script's board steps are about one board and
    // not several.
    p.where.bus = 1;
    p.where.address = 2;
    // Only NotUsable carries a failed step and an error, which together read as "Not usable:
    // busy". The other states, Absent included, get Ready and 0.
    p.step = state == Presence::State::NotUsable ? SetupStep::Claim : SetupStep::Ready;
    p.error = state == Presence::State::NotUsable ? -6 : 0; // LIBUSB_ERROR_BUSY
    return p;
}

// A word not listed here falls to the last branch and means "no board attached", so a mistyped one
// is not caught, unlike an unknown verb in play().
UploadOutcome outcome(const QString &how)
{
    UploadOutcome o;
    o.bytes = 5000;
    o.blocks = 20;
    if (how == QLatin1String("done")) {
        o.result = UploadOutcome::Result::Completed;
    } else if (how == QLatin1String("refused")) {
        // Still Completed, as all blocks went through; startRefused alone tells this from "done".
        o.result = UploadOutcome::Result::Completed;
        o.startRefused = true;
        o.startError = -9; // LIBUSB_ERROR_PIPE
    } else if (how == QLatin1String("stall")) {
        o.result = UploadOutcome::Result::BlockFailed;
        // Counted from zero, so 3 is shown as "block 4". The "of 20" in the expected texts cannot
        // come from blocks, which is 3 here; it has to follow from the 5000 bytes.
        o.block = 3;
        o.blocks = 3;
        o.error = -9;
    } else {
        o.result = UploadOutcome::Result::SetupFailed;
        o.step = SetupStep::NotAttached;
    }
    return o;
}

// Plays "board ready", "load a.hex 1000", "start", "progress 50", "finish done", ... in order.
SessionState play(const QStringList &steps)
{
    SessionState state;
    for (const QString &step : steps) {
        // Splits at single spaces. value() gives an empty string for a word that is missing, and
        // toInt() then gives 0, so a short step does not crash.
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.value(0);
        if (verb == QLatin1String("board")) {
            // Any word other than the three named here, such as "absent", stands for no board.
            const QString how = w.value(1);
            session::presence(state,
                              board(how == QLatin1String("ready")     ? Presence::State::Ready
                                    : how == QLatin1String("leaving") ? Presence::State::Leaving
                                    : how == QLatin1String("busy")    ? Presence::State::NotUsable
                                                                      : Presence::State::Absent));
        } else if (verb == QLatin1String("load")) {
            // The folder is there to be dropped: the expected texts show "a.hex", not "/fw/a.hex".
            session::loaded(state, QStringLiteral("/fw/") + w.value(1), w.value(2).toInt());
        } else if (verb == QLatin1String("sending")) {
            session::sending(state, QStringLiteral("/fw/") + w.value(1), w.value(2).toInt());
        } else if (verb == QLatin1String("loadfail")) {
            session::loadFailed(state);
        } else if (verb == QLatin1String("start")) {
            // Takes the size from the session, so a "load" has to come before "start" for it to be
            // other than the initial value.
            session::uploadStarted(state, state.imageSize);
        } else if (verb == QLatin1String("progress")) {
            UploadProgress p;
            // Carries the running upload's total over, because a new report would otherwise
            // replace it with a default one.
            p.total = state.progress.total;
            p.percent = w.value(1).toInt();
            session::progressed(state, p);
        } else if (verb == QLatin1String("finish")) {
            session::uploadFinished(state, outcome(w.value(1)));
        } else if (verb == QLatin1String("armed")) {
            // Set directly, with no session function between. The words after the verb are joined
            // again: "armed uploaded 14:02:11" leaves the note "uploaded 14:02:11".
            state.armed = true;
            state.autoNote = w.mid(1).join(QLatin1Char(' '));
        } else {
            // Ends the test program, so a misspelt verb cannot pass as a step that does nothing.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
    return state;
}

} // namespace

class TestStatusLine : public QObject
{
    Q_OBJECT

private slots:
    void readsTheSession_data();
    void readsTheSession();
    void barAfterAnUpload_data();
    void barAfterAnUpload();
};

void TestStatusLine::readsTheSession_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("file");
    // Stands between the news of the file or upload and the state of the board. Rows without it
    // have only one of the two to show.
    const QString dot = QStringLiteral(" \u00b7 ");
    QTest::newRow("nothing yet") << QStringList{} << "No device"
                                 << "no file | Auto off";
    QTest::newRow("a board") << QStringList{"board ready"} << "Device ready"
                             << "no file | Auto off";
    QTest::newRow("loaded") << QStringList{"board ready", "load a.hex 1000"}
                            << "Loaded, not uploaded" + dot + "Device ready"
                            << "a.hex (1000 B) | Auto off";
    // While an upload runs, its percentage takes the whole text and the board's state is left out.
    QTest::newRow("uploading") << QStringList{"board ready", "load a.hex 1000", "start",
                                              "progress 50"}
                               << "Uploading 50%"
                               << "a.hex (1000 B) | Auto off";
    // The board starts to leave before the result arrives, and neither report may wipe out the
    // other.
    QTest::newRow("done, the board leaving")
        << QStringList{"board ready",  "load a.hex 1000", "start",
                       "progress 100", "board leaving",   "finish done"}
        << "Upload done" + dot + "Starting application"
        << "a.hex (1000 B) | Auto off";
    // The later departure changes only the second half; "Upload done" stays.
    QTest::newRow("done, the board gone")
        << QStringList{"board ready",   "load a.hex 1000", "start",
                       "board leaving", "finish done",     "board absent"}
        << "Upload done" + dot + "No device"
        << "a.hex (1000 B) | Auto off";
    // Armed with a board waiting, a second file opened is sent at once: its upload is the news.
    QTest::newRow("a file opened and sent at once")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish done",
                       "board ready", "load b.hex 2000", "start", "progress 20"}
        << "Uploading 20%"
        << "b.hex (2000 B) | Auto off";
    QTest::newRow("... and sent") << QStringList{"board ready",     "load a.hex 1000",
                                                 "load b.hex 2000", "start",
                                                 "progress 100",    "finish done"}
                                  << "Upload done" + dot + "Device ready"
                                  << "b.hex (2000 B) | Auto off";
    // Loaded while another file is sent: the state names the file being sent.
    QTest::newRow("a file loaded during another's upload")
        << QStringList{"board ready", "load a.hex 1000", "start", "progress 75", "load b.hex 2000"}
        << "Uploading 75% of a.hex"
        << "b.hex (2000 B) | Auto off";
    // The result belongs to a.hex, so b.hex, loaded meanwhile, must still read as not uploaded.
    QTest::newRow("... which then ends")
        << QStringList{"board ready", "load a.hex 1000", "start", "load b.hex 2000", "finish done"}
        << "Loaded, not uploaded" + dot + "Device ready"
        << "b.hex (2000 B) | Auto off";
    QTest::newRow("no board") << QStringList{"load a.hex 1000", "start", "finish none"}
                              << "No board attached" + dot + "No device"
                              << "a.hex (1000 B) | Auto off";
    // An arrival makes the old "No board attached" untrue, so the text goes back to the file that
    // waits.
    QTest::newRow("no board, then one arrives")
        << QStringList{"load a.hex 1000", "start", "finish none", "board ready"}
        << "Loaded, not uploaded" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    QTest::newRow("start report refused")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish refused"}
        << "Uploaded, not started" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    // The numbers agree with outcome("stall"): 3 of 20 blocks written is 15%, and the next block,
    // the fourth, fails.
    QTest::newRow("failed block") << QStringList{"board ready", "load a.hex 5000", "start",
                                                 "progress 15", "finish stall"}
                                  << "Upload failed at block 4 of 20" + dot + "Device ready"
                                  << "a.hex (5000 B) | Auto off";
    // The failed load leaves a.hex and its size in the file text, while the state text reports the
    // failure instead of the earlier upload.
    QTest::newRow("a load failed after the upload")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish done", "loadfail"}
        << "Load failed" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    QTest::newRow("board not usable") << QStringList{"board busy", "load a.hex 1000"}
                                      << "Loaded, not uploaded" + dot + "Not usable: busy"
                                      << "a.hex (1000 B) | Auto off";
    // The note takes the place of the size in the file text. Here "sending" comes after "start",
    // and the result must still count for a.hex.
    QTest::newRow("Auto Upload sent it")
        << QStringList{"board ready", "load a.hex 1000",    "armed uploaded 14:02:11",
                       "start",       "sending a.hex 1000", "finish done"}
        << "Upload done" + dot + "Device ready"
        << "a.hex uploaded 14:02:11 | Auto armed";
}

void TestStatusLine::readsTheSession()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, state);
    QFETCH(QString, file);
    const SessionState session = play(steps);
    QCOMPARE(statusState(session), state);
    QCOMPARE(statusFile(session), file);
}

void TestStatusLine::barAfterAnUpload_data()
{
    QTest::addColumn<QString>("how");
    // "%p%" is QProgressBar's own placeholder for the percentage, so a completed upload keeps the
    // usual figure while the others replace it with words.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why"); // the tool tip's first words
    QTest::newRow("done") << "done"
                          << "%p%"
                          << "Upload done";
    QTest::newRow("start report refused")
        << "refused"
        << "Not started"
        << "WARNING[LIBUSB_ERROR_PIPE]: the device refused the start report, the application may "
           "not have started: if the board is still in its bootloader, reset it";
    QTest::newRow("failed block") << "stall"
                                  << "Failed at block 4 of 20"
                                  << "Upload failed at block 4 of 20, the application was not "
                                     "started";
    QTest::newRow("no board") << "none"
                              << "No board attached"
                              << "No board is attached";
}

void TestStatusLine::barAfterAnUpload()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, why);
    // Made from the outcome alone, without a session, so the block total has to come from the
    // outcome's own fields.
    QCOMPARE(messages::outcomeWords(outcome(how)).bar, text);
    // Loads 5000 bytes to match the size in outcome(). No board step is played, so the reason must
    // not depend on one.
    const SessionState session = play({"load a.hex 5000", "start", "finish " + how});
    // Only the beginning is fixed, as the tool tip may go on after it; a failure prints the whole
    // text.
    QVERIFY2(statusWhy(session).startsWith(why), qPrintable(statusWhy(session)));
}

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
