// The unicast engine on 127.0.0.1 with a raw client socket: dispatch by the
// client's address and port, the download counter that stop and pause wait
// on, the reaper's lines, pause holding requests, and stop.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <functional>
#include <mutex>

#include "load_client.h"
#include "tftp/unicast.h"

using namespace tftp;
using namespace std::chrono_literals;

namespace {

// Records what the engine reports; called from both engine threads.
class LineHost final : public EngineHost {
public:
    TransferSettings settings{false, 3, 10};

    TransferSettings SettingsForNewConnection() override { return settings; }
    void FileNotFound(const std::string&) override {}
    void AccessViolation(const std::string&) override {}
    void NoMemory() override {}
    void EngineFault(const std::string& what) override {
        std::lock_guard<std::mutex> lock(mu);
        faults.push_back(what);
    }
    std::vector<std::string> Faults() {
        std::lock_guard<std::mutex> lock(mu);
        return faults;
    }
    void TransfersRefused(uint32_t address, const std::string& why) override {
        std::lock_guard<std::mutex> lock(mu);
        refusals.push_back(inet_ntoa(in_addr{address}) + std::string(": ") + why);
    }
    void TransferStarted(Direction d, uint32_t, const std::string& path) override { Add(d, 0, path); }
    void TransferEnded(Direction d, uint8_t end, uint32_t, const std::string& path) override { Add(d, end, path); }
    void TransferAbortedAtStop(Direction d, uint32_t, const std::string& path) override { Add(d, 0x80, path); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mu);
        return lines;
    }

private:
    void Add(Direction d, uint8_t end, const std::string& path) {
        static const std::map<uint8_t, std::string> words = {{0, "START"}, {1, "DONE"}, {2, "TIMEOUT"},
                                                             {4, "ABORT"}, {0x80, "STOPPED"}};
        std::lock_guard<std::mutex> lock(mu);
        lines.push_back(std::string(d == Direction::Download ? "DOWNLOAD " : "UPLOAD ") + words.at(end) + " " + path);
    }
    std::mutex mu;
    std::vector<std::string> lines;

public:
    std::vector<std::string> refusals;
    std::vector<std::string> faults;
};

class Client {
public:
    explicit Client(uint16_t serverPort) : port_(serverPort) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Client() { close(fd_); }

