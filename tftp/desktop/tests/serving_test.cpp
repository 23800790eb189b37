// Serving on 127.0.0.1 with a hand-made client: the order of lines at Stop,
// the waits for downloads, and settings changed while serving.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "desk_support.h"
#include "netbind/binder.h"
#include "tftp/desk/serving.h"

namespace tftp::desk {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::DeskKey;
using testing::OpenerFor;
using testing::TempFolder;
using testing::WriteAll;
using testing::kLoopback;

// Fixture with two steps: SetUp fills the key, a test may then change it, and Make starts the
// server from it. The hooks write to the members below, so a test sees each question, box and
// window close as a counter or a list entry.
class ServingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0: the kernel chooses; the stored list keeps the server on loopback.
        key.SetDword("wPort", 0);
        key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
        key.SetDword("fTransmitFilesSecureMode", 1);
        key.SetString("szTransmitFilesDirectory", dir.path() + "/");
        key.SetDword("fReceiveFilesSecureMode", 1);
        key.SetString("szReceiveFilesDirectory", dir.path() + "/");
        // 700 bytes make two blocks, 512 and 188, so a client sees datagrams of 516 and 192 bytes.
        // The short second block ends the transfer.
        WriteAll(dir / "two.bin", std::string(700, 'b'));
    }
    // Has to follow any change to the key that the first start should see. The answers are read
    // when a hook is called, so a test can change stopAnswer or exitAnswer between two commands.
    void Make() {
        ServingControl::Hooks hooks;
        hooks.box = [this](const std::string& m) { boxes.push_back(m); };
        hooks.askStopWait = [this] {
            ++stopAsked;
            return stopAnswer;
        };
        hooks.askExitWait = [this] {
            ++exitAsked;
            return exitAnswer;
        };
        hooks.closeWindow = [this] { ++closed; };
        // Two addresses are reported while the stored list names one of them, so the list is a
        // true selection from the machine's addresses.
        hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
        control = std::make_unique<ServingControl>(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
        control->ProgramStarted();
        ASSERT_TRUE(control->serving());
        // With port 0 stored, the number exists only once the server is bound, so it is read back
        // here for the clients.
        port = control->ListeningPorts().at(0);
    }
    // Drains until `f` holds.
    template <typename F>
    bool DrainUntil(F f) {
        // What the engine's threads report reaches the control and its log when Drain runs on this
        // thread, so each try drains first and tests afterwards. It gives up after 500 tries of 10
        // ms, about five seconds, and returns false.
        for (int i = 0; i < 500; ++i) {
            control->Drain();
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Copies the log's non-empty lines up to and including the current one, which may be blank. It
    // does not drain, so events still in the queue are not in the result.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const auto& d = control->log().document();
        for (int i = 0; i <= d.currentLine(); ++i)
            if (!d.line(i).empty()) out.push_back(d.line(i));
        return out;
    }
    // Log lines start with text that varies from run to run, so tests compare their ends. The size
    // test comes first because the subtraction would wrap around for a line shorter than the tail.
    bool Ends(const std::string& line, const std::string& tail) const {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    // A download whose first block is sent and not yet acknowledged.
    void StartDownload(Client& c) {
        // The block can reach the client before the control counts the download, so the wait below
        // is needed before a test stops or closes. The missing acknowledgement keeps the download
        // open.
        c.Request(1, "two.bin");
        ASSERT_EQ(c.Receive().size(), 516u);
        ASSERT_TRUE(DrainUntil([&] { return control->IsDownloadInProgress(); }));
    }

    TempFolder dir;
    DeskKey key;
    std::unique_ptr<ServingControl> control;
    std::vector<std::string> boxes;
    // Now is the answer unless a test sets another, so a stop or an exit during a download goes
    // ahead at once by default.
    WaitChoice stopAnswer = WaitChoice::Now, exitAnswer = WaitChoice::Now;
    int stopAsked = 0, exitAsked = 0, closed = 0;
    uint16_t port = 0;
};

// Stopping closes the log file but leaves the wish to log in place, which is how the second start
// knows to open it again. The stopped line has to reach the file before it closes, so the file is
// read back for it.
TEST_F(ServingTest, StopWithNoDownloadStopsAtOnceAndClosesTheLog) {
    key.SetDword("fLogToFile", 1);
    key.SetString("szLogFileName", "t.log");
    key.SetString("szLogFilesDirectory", dir.path() + "/");
    Make();
    control->StopServingCommand();
    EXPECT_FALSE(control->serving());
    EXPECT_EQ(stopAsked, 0);
    EXPECT_FALSE(control->log().file().IsOpen());
    EXPECT_TRUE(control->log().logWanted());
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Ends(lines[0], " - Program started"));
    EXPECT_TRUE(Ends(lines[1], " - Server started"));
    EXPECT_TRUE(Ends(lines[2], " - Server stopped"));
    EXPECT_TRUE(Ends(testing::ReadAll(dir / "t.log"), " - Server stopped\r\n"));
    // Start again: the log reopens.
    control->StartServingCommand();
    EXPECT_TRUE(control->serving());
    EXPECT_TRUE(control->log().file().IsOpen());
}

// Goes through the answers that keep the server up: Cancel drops the stop, and Wait leaves it
// pending until the last download is over.
TEST_F(ServingTest, StopDuringADownloadAsksAndCancelOrWaitKeepServing) {
    Make();
    Client c(port);
    StartDownload(c);
    stopAnswer = WaitChoice::Cancel;
    control->StopServingCommand();
    EXPECT_EQ(stopAsked, 1);
    EXPECT_TRUE(control->serving());

    stopAnswer = WaitChoice::Wait;
    control->StopServingCommand();
    EXPECT_TRUE(control->stopPending());
    // A second Stop while one is pending does nothing.
    control->StopServingCommand();
    // One question for Cancel and one for Wait; the stop given while another was pending asked
    // nothing.
    EXPECT_EQ(stopAsked, 2);

    // Acknowledging both blocks ends the download. The pending stop is then carried out while
    // draining, with no further command, and the download's Done line must come before the stopped
    // line.
    c.Ack(1);
    ASSERT_EQ(c.Receive().size(), 4u + 188u);
    c.Ack(2);
    ASSERT_TRUE(DrainUntil([&] { return !control->serving(); }));
    auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(Ends(lines[lines.size() - 2], "two.bin from 127.0.0.1 Done")) << lines[lines.size() - 2];
    EXPECT_TRUE(Ends(lines.back(), " - Server stopped"));
}

// With the default answer the download is cut off inside StopServingCommand. The lines are read
// without another drain, so the abort line must already be in the log when the command returns,
// between the request's line and the stopped line.
TEST_F(ServingTest, StopNowWritesTheAbortLineBeforeServerStopped) {
    Make();
    Client c(port);
    StartDownload(c);
    control->StopServingCommand();
    EXPECT_FALSE(control->serving());
    auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(Ends(lines[lines.size() - 3], "TFTP Read " + dir.path() + "/two.bin from 127.0.0.1"));
    // rfind with position 0 looks at the start of the line only, so this is a prefix test.
    EXPECT_EQ(lines[lines.size() - 2].rfind("DOWNLOAD ", 0), 0u);
    EXPECT_TRUE(Ends(lines[lines.size() - 2], " 127.0.0.1 ABORT " + dir.path() + "/two.bin"));
    EXPECT_TRUE(Ends(lines.back(), " - Server stopped"));
}

// An open upload is no reason to ask: the close request is granted at once, and the stop aborts
// the upload and logs that.
TEST_F(ServingTest, UploadsNeverDelayStopOrExit) {
    Make();
    Client c(port);
    c.Request(2, "up.bin");
    ASSERT_EQ(c.Receive().size(), 4u);  // ACK 0
    // The program's and the server's start lines make two, and the upload's own line is the third.
    // Waiting for it makes sure that the control knows of the upload before it is asked to close.
    ASSERT_TRUE(DrainUntil([&] { return Lines().size() == 3; }));
    EXPECT_EQ(control->CloseRequest(), CloseResult::Close);
    control->StopServingCommand();
    EXPECT_EQ(stopAsked + exitAsked, 0);
    auto lines = Lines();
    // The word is padded to nine characters, the width of "DOWNLOAD ", so the columns line up.
    EXPECT_EQ(lines[lines.size() - 2].rfind("UPLOAD   ", 0), 0u);
    EXPECT_TRUE(Ends(lines[lines.size() - 2], " ABORT " + dir.path() + "/up.bin"));
}

// Takes one close request through Cancel, Wait and a repeat while waiting. The end of the download
// then calls closeWindow once, and the program's exit stops the server.
TEST_F(ServingTest, ExitWaitsForTheLastDownloadWhenAskedTo) {
    Make();
    Client c(port);
    StartDownload(c);
    exitAnswer = WaitChoice::Cancel;
    EXPECT_EQ(control->CloseRequest(), CloseResult::Stay);
    exitAnswer = WaitChoice::Wait;
    EXPECT_EQ(control->CloseRequest(), CloseResult::Pending);
    // Further close requests are ignored while the exit waits.
    EXPECT_EQ(control->CloseRequest(), CloseResult::Stay);
    // The third request came while the exit was waiting and was answered without a question.
    EXPECT_EQ(exitAsked, 2);
    c.Ack(1);
    c.Receive();
    c.Ack(2);
    ASSERT_TRUE(DrainUntil([&] { return closed == 1; }));
    // The engine may lower its count before its line is drained: the
    // download's line comes in before the program's exit line.
    ASSERT_TRUE(DrainUntil([&] { return Ends(Lines().back(), "two.bin from 127.0.0.1 Done"); })) << Lines().back();
    // Called only after the window was told to close and the Done line is in, so that the exit
    // line is the last one in the log.
    control->ProgramExiting();
    EXPECT_TRUE(Ends(Lines().back(), " - Program exited"));
    EXPECT_FALSE(control->serving());
}

// Exit -> Wait, then Stop Serving -> Stop: stopping ended the downloads, so
// the exit that waited for them goes ahead and later closes are not ignored.
TEST_F(ServingTest, StopNowWhileAnExitWaitsLetsTheWindowClose) {
    Make();
    Client c(port);
    StartDownload(c);
    exitAnswer = WaitChoice::Wait;
    EXPECT_EQ(control->CloseRequest(), CloseResult::Pending);
    // stopAnswer is still Now, so the stop ends the very download that the exit waits for. The
    // window is told to close within this call, without a drain.
    control->StopServingCommand();
    EXPECT_EQ(stopAsked, 1);
    EXPECT_FALSE(control->serving());
    EXPECT_FALSE(control->exitPending());
    EXPECT_EQ(closed, 1);
    // With the exit no longer pending and no download left, a new request gets Close instead of
    // the Stay given to repeats.
    EXPECT_EQ(control->CloseRequest(), CloseResult::Close);
}

TEST_F(ServingTest, SettingsTakeEffectForTheNextRequestAndAPortChangeAsksForARestart) {
    Make();
    TempFolder other;
    WriteAll(other / "two.bin", std::string(10, 'o'));
    // What the opener returns is a temporary that goes at the end of the statement, so the page
    // has to read the key in its constructor.
    ConfigurePage configure(OpenerFor(&key)().get(), "/opt/", nullptr);
    FileTransferPage transfer(OpenerFor(&key)().get());
    transfer.transmitFolder = other.path();  // no trailing separator: one is added
    // False means that no restart is needed. The last argument is the logging switch as it was
    // before editing, here unchanged.
    EXPECT_FALSE(control->ApplySettings(configure, transfer, configure.logging));
    EXPECT_EQ(control->settings().transmitFolder, other.path() + "/");

    Client c(port);
    c.Request(1, "two.bin");
    auto data = c.Receive();
    // Four bytes of header and the ten bytes of the new file. The old folder's two.bin would have
    // given 516.
    ASSERT_EQ(data.size(), 14u);  // the other folder's file
    c.Ack(1);

    // The stored port is 0, so 1069 is a change. The call reports that a restart is due, and the
    // socket in use stays on its old port.
    configure.port = 1069;
    EXPECT_TRUE(control->ApplySettings(configure, transfer, configure.logging));
    EXPECT_EQ(control->ListeningPorts().at(0), port);  // only after Stop and Start
}

// Many short downloads across Stop/Start cycles, one held at each stop: the
// engine threads and the window's side meet only in the queue and the
// engine's own locks (run under ThreadSanitizer by hand).
TEST_F(ServingTest, ShortDownloadsAcrossStopStartCycles) {
    Make();
    // Counts over the whole log, which keeps its lines across stops and starts, so the total grows
    // by ten a cycle.
    auto doneLines = [&] {
        int done = 0;
        for (const auto& l : Lines()) done += Ends(l, " Done");
        return done;
    };
    for (int cycle = 0; cycle < 5; ++cycle) {
        // Port 0 lets each start land on a different port, so the number from the cycle before may
        // be stale.
        port = control->ListeningPorts().at(0);
        for (int i = 0; i < 10; ++i) {
            Client c(port);
            c.Request(1, "two.bin");
            ASSERT_EQ(c.Receive().size(), 516u);
            c.Ack(1);
            ASSERT_EQ(c.Receive().size(), 192u);
            c.Ack(2);
            control->Drain();
        }
        // Reaped before the stop; one still running is aborted by it.
        ASSERT_TRUE(DrainUntil([&] { return doneLines() == 10 * (cycle + 1); }));
        // Never acknowledges its block, so the stop is sure to find one download to ask about and
        // to abort.
        Client held(port);
        held.Request(1, "two.bin");
        ASSERT_EQ(held.Receive().size(), 516u);
        ASSERT_TRUE(DrainUntil([&] { return control->IsDownloadInProgress(); }));
        control->StopServingCommand();
        ASSERT_FALSE(control->serving());
        control->StartServingCommand();
        ASSERT_TRUE(control->serving());
    }
    // Aborted downloads are the lines that begin with "DOWNLOAD ". One held client in each of five
    // cycles gives five such lines and five questions.
    int aborted = 0;
    for (const auto& l : Lines()) aborted += l.rfind("DOWNLOAD ", 0) == 0;
    EXPECT_EQ(aborted, 5);
    EXPECT_EQ(stopAsked, 5);
}

// A receive that fails reaches the window as a box with the system's code;
// a client's path with '\\' reaches the lines with '/'.
TEST(ServingQueue, ReceiveFailuresAreBoxesAndPathsUseSlashes) {
    // The host is used directly, without a server: each call must leave one event in the queue, in
    // the order of the calls, and nothing is shown or logged before the queue is taken.
    EventQueue queue;
    DeskKey key;
    QueueHost host(clk::System(), AsKeyOpener(OpenerFor(&key)), queue);
    host.ReceiveFailed(ENOBUFS);
    host.TransferStarted(Direction::Download, 0x0100007F, "/srv/tftp/boot\\dos.img");
    auto events = queue.TakeAll();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].error, "Error, TFTP receiving data failed!\nrecvmmsg() return code " +
                                   std::to_string(ENOBUFS) + " (" + std::strerror(ENOBUFS) + ").");
    EXPECT_NE(events[1].line.find(" - TFTP Read /srv/tftp/boot/dos.img from 127.0.0.1"), std::string::npos)
        << events[1].line;
}

