// A network namespace held by a thread of the test process.
//
// unshare(CLONE_NEWNET) acts on the calling thread only, so the namespace
// belongs to that thread and vanishes with it: nothing is left behind,
// whatever happens to the test. Work posted through Call runs on that thread
// and so inside the namespace, sockets and `ip` commands included.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ovtest/process.h"
#include "platform/reactor.h"

namespace ovtest {

class Namespace {
public:
    Namespace();
    ~Namespace();
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    // 0, or the errno of unshare (EPERM without root).
    int error() const { return error_; }
    pid_t tid() const { return tid_; }

    template <class F>
    auto Call(F work) -> decltype(work()) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        reactor_.Post([&task] { task(); });
        return result.get();
    }

    // Runs `ip ARGS...` inside; returns its output, failing the test on a non-zero exit.
    std::string Ip(std::vector<std::string> args) {
        const RunResult r = Call([&] { return ovtest::Ip(args); });
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

private:
    ev::Reactor reactor_;
    std::thread thread_;
    int error_ = 0;
    pid_t tid_ = 0;
};

}  // namespace ovtest