    void Send(const std::vector<uint8_t>& d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram, or empty after `ms` of silence.
    std::vector<uint8_t> Receive(int ms = 3000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        std::vector<uint8_t> b(9000);
        ssize_t n = recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    int fd_ = -1;
    uint16_t port_;
};

// Served on 127.0.0.1, on a port the kernel picks.
UnicastConfig LoopbackConfig() {
    UnicastConfig config;
    config.port = 0;
    config.addresses = {INADDR_LOOPBACK};
    return config;
}

std::vector<uint8_t> Request(uint8_t op, const std::string& name, const std::string& mode = "octet") {
    std::vector<uint8_t> d = {0, op};
    d.insert(d.end(), name.begin(), name.end());
    d.push_back(0);
    d.insert(d.end(), mode.begin(), mode.end());
    d.push_back(0);
    return d;
}
std::vector<uint8_t> Ack(uint16_t b) { return {0, 4, uint8_t(b >> 8), uint8_t(b)}; }
std::vector<uint8_t> Data(uint16_t b, const std::string& payload) {
    std::vector<uint8_t> d = {0, 3, uint8_t(b >> 8), uint8_t(b)};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}
uint8_t Op(const std::vector<uint8_t>& d) { return d.size() >= 2 ? d[1] : 0; }
uint16_t Block(const std::vector<uint8_t>& d) { return d.size() >= 4 ? ReadBE16(d.data() + 2) : 0xFFFF; }

template <typename F>
bool Eventually(F f, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class UnicastEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-unicast-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        // Uploads that no receive folder confines go only where every user
        // may write: the test folder is such a public folder.
        chmod(tmpl, 01777);
        config = LoopbackConfig();
    }
    void TearDown() override {
        engine.reset();
        std::filesystem::remove_all(dir);
    }
    void Start(bool worker = true) {
        engine = std::make_unique<UnicastEngine>(host);
        if (workers) engine->SetWorkerCount(workers);
        if (prepare) prepare(*engine);
        int code = 0;
        std::string reason;
        ASSERT_TRUE(engine->OpenSockets(config, code, reason)) << reason;
        ASSERT_TRUE(engine->StartReceiver(code, reason));
        if (worker) {
            ASSERT_TRUE(engine->StartWorker(code, reason));
        }
        port = engine->ListeningPorts().at(0);
    }
    void Put(const std::string& name, const std::string& content) { std::ofstream(dir + name) << content; }

    LineHost host;
    UnicastConfig config;
    std::unique_ptr<UnicastEngine> engine;
    std::string dir;
    uint16_t port = 0;
    size_t workers = 0;  // 0: the engine's own choice
    std::function<void(UnicastEngine&)> prepare;  // before the threads start
};

TEST_F(UnicastEngineTest, DownloadIsCountedWhileLiveAndLoggedStartThenDone) {
    Put("a.bin", std::string(600, 'x'));
    Start();
    Client c(port);
    c.Send(Request(RRQ, dir + "a.bin"));
    auto d1 = c.Receive();
    ASSERT_EQ(Op(d1), DATA);
    EXPECT_EQ(d1.size(), 4u + 512);
    // The first DATA leaves before the receive thread has counted the
    // transfer in; the count follows a moment later.
    EXPECT_TRUE(Eventually([&] { return engine->LiveDownloads() == 1; }));
    EXPECT_FALSE(engine->WaitForNoDownloads(0ms));

    // The same request again from the same port is ignored while the
    // transfer lives: no second transfer, no second DATA 1.
    c.Send(Request(RRQ, dir + "a.bin"));
    c.Send(Ack(1));
    auto d2 = c.Receive();
    ASSERT_EQ(Op(d2), DATA);
    EXPECT_EQ(Block(d2), 2);
    EXPECT_EQ(d2.size(), 4u + 88);
    c.Send(Ack(2));
    EXPECT_TRUE(engine->WaitForNoDownloads(3s));
    EXPECT_TRUE(Eventually([&] { return engine->ConnectionCount() == 0; }));
    EXPECT_EQ(host.Lines(), (std::vector<std::string>{"DOWNLOAD START " + dir + "a.bin", "DOWNLOAD DONE " + dir + "a.bin"}));

    // Once reaped, the same client and port start a new transfer.
    c.Send(Request(RRQ, dir + "a.bin"));
    EXPECT_EQ(Block(c.Receive()), 1);
    EXPECT_TRUE(Eventually([&] { return engine->ConnectionCount() == 1u; }));
}

TEST_F(UnicastEngineTest, MissingFileIsCountedThenReapedAsAbortAndTheCounterReturnsToZero) {
    Start();
    Client c(port);
    c.Send(Request(RRQ, dir + "missing"));
    auto e = c.Receive();
    ASSERT_EQ(Op(e), ERROR);
    EXPECT_EQ(Block(e), kErrFileNotFound);
    EXPECT_TRUE(engine->WaitForNoDownloads(3s));
    EXPECT_TRUE(Eventually([&] { return host.Lines().size() == 2; }));
    EXPECT_EQ(host.Lines()[1], "DOWNLOAD ABORT " + dir + "missing");
}

TEST_F(UnicastEngineTest, PacketsThatDoNotFitTheTransferAreDroppedAndAClientErrorAborts) {
    Start();
    Client up(port);
    up.Send(Request(WRQ, dir + "up.bin"));
    ASSERT_EQ(Block(up.Receive()), 0);  // ACK 0
    up.Send(Ack(0));                    // an ACK to an upload
    up.Send(Data(2, "skipped"));        // not the next block
    up.Send({0, 9, 1, 2});              // not an opcode at all
    EXPECT_TRUE(up.Receive(300).empty());
    up.Send(Data(1, "hello"));
    auto ack = up.Receive();
    EXPECT_EQ(Op(ack), ACK);
    EXPECT_EQ(Block(ack), 1);
    EXPECT_EQ(engine->LiveDownloads(), 0);  // uploads are not counted

    Put("d.bin", std::string(2000, 'y'));
    Client down(port);
    down.Send(Request(RRQ, dir + "d.bin"));
    ASSERT_EQ(Block(down.Receive()), 1);
    down.Send(Data(1, "x"));  // a DATA to a download
    EXPECT_TRUE(down.Receive(300).empty());
    down.Send({0, 5, 0, 0, 'n', 'o', 0});
    EXPECT_TRUE(engine->WaitForNoDownloads(3s));
    EXPECT_TRUE(Eventually([&] {
        auto l = host.Lines();
        return std::find(l.begin(), l.end(), "DOWNLOAD ABORT " + dir + "d.bin") != l.end();
    }));
    EXPECT_EQ(std::filesystem::file_size(dir + "up.bin"), 5u);  // the short block closed the upload
}

TEST_F(UnicastEngineTest, StopAbortsLiveUploadsOnceAndLeavesTheCounterAlone) {
    Start();
    Client a(port), b(port);
    a.Send(Request(WRQ, dir + "one"));
    b.Send(Request(WRQ, dir + "two"));
    ASSERT_EQ(Op(a.Receive()), ACK);
    ASSERT_EQ(Op(b.Receive()), ACK);
    engine->Stop();
    engine->Stop();  // a second stop does nothing
    auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "UPLOAD STOPPED " + dir + "one");
    EXPECT_EQ(lines[3], "UPLOAD STOPPED " + dir + "two");
    EXPECT_EQ(engine->LiveDownloads(), 0);
    EXPECT_EQ(engine->ConnectionCount(), 0u);
    // Nothing answers any more.
    a.Send(Data(1, "late"));
    EXPECT_TRUE(a.Receive(200).empty());
}

