// Offscreen tests of bootp's and pxedesk's main window serving: the menus and
// the list wired to the shell whose rules the plain tests cover. Each test
// moves its thread into a network namespace of its own (root), so the
// servers' sockets live on a loopback nobody else uses.
#include "server_window.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <QAction>
#include <QClipboard>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ovtest/process.h"
#include "qtk/testing/offscreen.h"
#include "window_fixture.h"

namespace servers::desktop {
namespace {

using qtk::testing::WaitUntil;
using qtk::testing::WhenModal;

constexpr char kPc1[] = "pc1:ha=00a0c9123456:ip=10.0.0.5:bf=boot.img:\n";

class ServerWindowTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace (needs root)";
        ASSERT_EQ(ovtest::Run({ovtest::IpTool(), "link", "set", "lo", "up"}).status, 0);
    }

    QAction* Action(const char* name) { return window_->findChild<QAction*>(name); }
    QStringList Items() const {
        QStringList out;
        for (int i = 0; i < window_->list()->count(); ++i) out << window_->list()->item(i)->text().mid(14);
        return out;
    }
};

TEST_F(ServerWindowTest, StartUpLinesInOrderNewestSelectedAndExitLine) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    const std::string dump = dir_ + "/list.txt";
    setenv("OVALGATE_LIST_DUMP", dump.c_str(), 1);
    Make(kBootpDesktop);
    ASSERT_TRUE(window_->StartUp());
    const QStringList items = Items();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], " - Program started");
    EXPECT_TRUE(items[1].startsWith(" - Data file: "));
    EXPECT_EQ(items[2], " - Data read: 1 hosts, 0 templates");
    EXPECT_EQ(items[3], " - Server started");
    EXPECT_EQ(window_->list()->currentRow(), 3);
    EXPECT_FALSE(Action("actionStartServing")->isEnabled());
    EXPECT_TRUE(Action("actionStopServing")->isEnabled());
    EXPECT_TRUE(boxes_.shown.empty());

    QTest::keyClick(window_->list(), Qt::Key_F1);
    EXPECT_EQ(help_.shown, std::vector<int>{0});

    Action("actionExit")->trigger();
    unsetenv("OVALGATE_LIST_DUMP");
    QFile file(QString::fromStdString(dump));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList dumped = QString(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(dumped.size(), 5);
    EXPECT_TRUE(dumped[4].endsWith(" - Program exit"));
}

// Run as root while others may write the machine settings, the start-up
// is refused before any of them is used (the program then ends with 1): the
// box says why and what to do; nothing is bound, listed or logged.
TEST_F(ServerWindowTest, AsRootOnSettingsOthersMayWriteTheStartUpIsRefused) {
    const std::string log = dir_ + "/bootp.log";
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Logging", "Yes");
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Log file", log);
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(::chown(hive.c_str(), 0, 4242), 0);  // a group other than root's
    ASSERT_EQ(::chmod(hive.c_str(), 0664), 0);
    Make(kBootpDesktop);
    EXPECT_FALSE(window_->StartUp());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].icon, qtk::Icon::Error);
    const std::string text = boxes_.shown[0].text.toStdString();
    for (const std::string& part : {std::string("bootp does not run as root"),
                                    hive + " can be written by others than root (group 4242 may write it)",
                                    std::string("adduser USER ovalgate")})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_FALSE(Action("actionStopServing")->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(log));
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(67);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(fd);
}

TEST_F(ServerWindowTest, WithoutADataFileOpenBootFileIsAskedAndCancelEnds) {
    Make(kBootpDesktop);
    EXPECT_FALSE(window_->StartUp());
    ASSERT_EQ(choosers_.calls.size(), 1u);
    EXPECT_EQ(choosers_.calls[0].title, "Open Boot File");
    EXPECT_EQ(choosers_.calls[0].filter, "BOOTP Files (bootp*);;All Files (*)");
}

TEST_F(ServerWindowTest, StopServingDropsRequestsAndEditBootptabStartsTheEditor) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    // A stand-in editor that writes its argument count and arguments.
    const std::string out = dir_ + "/editor-args";
    const std::string editor = File("editor", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out + "\n");
    ::chmod(editor.c_str(), 0755);
    SetString(reg::HKEY_CURRENT_USER, kEditorKey, "Program", editor);
    Make(kBootpDesktop);
    ASSERT_TRUE(window_->StartUp());

    Action("actionStopServing")->trigger();
    EXPECT_TRUE(Action("actionStartServing")->isEnabled());
    test::SendUnknownClientRequest();
    QTest::qWait(200);
    EXPECT_EQ(Items().back(), " - Server stopped");

    Action("actionStartServing")->trigger();
    test::SendUnknownClientRequest();
    ASSERT_TRUE(WaitUntil([&] { return Items().back().contains("[00A0C9123457]"); }));

    // The newest line is selected: Copy Address and Edit BOOTPTAB take its address.
    Action("actionCopyAddress")->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "00A0C9123457");
    Action("actionEditBootptab")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(QString::fromStdString(out)); }));
    ASSERT_TRUE(WaitUntil([&] {
        QFile f(QString::fromStdString(out));
        // The server's kind, the node and the file it serves, so the editor
        // opens that one in the mode it is for.
        return f.open(QIODevice::ReadOnly) &&
               f.readAll().toStdString() == "3\n--mode=bootp\n/00A0C9123457\n" + dir_ + "/bootptab\n";
    }));
    // On a line without an address: the message, and nothing started.
    window_->list()->setCurrentRow(0);
    Action("actionEditBootptab")->trigger();
    EXPECT_EQ(LastBox(), "Please select a host entry to edit.");
}

TEST_F(ServerWindowTest, PxedeskBesideAnotherProgramOnPort67TurnsProxyOff) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", File("bootptab", kPc1));
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy", "Yes");
    // Another process of this namespace holds UDP port 67.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(67);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = '0';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    probes_.dhcpServerRuns = DhcpServerRunsHere;   // the real check
    Make(kPxeDesktop);
    const bool started = window_->StartUp();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_EQ(ok, '1');
    ASSERT_TRUE(started);
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_TRUE(boxes_.shown[0].text.startsWith("A DHCP server is currently running"));
    EXPECT_EQ(boxes_.shown[0].helpContext, kDhcpHelpContext);
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy"), "No");
    EXPECT_FALSE(Action("actionProxy")->isChecked());
    EXPECT_FALSE(window_->server().set().entries()[0].port67.IsOpen());
}

}  // namespace
}  // namespace servers::desktop
