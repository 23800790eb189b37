// tftpsvc's controls and verbs through the service layer and its tools: stop
// and pause wait for downloads with rising checkpoints, a control that comes
// meanwhile is answered busy, pause holds requests, a start on a taken port
// fails with its code and event, and the install and remove verbs.
#include "harness.h"

#include <cstring>

using namespace tftptest;

namespace {

// Reads a file in 512-byte blocks, acknowledging each after `delay`, so that
// a download lasts as long as the test needs.
class SlowClient {
public:
    SlowClient(uint16_t port, std::string name, std::chrono::milliseconds delay) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server_ = a;
        server_.sin_port = htons(port);
        thread_ = std::thread([this, name, delay] { Run(name, delay); });
    }
    ~SlowClient() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool Started() const { return blocks_ > 0; }
    bool Done() const { return done_; }
    std::string Content() {
        thread_.join();
        thread_ = std::thread([] {});
        return content_;
    }

private:
    void Send(const std::vector<uint8_t>& d) {
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server_), sizeof server_);
    }
    void Run(const std::string& name, std::chrono::milliseconds delay) {
        std::vector<uint8_t> rrq = {0, 1};
        rrq.insert(rrq.end(), name.begin(), name.end());
        for (char c : std::string("\0octet\0", 7)) rrq.push_back(static_cast<uint8_t>(c));
        Send(rrq);
        uint16_t expected = 1;
        auto end = std::chrono::steady_clock::now() + 60s;
        std::vector<uint8_t> buf(1000);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
            if (n < 4 || buf[1] != 3) continue;
            uint16_t block = static_cast<uint16_t>(buf[2] << 8 | buf[3]);
            if (block != expected) continue;  // a retransmission
            content_.append(reinterpret_cast<char*>(buf.data()) + 4, static_cast<size_t>(n) - 4);
            ++blocks_;
            auto due = std::chrono::steady_clock::now() + delay;
            while (!stop_ && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(10ms);
            if (stop_) return;
            Send({0, 4, buf[2], buf[3]});
            ++expected;
            if (n < 4 + 512) {
                done_ = true;
                return;
            }
        }
    }

    int fd_ = -1;
    sockaddr_in server_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::atomic<bool> done_{false};
    std::string content_;
};

class ControlTest : public ServiceFixture {
protected:
    int Control(const std::vector<std::string>& args, const std::string& output) {
        std::vector<std::string> argv = {tftptest::Svcctl(), "--wait", "60"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, "", root + "/" + output, 90s);
    }
    std::string Out(const std::string& output) { return ReadFile(root + "/" + output); }
};

TEST_F(ControlTest, StopWaitsForALongDownloadWithRisingCheckpointsAndAnswersOthersBusy) {
    const std::string content = Pattern(60 * 512 + 100, 21);
    WriteFile(root + "/srv/long.bin", content);
    StartService();
    SlowClient client(port, "long.bin", 110ms);  // about 7 s
    ASSERT_TRUE(Eventually([&] { return client.Started(); }));
    Child stop({tftptest::Svcctl(), "--wait", "60", "stop", "VarnelTFTP"}, "", root + "/stop.txt");
    ASSERT_TRUE(Eventually([&] { return Status().dwCurrentState == svc::SERVICE_STOP_PENDING; }));
    // Another control while the stop waits: refused as busy, at once.
    EXPECT_EQ(Control({"pause", "VarnelTFTP"}, "pause.txt"), 5);
    EXPECT_NE(Out("pause.txt").find("1061"), std::string::npos) << Out("pause.txt");
    EXPECT_FALSE(client.Done());

    EXPECT_EQ(stop.Wait(60s), 0);
    std::string progress = Out("stop.txt");
    for (const char* line : {"STOP_PENDING checkpoint 1 ", "STOP_PENDING checkpoint 2 ", "STOP_PENDING checkpoint 3 ",
                             "VarnelTFTP: STOPPED"}) {
        EXPECT_NE(progress.find(line), std::string::npos) << line << "\n" << progress;
    }
    // The download was let finish, whole, before the service stopped.
    EXPECT_TRUE(client.Done());
    EXPECT_TRUE(client.Content() == content);
    EXPECT_TRUE(Eventually([&] { return Log().find(" - Service stopped") != std::string::npos; }));
    std::string log = Log();
    EXPECT_LT(log.find(" DONE "), log.find(" - Service stopped")) << log;
    EXPECT_TRUE(Eventually([&] { return Events().find("was STOPPED") != std::string::npos; }));
}

