// SPDX-License-Identifier: MIT
#include "firmware/filepath.h"
#include "window/vantrel.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstring>

namespace {
void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Morwick Vantrel: uploads firmware (Intel HEX, ELF or raw binary) to a USB "
                       "bootloader (03EB:2067)."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
                                 QStringLiteral("Firmware file to load at start: Intel HEX, ELF or "
                                                "raw binary (.bin)."),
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
        for (const char *option : {"-h", "-?", "--help", "-v", "--version"})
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
        parser.process(app); // prints and exits
        return 0;
    }

    // The fixed 400x335 layout is scaled with the screen, and the @2x images keep it sharp.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform, -style, ...) out of argv by now. Read from argv
    // itself: QCoreApplication::arguments() loses a byte of a file name that is not UTF-8.
    QCommandLineParser parser;
    describe(parser);
    parser.process(firmware::arguments(argc, argv));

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