TEST_F(UnicastEngineTest, PauseHoldsRequestsUntilContinue) {
    Put("p.bin", "tiny");
    Start();
    engine->Pause();
    engine->Pause();  // a second pause only waits again
    Client c(port);
    c.Send(Request(RRQ, dir + "p.bin"));
    EXPECT_TRUE(c.Receive(500).empty());
    EXPECT_EQ(engine->ConnectionCount(), 0u);
    engine->Continue();
    auto d = c.Receive();
    ASSERT_EQ(Op(d), DATA);
    EXPECT_EQ(d.size(), 8u);
    c.Send(Ack(1));
    EXPECT_TRUE(Eventually([&] { return engine->ConnectionCount() == 0; }));
    // Stop while paused ends the held threads.
    engine->Pause();
    engine->Stop();
}

// A client that falls silent gets its block again and the transfer times
// out; so too where the worker's timer cannot be set: the worker says so
// once and looks at its transfers every tick instead.
TEST_F(UnicastEngineTest, SilentClientTimesOutAfterRetransmissionsEvenWithoutTheWorkersTimer) {
    Put("t.bin", std::string(100, 'z'));
    host.settings = {false, 2, 1};  // 10 ticks, resent every 5
    workers = 1;
    for (bool timer : {true, false}) {
        SCOPED_TRACE(timer ? "with its timer" : "without its timer");
        if (!timer) prepare = [](UnicastEngine& e) { e.BreakTimersForTest(); };
        Start();
        const size_t lines = host.Lines().size();
        Client c(port);
        c.Send(Request(RRQ, dir + "t.bin"));
        EXPECT_EQ(Block(c.Receive()), 1);
        EXPECT_EQ(Block(c.Receive()), 1);  // the same block again
        EXPECT_TRUE(engine->WaitForNoDownloads(5s));
        ASSERT_TRUE(Eventually([&] { return host.Lines().size() == lines + 2; }));
        EXPECT_EQ(host.Lines().back(), "DOWNLOAD TIMEOUT " + dir + "t.bin");
    }
    EXPECT_EQ(host.Faults(), std::vector<std::string>{"worker 1 cannot set its timer (" + std::string(strerror(EINVAL)) +
                                                      "); it looks at its transfers every 100 ms until the timer can be "
                                                      "set again"});
}

