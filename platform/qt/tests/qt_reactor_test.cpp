/*
 * Runs the Qt event loop adapter against real sockets, timers and a worker thread, and checks that
 * callbacks come when they are due and stop when told to. Callbacks leave their mark in local
 * variables, and WaitUntil() waits for that mark. Where a test must show that something does not
 * happen, it starts a 50 ms timer as a fence and looks at the state once that has fired.
 */
#include "qtk/qt_reactor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>
#include <string>
#include <thread>

#include "qtk/testing/offscreen.h"

namespace {

using qtk::testing::WaitUntil;

// Closes its descriptor at the end of the scope; -1 stands for none. Pass it by reference, since a
// copy would close the same number a second time.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A UDP socket bound to 127.0.0.1 on a port the kernel picks.
sockaddr_in BindLoopback(Fd& s) {
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // bind() was asked for port 0, so the port really given is read back into addr, where the
    // sender finds it.
    EXPECT_EQ(::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    return addr;
}

// Served through the interface, as the socket sets are.
void EchoServer(ev::EventLoop& loop, int fd, std::string& got) {
    // fd is captured by value because the parameter is gone when this function returns; got
    // belongs to the caller and must outlive the watch.
    loop.Watch(fd, POLLIN, [fd, &got](short revents) {
        if (!(revents & POLLIN)) return;
        char buf[512];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) return;
        got.append(buf, static_cast<size_t>(n));
        ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    });
}

TEST(QtReactor, DeliversADatagramOnLoopbackAndStopsWhenUnwatched) {
    qtk::QtReactor reactor;
    Fd server, client;
    const sockaddr_in to = BindLoopback(server);
    BindLoopback(client);
    std::string got;
    EchoServer(reactor, server.fd, got);

    const std::string request = "\x01\x01\x06\x00request";
    ASSERT_EQ(::sendto(client.fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(WaitUntil([&] { return got == request; }));
    char reply[64];
    // MSG_PEEK leaves the datagram in the queue, so the recv() below can still read it. Until the
    // reply arrives the non-blocking socket returns -1 and the wait goes on.
    ASSERT_TRUE(WaitUntil([&] { return ::recv(client.fd, reply, sizeof reply, MSG_PEEK) > 0; }));
    EXPECT_EQ(std::string(reply, static_cast<size_t>(::recv(client.fd, reply, sizeof reply, 0))), request);

    reactor.Unwatch(server.fd);
    ::sendto(client.fd, "late", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    bool fence = false;
    // Long enough for a wrong delivery to show up: without the fence the check below would pass
    // simply because no events had been handled yet.
    reactor.After(50, [&] { fence = true; });
    ASSERT_TRUE(WaitUntil([&] { return fence; }));
    EXPECT_EQ(got, request);  // the late datagram waits in the socket, unread
}

TEST(QtReactor, ReportsHangUpAndLetsACallbackUnwatchItself) {
    qtk::QtReactor reactor;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    Fd mine{pair[0]};
    std::vector<short> seen;
    reactor.Watch(mine.fd, POLLIN, [&](short revents) {
        seen.push_back(revents);
        reactor.Unwatch(mine.fd);  // a hang-up stays: without this it would fire again and again
    });
    ::close(pair[1]);
    ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }));
    bool fence = false;
    reactor.After(50, [&] { fence = true; });
    ASSERT_TRUE(WaitUntil([&] { return fence; }));
    ASSERT_EQ(seen.size(), 1u);
    // The watch asked for POLLIN alone; a hang-up is reported unasked, as poll() does.
    EXPECT_TRUE(seen[0] & POLLHUP) << seen[0];
}

TEST(QtReactor, AWatchForOutputHearsOnlyOutput) {
    qtk::QtReactor reactor;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
    Fd mine{pair[0]}, peer{pair[1]};
    ASSERT_EQ(::send(peer.fd, "x", 1, 0), 1);  // input waits, unasked for
    std::vector<short> seen;
    reactor.Watch(mine.fd, POLLOUT, [&](short revents) {
        seen.push_back(revents);
        reactor.Unwatch(mine.fd);
    });
    ASSERT_TRUE(WaitUntil([&] { return !seen.empty(); }));
    // The waiting byte makes the socket readable too, so an exact match proves that POLLIN was
    // left out.
    EXPECT_EQ(seen, std::vector<short>{POLLOUT});
}

TEST(QtReactor, TimersRunOnceOrUntilCancelled) {
    qtk::QtReactor reactor;
    int once = 0, every = 0, cancelled = 0;
    reactor.After(5, [&] { ++once; });
    const auto never = reactor.After(5, [&] { ++cancelled; });
    // Cancelled before the test first waits, so its callback must not run even once.
    reactor.Cancel(never);
    // Declared ahead of Every() because the callback reads it by reference when it runs, after the
    // returned id has been stored.
    ev::EventLoop::TimerId periodic = 0;
    periodic = reactor.Every(5, [&] {
        if (++every == 3) reactor.Cancel(periodic);  // from inside its own run
    });
    EXPECT_NE(periodic, never);
    bool fence = false;
    ASSERT_TRUE(WaitUntil([&] { return every == 3; }));
    // Started after the third run, so it leaves time for about ten more 5 ms periods if the cancel
    // had not worked.
    reactor.After(50, [&] { fence = true; });
    ASSERT_TRUE(WaitUntil([&] { return fence; }));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(every, 3);
    EXPECT_EQ(cancelled, 0);
    reactor.Cancel(periodic);  // again, and on a timer that ran: harmless
    reactor.Cancel(never);
}

TEST(QtReactor, PostedWorkRunsOnTheUiThreadInOrder) {
    qtk::QtReactor reactor;
    // No lock guards these two: the worker only posts, and the posted closures that fill them are
    // expected on the reactor's thread.
    std::vector<int> order;
    std::vector<bool> onUiThread;
    std::thread worker([&] {
        // The closure takes i by value, since the loop has moved on by the time it runs.
        for (int i = 0; i < 3; ++i)
            reactor.Post([&, i] {
                order.push_back(i);
                onUiThread.push_back(QThread::currentThread() == reactor.thread());
            });
    });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onUiThread, (std::vector<bool>{true, true, true}));
}

}  // namespace
