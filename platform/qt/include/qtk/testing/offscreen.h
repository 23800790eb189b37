// Helpers for offscreen widget tests (GoogleTest; see ovalgate_add_qt_test,
// whose main creates the QApplication on the offscreen platform).
#pragma once
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace qtk::testing {

// Drops the offscreen platform's "This plugin does not support
// propagateSizeHints()" and "... raise()" warnings and passes every other
// message on. The test main installs it.
void InstallOffscreenMessageFilter();

// Ends a modal widget whatever its buttons allow (a dialog is done with
// Rejected).
void CloseModal(QWidget* widget);

// A test failure, and the widget closed, when one modal widget stays open
// longer than `limitMs`: a box nobody answers fails its test instead of
// hanging it. The test main installs it (20 s).
void InstallModalWatchdog(int limitMs);

// WhenModal's time ran out: a test failure naming what was awaited, and
// whatever modal widget is up closed.
void GiveUpWaitingForModal(const char* type, const QString& objectName);

// Runs the event loop until `done` is true or `timeoutMs` passed (a guard
// against a hang, not a timing check). Returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// The visible modal widget of type T (and `objectName`, when given), or null.
template <class T>
T* ActiveModal(const QString& objectName = {}) {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible() || (!objectName.isEmpty() && w->objectName() != objectName)) return nullptr;
    return w;
}

// For a call that runs a modal exec(): arm this before the call. Every 10 ms
// it looks for a visible modal T (named `objectName` when given) and calls
// `act` on it once; `act` answers it (and may arm the next WhenModal for a
// chain). After `timeoutMs` without one the test fails and whatever modal
// widget is up is closed, so a missing box fails the test instead of
// hanging it.
template <class T>
void WhenModal(std::function<void(T*)> act, const QString& objectName = {}, int timeoutMs = 5000) {
    auto* timer = new QTimer(qApp);
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act = std::move(act), objectName, timeoutMs] {
        if (T* w = ActiveModal<T>(objectName)) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            act(w);
        } else if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            GiveUpWaitingForModal(T::staticMetaObject.className(), objectName);
        }
    });
    timer->start(10);
}

// Clicks the child button named `objectName` of `parent`; false when there
// is no such enabled button.
bool ClickButton(QWidget* parent, const QString& objectName);

// Names `path` in a Qt file dialog (its own, not a native one) and accepts
// it. The name goes straight into the dialog's name field: selectFile()
// leaves that field alone while it has the focus, which the dialog takes
// when it is shown, at a moment a busy machine decides.
void AcceptFileDialog(QDialog* fileDialog, const QString& path);

}  // namespace qtk::testing
