// SPDX-License-Identifier: MIT
// The reference for start-up and idle cost: a Qt window of the same size as vantrel's that does
// nothing at all.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(VANTREL_WINDOW_WIDTH, VANTREL_WINDOW_HEIGHT);
    window.show();
    return app.exec();
}
