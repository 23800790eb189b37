// Helpers for offscreen widget tests (GoogleTest; see ovalgate_add_qt_test,
// whose main creates the QApplication on the offscreen platform).
#pragma once
#include <QApplication>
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
// chain). After `timeoutMs` without one it gives up and closes whatever modal
// widget is up, so a missing box fails the test instead of hanging it;
// `act` is then never called (check a flag it sets).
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
            if (QWidget* any = QApplication::activeModalWidget()) any->close();
        }
    });
    timer->start(10);
}

// Clicks the child button named `objectName` of `parent`; false when there
// is no such enabled button.
bool ClickButton(QWidget* parent, const QString& objectName);

}  // namespace qtk::testing
