// SPDX-License-Identifier: MIT
#include "firmware/filepath.h"
#include "firmware/firmwareformat.h"
#include "window/vantrel.h"
#include "words/messages.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>

namespace {
void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Morwick Vantrel: uploads firmware (%1) to a USB bootloader (%2).")
            .arg(QString::fromStdString(firmware::formatList(false)), messages::deviceId()));
    parser.addHelpOption();
    // -V as in vantrel-cli, and Qt's usual -v.
    parser.addOption(
        QCommandLineOption({QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
                           QStringLiteral("Displays version information.")));
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Firmware file to load at start: %1.")
                                     .arg(QString::fromStdString(firmware::formatList(true))),
                                 QStringLiteral("[file]"));
}

void nameProgram()
{
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
}

// --help and --version print and end before anything needs a display, so they also work over a
// plain terminal.
bool asksForTextOnly(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "-?", "--help", "-v", "-V", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    nameProgram();
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describe(parser);
        // Qt's own options (-platform NAME, -style NAME, ...) are taken out by QApplication
        // only, which needs a display: here they are not errors, the answer is printed anyway.
        parser.parse(app.arguments());
        if (parser.isSet(QStringLiteral("version")))
            parser.showVersion(); // prints and exits
        parser.showHelp();
    }

    // The fixed 400x335 layout is scaled with the screen, and the @2x images keep it sharp.
    // Qt 6 always does both.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QApplication app(argc, argv);
    // Wayland compositors find the launcher, and with it the icon, by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.morwick.vantrel"));
    // Qt has taken its own options (-platform, -style, ...) out of argv by now. Read from argv
    // itself: QCoreApplication::arguments() loses a byte of a file name that is not UTF-8.
    QCommandLineParser parser;
    describe(parser);
    parser.process(firmware::arguments(argc, argv));
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        std::fputs("vantrel: one file at most\n", stderr);
        return 1;
    }

    Vantrel window;
    window.show();
    if (!files.isEmpty())
        window.openFile(files.constFirst());
    return app.exec();
}