// A worker with a live transfer and nothing due for a minute stays asleep:
// its wake-ups are counted, and none comes in the second watched (a worker
// that looked every tick would have woken about ten times).
TEST_F(UnicastEngineTest, AWorkerWithALiveTransferSleepsUntilSomethingIsDue) {
    Put("s.bin", std::string(600, 's'));
    host.settings = {false, 1, 60};  // the first resend is a minute away
    workers = 2;
    Start();
    // Each worker wakes once as the ticks start.
    ASSERT_TRUE(Eventually([&] { return engine->WorkerWakeUps() >= 2; }));
    Client c(port);
    c.Send(Request(RRQ, dir + "s.bin"));
    ASSERT_EQ(Block(c.Receive()), 1);
    ASSERT_TRUE(Eventually([&] { return engine->ConnectionCount() == 1u; }));
    const uint64_t before = engine->WorkerWakeUps();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(engine->WorkerWakeUps(), before);
    // The transfer is as it was and goes on when its client answers.
    c.Send(Ack(1));
    EXPECT_EQ(Block(c.Receive()), 2);
    c.Send(Ack(2));
    EXPECT_TRUE(engine->WaitForNoDownloads(5s));
}

int FailingPoll(pollfd*, nfds_t, int) {
    errno = ENOMEM;
    return -1;
}

// A poll that keeps failing is told once by each thread that waits with it;
// the threads then look for their work every tick, so transfers go on and
// nothing spins.
TEST_F(UnicastEngineTest, AFailingPollNeitherSpinsNorStopsTheTransfers) {
    Put("p.bin", std::string(600, 'p'));
    workers = 1;
    prepare = [](UnicastEngine& e) { e.SetPollForTest(FailingPoll); };
    Start();
    Client c(port);
    c.Send(Request(RRQ, dir + "p.bin"));
    ASSERT_EQ(Block(c.Receive()), 1);
    c.Send(Ack(1));
    ASSERT_EQ(Block(c.Receive()), 2);
    c.Send(Ack(2));
    EXPECT_TRUE(engine->WaitForNoDownloads(5s));
    EXPECT_TRUE(Eventually([&] { return host.Lines().size() == 2; }));
    const std::string then = " cannot wait: poll() failed (" + std::string(strerror(ENOMEM)) +
                             "); it looks for work every 100 ms until it can wait again";
    auto faults = host.Faults();
    std::sort(faults.begin(), faults.end());
    EXPECT_EQ(faults, (std::vector<std::string>{"the receive thread" + then, "worker 1" + then}));
    // A wake-up a tick at most: a spin would count thousands.
    const auto start = std::chrono::steady_clock::now();
    const uint64_t before = engine->WorkerWakeUps();
    std::this_thread::sleep_for(500ms);
    const auto ticks = (std::chrono::steady_clock::now() - start) / 100ms;
    EXPECT_LE(engine->WorkerWakeUps() - before, static_cast<uint64_t>(ticks) + 2);
}

