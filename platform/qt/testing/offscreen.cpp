/*
 * Helps widget tests run unattended: it filters platform noise from the log, closes modal dialogs
 * that would block a test, waits for conditions while events are processed, and operates buttons
 * and file dialogs. The watchdog and GiveUpWaitingForModal both record a test failure and then
 * close the dialog through CloseModal, so that the blocked call can return.
 */
#include "qtk/testing/offscreen.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <memory>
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
    // On a second call the previous handler is Filter itself; storing it would make Filter call
    // itself without end.
    if (previous != Filter) previousHandler = previous;
}

void CloseModal(QWidget* widget) {
    if (!widget) return;
    // done() and not reject(): a Yes/No box refuses reject().
    if (auto* dialog = qobject_cast<QDialog*>(widget))
        dialog->done(QDialog::Rejected);
    else
        widget->close();
}

void GiveUpWaitingForModal(const char* type, const QString& objectName) {
    ADD_FAILURE() << "no modal " << type << (objectName.isEmpty() ? "" : " \"" + objectName.toStdString() + "\"")
                  << " came up";
    CloseModal(QApplication::activeModalWidget());
}

// Needs the QApplication to exist, as the timer belongs to it. It also fires while a test is stuck
// in exec(), because the dialog's own event loop delivers it. With a limit of 20000, a forgotten
// dialog is closed roughly 20 seconds after it opened.
void InstallModalWatchdog(int limitMs) {
    struct Seen {
        // Becomes null when the widget is destroyed, so a new dialog at the same address is not
        // taken for the old one.
        QPointer<QWidget> widget;
        QElapsedTimer since;
    };
    auto seen = std::make_shared<Seen>();
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [seen, limitMs] {
        QWidget* modal = QApplication::activeModalWidget();
        // A different modal widget, or none, restarts the clock, so the limit applies to each
        // dialog and not to a chain of them.
        if (modal != seen->widget) {
            seen->widget = modal;
            seen->since.start();
            return;
        }
        if (!modal || seen->since.elapsed() <= limitMs) return;
        ADD_FAILURE() << "a modal " << modal->metaObject()->className() << " \""
                      << modal->objectName().toStdString() << "\" titled \"" << modal->windowTitle().toStdString()
                      << "\" was left open; closing it";
        CloseModal(modal);
    });
    timer->start(250);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Asks once more, since the condition may have come true just as time ran out.
        if (clock.elapsed() > timeoutMs) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending; the sleep keeps the loop from
        // using a whole processor.
        QThread::msleep(1);
    }
    return true;
}

bool ClickButton(QWidget* parent, const QString& objectName) {
    auto* button = parent ? parent->findChild<QAbstractButton*>(objectName) : nullptr;
    // click() does nothing on a disabled button, so that case is reported as false.
    if (!button || !button->isEnabled()) return false;
    button->click();
    return true;
}

void AcceptFileDialog(QDialog* fileDialog, const QString& path) {
    auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Ends only this function; the calling test goes on with the failure recorded.
    ASSERT_NE(name, nullptr) << "no name field in " << fileDialog->windowTitle().toStdString();
    name->setText(path);
    fileDialog->accept();
}

}  // namespace qtk::testing
