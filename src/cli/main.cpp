// SPDX-License-Identifier: MIT
// vantrel-cli: the uploader for scripts, build systems and flashing benches.
#include "cli/commandline.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return cli::run(QCoreApplication::arguments());
}