// A client that asked for `timeout 1` gets each unanswered block again after
// 1, 3 and 7 s of silence (three times, wMaxTransmits), before the transfer
// gives up at 15 s; its ACK after that is told that the transfer ended, while a
// stranger's ACK still gets nothing.
TEST_F(UnicastEngineTest, ClientTimeOutResendsThenALateAckGetsAnError) {
    Put("t.bin", std::string(2000, 'z'));
    host.settings = {false, 3, 10};
    Start();
    Client c(port);
    std::vector<uint8_t> rrq = Request(RRQ, dir + "t.bin");
    for (const char* s : {"timeout", "1"}) rrq.insert(rrq.end(), s, s + std::strlen(s) + 1);
    c.Send(rrq);
    ASSERT_EQ(Op(c.Receive()), OACK);
    c.Send(Ack(0));
    ASSERT_EQ(Block(c.Receive()), 1);
    c.Send(Ack(1));
    ASSERT_EQ(Block(c.Receive()), 2);
    int resends = 0;
    for (auto d = c.Receive(5000); !d.empty(); d = c.Receive(5000)) {
        EXPECT_EQ(Op(d), DATA);
        EXPECT_EQ(Block(d), 2);
        ++resends;
    }
    EXPECT_EQ(resends, 3);
    ASSERT_TRUE(Eventually([&] { return host.Lines().size() == 2; }, 10s));
    EXPECT_EQ(host.Lines()[1], "DOWNLOAD TIMEOUT " + dir + "t.bin");
    c.Send(Ack(2));
    auto e = c.Receive();
    ASSERT_EQ(Op(e), ERROR);
    EXPECT_EQ(Block(e), kErrUndefined);
    EXPECT_EQ(std::string(e.begin() + 4, e.end()), std::string("Transfer timed out") + '\0');
    Client stranger(port);
    stranger.Send(Ack(2));
    EXPECT_TRUE(stranger.Receive(300).empty());
}

TEST_F(UnicastEngineTest, SecureFoldersGoInFrontOfEachKind) {
    std::filesystem::create_directories(dir + "tx");
    std::filesystem::create_directories(dir + "rx");
    Put("tx/f", "from tx");
    config.transmitSecureMode = true;
    config.transmitFolder = dir + "tx\\";
    config.receiveSecureMode = true;
    config.receiveFolder = dir + "rx\\";
    Start();
    Client r(port), w(port), bad(port);
    r.Send(Request(RRQ, "f"));
    auto d = r.Receive();
    EXPECT_EQ(std::string(d.begin() + 4, d.end()), "from tx");
    w.Send(Request(WRQ, "g"));
    EXPECT_EQ(Op(w.Receive()), ACK);
    w.Send(Data(1, "into rx"));
    EXPECT_EQ(Op(w.Receive()), ACK);
    bad.Send(Request(RRQ, "..\\rx\\g"));
    auto e = bad.Receive();
    EXPECT_EQ(Op(e), ERROR);
    EXPECT_EQ(Block(e), kErrAccessViolation);
    std::ifstream in(dir + "rx/g");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "into rx");
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Waits until nothing more arrives for the clients within a short while;
// returns how many datagrams they had taken by then.
uint64_t Settle(tftpload::LoadClients& load) {
    uint64_t before;
    do {
        before = load.Result().received;
        load.Step(100);
    } while (load.Result().received != before);
    return before;
}

