// What code that serves descriptors and timers needs from an event loop, so
// that the same code runs under the services' Reactor and under the desktop
// programs' Qt event loop (qtk::QtReactor). Driving the loop (Run, Stop) is
// the owner's business and stays out of this interface.
#pragma once
#include <cstdint>
#include <functional>

namespace ev {

class EventLoop {
public:
    using FdCallback = std::function<void(short revents)>;
    using Task = std::function<void()>;
    using TimerId = uint64_t;

    virtual ~EventLoop() = default;

    // Watch `fd` for `events` (POLLIN, POLLOUT); the callback gets revents,
    // POLLERR/POLLHUP/POLLNVAL included. Watching an fd again replaces its
    // entry. The loop does not own the fd; Unwatch before closing it.
    virtual void Watch(int fd, short events, FdCallback callback) = 0;
    virtual void Unwatch(int fd) = 0;

    // A one-shot timer after `delayMs`, or a periodic one every `periodMs`
    // (the first run one period from now). Ids are never reused.
    virtual TimerId After(uint64_t delayMs, Task task) = 0;
    virtual TimerId Every(uint64_t periodMs, Task task) = 0;
    // Safe on an id that already ran or was cancelled.
    virtual void Cancel(TimerId id) = 0;

    // Runs `task` on the loop's thread at the next turn. Safe from any thread.
    virtual void Post(Task task) = 0;
};

}  // namespace ev
