// Multicast transfers on a real link: a veth pair between two network
// namespaces that this test makes, the engine in one, boot clients of this
// multicast variant in the other (one address each), multicast routed over
// the link. Files are compared byte for byte; the log lines and events are
// read back from their files.
//
// Each namespace belongs to one thread of this process (unshare(CLONE_NEWNET)
// acts on the calling thread only), so both vanish with their threads. The
// engine's threads start from the server namespace's thread and so run there;
// client sockets are made on the client namespace's thread. The 100 ms tick
// is driven by the test (Reap), so time-outs need no waiting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "ovtest/netns.h"
#include "platform/reactor.h"
#include "tftp/host.h"
#include "tftp/multicast.h"

namespace tftp {
namespace {

namespace fs = std::filesystem;

const char* const kServerIf = "mcsrv0";
const char* const kClientIf = "mccli0";
const uint32_t kServer = net::Ipv4(10, 77, 0, 1);
// A failure guard only: on the link every datagram arrives at once.
constexpr auto kGuard = std::chrono::seconds(30);

using ovtest::Namespace;

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<uint8_t> ReadRequest(const std::string& name, std::optional<int> blksize) {
    std::vector<uint8_t> d = {0, 1};
    auto add = [&](const std::string& s) {
        d.insert(d.end(), s.begin(), s.end());
        d.push_back(0);
    };
    add(name);
    add("octet");
    add("multicast");
    add("");
    if (blksize) {
        add("blksize");
        add(std::to_string(*blksize));
    }
    return d;
}

// The strings of an OACK after its opcode.
std::vector<std::string> OackStrings(const uint8_t* d, size_t n) {
    std::vector<std::string> out;
    size_t pos = 2;
    while (pos < n) {
        const void* nul = std::memchr(d + pos, 0, n - pos);
        size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - d) : n;
        out.emplace_back(reinterpret_cast<const char*>(d + pos), end - pos);
        pos = end + 1;
    }
    return out;
}

// A boot client of this multicast variant. It asks from its own address at
// port 1759 (where every answer comes), listens to the group on port 1759,
// and acknowledges each block while it is master.
class Client {
public:
    Client(Namespace& ns, uint32_t self) : ns_(ns), self_(self) {
        ns_.Call([&] {
            EXPECT_EQ(unicast_.Open(), 0);
            int one = 1;
            setsockopt(unicast_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            EXPECT_EQ(unicast_.Bind(self_, kMulticastClientPort), 0);
        });
    }

    void Request(const std::string& name, std::optional<int> blksize = std::nullopt) {
        auto d = ReadRequest(name, blksize);
        unicast_.SendTo(kServer, kDefaultMulticastRequestPort, d);
    }
    // Stops answering and listening, as a client that was switched off.
    void Leave() {
        silent_ = true;
        group_socket_.Close();
    }

    std::vector<int> Fds() const {
        std::vector<int> f = {unicast_.fd()};
        if (group_socket_.IsOpen()) f.push_back(group_socket_.fd());
        return f;
    }
    // Takes at most one waiting datagram from each socket; true when
    // something came. One at a time, so that the caller's condition is
    // looked at between datagrams: a master acknowledges each block at once,
    // and a loop that read until the socket was empty could take a whole
    // file (and end the transfer) before a test's "after ten blocks" held.
    bool Pump() {
        bool any = false;
        uint8_t buf[9000];
        net::Datagram d;
        if (unicast_.IsOpen() && unicast_.RecvFrom(buf, d) == 0) {
            any = true;
            if (!silent_) OnUnicast(buf, d.length);
        }
        if (group_socket_.IsOpen() && group_socket_.RecvFrom(buf, d) == 0) {
            any = true;
            if (!silent_) OnGroup(buf, d.length);
        }
        return any;
    }

    bool Complete() const {
        if (last_ == 0) return false;
        for (uint16_t b = 1; b <= last_; ++b)
            if (!blocks_.count(b)) return false;
        return true;
    }
    std::vector<uint8_t> File() const {
        std::vector<uint8_t> f;
        for (const auto& [b, data] : blocks_) f.insert(f.end(), data.begin(), data.end());
        return f;
    }

    std::vector<std::vector<std::string>> oacks;  // every OACK, as its strings
    std::vector<uint16_t> errors;                  // ERROR codes, on the group or to the client
    std::map<uint16_t, int> copies;                // how often each DATA block came
    bool master = false;
    bool handedOver = false;
    uint16_t highest = 0;
    bool autoStart = true;   // a master's first ACK 0 goes out with its OACK
    int ackLimit = 65535;    // blocks after this one are not acknowledged

    void Start() { Ack(0); }

private:
    void Ack(uint16_t block) {
        if (block > ackLimit) return;
        std::vector<uint8_t> a = {0, 4, uint8_t(block >> 8), uint8_t(block)};
        unicast_.SendTo(kServer, transferPort_, a);
    }
    void OnUnicast(const uint8_t* d, size_t n) {
        if (n >= 4 && d[1] == ERROR) errors.push_back(ReadBE16(d + 2));
        if (n < 2 || d[1] != OACK) return;
        auto s = OackStrings(d, n);
        oacks.push_back(s);
        for (size_t i = 0; i + 1 < s.size(); i += 2) {
            if (s[i] == "blksize") blockSize_ = static_cast<size_t>(std::stoi(s[i + 1]));
            if (s[i] != "multicast") continue;
            const std::string& v = s[i + 1];
            if (v == ",,1") {
                // Hand-over: acknowledge the current block.
                master = handedOver = true;
                Ack(highest);
                return;
            }
            size_t c1 = v.find(','), c2 = v.rfind(',');
            uint32_t group = 0;
            inet_pton(AF_INET, v.substr(0, c1).c_str(), &group);
            transferPort_ = static_cast<uint16_t>(std::stoi(v.substr(c1 + 1, c2 - c1 - 1)));
            master = v.substr(c2 + 1) == "1";
            if (!group_socket_.IsOpen()) OpenGroup(group);
            if (master && autoStart) Ack(0);
        }
    }
    void OnGroup(const uint8_t* d, size_t n) {
        if (n < 4) return;
        uint16_t block = ReadBE16(d + 2);
        if (d[1] == ERROR) {
            errors.push_back(block);
            return;
        }
        if (d[1] != DATA) return;
        ++copies[block];
        blocks_[block].assign(d + 4, d + n);
        if (n - 4 < blockSize_) last_ = block;
        highest = block;
        if (master) Ack(block);
    }
    void OpenGroup(uint32_t group) {
        ns_.Call([&] {
            EXPECT_EQ(group_socket_.Open(), 0);
            int one = 1;
            setsockopt(group_socket_.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            EXPECT_EQ(group_socket_.Bind(group, kMulticastClientPort), 0);
            EXPECT_EQ(group_socket_.JoinGroup(group, self_), 0);
        });
    }

    Namespace& ns_;
    uint32_t self_;
    net::UdpSocket unicast_;
    net::UdpSocket group_socket_;
    bool silent_ = false;
    uint16_t transferPort_ = 0;
    size_t blockSize_ = 512;
    uint16_t last_ = 0;
    std::map<uint16_t, std::vector<uint8_t>> blocks_;
};

class MulticastNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("ovmc-netns-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        setenv("OVALGATE_EVENTLOG", (dir_ / "events.log").c_str(), 1);
        server_ = std::make_unique<Namespace>();
        client_ = std::make_unique<Namespace>();
        if (server_->error() != 0 || client_->error() != 0) return;
        server_->Ip({"link", "add", kServerIf, "type", "veth", "peer", "name", kClientIf, "netns",
                     std::to_string(client_->tid())});
        server_->Ip({"addr", "add", "10.77.0.1/24", "dev", kServerIf});
        server_->Ip({"link", "set", "lo", "up"});
        server_->Ip({"link", "set", kServerIf, "up"});
        // The groups leave by the link: the engine joins and sends on the
        // default interface, which is the route to the group.
        server_->Ip({"route", "add", "224.0.0.0/4", "dev", kServerIf});
        for (const char* a : {"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24"})
            client_->Ip({"addr", "add", a, "dev", kClientIf});
        client_->Ip({"link", "set", "lo", "up"});
        client_->Ip({"link", "set", kClientIf, "up"});
        client_->Ip({"route", "add", "224.0.0.0/4", "dev", kClientIf});
    }
    static void TearDownTestSuite() {
        client_.reset();
        server_.reset();
        fs::remove_all(dir_);
    }

    void SetUp() override {
        if (server_->error() != 0 || client_->error() != 0)
            GTEST_SKIP() << "cannot make network namespaces (needs root): errno " << server_->error();
        logPath_ = (dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"))
                       .string();
        host_ = std::make_unique<ServiceHost>(clk::System(), nullptr, reporter_);
        host_->Configure(TftpSettings{});
        ASSERT_TRUE(host_->OpenLogFile(logPath_));
        engine_ = std::make_unique<MulticastEngine>(*host_);
        MulticastConfig config;
        std::string reason;
        bool started = server_->Call([&] { return engine_->Start(config, reason); });
        ASSERT_TRUE(started) << reason;
    }
    void TearDown() override {
        if (engine_) engine_->Stop();
        engine_.reset();
        host_.reset();
    }

    std::string Serve(const std::string& name, const std::vector<uint8_t>& content) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    // Takes the clients' datagrams as they come; when the link has been quiet
    // for a moment, one tick of the engine. Returns when `done` holds.
    template <class Done>
    bool Run(std::vector<Client*> clients, Done done, bool ticks = true) {
        auto until = std::chrono::steady_clock::now() + kGuard;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::vector<pollfd> fds;
            for (auto* c : clients)
                for (int fd : c->Fds()) fds.push_back({fd, POLLIN, 0});
            int n = poll(fds.data(), fds.size(), 20);
            bool any = false;
            for (auto* c : clients) any |= c->Pump();
            if (n == 0 && !any && ticks) engine_->Reap();
        }
        return true;
    }
    // Waits until the transfer of `path` has ended (its last ACK may still be
    // on the way), then ticks until the engine holds no transfer.
    void WaitEnded(const std::string& path) {
        auto until = std::chrono::steady_clock::now() + kGuard;
        while (engine_->EndStatusOf(path).value_or(1) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void ReapAll(const std::string& path) {
        WaitEnded(path);
        for (int i = 0; i < 400 && engine_->TransferCount() > 0; ++i) engine_->Reap();
        EXPECT_EQ(engine_->TransferCount(), 0u);
        // The receive thread closes a reaped transfer's socket when it next
        // wakes; until then its port is taken and the next transfer would
        // get the one after it. Waits (bounded) until the first port is free.
        bool free = false;
        for (int i = 0; i < 1000 && !free; ++i) {
            free = server_->Call([] {
                net::UdpSocket probe;
                return probe.Open() == 0 && probe.Bind(net::kAnyAddress, kFirstTransferPort) == 0;
            });
            if (!free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(free) << "port " << kFirstTransferPort << " still taken after the transfers were reaped";
    }

    std::vector<std::string> LogLines() {
        std::ifstream in(logPath_);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            // Drop the time stamp: "DOWNLOAD Thu Dec 17 05:20:26 ..." keeps its word and the rest.
            lines.push_back(l.size() > 29 ? l.substr(0, 9) + l.substr(29) : l);
        }
        return lines;
    }
    std::string Events() {
        std::ifstream in(dir_ / "events.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline std::unique_ptr<Namespace> server_, client_;
    static inline fs::path dir_;
    CEventLogReporter reporter_;
    std::unique_ptr<ServiceHost> host_;
    std::unique_ptr<MulticastEngine> engine_;
    std::string logPath_;
};

TEST_F(MulticastNetns, OneClientIsMasterAndReceivesTheWholeFile) {
    struct Case {
        std::optional<int> asked;
        std::vector<std::string> oack;
        size_t size;
    };
    // 10000 is held to 8192 (blocks of 8 KiB go out in IP fragments), 4 falls back to 512.
    std::vector<Case> cases = {
        {std::nullopt, {"multicast", "224.0.0.2,6900,1", ""}, 150000},
        {1024, {"blksize", "1024", "multicast", "224.0.0.2,6900,1", ""}, 150000},
        {10000, {"blksize", "8192", "multicast", "224.0.0.2,6900,1", ""}, 8192 * 9},
        {4, {"blksize", "512", "multicast", "224.0.0.2,6900,1", ""}, 3000},
    };
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.asked.value_or(0));
        auto content = RandomBytes(c.size, static_cast<unsigned>(i));
        std::string path = Serve("one" + std::to_string(i), content);
        Client a(*client_, net::Ipv4(10, 77, 0, 2));
        a.Request(path, c.asked);
        ASSERT_TRUE(Run({&a}, [&] { return a.Complete(); }));
        ASSERT_FALSE(a.oacks.empty());
        EXPECT_EQ(a.oacks[0], c.oack);
        EXPECT_EQ(a.File(), content);
        ReapAll(path);
        expected.push_back("DOWNLOAD 10.77.0.2 START " + path);
        expected.push_back("DOWNLOAD 224.0.0.2 DONE " + path);
    }
    EXPECT_EQ(LogLines(), expected);
}

// Clients that join before the first block; then masters leave one after the
// other, and each time the next client in join order takes over.
TEST_F(MulticastNetns, HandOverWhenTheMasterLeaves) {
    for (int count : {2, 3}) {
        SCOPED_TRACE(count);
        auto content = RandomBytes(60000 + count, count);
        std::string path = Serve("hand" + std::to_string(count), content);
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<Client*> all;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<Client>(*client_, net::Ipv4(10, 77, 0, static_cast<uint8_t>(2 + i))));
            all.push_back(clients.back().get());
        }
        // Everyone joins before the master's first acknowledgement.
        Client& a = *clients[0];
        a.autoStart = false;
        a.Request(path);
        ASSERT_TRUE(Run(all, [&] { return !a.oacks.empty(); }, false));
        EXPECT_TRUE(a.master);
        for (int i = 1; i < count; ++i) {
            clients[i]->Request(path);
            ASSERT_TRUE(Run(all, [&] { return !clients[i]->oacks.empty(); }, false));
            EXPECT_EQ(clients[i]->oacks[0], (std::vector<std::string>{"multicast", "224.0.0.2,6900,0", "KSNOAPI0,0"}));
            EXPECT_FALSE(clients[i]->master);
        }
        a.Request(path);  // a listed client gets no answer
        a.Start();
        // Each master in turn leaves after ten blocks; the last one stays.
        for (int i = 0; i + 1 < count; ++i) {
            Client& m = *clients[i];
            ASSERT_TRUE(Run(all, [&] { return m.highest >= 10 * (i + 1); }));
            m.Leave();
            Client& next = *clients[i + 1];
            ASSERT_TRUE(Run(all, [&] { return next.handedOver; }));
            EXPECT_EQ(next.oacks.back(), (std::vector<std::string>{"multicast", ",,1", "", ""}));
        }
        Client& last = *clients[count - 1];
        ASSERT_TRUE(Run(all, [&] { return last.Complete(); }));
        EXPECT_EQ(last.File(), content);
        EXPECT_EQ(a.oacks.size(), 1u) << "a listed client's second request gets no answer";
        ReapAll(path);
        auto lines = LogLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back(), "DOWNLOAD 224.0.0.2 DONE " + path);
    }
}

TEST_F(MulticastNetns, LateJoinerRestartsTheMissingPart) {
    auto content = RandomBytes(40000, 7);
    std::string path = Serve("late.img", content);
    Client a(*client_, net::Ipv4(10, 77, 0, 2));
    Client b(*client_, net::Ipv4(10, 77, 0, 3));
    // a holds the transfer at block 31 until b has joined it; the resend of
    // block 31 then lets a go on.
    a.ackLimit = 30;
    a.Request(path);
    ASSERT_TRUE(Run({&a}, [&] { return a.highest >= 31; }, false));
    b.Request(path);
    ASSERT_TRUE(Run({&a, &b}, [&] { return !b.oacks.empty(); }, false));
    a.ackLimit = 65535;
    ASSERT_TRUE(Run({&a, &b}, [&] { return a.Complete(); }));
    EXPECT_EQ(a.File(), content);
    // b saw the end but not the start; the transfer is done and lingers.
    ASSERT_FALSE(b.Complete());
    ASSERT_FALSE(b.oacks.empty());
    EXPECT_EQ(b.oacks[0][1], "224.0.0.2,6900,0");
    // b asks again: it is master of the ended transfer, and its ACK 0 sends
    // the file again from block 1.
    WaitEnded(path);
    EXPECT_EQ(engine_->EndStatusOf(path), kMcDone);
    for (int i = 0; i < 20; ++i) engine_->Reap();
    b.Request(path);
    ASSERT_TRUE(Run({&a, &b}, [&] { return b.Complete(); }));
    EXPECT_EQ(b.oacks.back()[1], "224.0.0.2,6900,1");
    // The master acknowledges on to the end, and the transfer is done again.
    ASSERT_TRUE(Run({&a, &b}, [&] { return engine_->EndStatusOf(path).value_or(1) != 0; }, false));
    EXPECT_EQ(b.File(), content);
    ReapAll(path);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"DOWNLOAD 10.77.0.2 START " + path,
                                                    "DOWNLOAD 224.0.0.2 DONE " + path}));
}