TEST_F(UnicastEngineTest, TwoHundredClientsOverSeveralWorkersGetEveryByteAndPauseHoldsEveryWorker) {
    std::vector<uint8_t> content(30000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 251);
    Put("many.bin", std::string(content.begin(), content.end()));
    workers = 4;
    Start();
    ASSERT_EQ(engine->WorkerCount(), 4u);
    tftpload::LoadOptions options;
    options.port = port;
    options.file = dir + "many.bin";
    options.expected = content;
    options.sessions = 200;
    options.requireServerPort = true;
    tftpload::LoadClients load(options);
    ASSERT_TRUE(load.Start());
    const uint64_t blocks = 200 * (content.size() / 1468 + 1);
    auto end = std::chrono::steady_clock::now() + 20s;
    while (load.Result().blocks < blocks / 2 && std::chrono::steady_clock::now() < end) load.Step(50);

    // Paused halfway: once Pause returns, no worker sends anything more,
    // neither the next block nor a retransmission.
    engine->Pause();
    uint64_t taken = Settle(load);
    load.Step(300);
    EXPECT_EQ(load.Result().received, taken);
    EXPECT_GT(engine->LiveDownloads(), 0);
    engine->Continue();

    EXPECT_TRUE(load.Run(30s));
    EXPECT_EQ(load.Result().completed, 200);
    EXPECT_EQ(load.Result().failed, 0);
    EXPECT_TRUE(engine->WaitForNoDownloads(5s));
    EXPECT_TRUE(Eventually([&] { return engine->ConnectionCount() == 0; }));
    auto lines = host.Lines();
    EXPECT_EQ(CountLines(lines, "DOWNLOAD START"), 200u);
    EXPECT_EQ(CountLines(lines, "DOWNLOAD DONE"), 200u);

    // A stop in the middle of the next round logs every live transfer once
    // and leaves the counter at the number it logged.
    tftpload::LoadClients again(options);
    ASSERT_TRUE(again.Start());
    end = std::chrono::steady_clock::now() + 20s;
    while (again.Result().blocks < blocks / 4 && std::chrono::steady_clock::now() < end) again.Step(50);
    engine->Stop();
    lines = host.Lines();
    size_t started = CountLines(lines, "DOWNLOAD START") - 200, ended = CountLines(lines, "DOWNLOAD DONE") - 200;
    size_t stopped = CountLines(lines, "DOWNLOAD STOPPED");
    EXPECT_EQ(started, ended + stopped);
    EXPECT_GT(stopped, 0u);
    // Those that had ended but were not reaped yet are logged DONE and stay
    // counted too.
    EXPECT_GE(static_cast<size_t>(engine->LiveDownloads()), stopped);
}

TEST_F(UnicastEngineTest, StopLogsTransfersOfEveryWorkerInTheOrderTheyArrived) {
    workers = 4;
    Start();
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->Send(Request(WRQ, dir + "up" + std::to_string(i)));
        ASSERT_EQ(Op(clients.back()->Receive()), ACK);
        expected.push_back("UPLOAD STOPPED " + dir + "up" + std::to_string(i));
    }
    engine->Stop();
    auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()), expected);
}

TEST_F(UnicastEngineTest, RequestSettingsReplacedWhileServingApplyToLaterRequests) {
    for (const char* sub : {"a", "b"}) {
        std::filesystem::create_directories(dir + sub);
        Put(std::string(sub) + "/f", std::string("from ") + sub);
    }
    config.transmitSecureMode = true;
    config.transmitFolder = dir + "a\\";
    workers = 4;
    Start();
    Client first(port), second(port);
    first.Send(Request(RRQ, "f"));
    auto d = first.Receive();
    EXPECT_EQ(std::string(d.begin() + 4, d.end()), "from a");
    UnicastConfig changed = config;
    changed.transmitFolder = dir + "b\\";
    changed.port = 1;  // the port and addresses stay as opened
    engine->UpdateRequestConfig(changed);
    second.Send(Request(RRQ, "f"));
    d = second.Receive();
    EXPECT_EQ(std::string(d.begin() + 4, d.end()), "from b");
}

// Requests handed to the dispatch directly, from loopback addresses and
// ports that nobody listens on (the replies go nowhere); no engine thread
// runs, so the test ticks and reaps itself.
class UnicastDispatchTest : public UnicastEngineTest {
protected:
    void SetUp() override {
        UnicastEngineTest::SetUp();
        Put("big.bin", std::string(20 * 512, 'b'));
        engine = std::make_unique<UnicastEngine>(host);
        int code = 0;
        std::string reason;
        ASSERT_TRUE(engine->OpenSockets(config, code, reason)) << reason;
    }
    static sockaddr_in From(const char* address, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        a.sin_port = htons(port);
        return a;
    }
    void Feed(const std::vector<uint8_t>& d, const sockaddr_in& from) {
        engine->HandleDatagram(0, d.data(), d.size(), from);
    }
};