// A socket of the test's own takes a port that the kernel picks, and the server is then told to
// use that one. The start must fail with a single box and still log the stopped line.
TEST(ServingStart, APortInUseFailsWithTheBindMessageAndServerStopped) {
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // Asks for the port that the kernel chose, since the bind above was given 0.
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    DeskKey key;
    key.SetDword("wPort", ntohs(a.sin_port));
    key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
    std::vector<std::string> boxes;
    ServingControl::Hooks hooks;
    hooks.box = [&](const std::string& m) { boxes.push_back(m); };
    hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
    ServingControl control(clk::System(), OpenerFor(&key), "/tmp/", hooks);
    control.ProgramStarted();
    EXPECT_FALSE(control.serving());
    EXPECT_EQ(boxes, std::vector<std::string>{kBindFailed});
    const auto& d = control.log().document();
    // The current line is the one the next text goes to, so the last line written is the one
    // before it.
    EXPECT_NE(d.line(d.currentLine() - 1).find(" - Server stopped"), std::string::npos);
    // Kept open until here, because the port would be free again as soon as it closes.
    close(holder);
}

// Port, log file and logging switch wait for a restart; the rest applies at once.
TEST(ServingSettings, WhatChangesAtOnceAndWhatWaitsForARestart) {
    // storedLogging is the switch in the key and logging the one on the page. restartDue says
    // whether the three values that wait for a restart are expected to have changed.
    struct Case {
        const char* name;
        bool storedLogging;
        uint32_t port;
        bool logging;
        std::string logPath;
        bool restartDue;
    };
    const Case cases[] = {
        {"nothing", false, 69, false, "/var/log/a.log", false},
        {"port", false, 1069, false, "/var/log/a.log", true},
        {"logging turned on", false, 69, true, "/var/log/a.log", true},
        {"logging stays on, same file", true, 69, true, "/var/log/a.log", false},
        {"a name differing in case only", true, 69, true, "/var/log/A.log", true},
        {"log path while logging stays off", false, 69, false, "/var/log/b.log", false},
    };
    for (const auto& c : cases) {
        DeskKey key;
        key.SetString("szLogFileName", "a.log");
        key.SetString("szLogFilesDirectory", "/var/log/");
        key.SetDword("fLogToFile", c.storedLogging);
        // The control is never started, so no hook is needed and no socket is opened.
        ServingControl control(clk::System(), OpenerFor(&key), "/tmp/", {});
        ConfigurePage configure(&key, "/tmp/", nullptr);
        FileTransferPage transfer(&key);
        // Taken before the page is edited, because ApplySettings needs the old switch to tell
        // whether logging or its file has changed.
        const bool before = configure.logging;
        configure.port = c.port;
        configure.logging = c.logging;
        configure.logPath = c.logPath;
        // A name found nowhere else, which shows whether the settings took the log name from the
        // page.
        configure.acceptedLogFileName = "taken.log";
        configure.logSizeKB = 42;
        configure.options.tsize = false;
        control.ApplySettings(configure, transfer, before);
        // Not serving: no notice, but the view takes the values for the next start.
        EXPECT_EQ(control.settings().port, c.restartDue ? c.port : 69u) << c.name;
        // The three waiting values move together. A new port alone also brings in "taken.log",
        // while with logging on and the path unchanged "a.log" stays. A new path with logging off
        // before and after counts as no change.
        EXPECT_EQ(control.settings().logFileName, c.restartDue ? "taken.log" : "a.log") << c.name;
        EXPECT_EQ(control.settings().logToFile, c.restartDue ? c.logging : c.storedLogging) << c.name;
        EXPECT_EQ(control.settings().logSizeKB, 42u) << c.name;
        EXPECT_FALSE(control.settings().options.tsize) << c.name;
    }
}