TEST_F(MulticastNetns, TimeOutsFailuresAndStopEndWithTheirLines) {
    std::string path = Serve("silent.img", RandomBytes(5000, 3));
    Client a(*client_, net::Ipv4(10, 77, 0, 2));
    a.ackLimit = 1;  // silent after block 1, but still listening
    a.Request(path);
    ASSERT_TRUE(Run({&a}, [&] { return a.copies.count(2) > 0; }, false));
    ASSERT_TRUE(Run({&a}, [&] { return engine_->TransferCount() == 0; }));
    // Block 2 and its three resends reached the group, and nothing after it.
    EXPECT_EQ(a.copies[2], 4);
    EXPECT_EQ(a.copies.count(3), 0u);

    // A missing file is found out before a group is set up: the error goes
    // to the requester, the event to the log, and no transfer starts.
    std::string missing = (dir_ / "missing.img").string();
    Client b(*client_, net::Ipv4(10, 77, 0, 3));
    b.Request(missing);
    ASSERT_TRUE(Run({&b}, [&] { return !b.errors.empty(); }, false));
    EXPECT_EQ(b.errors[0], kErrFileNotFound);
    EXPECT_TRUE(b.oacks.empty());
    EXPECT_EQ(engine_->TransferCount(), 0u);
    EXPECT_NE(Events().find("0x80000007\tVarnel TFTP Service Client could not find file " + missing), std::string::npos)
        << Events();

    // A name that climbs out of the folder gets nothing at all: requests are
    // answered in turn, so the only answer is the one to the next request.
    Client c(*client_, net::Ipv4(10, 77, 0, 4));
    c.ackLimit = 3;
    c.Request("../" + path);
    c.Request(path);
    ASSERT_TRUE(Run({&c}, [&] { return c.highest >= 4; }, false));
    EXPECT_EQ(c.oacks.size(), 1u);
    EXPECT_EQ(engine_->TransferCount(), 1u);

    // A transfer still running at engine stop ends with ABORT.
    engine_->Stop();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "DOWNLOAD 10.77.0.2 START " + path,
                              "DOWNLOAD 224.0.0.2 TIMEOUT " + path,
                              "DOWNLOAD 10.77.0.4 START " + path,
                              "DOWNLOAD 224.0.0.2 ABORT " + path,
                          }));
}

}  // namespace
}  // namespace tftp