TEST_F(UnicastDispatchTest, LiveTransfersAreBoundedAndNeverAnsweredOnesGiveWayAtTheTotal) {
    engine->SetLimits({5, 3});
    // One address with ever new ports gets its share and no more.
    for (uint16_t p = 2000; p < 2010; ++p) Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.2", p));
    EXPECT_EQ(engine->ConnectionCount(), 3u);
    ASSERT_EQ(host.refusals.size(), 1u) << "one report for the whole burst";
    EXPECT_EQ(host.refusals[0], "127.0.0.2: the number of live transfers of one client address has reached its limit");
    // Two uploads from another address, whose client answers.
    for (uint16_t p = 3000; p < 3002; ++p) {
        Feed(Request(WRQ, dir + "up" + std::to_string(p)), From("127.0.0.3", p));
        Feed(Data(1, std::string(512, 'u')), From("127.0.0.3", p));
    }
    EXPECT_EQ(engine->ConnectionCount(), 5u);
    // At the total, each new request takes the place of the oldest transfer
    // whose client never answered, which ends with its line.
    for (uint16_t p = 4000; p < 4003; ++p) Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.4", p));
    EXPECT_EQ(engine->ConnectionCount(), 5u);
    auto lines = host.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DOWNLOAD ABORT " + dir + "big.bin"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DOWNLOAD START " + dir + "big.bin"), 6);
    // Once every client has answered, nothing gives way: the request is refused.
    for (uint16_t p = 4000; p < 4003; ++p) Feed(Ack(1), From("127.0.0.4", p));
    Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.5", 5000));
    EXPECT_EQ(engine->ConnectionCount(), 5u);
    EXPECT_EQ(host.Lines().size(), lines.size()) << "no transfer started or ended";
    // Ended transfers give their places back.
    EXPECT_EQ(engine->AbortSilentDownloads(0), 3u);
    engine->ReapConnections();
    EXPECT_EQ(engine->ConnectionCount(), 2u);
    Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.2", 2100));
    EXPECT_EQ(engine->ConnectionCount(), 3u);
}

TEST_F(UnicastDispatchTest, OnlyDownloadsWhoseClientFellSilentAreAborted) {
    sockaddr_in live = From("127.0.0.2", 2000), silent = From("127.0.0.2", 2001);
    // The silent client asked for the longest time-out there is.
    std::vector<uint8_t> longTimeout = Request(RRQ, dir + "big.bin");
    for (const char* s : {"timeout", "255"}) longTimeout.insert(longTimeout.end(), s, s + std::strlen(s) + 1);
    Feed(Request(RRQ, dir + "big.bin"), live);
    Feed(longTimeout, silent);
    Feed(Request(WRQ, dir + "quiet-upload"), From("127.0.0.2", 2002));
    for (uint16_t block = 1; block <= 8; ++block) {
        engine->ReapConnections();  // one tick
        Feed(Ack(block), live);
    }
    EXPECT_EQ(engine->AbortSilentDownloads(8), 1u);
    engine->ReapConnections();
    EXPECT_EQ(engine->LiveDownloads(), 1);
    EXPECT_EQ(engine->ConnectionCount(), 2u) << "the upload is not a download to wait for";
    auto lines = host.Lines();
    EXPECT_EQ(lines.back(), "DOWNLOAD ABORT " + dir + "big.bin");
}

// What a stop or pause does with the engine: new requests are refused from
// its start, and a download that slipped in before (or outlasted the wait)
// ends with its line, while uploads go on.
TEST_F(UnicastDispatchTest, RefusedRequestsAndDownloadsEndedForAPause) {
    Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.2", 2000));
    Feed(Request(WRQ, dir + "up"), From("127.0.0.2", 2001));
    engine->RefuseRequests(true);
    Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.2", 2002));
    EXPECT_EQ(engine->ConnectionCount(), 2u);
    EXPECT_EQ(engine->LiveDownloads(), 1);
    EXPECT_EQ(engine->EndDownloads(), 1u);
    EXPECT_EQ(engine->LiveDownloads(), 0);
    EXPECT_EQ(engine->ConnectionCount(), 1u);
    EXPECT_EQ(host.Lines().back(), "DOWNLOAD ABORT " + dir + "big.bin");
    engine->RefuseRequests(false);
    Feed(Request(RRQ, dir + "big.bin"), From("127.0.0.2", 2003));
    EXPECT_EQ(engine->LiveDownloads(), 1);
}

