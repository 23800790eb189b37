#include "qtk/qt_reactor.h"

#include <poll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>

namespace qtk {

QtReactor::QtReactor(QObject* parent) : QObject(parent) {
    connect(this, &QtReactor::postedWork, this, &QtReactor::RunPosted, Qt::QueuedConnection);
}

QtReactor::~QtReactor() {
    for (auto& [id, timer] : timers_) delete timer;
}

void QtReactor::Retire(std::unique_ptr<QSocketNotifier> notifier) {
    if (!notifier) return;
    // The notifier may be the one whose signal is being delivered right now
    // (a callback that unwatches its own descriptor): disable it at once,
    // delete it once the signal has returned.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

void QtReactor::Watch(int fd, short events, FdCallback callback) {
    Unwatch(fd);
    Watcher& w = watchers_[fd];
    w.events = events;
    w.callback = std::make_shared<FdCallback>(std::move(callback));
    // Notifiers are level-triggered, so only the directions asked for get
    // one (a read notifier on a socket watched for output alone would fire
    // without end while a datagram waits). Qt activates either kind on an
    // error or hang-up too; Ready() asks poll what the descriptor's state is.
    if (events & POLLIN) {
        w.read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(w.read.get(), &QSocketNotifier::activated, this, [this, fd] { Ready(fd); });
    }
    if (events & POLLOUT) {
        w.write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        connect(w.write.get(), &QSocketNotifier::activated, this, [this, fd] { Ready(fd); });
    }
}

void QtReactor::Unwatch(int fd) {
    auto it = watchers_.find(fd);
    if (it == watchers_.end()) return;
    Retire(std::move(it->second.read));
    Retire(std::move(it->second.write));
    watchers_.erase(it);
}

void QtReactor::Ready(int fd) {
    auto it = watchers_.find(fd);
    if (it == watchers_.end()) return;
    pollfd p{fd, it->second.events, 0};
    if (::poll(&p, 1, 0) <= 0) return;  // already drained by an earlier call
    const short revents = static_cast<short>(p.revents & (it->second.events | POLLERR | POLLHUP | POLLNVAL));
    if (revents == 0) return;
    // Held by a copy: the callback may unwatch or re-watch its descriptor.
    const std::shared_ptr<FdCallback> callback = it->second.callback;
    (*callback)(revents);
}

QtReactor::TimerId QtReactor::AddTimer(uint64_t ms, bool periodic, Task task) {
    const TimerId id = nextTimer_++;
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!periodic);
    // QTimer's interval is an int of milliseconds.
    timer->setInterval(static_cast<int>(std::min<uint64_t>(ms, INT32_MAX)));
    auto shared = std::make_shared<Task>(std::move(task));
    connect(timer, &QTimer::timeout, this, [this, id, periodic, shared] {
        if (!periodic) Cancel(id);  // gone before it runs, so the task may Cancel(id) safely
        (*shared)();
    });
    timers_[id] = timer;
    timer->start();
    return id;
}

QtReactor::TimerId QtReactor::After(uint64_t delayMs, Task task) { return AddTimer(delayMs, false, std::move(task)); }

QtReactor::TimerId QtReactor::Every(uint64_t periodMs, Task task) {
    // A zero period would run without end and never let the UI breathe.
    return AddTimer(std::max<uint64_t>(periodMs, 1), true, std::move(task));
}

void QtReactor::Cancel(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();  // its timeout may be on the stack
    timers_.erase(it);
}

void QtReactor::Post(Task task) {
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(task));
    }
    emit postedWork();
}

void QtReactor::RunPosted() {
    std::vector<Task> batch;
    {
        std::lock_guard lock(postedMutex_);
        batch.swap(posted_);
    }
    for (auto& task : batch) task();
}

}  // namespace qtk
