/*
 * Checks that one copy of a program can claim its name through a local socket and that a later
 * start is turned into a request to the first. Two objects with the same name play the two starts
 * inside one process. The first must claim before the second tries, since the order decides which
 * of them serves.
 */
#include "qtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QTest>
#include <QWidget>
#include <cstring>

#include "qtk/testing/offscreen.h"

namespace {

using qtk::testing::WaitUntil;

// Unique per test process: tests run side by side.
QString ProgramName(const char* what) { return QStringLiteral("qtk-test-%1-%2").arg(what).arg(::getpid()); }

TEST(SingleInstance, ASecondStartActivatesTheFirstAndEnds) {
    qtk::SingleInstance first(ProgramName("second"));
    ASSERT_TRUE(first.Claim());
    EXPECT_TRUE(first.serverName().endsWith(QStringLiteral("-%1").arg(::getuid())));
    EXPECT_TRUE(QFileInfo(first.serverName()).exists());
    QWidget window;
    // Minimized, so the checks below show that the request really restores the window.
    window.showMinimized();
    int activations = 0;
    QObject::connect(&first, &qtk::SingleInstance::activateRequested, [&] {
        ++activations;
        qtk::ActivateWindow(&window);
    });

    qtk::SingleInstance second(ProgramName("second"));
    EXPECT_FALSE(second.Claim());
    ASSERT_TRUE(WaitUntil([&] { return activations == 1; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // Anything but the one word is ignored.
    QLocalSocket stranger;
    stranger.connectToServer(first.serverName());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    // The second line begins with a likely word but carries more, so a match on the beginning
    // alone would be caught here.
    stranger.write("quit\nactivate now\n");
    stranger.flush();
    bool fence = false;
    QTimer::singleShot(100, [&] { fence = true; });
    ASSERT_TRUE(WaitUntil([&] { return fence; }));
    EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, ASocketLeftByAKilledCopyIsReplaced) {
    // Asked for its path only; it makes no claim and so does not take the name itself.
    qtk::SingleInstance probe(ProgramName("stale"));
    const QByteArray path = probe.serverName().toLocal8Bit();
    // Bound and closed without unlinking: what a killed program leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, which leaves room for the ending zero that addr{} already put there.
    ASSERT_LT(static_cast<size_t>(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    qtk::SingleInstance first(ProgramName("stale"));
    EXPECT_TRUE(first.Claim());
    // The refusal shows that the first copy really answers on the replaced socket.
    qtk::SingleInstance second(ProgramName("stale"));
    EXPECT_FALSE(second.Claim());
}

}  // namespace