// A transfer that ended just before the stop (its last ACK sent, its reaper
// not come yet) is logged by its real end; a live one as stopped. An
// unfinished upload leaves neither its file nor a temporary file.
TEST_F(UnicastDispatchTest, StopLogsTheRealEndOfTransfersThatHadEnded) {
    sockaddr_in done = From("127.0.0.2", 2000), live = From("127.0.0.2", 2001);
    Feed(Request(WRQ, dir + "whole"), done);
    Feed(Data(1, "all of it"), done);
    Feed(Request(WRQ, dir + "partial"), live);
    Feed(Data(1, std::string(512, 'p')), live);
    engine->Stop();
    auto lines = host.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "UPLOAD DONE " + dir + "whole");
    EXPECT_EQ(lines[3], "UPLOAD STOPPED " + dir + "partial");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big.bin", "whole"}));
}

// Unicast and multicast transfers draw on one set of descriptors: what the
// other engine holds is not there for this one.
TEST_F(UnicastDispatchTest, TransfersTakeTheirDescriptorsFromTheSharedBudget) {
    DescriptorBudget budget;
    budget.SetCapacity(3);
    ASSERT_TRUE(budget.Take(2));  // a multicast transfer: its socket and its file
    engine->SetDescriptorBudget(&budget);
    sockaddr_in first = From("127.0.0.2", 2000), second = From("127.0.0.3", 2000);
    Feed(Request(RRQ, dir + "big.bin"), first);
    Feed(Ack(1), first);
    EXPECT_EQ(budget.Used(), 3u);
    Feed(Request(RRQ, dir + "big.bin"), second);
    EXPECT_EQ(engine->ConnectionCount(), 1u);
    ASSERT_EQ(host.refusals.size(), 1u);
    EXPECT_EQ(host.refusals[0], "127.0.0.3: the number of live transfers has reached its limit");
    engine->Stop();
    EXPECT_EQ(budget.Used(), 2u) << "the unicast transfer gave its descriptor back";
}

TEST(UnicastEngineStart, PortInUseGivesCodeOneWithTheBindReason) {
    LineHost host;
    UnicastEngine first(host), second(host);
    UnicastConfig config = LoopbackConfig();
    int code = 0;
    std::string reason;
    ASSERT_TRUE(first.OpenSockets(config, code, reason));
    config.port = first.ListeningPorts().at(0);
    EXPECT_FALSE(second.OpenSockets(config, code, reason));
    EXPECT_EQ(code, kStartSocketFailed);
    // The text as it always was, then the port, the address and why in words.
    EXPECT_EQ(reason, "error binding windows socket, WSAGetLastError() returns " + std::to_string(EADDRINUSE) +
                          ". (port " + std::to_string(config.port) + " on 127.0.0.1: " + strerror(EADDRINUSE) + ")");
    second.Stop();  // nothing started: harmless
}

TEST(UnicastEngineStart, TheServingPortStaysExclusiveWhileEveryWorkerRuns) {
    LineHost host;
    UnicastEngine first(host), second(host);
    first.SetWorkerCount(4);
    UnicastConfig config = LoopbackConfig();
    int code = 0;
    std::string reason;
    ASSERT_TRUE(first.OpenSockets(config, code, reason));
    ASSERT_TRUE(first.StartReceiver(code, reason));
    ASSERT_TRUE(first.StartWorker(code, reason));
    config.port = first.ListeningPorts().at(0);
    EXPECT_FALSE(second.OpenSockets(config, code, reason));
    EXPECT_EQ(code, kStartSocketFailed);
    // Nor can another program join the port by asking to share it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(config.port);
    EXPECT_NE(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    close(fd);
    first.Stop();
}

}  // namespace