// Runs the case of a machine that reports no address: the call returns the message to show, and
// the list it was given has nothing to offer.
TEST(ServingAdapters, TheCommandIsRefusedWhileServingOrWithoutAddresses) {
    DeskKey key;
    ServingControl::Hooks hooks;
    hooks.localAddresses = [] { return std::vector<uint32_t>{}; };
    ServingControl control(clk::System(), OpenerFor(&key), "/tmp/", hooks);
    std::vector<uint32_t> local;
    EXPECT_EQ(control.NetworkAdaptersRefusal(local), std::optional<std::string>(kNoHostInformation));
}

// Stands in for the helper netbind: records what it is asked and binds a
// loopback socket on a port the kernel picks, or fails as told.
struct RecordingBinder final : netbind::Binder {
    // Records into the caller's vector, because the binder itself is handed over to the control
    // and the test has no hold on it afterwards.
    RecordingBinder(std::vector<netbind::BindSpec>& a, int fail) : asked(a), failWith(fail) {}
    // Notes the request before it can fail, so refused binds are counted too. The socket goes to a
    // kernel-chosen port instead of the one asked for, which lets the test run without root. The
    // result is an error number, 0 for success, with the step it belongs to.
    netbind::BindResult Bind(const netbind::BindSpec& spec, net::UdpSocket& socket) override {
        asked.push_back(spec);
        if (failWith != 0) return {failWith, netbind::BindStep::Bind};
        socket.Open();
        return {socket.Bind(kLoopbackNet, 0), netbind::BindStep::Bind};
    }
    // Refuses each call; the tests here need only the bind.
    int SetNeighbour(const std::string&, unsigned, uint32_t, const std::array<uint8_t, 6>&) override { return EPERM; }
    static constexpr uint32_t kLoopbackNet = 0x0100007F;   // 127.0.0.1 in network order
    std::vector<netbind::BindSpec>& asked;
    int failWith;
};

