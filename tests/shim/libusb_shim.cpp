// Preloaded into the real program by tests. It stands in front of libusb:
//   VANTREL_SHIM_MODE=fail-init  libusb_init fails; the message box that follows is described
//                                in the report file and answered with OK.
//   VANTREL_SHIM_MODE=close      libusb starts normally; every window is closed after a moment,
//                                and the number of libusb_exit calls is reported at exit.
// The report goes to the file named by VANTREL_SHIM_REPORT, one "key=value" line each.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <dlfcn.h>
#include <libusb.h>

#include <cstdlib>

namespace {
int exitCalls = 0;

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
    QApplication::closeAllWindows();
}

void reportExitCalls()
{
    report(QStringLiteral("exitCalls=") + QString::number(exitCalls));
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
    if (mode("close")) {
        std::atexit(reportExitCalls);
        QTimer::singleShot(1500, closeWindows);
    }
    return real<int(LIBUSB_CALL *)(libusb_context **)>("libusb_init")(ctx);
}

extern "C" void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    ++exitCalls;
    real<void(LIBUSB_CALL *)(libusb_context *)>("libusb_exit")(ctx);
}
