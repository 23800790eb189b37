// The reactor adapter: the ev::EventLoop interface on the Qt event loop, so
// code written for the services' ev::Reactor (socket sets, engines) runs on
// a desktop program's UI thread. Descriptors are watched with
// QSocketNotifier, timers are QTimers; every callback runs on the thread that
// owns this object (the UI thread), one at a time.
#pragma once
#include <QObject>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"

class QSocketNotifier;
class QTimer;

namespace qtk {

class QtReactor : public QObject, public ev::EventLoop {
    Q_OBJECT
public:
    explicit QtReactor(QObject* parent = nullptr);
    ~QtReactor() override;

    // As ev::EventLoop, for POLLIN and/or POLLOUT. The callback's revents are
    // the descriptor's state at the time (of the events asked for, and
    // POLLERR, POLLHUP), read with a zero-wait poll, as the services' reactor
    // reports them.
    // Watch, Unwatch, After, Every and Cancel belong to the UI thread; they
    // may be called from inside any callback. Post is safe from any thread.
    void Watch(int fd, short events, FdCallback callback) override;
    void Unwatch(int fd) override;
    TimerId After(uint64_t delayMs, Task task) override;
    TimerId Every(uint64_t periodMs, Task task) override;
    void Cancel(TimerId id) override;
    void Post(Task task) override;

signals:
    // Internal: wakes the UI thread for posted tasks (a queued signal, which
    // crosses threads in a way ThreadSanitizer follows).
    void postedWork();

private:
    struct Watcher {
        short events = 0;
        std::shared_ptr<FdCallback> callback;
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };
    void Ready(int fd);
    TimerId AddTimer(uint64_t ms, bool periodic, Task task);
    void RunPosted();
    void Retire(std::unique_ptr<QSocketNotifier> notifier);

    std::map<int, Watcher> watchers_;
    std::map<TimerId, QTimer*> timers_;
    TimerId nextTimer_ = 1;
    std::mutex postedMutex_;
    std::vector<Task> posted_;
};

}  // namespace qtk