// A client that asked for the longest time-out and then fell silent would
// hold a stop until its transfer timed out, 255 s later: the stop ends its
// download as aborted once it has been silent for a few seconds.
TEST_F(ControlTest, StopEndsADownloadWhoseClientFellSilentAfterAskingTimeout255) {
    WriteFile(root + "/srv/silent.bin", Pattern(10 * 512, 23));
    StartService();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    std::vector<uint8_t> rrq = {0, 1};
    for (const char* s : {"silent.bin", "octet", "timeout", "255"}) rrq.insert(rrq.end(), s, s + std::strlen(s) + 1);
    auto exchange = [&](const std::vector<uint8_t>& d, uint8_t expected) {
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        std::vector<uint8_t> buf(1000);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        return n >= 2 && buf[1] == expected;
    };
    ASSERT_TRUE(exchange(rrq, 6));              // OACK: timeout 255 honoured
    ASSERT_TRUE(exchange({0, 4, 0, 0}, 3));     // ACK 0 brings DATA 1; then silence
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Control({"stop", "VarnelTFTP"}, "stop.txt"), 0) << Out("stop.txt");
    // Seconds, not the minutes of the client's time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
    close(fd);
    std::string log = Log();
    size_t abort = log.find(" ABORT " + root + "/srv/silent.bin"), stopped = log.find(" - Service stopped");
    ASSERT_NE(abort, std::string::npos) << log;
    EXPECT_LT(abort, stopped) << log;
}

TEST_F(ControlTest, PauseHoldsNewRequestsUntilContinueAndStopsFromPaused) {
    const std::string content = Pattern(30000, 22);
    WriteFile(root + "/srv/p.bin", content);
    StartService();
    EXPECT_EQ(Control({"pause", "VarnelTFTP"}, "pause.txt"), 0) << Out("pause.txt");
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_PAUSED);
    Child curl({"curl", "-sS", "-o", root + "/cli/p.bin", Url("p.bin")}, root + "/cli", root + "/curl.txt");
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(curl.Running());
    EXPECT_NE(ReadFile(root + "/cli/p.bin"), content);
    EXPECT_EQ(Control({"continue", "VarnelTFTP"}, "continue.txt"), 0) << Out("continue.txt");
    EXPECT_EQ(curl.Wait(60s), 0) << ReadFile(root + "/curl.txt");
    EXPECT_TRUE(ReadFile(root + "/cli/p.bin") == content);

    // Paused again, a stop resumes what it must and stops.
    EXPECT_EQ(Control({"pause", "VarnelTFTP"}, "pause2.txt"), 0);
    EXPECT_EQ(Control({"stop", "VarnelTFTP"}, "stop.txt"), 0) << Out("stop.txt");
    std::string log = Log();
    size_t paused = log.find(" - Service paused"), resumed = log.find(" - Service resumed"),
           done = log.find(" DONE "), stopped = log.find(" - Service stopped");
    ASSERT_NE(stopped, std::string::npos) << log;
    // The held request is served as soon as the engine resumes, which comes
    // before the "resumed" line: a small file may be DONE first.
    ASSERT_NE(resumed, std::string::npos) << log;
    EXPECT_LT(paused, resumed);
    EXPECT_LT(paused, done);
    EXPECT_LT(done, stopped);
    EXPECT_TRUE(Eventually([&] { return Events().find("was STOPPED") != std::string::npos; }));
    for (const char* e : {"was STARTED", "was PAUSED", "was CONTINUED"}) EXPECT_NE(Events().find(e), std::string::npos) << e;
}

TEST_F(ControlTest, TakenPortEndsTheStartWithCodeOneAndTheBindReason) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(svc::StartService("VarnelTFTP"), 0);
    ASSERT_TRUE(Eventually([&] { return Status().dwCurrentState == svc::SERVICE_STOPPED; }));
    svc::SERVICE_STATUS s = Status();
    EXPECT_EQ(s.dwWin32ExitCode, 1066u);
    EXPECT_EQ(s.dwServiceSpecificExitCode, 1u);
    // The reason's own text, then the port and why in words, and the
    // message's full stop.
    EXPECT_TRUE(Eventually([&] {
        return Events().find("0xC000000C\tVarnel TFTP Service was UNABLE to start due to error binding windows socket, "
                             "WSAGetLastError() returns " +
                             std::to_string(EADDRINUSE) + ". (port " + std::to_string(port) + ": " +
                             strerror(EADDRINUSE) + ").") != std::string::npos;
    })) << Events();
    close(fd);
    // Once the port is free the next start serves.
    StartService();
}

TEST_F(ControlTest, InstallAndRemoveVerbs) {
    ASSERT_EQ(svc::DeleteService("VarnelTFTP"), 0);
    // Started by hand without a verb, or with an unknown one: nothing happens.
    EXPECT_EQ(RunProcess({Tftpsvc()}, "", "", 10s), 0);
    EXPECT_EQ(RunProcess({Tftpsvc(), "-foo"}, "", "", 10s), 0);
    EXPECT_EQ(svc::OpenService("VarnelTFTP"), svc::ERROR_SERVICE_DOES_NOT_EXIST);

    for (const char* verb : {"-install", "/INSTALL"}) {
        SCOPED_TRACE(verb);
        EXPECT_EQ(RunProcess({Tftpsvc(), verb}, "", "", 10s), 0);
        svc::ServiceConfig c;
        ASSERT_EQ(svc::QueryServiceConfig("VarnelTFTP", &c), 0);
        EXPECT_EQ(c.displayName, "Varnel TFTP");
        EXPECT_EQ(c.binaryPath, fs::canonical(Tftpsvc()).string());
        EXPECT_EQ(c.startType, svc::SERVICE_AUTO_START);
        EXPECT_EQ(c.dependencies, std::vector<std::string>{"Tcpip"});
    }
    // Every run of the program writes the event source's record.
    reg::Key source;
    ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE,
                             "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Varnel TFTP", source),
              0);
    uint32_t types = 0;
    EXPECT_EQ(source.GetDword("TypesSupported", types), 0);
    EXPECT_EQ(types, 7u);

    // remove on a running service: stopped, then deleted, without the
    // could-not-stop event.
    StartService();
    EXPECT_EQ(RunProcess({Tftpsvc(), "/Remove"}, "", "", 60s), 0);
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_STOPPED);
    EXPECT_TRUE(Eventually([&] { return svc::OpenService("VarnelTFTP") == svc::ERROR_SERVICE_DOES_NOT_EXIST; }));
    EXPECT_EQ(Events().find("UNABLE to stop"), std::string::npos);
    EXPECT_EQ(RunProcess({Tftpsvc(), "-remove"}, "", "", 10s), 0);  // nothing left to remove
}

