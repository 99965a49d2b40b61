// SPDX-License-Identifier: MIT
// The words that differ between Unix and Windows: each system's text names what exists there and
// nothing of the other's.
#include "words/messages.h"

#include <libusb.h>

#include <QTest>

// Runs the two message functions for both hosts and checks their text by substring, so the wording
// may change as long as the required words stay and the other system's words stay out. A data slot
// fills a table with the host, the words the text needs and the words it must not hold. The test
// slot then fetches its row, asks messages for the text and passes it to a shared checker, which
// reads the two word lists from the same row.
Q_DECLARE_METATYPE(messages::Host)

class TestHostWords : public QObject
{
    Q_OBJECT

private slots:
    void openFix_data();
    void openFix();
    void stoppingHelp_data();
    void stoppingHelp();
};

namespace {
const auto kUnix = messages::Host::Unix;
const auto kWindows = messages::Host::Windows;

// Call this after a table's own columns: rows are filled from left to right, and checkWords
// fetches these two by name.
void addWordColumns()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("never");
}

// QFETCH reads the current row, so this works only while a data-driven test runs. Matching is
// case-sensitive, and a failed check returns from this helper, not from the slot that called it.
void checkWords(const QString &text)
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, never);
    for (const QString &word : names)
        QVERIFY2(text.contains(word), qPrintable(word + QStringLiteral(" missing from: ") + text));
    for (const QString &word : never)
        QVERIFY2(!text.contains(word), qPrintable(word + QStringLiteral(" found in: ") + text));
}
} // namespace

void TestHostWords::openFix_data()
{
    QTest::addColumn<messages::Host>("host");
    QTest::addColumn<int>("error");
    addWordColumns();
    const QStringList udev{QStringLiteral("udev")};
    QTest::newRow("Unix, access denied")
        << kUnix << int(LIBUSB_ERROR_ACCESS) << QStringList{QStringLiteral("60-vantrel.rules")}
        << QStringList{QStringLiteral("Device Manager")};
    QTest::newRow("Windows, access denied")
        << kWindows << int(LIBUSB_ERROR_ACCESS)
        << QStringList{QStringLiteral("another program"), QStringLiteral("driver"),
                       QStringLiteral("Device Manager")}
        << udev;
    // Forbidding "another program" keeps this advice distinct from the access-denied advice above.
    QTest::newRow("Windows, a driver libusb does not know")
        << kWindows << int(LIBUSB_ERROR_NOT_SUPPORTED)
        << QStringList{QStringLiteral("driver"), QStringLiteral("Device Manager")}
        << (udev + QStringList{QStringLiteral("another program")});
    QTest::newRow("Unix, not supported")
        << kUnix << int(LIBUSB_ERROR_NOT_SUPPORTED) << QStringList{QStringLiteral("replug")}
        << (udev + QStringList{QStringLiteral("Device Manager")});
    QTest::newRow("Windows, gone")
        << kWindows << int(LIBUSB_ERROR_NO_DEVICE) << QStringList{QStringLiteral("replug")}
        << QStringList{QStringLiteral("Device Manager")};
}

void TestHostWords::openFix()
{
    QFETCH(messages::Host, host);
    QFETCH(int, error);
    checkWords(messages::openFix(error, host));
}

void TestHostWords::stoppingHelp_data()
{
    QTest::addColumn<messages::Host>("host");
    addWordColumns();
    QTest::newRow("Unix") << kUnix
                          << QStringList{QStringLiteral("SIGINT"), QStringLiteral("SIGTERM"),
                                         QStringLiteral("SIGHUP"), QStringLiteral("SIGPIPE")}
                          << QStringList{QStringLiteral("Ctrl+Break")};
    // The prefix "SIG" rules out all four signal names of the Unix row at once.
    QTest::newRow("Windows") << kWindows
                             << QStringList{QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+Break"),
                                            QStringLiteral("console"), QStringLiteral("74")}
                             << QStringList{QStringLiteral("SIG")};
}

void TestHostWords::stoppingHelp()
{
    QFETCH(messages::Host, host);
    const QString text = messages::stoppingHelp(host);
    checkWords(text);
    // Part of --help: it fits a terminal of 80 columns.
    for (const QString &line : text.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

QTEST_GUILESS_MAIN(TestHostWords)
#include "tst_hostwords.moc"
