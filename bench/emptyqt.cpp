// SPDX-License-Identifier: MIT
// The floor of a QtCore command-line program on this machine: loading Qt and constructing the
// application object, nothing else.
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