// A download that still progresses but would outlast the 30 s that remove
// (like svcctl and the package scripts) gives a stop: the stop waits no longer
// than its limit, ends the download as aborted, and remove finds the service
// stopped and deletes it without the could-not-stop event.
TEST_F(ControlTest, RemoveStopsAServiceWhoseDownloadOutlastsTheWaitLimit) {
    // One block every 300 ms for about 39 s.
    WriteFile(root + "/srv/held.bin", Pattern(130 * 512, 23));
    StartService();
    SlowClient client(port, "held.bin", 300ms);
    ASSERT_TRUE(Eventually([&] { return client.Started(); }));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProcess({Tftpsvc(), "-remove"}, "", "", 90s), 0);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 30s);
    EXPECT_EQ(Events().find("UNABLE to stop"), std::string::npos) << Events();
    EXPECT_TRUE(Eventually([&] { return svc::OpenService("VarnelTFTP") == svc::ERROR_SERVICE_DOES_NOT_EXIST; }));
    EXPECT_FALSE(client.Done());
    std::string log = Log();
    size_t abort = log.find(" ABORT " + root + "/srv/held.bin"), stopped = log.find(" - Service stopped");
    ASSERT_NE(abort, std::string::npos) << log;
    EXPECT_LT(abort, stopped) << log;
}

// Requests that keep coming and are never answered, while the service is
// paused, paused again, continued and paused once more: no pause waits for
// more than the downloads already live, a pause while paused returns at
// once, and SIGTERM stops the paused service. Every transfer that started
// has its end line before the service's last.
TEST_F(ControlTest, PauseWhileUnansweredRequestsKeepComingThenPauseAgainAndSigterm) {
    WriteFile(root + "/srv/boot.img", Pattern(100 * 512, 24));
    StartService();
    NeverAnswered asking(port, "boot.img", {0x7F000001}, 5, 20ms);
    ASSERT_TRUE(Eventually([&] { return Log().find("DOWNLOAD") != std::string::npos; }));
    auto timed = [&](const char* verb, const char* output) {
        auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(Control({verb, "VarnelTFTP"}, output), 0) << verb << ": " << Out(output);
        return std::chrono::steady_clock::now() - begin;
    };
    EXPECT_LT(timed("pause", "pause1.txt"), 15s);
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_PAUSED);
    EXPECT_LT(timed("pause", "pause2.txt"), 5s) << "a pause while paused has nothing to wait for";
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_PAUSED);
    EXPECT_LT(timed("continue", "continue.txt"), 5s);
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_RUNNING);
    EXPECT_LT(timed("pause", "pause3.txt"), 15s);
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_PAUSED);

    pid_t pid = std::atoi(ReadFile(ovtest::ServicePidFile(root, "VarnelTFTP")).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(Eventually([&] { return Status().dwCurrentState == svc::SERVICE_STOPPED; }, 10s));
    asking.Stop();
    std::string log = Log();
    size_t stopped = log.find(" - Service stopped");
    ASSERT_NE(stopped, std::string::npos) << log;
    std::string before = log.substr(0, stopped);
    EXPECT_EQ(CountOf(before, " START "), CountOf(before, " ABORT ") + CountOf(before, " TIMEOUT ")) << log;
    EXPECT_EQ(CountOf(log.substr(stopped), "DOWNLOAD"), 0u) << log;
}

// A client that sends a new request every 2 s and never answers, as the
// ones that kept a stop pending for minutes: the stop refuses its new
// requests, ends the silent ones, and is done well inside its limit.
TEST_F(ControlTest, AClientThatKeepsAskingDoesNotHoldAStop) {
    WriteFile(root + "/srv/boot.img", Pattern(100 * 512, 25));
    StartService();
    NeverAnswered asking(port, "boot.img", {0x7F000001}, 1, 2000ms);
    ASSERT_TRUE(Eventually([&] { return CountOf(Log(), " START ") >= 2; }));
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Control({"stop", "VarnelTFTP"}, "stop.txt"), 0) << Out("stop.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 25s);
    EXPECT_EQ(Status().dwCurrentState, svc::SERVICE_STOPPED);
}

}  // namespace