namespace tftp {
namespace {

// Waits (bounded) until `text` stands in the file.
bool WaitForText(const fs::path& file, const std::string& text) {
    auto until = std::chrono::steady_clock::now() + kGuard;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        if (s.str().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Each transfer holds a socket and a group: a client address may start only
// so many, and so may all together; joining a live transfer costs nothing.
TEST_F(MulticastNetns, LiveTransfersAreBoundedPerRequesterAndInTotal) {
    engine_->SetLimits({2, 1});
    std::string a = Serve("bound-a.img", RandomBytes(3000, 31)), b = Serve("bound-b.img", RandomBytes(3000, 32)),
                c = Serve("bound-c.img", RandomBytes(3000, 33));
    Client x(*client_, net::Ipv4(10, 77, 0, 2)), y(*client_, net::Ipv4(10, 77, 0, 3)),
        z(*client_, net::Ipv4(10, 77, 0, 4));
    for (Client* k : {&x, &y, &z}) k->autoStart = false;
    x.Request(a);
    x.Request(b);  // x has started one already
    y.Request(b);
    z.Request(c);  // two live: no room
    z.Request(a);  // a join: answered (requests are answered in turn)
    ASSERT_TRUE(Run({&x, &y, &z}, [&] { return !z.oacks.empty(); }, false));
    EXPECT_EQ(x.oacks.size(), 1u);
    EXPECT_EQ(y.oacks.size(), 1u);
    EXPECT_EQ(z.oacks.size(), 1u);
    EXPECT_EQ(engine_->TransferCount(), 2u);
    std::string events = Events();
    size_t first = events.find("refused new transfers, the first from 10.77.0.2");
    ASSERT_NE(first, std::string::npos) << events;
    EXPECT_EQ(events.find("refused new transfers", first + 1), std::string::npos) << "one report per burst";
}

// The descriptors are shared with the unicast engine: when its transfers
// hold what is left, a new multicast transfer is refused with its report.
TEST_F(MulticastNetns, TransfersTakeTwoDescriptorsFromTheSharedBudget) {
    DescriptorBudget budget;
    budget.SetCapacity(5);
    ASSERT_TRUE(budget.Take(1));  // a unicast transfer
    engine_->SetDescriptorBudget(&budget);
    std::string a = Serve("budget-a.img", RandomBytes(3000, 41)), b = Serve("budget-b.img", RandomBytes(3000, 42)),
                c = Serve("budget-c.img", RandomBytes(3000, 43));
    Client x(*client_, net::Ipv4(10, 77, 0, 2)), y(*client_, net::Ipv4(10, 77, 0, 3)),
        z(*client_, net::Ipv4(10, 77, 0, 4));
    for (Client* k : {&x, &y, &z}) k->autoStart = false;
    x.Request(a);
    y.Request(b);
    z.Request(c);  // 1 + 2 + 2 taken: no room
    z.Request(a);  // a join takes nothing
    ASSERT_TRUE(Run({&x, &y, &z}, [&] { return !z.oacks.empty(); }, false));
    EXPECT_EQ(engine_->TransferCount(), 2u);
    EXPECT_EQ(budget.Used(), 5u);
    EXPECT_NE(Events().find("refused new transfers, the first from 10.77.0.4, because the descriptors left to "
                            "transfers have run out"),
              std::string::npos)
        << Events();
    engine_->Stop();
    EXPECT_EQ(budget.Used(), 1u);
}

TEST_F(MulticastNetns, HeldPortsArePassedOverAndSetUpFailuresSayWhy) {
    auto content = RandomBytes(3000, 5);
    std::string path = Serve("setup.img", content);
    // Other programs hold every transfer port it tries: the kernel picks a
    // port, which the acknowledgement names, and the file goes out whole.
    std::vector<net::UdpSocket> blockers(64);
    ASSERT_EQ(server_->Call([&] {
        for (size_t i = 0; i < blockers.size(); ++i) {
            blockers[i].Open();
            if (int err = blockers[i].Bind(net::kAnyAddress, static_cast<uint16_t>(kFirstTransferPort + i))) return err;
        }
        return 0;
    }),
              0);
    Client a(*client_, net::Ipv4(10, 77, 0, 2));
    a.Request(path);
    ASSERT_TRUE(Run({&a}, [&] { return a.Complete(); }, false));
    ASSERT_EQ(a.oacks.size(), 1u);
    const std::string value = a.oacks[0][1];
    ASSERT_EQ(value.rfind("224.0.0.2,", 0), 0u) << value;
    const int port = std::stoi(value.substr(10));
    EXPECT_TRUE(port < kFirstTransferPort || port > kFirstTransferPort + 63) << value;
    EXPECT_EQ(a.File(), content);
    engine_->Stop();
    // The held ports went back to the pool: the next port free there serves.
    for (size_t i = 1; i < blockers.size(); ++i) blockers[i].Close();
    std::string why;
    ASSERT_TRUE(server_->Call([&] { return engine_->Start(MulticastConfig{}, why); })) << why;
    Client next(*client_, net::Ipv4(10, 77, 0, 3));
    next.autoStart = false;
    next.Request(path);
    ASSERT_TRUE(Run({&next}, [&] { return !next.oacks.empty(); }, false));
    EXPECT_EQ(next.oacks[0][1], "224.0.0.2,6901,1");
    engine_->Stop();
    EXPECT_EQ(Events().find("enough memory"), std::string::npos) << Events();

    // Any other failure to set the transfer up is said with its cause: here
    // no route leads to the group, so the socket cannot join it.
    server_->Ip({"route", "del", "224.0.0.0/4", "dev", kServerIf});
    ASSERT_TRUE(server_->Call([&] { return engine_->Start(MulticastConfig{}, why); })) << why;
    Client unrouted(*client_, net::Ipv4(10, 77, 0, 4));
    unrouted.autoStart = false;
    unrouted.Request(path);
    const bool said = WaitForText(dir_ / "events.log", "because its socket could not join the group (No such device)");
    server_->Ip({"route", "add", "224.0.0.0/4", "dev", kServerIf});
    EXPECT_TRUE(said) << Events();
    EXPECT_EQ(engine_->TransferCount(), 0u);
    blockers[0].Close();
    engine_->Stop();

    // The last group is handed out; the next new one would not be a group.
    std::vector<std::string> problems;
    std::mutex problemsMu;
    engine_ = std::make_unique<MulticastEngine>(*host_, [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(problemsMu);
        problems.push_back(text);
    });
    MulticastConfig config;
    config.firstGroup = net::Ipv4(239, 255, 255, 255);
    std::string reason;
    ASSERT_TRUE(server_->Call([&] { return engine_->Start(config, reason); })) << reason;
    Client b(*client_, net::Ipv4(10, 77, 0, 3));
    b.autoStart = false;
    b.Request(path);
    ASSERT_TRUE(Run({&b}, [&] { return !b.oacks.empty(); }, false));
    EXPECT_EQ(b.oacks[0][1], "239.255.255.255,6900,1");
    std::string other = Serve("other.img", RandomBytes(10, 6));
    b.Request(other);
    b.Request(path);  // listed already: no answer either; it only marks the end of the queue
    Client c(*client_, net::Ipv4(10, 77, 0, 4));
    c.autoStart = false;
    c.Request(path);
    ASSERT_TRUE(Run({&b, &c}, [&] { return !c.oacks.empty(); }, false));
    EXPECT_EQ(b.oacks.size(), 1u);
    engine_->Stop();
    std::lock_guard<std::mutex> lock(problemsMu);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("every group address from 239.255.255.255 to 239.255.255.255 is in use"),
              std::string::npos)
        << problems[0];
}

}  // namespace
}  // namespace tftp

namespace tftp {
namespace {

using ovtest::Background;

// Reads the program's output until `text` shows (bounded by the guard).
bool WaitForOutput(const Background& b, const std::string& text, std::string& seen) {
    return ovtest::WaitForOutput(b, text, seen, static_cast<int>(std::chrono::milliseconds(kGuard).count()));
}

bool Have(const char* program) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/"})
        if (access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
    return false;
}

// With the engine's own 100 ms ticker: while it is paused, requests are
// still answered and acknowledgements still move the transfer; once it
// continues, the linger runs out and the transfer is logged and removed.
TEST_F(MulticastNetns, PausedTickerStillServesAndContinueReaps) {
    auto content = RandomBytes(20000, 11);
    std::string path = Serve("ticker.img", content);
    ASSERT_TRUE(engine_->StartTicker());
    engine_->Pause();
    Client a(*client_, net::Ipv4(10, 77, 0, 2));
    a.Request(path);
    ASSERT_TRUE(Run({&a}, [&] { return a.Complete(); }, false));
    EXPECT_EQ(a.File(), content);
    WaitEnded(path);
    EXPECT_EQ(engine_->TransferCount(), 1u) << "nothing is reaped while paused";
    engine_->Continue();
    auto until = std::chrono::steady_clock::now() + kGuard;
    while (engine_->TransferCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"DOWNLOAD 10.77.0.2 START " + path,
                                                    "DOWNLOAD 224.0.0.2 DONE " + path}));
}

// atftp speaks the multicast option of RFC 2090. Its request reaches the
// engine and the answer is decoded by tshark as a TFTP option acknowledgement
// carrying the group, the transfer port and the master flag. (atftp itself
// does not take it: it listens on the port it asked from, while this variant
// answers at port 1759; see the README.)
TEST_F(MulticastNetns, RealClientsRequestIsAnsweredInWellFormedTftp) {
    if (!Have("atftp") || !Have("tshark")) GTEST_SKIP() << "atftp or tshark missing";
    std::string path = Serve("atftp.img", RandomBytes(2000, 9));
    // tshark decodes live, one line per datagram, the multicast ports as TFTP.
    Background tshark = server_->Call([&] {
        return ovtest::StartPiped({"tshark", "-l", "-n", "-i", kServerIf, "-f", "udp", "-d", "udp.port==1758,tftp",
                                   "-d", "udp.port==1759,tftp", "-T", "fields", "-E", "separator=|", "-e", "ip.dst",
                                   "-e", "udp.dstport", "-e", "udp.length", "-e", "tftp.opcode", "-e",
                                   "tftp.option.name", "-e", "tftp.option.value", "-e", "_ws.expert.message", "-e",
                                   "_ws.col.Info"});
    });
    ASSERT_GT(tshark.pid, 0);
    std::string seen;
    // The capture is live once a probe datagram shows in its output.
    net::UdpSocket probe;
    client_->Call([&] { return probe.Open(); });
    const std::vector<uint8_t> mark = {'m', 'a', 'r', 'k'};
    bool live = false;
    for (int i = 0; i < 100 && !live; ++i) {
        probe.SendTo(kServer, 9, mark);
        live = ovtest::WaitForOutput(tshark, "10.77.0.1|9|", seen, 200);
    }
    ASSERT_TRUE(live) << seen;
    ovtest::RunResult atftp = client_->Call([&] {
        return ovtest::Run({"timeout", "4", "atftp", "--option", "multicast", "--option", "blksize 1024",
                            "--tftp-timeout", "1", "--trace", "-g", "-r", path, "-l",
                            (dir_ / "atftp.out").string(), "10.77.0.1", "1758"});
    });
    bool answered = WaitForOutput(tshark, "10.77.0.2|1759|", seen);
    // Let the rest of the answer's line arrive.
    if (answered) {
        seen = seen.substr(seen.find("10.77.0.2|1759|"));
        WaitForOutput(tshark, "\n", seen);
    }
    kill(tshark.pid, SIGINT);
    int status = 0;
    waitpid(tshark.pid, &status, 0);
    close(tshark.out);
    ASSERT_TRUE(answered) << seen << atftp.output;
    std::string line = seen.substr(0, seen.find('\n'));
    // The option acknowledgement with its two options decoded: 43 bytes, the
    // opcode, the two name and value pairs and the one NUL that this variant
    // puts where a join's image information stands. tshark reads that last
    // byte as the start of a third option and calls it malformed; RFC 2090
    // clients stop at the end of the last pair.
    EXPECT_EQ(line.substr(0, line.find('|', line.find("224.0.0.2"))),
              "10.77.0.2|1759|51|6|blksize,multicast|1024,224.0.0.2,6900,1")
        << line << "\n" << atftp.output;
}

}  // namespace
}  // namespace tftp
