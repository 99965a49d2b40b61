// SPDX-License-Identifier: MIT
// Preloaded into the real program by tests. It stands in front of libusb:
//   VANTREL_SHIM_MODE=fail-init  libusb_init fails; the message box that follows is described
//                                in the report file and answered with OK.
//   VANTREL_SHIM_MODE=close      libusb starts normally; every window is closed after a moment,
//                                and the contexts still live and the ends of contexts that were
//                                not live are reported at exit. Before closing, the console's
//                                lines ("console=") and the enabled buttons ("enabled=") are
//                                reported.
// The report goes to the file named by VANTREL_SHIM_REPORT, one "key=value" line each.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <dlfcn.h>
#include <libusb.h>

#include <cstdlib>
#include <set>

namespace {
// Contexts made and not yet ended, and ends of a context that was not live (twice, or never
// made): the window may make short-lived contexts besides its own, each must end once.
std::set<libusb_context *> live;
int badExits = 0;

void report(const QString &line)
{
    QFile file(QString::fromLocal8Bit(qgetenv("VANTREL_SHIM_REPORT")));
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

bool mode(const char *name)
{
    return qgetenv("VANTREL_SHIM_MODE") == name;
}

void answerBoxWhenShown()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box) {
        QTimer::singleShot(50, answerBoxWhenShown);
        return;
    }
    report(QStringLiteral("title=") + box->windowTitle());
    report(QStringLiteral("text=") + box->text());
    report(QStringLiteral("icon=") + QString::number(box->icon()));
    report(QStringLiteral("buttons=") + QString::number(int(box->standardButtons())));
    report(QStringLiteral("parent=") +
           (box->parentWidget() ? box->parentWidget()->objectName() : QStringLiteral("none")));
    report(QStringLiteral("parentVisible=") +
           QString::number(box->parentWidget() && box->parentWidget()->isVisible()));
    box->button(QMessageBox::Ok)->click();
}

void closeWindows()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole")))
            for (const QString &line : console->toPlainText().split(QLatin1Char('\n')))
                report(QStringLiteral("console=") + line);
        for (auto *button : window->findChildren<QPushButton *>())
            if (button->isEnabled())
                report(QStringLiteral("enabled=") + button->objectName());
    }
    QApplication::closeAllWindows();
}

void reportContexts()
{
    report(QStringLiteral("liveContexts=") + QString::number(live.size()));
    report(QStringLiteral("badExits=") + QString::number(badExits));
}

template <typename Fn> Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    if (mode("fail-init")) {
        QTimer::singleShot(100, answerBoxWhenShown);
        return LIBUSB_ERROR_OTHER;
    }
    static bool first = true;
    if (mode("close") && first) {
        std::atexit(reportContexts);
        QTimer::singleShot(1500, closeWindows);
    }
    first = false;
    const int result = real<int(LIBUSB_CALL *)(libusb_context **)>("libusb_init")(ctx);
    if (result == LIBUSB_SUCCESS)
        live.insert(*ctx);
    return result;
}

extern "C" void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    if (live.erase(ctx) == 0)
        ++badExits;
    real<void(LIBUSB_CALL *)(libusb_context *)>("libusb_exit")(ctx);
}
