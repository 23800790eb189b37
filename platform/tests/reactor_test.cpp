#include "platform/clock.h"
#include "platform/reactor.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pipe that closes itself.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int r() const { return fds[0]; }
    void Put(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
};

TEST(Reactor, TimersFollowTheClock) {
    clk::FakeClock clock;
    ev::Reactor reactor(clock);
    std::string trace;
    reactor.After(100, [&] { trace += "a"; });
    reactor.Every(40, [&] { trace += "p"; });
    const auto cancelled = reactor.After(60, [&] { trace += "x"; });
    reactor.After(40, [&] { trace += "b"; });  // same due time as the first period: created later, runs later
    reactor.Cancel(cancelled);

    reactor.RunOnce(0);
    EXPECT_EQ(trace, "");
    clock.Advance(40);
    reactor.RunOnce(0);
    EXPECT_EQ(trace, "pb");
    clock.Advance(40);  // 80
    reactor.RunOnce(0);
    EXPECT_EQ(trace, "pbp");
    clock.Advance(20);  // 100: the one-shot, not yet the period (120)
    reactor.RunOnce(0);
    EXPECT_EQ(trace, "pbpa");
    // A long stall runs a periodic timer once, not once per missed period,
    // and the one-shot never again.
    clock.Advance(1000);
    reactor.RunOnce(0);
    EXPECT_EQ(trace, "pbpap");
    reactor.Cancel(cancelled);  // already gone: harmless
}

TEST(Reactor, TimerMayCancelAnotherDueInTheSameTurn) {
    clk::FakeClock clock;
    ev::Reactor reactor(clock);
    int later = 0;
    ev::Reactor::TimerId second = 0;
    reactor.After(10, [&] { reactor.Cancel(second); });
    second = reactor.After(10, [&] { ++later; });
    clock.Advance(10);
    reactor.RunOnce(0);
    EXPECT_EQ(later, 0);
}

TEST(Reactor, RealClockTimerEndsRun) {
    ev::Reactor reactor;
    int ticks = 0;
    reactor.Every(5, [&] {
        if (++ticks == 3) reactor.Stop();
    });
    reactor.Run();
    EXPECT_EQ(ticks, 3);
}

TEST(Reactor, PostsFromManyThreadsRunOnTheReactorThread) {
    ev::Reactor reactor;
    constexpr int kThreads = 4, kPosts = 500;
    int count = 0;  // touched only on the reactor thread
    std::atomic<bool> wrongThread{false};
    std::thread::id loopThread;
    std::thread loop([&] {
        loopThread = std::this_thread::get_id();
        reactor.Run();
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < kPosts; ++i)
                reactor.Post([&] {
                    if (std::this_thread::get_id() != loopThread) wrongThread = true;
                    if (++count == kThreads * kPosts) reactor.Stop();
                });
        });
    for (auto& p : posters) p.join();
    loop.join();
    EXPECT_EQ(count, kThreads * kPosts);
    EXPECT_FALSE(wrongThread);
}

TEST(Reactor, FdReadinessAndUnwatchFromCallback) {
    ev::Reactor reactor;
    Pipe a, b;
    std::string trace;
    // Both are ready in one turn; whichever runs first unwatches the other,
    // which must then not be called with the stale readiness.
    auto handler = [&](const Pipe& self, const Pipe& other, char name) {
        return [&, name](short revents) {
            EXPECT_TRUE(revents & POLLIN);
            char c;
            ASSERT_EQ(read(self.r(), &c, 1), 1);
            trace += name;
            reactor.Unwatch(other.r());
            reactor.Unwatch(self.r());
        };
    };
    reactor.Watch(a.r(), POLLIN, handler(a, b, 'a'));
    reactor.Watch(b.r(), POLLIN, handler(b, a, 'b'));
    a.Put('1');
    b.Put('2');
    reactor.RunOnce(1000);
    EXPECT_EQ(trace.size(), 1u);
    // Nothing is watched any more: a turn only waits.
    reactor.RunOnce(0);
    EXPECT_EQ(trace.size(), 1u);
}

TEST(Reactor, WatchFromAnotherThreadWakesTheLoop) {
    ev::Reactor reactor;
    Pipe p;
    std::thread loop([&] { reactor.Run(); });
    reactor.Watch(p.r(), POLLIN, [&](short) {
        char c;
        ASSERT_EQ(read(p.r(), &c, 1), 1);
        reactor.Unwatch(p.r());
        reactor.Stop();
    });
    p.Put('x');
    loop.join();
}

TEST(Reactor, StopFromAnotherThreadAndBeforeRun) {
    ev::Reactor reactor;
    std::atomic<bool> running{false};
    std::thread loop([&] {
        reactor.Post([&] { running = true; });
        reactor.Run();
    });
    while (!running) std::this_thread::yield();
    reactor.Stop();  // Run is blocked in poll with nothing to do
    loop.join();

    // A Stop before Run makes Run return at once; the request is then used up.
    reactor.Stop();
    int ran = 0;
    reactor.Post([&] { ++ran; });
    reactor.Run();
    EXPECT_EQ(ran, 0);
    reactor.Post([&] {
        ++ran;
        reactor.Stop();
    });
    reactor.Run();
    EXPECT_EQ(ran, 2);  // the first post ran too
}

}  // namespace
