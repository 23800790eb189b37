// An event loop for the services and tools: poll over registered descriptors,
// timers on the monotonic clock, and work posted from other threads. It takes
// the place of a hidden window that receives socket and timer messages: every
// callback runs on the one thread that calls Run, one at a time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace ev {

class Reactor : public EventLoop {
public:
    // The clock drives the timers; tests pass a clk::FakeClock and call
    // RunOnce(0) after advancing it, so nothing sleeps.
    explicit Reactor(const clk::Clock& clock = clk::System());
    ~Reactor() override;
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    // Watch `fd` for `events` (POLLIN, POLLOUT); the callback gets revents,
    // POLLERR/POLLHUP/POLLNVAL included. Watching an fd again replaces its
    // entry. The reactor does not own the fd; Unwatch before closing it.
    void Watch(int fd, short events, FdCallback callback) override;
    void Unwatch(int fd) override;

    // A one-shot timer after `delayMs`, or a periodic one every `periodMs`
    // (the first run one period from now). Ids are never reused.
    TimerId After(uint64_t delayMs, Task task) override;
    TimerId Every(uint64_t periodMs, Task task) override;
    // Safe on an id that already ran or was cancelled.
    void Cancel(TimerId id) override;

    // Runs `task` on the reactor thread at the next turn of the loop.
    void Post(Task task) override;

    // Loops until Stop. A Stop that comes before Run makes Run return at once;
    // the stop request is used up when Run returns, so Run may be called again.
    void Run();
    // One turn: waits up to maxWaitMs (-1: no limit) for a descriptor, a timer
    // or a post, then runs what is due. Returns false once Stop was called.
    bool RunOnce(int maxWaitMs);
    // From any thread, a callback included.
    void Stop();

    // Every call above is safe from any thread; callbacks run only in Run or
    // RunOnce, and may call anything here, Watch and Unwatch included.

private:
    struct Watcher {
        uint64_t serial;
        short events;
        // Shared so a turn can call it without copying the function.
        std::shared_ptr<FdCallback> callback;
    };
    struct Timer {
        uint64_t due;
        uint64_t period;  // 0: one-shot
        Task task;
    };

    void Wake();
    void DrainWake();
    int PollTimeout(int maxWaitMs);
    void RunDueTimers();
    void RunPosted();

    const clk::Clock& clock_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::map<int, Watcher> watchers_;
    std::map<TimerId, Timer> timers_;
    std::vector<Task> posted_;
    uint64_t nextSerial_ = 1;
    TimerId nextTimer_ = 1;
    bool stopRequested_ = false;
};

}  // namespace ev
