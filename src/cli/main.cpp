// SPDX-License-Identifier: MIT
// vantrel-cli: the uploader for scripts, build systems and flashing benches.
#include "cli/commandline.h"
#include "cli/outputstream.h"
#include "firmware/filepath.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    cli::stream::ensureStandardStreams();
    QCoreApplication app(argc, argv);
    // Not QCoreApplication::arguments(): it loses a byte of a file name that is not UTF-8.
    return cli::run(firmware::arguments(argc, argv));
}
