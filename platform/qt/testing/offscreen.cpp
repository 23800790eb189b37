#include "qtk/testing/offscreen.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace qtk::testing {

namespace {

QtMessageHandler previousHandler = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Printed by the offscreen platform at every show() and raise(); they
    // say nothing about the program under test.
    if (type == QtWarningMsg && (message == QLatin1String("This plugin does not support propagateSizeHints()") ||
                                 message == QLatin1String("This plugin does not support raise()")))
        return;
    if (previousHandler) previousHandler(type, context, message);
}

}  // namespace

void InstallOffscreenMessageFilter() {
    QtMessageHandler previous = qInstallMessageHandler(Filter);
    if (previous != Filter) previousHandler = previous;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool ClickButton(QWidget* parent, const QString& objectName) {
    auto* button = parent ? parent->findChild<QAbstractButton*>(objectName) : nullptr;
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
}

}  // namespace qtk::testing
