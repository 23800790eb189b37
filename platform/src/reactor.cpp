/*
 * Runs an event loop that waits in poll for descriptors, timers and posted tasks, and calls their
 * callbacks on the thread that runs it. The mutex guards the watchers, timers, posted tasks and
 * stop flag; it is released before a callback runs, so callbacks may call back into the reactor.
 * Changes that could need attention sooner write to an eventfd that is polled along with the
 * watched descriptors, which ends a wait in progress. Each round handles descriptors first, then
 * due timers, then posted tasks.
 */
#include "platform/reactor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace ev {

Reactor::Reactor(const clk::Clock& clock) : clock_(clock) {
    // Non-blocking, so that neither a write to a full counter nor a read of an empty one can stall
    // the caller.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Reactor::~Reactor() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Reactor::Wake() {
    const uint64_t one = 1;
    // A full counter (EAGAIN) already means "wake up"; nothing else can fail here.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void Reactor::DrainWake() {
    uint64_t count = 0;
    // One read resets the counter to zero, so many wake-ups before it cost a single round.
    [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
}

void Reactor::Watch(int fd, short events, FdCallback callback) {
    {
        std::lock_guard lock(mutex_);
        // Watching an fd again replaces its entry, and the new serial keeps events polled for the
        // old entry from reaching the new callback.
        watchers_[fd] = Watcher{nextSerial_++, events, std::make_shared<FdCallback>(std::move(callback))};
    }
    Wake();
}

void Reactor::Unwatch(int fd) {
    {
        std::lock_guard lock(mutex_);
        // When called from another thread, a callback that RunOnce has already picked up may still
        // run after this returns.
        watchers_.erase(fd);
    }
    Wake();
}

Reactor::TimerId Reactor::After(uint64_t delayMs, Task task) {
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_[id] = Timer{clock_.MonotonicMs() + delayMs, 0, std::move(task)};
    }
    Wake();
    return id;
}

Reactor::TimerId Reactor::Every(uint64_t periodMs, Task task) {
    // A zero period would be due again at once and never let the loop wait.
    periodMs = std::max<uint64_t>(periodMs, 1);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_[id] = Timer{clock_.MonotonicMs() + periodMs, periodMs, std::move(task)};
    }
    Wake();
    return id;
}

void Reactor::Cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    // No wake-up is needed: a wait computed for the removed timer merely ends early and finds
    // nothing due.
    timers_.erase(id);
}

void Reactor::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    Wake();
}

void Reactor::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    Wake();
}

void Reactor::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                // Clearing the flag here uses up the request, so Run can be called again; a Stop
                // made before Run ends it at once.
                stopRequested_ = false;
                return;
            }
        }
        RunOnce(-1);
    }
}

// Called with the mutex held.
int Reactor::PollTimeout(int maxWaitMs) {
    if (!posted_.empty() || stopRequested_) return 0;
    if (timers_.empty()) return maxWaitMs;
    uint64_t due = UINT64_MAX;
    for (const auto& [id, t] : timers_) due = std::min(due, t.due);
    const uint64_t now = clock_.MonotonicMs();
    // An overdue timer gives 0. With due 1500 and now 1200 the wait is 300, or 100 if maxWaitMs is
    // 100; a negative maxWaitMs sets no limit.
    const uint64_t wait = due > now ? due - now : 0;
    if (maxWaitMs >= 0 && wait > static_cast<uint64_t>(maxWaitMs)) return maxWaitMs;
    return static_cast<int>(std::min<uint64_t>(wait, INT_MAX));
}

bool Reactor::RunOnce(int maxWaitMs) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> serials;
    int timeout;
    {
        std::lock_guard lock(mutex_);
        fds.reserve(watchers_.size() + 1);
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        // Keeps serials in step with fds, whose first entry is the wake descriptor; its serial is
        // not looked at.
        serials.push_back(0);
        for (const auto& [fd, w] : watchers_) {
            fds.push_back(pollfd{fd, w.events, 0});
            serials.push_back(w.serial);
        }
        timeout = PollTimeout(maxWaitMs);
    }

    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready > 0) {
        if (fds[0].revents != 0) DrainWake();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            std::shared_ptr<FdCallback> callback;
            {
                // An earlier callback may have unwatched this fd, or
                // unwatched it and watched a new one with the same number.
                std::lock_guard lock(mutex_);
                auto it = watchers_.find(fds[i].fd);
                if (it == watchers_.end() || it->second.serial != serials[i]) continue;
                // The shared copy keeps the function alive while it runs, even if it unwatches its
                // own fd.
                callback = it->second.callback;
            }
            (*callback)(fds[i].revents);
        }
    }
    // ready < 0 is EINTR (a signal) or a bad pollfd array; either way the
    // timers and posts below still run and the caller loops again.

    RunDueTimers();
    RunPosted();
    std::lock_guard lock(mutex_);
    return !stopRequested_;
}

void Reactor::RunDueTimers() {
    // Read once for the whole pass: a periodic timer is moved past this time before its task runs,
    // so it cannot come due again in the same pass.
    const uint64_t now = clock_.MonotonicMs();
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= now && (next == timers_.end() || it->second.due < next->second.due)) next = it;
            if (next == timers_.end()) return;
            Timer& t = next->second;
            if (t.period == 0) {
                task = std::move(t.task);
                timers_.erase(next);
            } else {
                // A copy, since the timer stays in the map and its task may cancel it while
                // running.
                task = t.task;
                // Keep the period's phase; after a long stall run once, not once
                // per missed period.
                t.due += t.period;
                // With period 100 and due 1000, running at 1030 gives 1100, while running at 1350
                // gives 1450.
                if (t.due <= now) t.due = now + t.period;
            }
        }
        task();
    }
}

void Reactor::RunPosted() {
    std::vector<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        // Tasks posted while these run land in the emptied list and wait for the next round, which
        // then polls without waiting.
        tasks.swap(posted_);
    }
    for (Task& task : tasks) task();
}

}  // namespace ev
