/*
 * Checks every 10 ms whether the window is exposed, and runs the work once when it is or when
 * limitMs has passed; destroying the window first drops the work with the timer.
 */
#include "qtk/when_exposed.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <memory>

namespace qtk {

void WhenExposed(QWidget* window, std::function<void()> work, int limitMs) {
    auto* timer = new QTimer(window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, clock, work = std::move(work), limitMs] {
        const QWindow* handle = window->windowHandle();
        if (!(handle && handle->isExposed()) && clock->elapsed() < limitMs) return;
        // Stopped before work() runs, so an event loop opened inside the work cannot start it
        // again.
        timer->stop();
        timer->deleteLater();
        work();
    });
    timer->start(10);
}

}  // namespace qtk