TEST(ServingPrivilegedPort, APortBelow1024IsBoundByTheHelperStartedOnce) {
    TempFolder dir;
    // Each round starts, stops and starts again, once with a helper that binds and once with one
    // that fails with EACCES.
    for (const int failWith : {0, EACCES}) {
        DeskKey key;
        key.SetDword("wPort", 69);
        key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
        std::vector<netbind::BindSpec> asked;
        std::vector<std::string> boxes;
        int started = 0;
        ServingControl::Hooks hooks;
        hooks.box = [&](const std::string& m) { boxes.push_back(m); };
        hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
        hooks.startBinder = [&](std::string&) {
            ++started;
            return std::make_unique<RecordingBinder>(asked, failWith);
        };
        ServingControl control(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
        control.ProgramStarted();
        control.StopServingCommand();
        control.StartServingCommand();
        // The helper is kept across the stop, and also after a bind that failed: a second start
        // makes a second request, not a second helper.
        EXPECT_EQ(started, 1) << failWith;
        ASSERT_EQ(asked.size(), 2u) << failWith;
        EXPECT_EQ(asked[0].port, 69);
        // The request carries the address in network order, while kLoopback is in host order.
        EXPECT_EQ(asked[0].address, htonl(kLoopback));
        EXPECT_TRUE(asked[0].device.empty());
        EXPECT_FALSE(asked[0].packetInfo);   // one address: its replies come from it anyway
        if (failWith == 0) {
            EXPECT_TRUE(control.serving());
            EXPECT_NE(control.ListeningPorts().at(0), 69);   // the helper's socket is the one served on
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_FALSE(control.serving());
            // One box for each of the two starts that failed.
            EXPECT_EQ(boxes, std::vector<std::string>(2, kBindFailed));
        }
        control.ProgramExiting();
    }
}

// A user outside the administrators' group: the helper refuses, and its
// refusal (what failed, and the command that puts it right) is the one box.
TEST(ServingPrivilegedPort, TheHelpersRefusalIsTheOnlyBox) {
    TempFolder dir;
    // Port 69 on loopback held here, so that this process cannot bind it
    // either, whoever runs the test.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(69);
    // The result is not looked at. If the bind fails, the port is already taken or this user may
    // not have it, and the server cannot bind it either.
    bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
    DeskKey key;
    key.SetDword("wPort", 69);
    key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
    std::vector<std::string> boxes;
    ServingControl::Hooks hooks;
    hooks.box = [&](const std::string& m) { boxes.push_back(m); };
    hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
    const std::string refusal = netbind::RefusalText(netbind::Greeting::NotMember, "bob");
    // A null binder with the reason in `problem` is how the factory says that it got no helper.
    hooks.startBinder = [&](std::string& problem) -> std::unique_ptr<netbind::Binder> {
        problem = refusal;
        return nullptr;
    };
    ServingControl control(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
    control.ProgramStarted();
    EXPECT_FALSE(control.serving());
    // The refusal stands in place of the general bind message, not beside it.
    EXPECT_EQ(boxes, std::vector<std::string>{refusal});
    control.ProgramExiting();
    close(holder);
}

// The helper binds 69 alone: another port below 1024 is this program's to
// bind, which takes root; the helper is never asked for it.
TEST(ServingPrivilegedPort, AnotherPortBelow1024NeedsRoot) {
    TempFolder dir;
    // `root` is what the runsAsRoot hook answers, whoever runs the test. The refusal can therefore
    // be tested under any user, while the other round really binds port 70.
    for (const bool root : {false, true}) {
        if (root && geteuid() != 0) continue;   // binding port 70 itself takes root
        DeskKey key;
        key.SetDword("wPort", 70);
        key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
        std::vector<std::string> boxes;
        ServingControl::Hooks hooks;
        hooks.box = [&](const std::string& m) { boxes.push_back(m); };
        hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
        hooks.runsAsRoot = [root] { return root; };
        hooks.startBinder = [](std::string&) -> std::unique_ptr<netbind::Binder> {
            // ADD_FAILURE is used because a fatal assertion returns void and cannot stand in a
            // lambda that returns a pointer.
            ADD_FAILURE() << "the helper was started for port 70";
            return nullptr;
        };
        ServingControl control(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
        control.ProgramStarted();
        EXPECT_EQ(control.serving(), root);
        if (root) {
            EXPECT_EQ(control.ListeningPorts(), std::vector<uint16_t>{70});
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_EQ(boxes, std::vector<std::string>{PortNeedsRootText(70)});
        }
        control.ProgramExiting();
    }
}

// 0 is less than 1024 as a number, but it asks the kernel to choose and takes no privilege, so it
// must not count as a low port.
TEST(ServingPrivilegedPort, AHigherPortNeedsNoHelper) {
    TempFolder dir;
    DeskKey key;
    key.SetDword("wPort", 0);
    key.values["bIPAddresses"] = BuildIPAddressList({kLoopback});
    ServingControl::Hooks hooks;
    hooks.localAddresses = [] { return std::vector<uint32_t>{kLoopback, 0x7F000002}; };
    hooks.startBinder = [](std::string&) -> std::unique_ptr<netbind::Binder> {
        ADD_FAILURE() << "the helper was started for port 0";
        return nullptr;
    };
    ServingControl control(clk::System(), OpenerFor(&key), dir.path() + "/", hooks);
    control.ProgramStarted();
    EXPECT_TRUE(control.serving());
    control.ProgramExiting();
}

}  // namespace
}  // namespace tftp::desk
