// tftpdesk serving real clients (curl, atftp, tftp-hpa) in a network
// namespace of the test's own, the waits at Stop and Exit through dialogs
// 144 and 142, and the refusal to start while tftpsvc runs. Needs root.
#include <QAction>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desk_app.h"
#include "desk_support.h"
#include "dialogs.h"
#include "harness.h"
#include "main_window.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/testing/offscreen.h"

namespace tftp::desk {
namespace {

using qtk::testing::ClickButton;
using qtk::testing::WaitUntil;
using qtk::testing::WhenModal;

// The registration happens as a side effect of initialising this pointer, before googletest sets
// up its environments ahead of the first test. googletest owns the object, so nothing here deletes
// it.
const auto* const kNamespace = ::testing::AddGlobalTestEnvironment(new tftptest::NamespaceEnvironment);

// The service fixture's settings root and TFTP key (secure folders srv/ and
// in/, logging on, port 16969); tftpdesk reads the same key.
class DeskE2E : public tftptest::ServiceFixture {
protected:
    // Boxes a window or application raises land in the fixture's fakes, where the tests read them
    // back through boxes.shown. Whatever is built from these services must therefore go before the
    // fixture does.
    MainWindow::Services Services() {
        return {boxes, choosers, help, RegistrySettingsKeyOpener(), root + "/", {}};
    }
    // Shows the window before Begin, the order DeskApplication::Start keeps, but skips that
    // method's checks for root, a second copy and the service. The check on serving is an EXPECT
    // because a fatal ASSERT can't be used in a function that returns a value.
    std::unique_ptr<MainWindow> Window() {
        auto w = std::make_unique<MainWindow>(Services());
        w->show();
        w->Begin();
        EXPECT_TRUE(w->control().serving());
        return w;
    }
    // Collects the log as the window holds it. currentLine is itself a valid index, hence the <=,
    // and empty lines are dropped so that back() is the last real entry and size() - 2 the one
    // before it.
    std::vector<std::string> Lines(MainWindow& w) {
        std::vector<std::string> out;
        const auto& d = w.control().log().document();
        for (int i = 0; i <= d.currentLine(); ++i)
            if (!d.line(i).empty()) out.push_back(d.line(i));
        return out;
    }
    int Client(const std::vector<std::string>& argv) {
        return tftptest::RunProcess(argv, root + "/cli", root + "/client.out");
    }
    std::string Srv(const std::string& n) const { return root + "/srv/" + n; }
    std::string In(const std::string& n) const { return root + "/in/" + n; }
    std::string Cli(const std::string& n) const { return root + "/cli/" + n; }
    // The size test comes first because the subtraction is unsigned: a 3-character line with a
    // 5-character tail would wrap round instead of giving -2.
    static bool Ends(const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
    // A download held after its first block.
    void HoldDownload(testing::Client& c, MainWindow& w) {
        // 700 bytes make two blocks, 512 and 188, so the transfer can't be over after the first
        // one.
        tftptest::WriteFile(Srv("held.bin"), std::string(700, 'h'));
        c.Request(1, "held.bin");
        // 516 is the 4-byte TFTP header plus a full 512-byte block. Leaving it unacknowledged is
        // what keeps the download open.
        ASSERT_EQ(c.Receive().size(), 516u);
        ASSERT_TRUE(WaitUntil([&] { return w.control().IsDownloadInProgress(); }));
    }
    // Acknowledging block 1 brings the remaining 700 - 512 = 188 bytes. A block shorter than 512
    // is the last, so the second acknowledgement completes the transfer.
    void FinishDownload(testing::Client& c) {
        c.Ack(1);
        ASSERT_EQ(c.Receive().size(), 4u + 188u);
        c.Ack(2);
    }

    qtk::FakeMessageBoxes boxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
};

TEST_F(DeskE2E, RealClientsDownloadAndUploadByteForByte) {
    auto w = Window();
    // At 512 bytes a block this is 195 full blocks and a last one of 160, so both the long run and
    // the short final block are exercised.
    const std::string data = tftptest::Pattern(100000, 7);
    tftptest::WriteFile(Srv("boot.img"), data);
    tftptest::WriteFile(Cli("up.bin"), data);
    EXPECT_EQ(Client({"curl", "-sS", "-o", Cli("curl.img"), Url("boot.img")}), 0);
    EXPECT_EQ(Client({"atftp", "-g", "-r", "boot.img", "-l", Cli("atftp.img"), "127.0.0.1", Port()}), 0);
    // Octet mode has to be asked for, since this client defaults to netascii, which rewrites line
    // ends and would spoil the byte comparison. The bare name hpa.img is looked for in cli/ below.
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "get", "boot.img", "hpa.img"}), 0);
    EXPECT_EQ(Client({"curl", "-sS", "-T", Cli("up.bin"), Url("curl.bin")}), 0);
    EXPECT_EQ(Client({"atftp", "-p", "-l", Cli("up.bin"), "-r", "atftp.bin", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(Client({"tftp", "-m", "octet", "127.0.0.1", Port(), "-c", "put", "up.bin", "hpa.bin"}), 0);
    for (const char* f : {"curl.img", "atftp.img", "hpa.img"}) EXPECT_EQ(tftptest::ReadFile(Cli(f)), data) << f;
    for (const char* f : {"curl.bin", "atftp.bin", "hpa.bin"}) EXPECT_EQ(tftptest::ReadFile(In(f)), data) << f;

    // Each transfer's Done line reaches the window and the log file.
    ASSERT_TRUE(WaitUntil([&] {
        // A client may exit before the window has logged its transfer, so the lines are counted
        // anew on each poll. Three downloads and three uploads make six.
        int done = 0;
        for (const auto& l : Lines(*w)) done += Ends(l, " from 127.0.0.1 Done");
        return done == 6;
    }));
    const std::string log = tftptest::ReadFile(root + "/Varnel-TFTP.LOG");
    // Read and Write are from the server's side: a client's get is a Read out of srv/, a put is a
    // Write into in/.
    EXPECT_NE(log.find(" - TFTP Read " + Srv("boot.img") + " from 127.0.0.1 Done\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" - TFTP Write " + In("hpa.bin") + " from 127.0.0.1 Done\r\n"), std::string::npos) << log;
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(DeskE2E, StopDuringADownloadWaitsThroughDialog144) {
    auto w = Window();
    testing::Client c(port);
    HoldDownload(c, *w);
    bool asked = false;
    // The handler is set up before the trigger, because the action returns only once the dialog
    // has been answered. The flag proves that the dialog really came up.
    WhenModal<WaitDialog>(
        [&](WaitDialog* d) {
            asked = true;
            ClickButton(d, "waitButton");
        },
        "dialog144");
    w->findChild<QAction*>("actionStopServing")->trigger();
    ASSERT_TRUE(asked);
    // After Wait the server is still serving with a stop pending, and Start stays disabled until
    // that stop has happened.
    EXPECT_TRUE(w->control().stopPending());
    EXPECT_FALSE(w->findChild<QAction*>("actionStartServing")->isEnabled());
    // No further click follows: the end of the last download alone must carry out the pending
    // stop.
    FinishDownload(c);
    ASSERT_TRUE(WaitUntil([&] { return !w->control().serving(); }));
    auto lines = Lines(*w);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(Ends(lines[lines.size() - 2], "held.bin from 127.0.0.1 Done")) << lines[lines.size() - 2];
    EXPECT_TRUE(Ends(lines.back(), " - Server stopped"));
    EXPECT_TRUE(w->findChild<QAction*>("actionStartServing")->isEnabled());
    EXPECT_TRUE(Ends(tftptest::ReadFile(root + "/Varnel-TFTP.LOG"), " - Server stopped\r\n"));
}

TEST_F(DeskE2E, StopNowLogsTheAbortLineThenServerStopped) {
    auto w = Window();
    testing::Client c(port);
    HoldDownload(c, *w);
    // Stop now needs no polling afterwards: serving is already false when StopServing returns,
    // although the client never acknowledged its block.
    WhenModal<WaitDialog>([](WaitDialog* d) { ClickButton(d, "nowButton"); }, "dialog144");
    w->StopServing();
    ASSERT_FALSE(w->control().serving());
    auto lines = Lines(*w);
    ASSERT_GE(lines.size(), 2u);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test. The
    // abort entry must come directly before the stop entry.
    EXPECT_EQ(lines[lines.size() - 2].rfind("DOWNLOAD ", 0), 0u);
    EXPECT_TRUE(Ends(lines[lines.size() - 2], " 127.0.0.1 ABORT " + Srv("held.bin")));
    EXPECT_TRUE(Ends(lines.back(), " - Server stopped"));
}

TEST_F(DeskE2E, DialogsCloseThemselvesWhenTheLastDownloadEnds) {
    auto w = Window();
    testing::Client c(port);
    HoldDownload(c, *w);
    // The download ends while dialog 142 is up: the dialog and then the window close.
    bool shown = false;
    // The handler clicks no button. It completes the transfer while the dialog is open, so only
    // WaitDialog::TransferEnded can close it.
    WhenModal<WaitDialog>(
        [&](WaitDialog*) {
            shown = true;
            FinishDownload(c);
        },
        "dialog142");
    w->close();
    ASSERT_TRUE(shown);
    ASSERT_TRUE(WaitUntil([&] { return !w->isVisible(); }));
    // Closing only hides the window, which the unique_ptr still owns, so its log can be read
    // afterwards.
    auto lines = Lines(*w);
    EXPECT_TRUE(Ends(lines.back(), " - Program exited"));
    EXPECT_TRUE(Ends(lines[lines.size() - 2], "held.bin from 127.0.0.1 Done"));
}

TEST_F(DeskE2E, RefusesToStartWhileTheServiceRuns) {
    StartService();
    {
        // A refused Start has already made its SingleInstance, and the application keeps it until
        // destroyed. The inner scope ends it before the second application makes its own claim.
        DeskApplication app(Services());
        EXPECT_FALSE(app.Start());
        EXPECT_EQ(app.window(), nullptr);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text.toStdString(), kServiceRunning);
    }
    StopService();
    DeskApplication app(Services());
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(app.window()->control().serving());
}

// Run as root while others may write the settings, tftpdesk ends with 1
// before it binds, logs or serves anything, and says why and what to do.
TEST_F(DeskE2E, AsRootOnSettingsOthersMayWriteItEndsWithOne) {
    // Group 4242 together with mode 0664 gives write access to a group that isn't root's, which is
    // the condition that Start must refuse and name in its message.
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(chown(hive.c_str(), 0, 4242), 0);  // a group other than root's
    ASSERT_EQ(chmod(hive.c_str(), 0664), 0);
    DeskApplication app(Services());
    EXPECT_FALSE(app.Start());
    // Only the root refusal sets 1; the other refusals in Start leave the exit code at 0.
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_EQ(app.window(), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string text = boxes.shown[0].text.toStdString();
    EXPECT_EQ(text.rfind("tftpdesk does not run as root while others than root may change the machine settings: " +
                             hive + " can be written by others than root (group 4242 may write it)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("adduser USER ovalgate"), std::string::npos) << text;
    // The zeroed address means any local address, so this bind would fail if a socket still held
    // the port on one of them.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // the port is free
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    close(fd);
    EXPECT_FALSE(std::filesystem::exists(root + "/Varnel-TFTP.LOG"));
}

}  // namespace
}  // namespace tftp::desk
