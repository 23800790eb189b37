// Loaded into a program that has no Qt of its own (LD_PRELOAD): once the
// image view is up, prints its caption and rows and closes it, as a user
// would, from the program's own event loop.
#include <QApplication>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

std::atomic<bool> gClosed{false};

void CloseView() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w->objectName() != "dialog90" || !w->isVisible() || gClosed) return;
    std::printf("view: %s\n", qPrintable(w->windowTitle()));
    if (auto* list = w->findChild<QTreeWidget*>("list"))
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            std::printf("row: %s\n", qPrintable(list->topLevelItem(i)->text(0)));
    std::fflush(stdout);
    gClosed = true;
    w->close();
}

__attribute__((constructor)) void StartWatching() {
    std::thread([] {
        // Bounded: gives up after a minute.
        for (int i = 0; i < 600 && !gClosed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, CloseView, Qt::QueuedConnection);
        }
    }).detach();
}

}  // namespace
