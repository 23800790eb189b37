/*
 * Runs a reactor on a thread that first moves itself alone into a new network namespace.
 */
#include "ovtest/netns.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>

namespace ovtest {

Namespace::Namespace() {
    std::promise<void> ready;
    thread_ = std::thread([&] {
        error_ = unshare(CLONE_NEWNET) == 0 ? 0 : errno;
        tid_ = gettid();
        ready.set_value();
        if (error_ == 0) reactor_.Run();
    });
    // error_ and tid_ are set once this returns.
    ready.get_future().wait();
}

Namespace::~Namespace() {
    reactor_.Stop();
    thread_.join();
}

}  // namespace ovtest
