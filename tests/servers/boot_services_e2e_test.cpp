// bootpservice and pxeservice on a network: each test makes a server
// namespace and a client namespace joined by veth pairs, starts the service
// with svcctl inside the server namespace, and asks it with Debian's bootpc
// and with scapy-built PXE requests from the client namespace. Nothing is
// sent outside the namespaces the test made.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "test_support.h"

namespace {

using servers::test::ReadFile;
using servers::test::RunResult;
// Named apart from testing::Test::Run, which hides it inside the fixture.
RunResult Exec(const std::vector<std::string>& args) { return servers::test::Run(args); }
using servers::test::WriteFile;

const char* const kBootpKey = "HKLM\\Software\\Varnel\\Ovalgate\\BOOTP";
const char* const kPxeKey = "HKLM\\Software\\Varnel\\Ovalgate\\PXE";

std::string ScriptPath() {
    const char* source = std::getenv("OVALGATE_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/servers/pxe_client.py";
}

// Waits (bounded) until `done` holds; polls every 100 ms. The bound is a
// failure guard only, generous for a loaded machine.
bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class BootServiceE2E : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (access("/usr/sbin/bootpc", X_OK) != 0) GTEST_SKIP() << "bootpc not installed";
        tableFulls_ = servers::test::NeighbourTableFulls();
        static std::atomic<int> counter{0};
        id_ = std::to_string(getpid()) + "x" + std::to_string(counter++);
        server_ = "ovsv-s" + id_;
        client_ = "ovsv-c" + id_;
        dir_ = servers::test::TempDir();
        root_ = dir_ + "/root";
        std::filesystem::create_directories(root_);
        // The service inherits these through svcctl.
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
        setenv("OVALGATE_EVENTLOG", (dir_ + "/events.log").c_str(), 1);
        ASSERT_TRUE(Ip({"netns", "add", server_}));
        serverMade_ = true;
        ASSERT_TRUE(Ip({"netns", "add", client_}));
        clientMade_ = true;
        Ip({"-n", server_, "link", "set", "lo", "up"});
        Ip({"-n", client_, "link", "set", "lo", "up"});
    }

    void TearDown() override {
        if (HasFailure()) servers::test::NoteNeighbourTableOverflow(tableFulls_);
        for (const auto& [name, root] : started_) {
            setenv("OVALGATE_ROOT", root.c_str(), 1);
            Exec({SVCCTL, "--wait", "10", "stop", name});
            // A service that did not stop is ended by its pid.
            const std::string pidText = ReadFile(ovtest::ServicePidFile(root, name));
            const pid_t pid = static_cast<pid_t>(std::atol(pidText.c_str()));
            if (pid > 1 && kill(pid, 0) == 0 && Exec({SVCCTL, "query", name}).output.find("STOPPED") == std::string::npos)
                kill(pid, SIGKILL);
        }
        if (serverMade_) Exec({"ip", "netns", "del", server_});
        if (clientMade_) Exec({"ip", "netns", "del", client_});
        for (const auto& [name, root] : started_) ovtest::WaitForServiceExit(root, name, 10);
        if (!dir_.empty() && dir_ != "/tmp") {
            EXPECT_TRUE(ovtest::RemoveTree(dir_));
        }
        unsetenv("OVALGATE_ROOT");
        unsetenv("OVALGATE_EVENTLOG");
    }

    bool Ip(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = Exec(argv);
        if (r.status != 0) ADD_FAILURE() << "ip failed: " << r.output;
        return r.status == 0;
    }

    // A veth pair: `serverAddress` (with prefix) on the server side, the
    // client side with its hardware address and, when given, an address.
    void Link(int n, const std::string& serverAddress, const std::string& clientMac,
              const std::string& clientAddress = "") {
        const std::string s = "ovs" + std::to_string(n) + "-" + id_, c = "ovc" + std::to_string(n) + "-" + id_;
        ASSERT_LE(s.size(), 15u);
        // Made straight inside the namespaces, so that deleting them removes
        // the pair whatever fails later.
        ASSERT_TRUE(Ip({"link", "add", s, "netns", server_, "type", "veth", "peer", "name", c, "netns", client_}));
        ASSERT_TRUE(Ip({"-n", server_, "addr", "add", serverAddress, "dev", s}));
        ASSERT_TRUE(Ip({"-n", server_, "link", "set", s, "up"}));
        ASSERT_TRUE(Ip({"-n", client_, "link", "set", c, "address", clientMac}));
        if (!clientAddress.empty()) {
            ASSERT_TRUE(Ip({"-n", client_, "addr", "add", clientAddress, "dev", c}));
        }
        ASSERT_TRUE(Ip({"-n", client_, "link", "set", c, "up"}));
        clientIf_.push_back(c);
        serverIf_.push_back(s);
    }

    void Reg(const char* key, const std::string& name, const std::string& type, const std::string& value) {
        const RunResult r = Exec({OVREG, "set", key, name, type, value});
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // The usual settings: the data file, logging to act.log.
    void Configure(const char* key, const std::string& bootptab) {
        WriteFile(dir_ + "/bootptab", bootptab);
        Reg(key, "Data file", "sz", dir_ + "/bootptab");
        Reg(key, "Logging", "sz", "Yes");
        Reg(key, "Log file", "sz", dir_ + "/act.log");
        Reg(key, "Log size", "dword", "500");
    }

    // svcctl start inside the server namespace (or `ns`), in the scratch
    // root that OVALGATE_ROOT names; returns svcctl's exit code.
    int StartService(const std::string& name, const std::string& binary, RunResult* out = nullptr,
                     const std::string& ns = "") {
        const RunResult created = Exec({SVCCTL, "create", name, "--binary", binary});
        EXPECT_EQ(created.status, 0) << created.output;
        started_.emplace_back(name, std::getenv("OVALGATE_ROOT"));
        const RunResult r =
            Exec({"ip", "netns", "exec", ns.empty() ? server_ : ns, SVCCTL, "--wait", "20", "start", name});
        if (out) *out = r;
        return r.status;
    }

    RunResult Svcctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {SVCCTL, "--wait", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Exec(argv);
    }

    // `more`: further arguments, such as --serverbcast (the BROADCAST flag).
    RunResult Bootpc(size_t link, int wait = 5, const std::vector<std::string>& more = {}) {
        // bootpc broadcasts through the route table, not through its --dev:
        // the limited broadcast is routed to the link asked for.
        Ip({"-n", client_, "route", "replace", "255.255.255.255/32", "dev", clientIf_.at(link)});
        std::vector<std::string> argv = {"timeout", "30", "ip", "netns", "exec", client_, "bootpc", "--dev",
                                         clientIf_.at(link), "--timeoutwait", std::to_string(wait), "--returniffail"};
        argv.insert(argv.end(), more.begin(), more.end());
        return Exec(argv);
    }

    RunResult Pxe(size_t link, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"timeout", "30", "ip", "netns", "exec", client_, "/usr/bin/python3",
                                         ScriptPath(), clientIf_.at(link)};
        argv.insert(argv.end(), args.begin(), args.end());
        return Exec(argv);
    }

    std::string Events() const { return ReadFile(dir_ + "/events.log"); }
    std::string Activity() const { return ReadFile(dir_ + "/act.log"); }

    std::string id_, server_, client_, dir_, root_;
    bool serverMade_ = false, clientMade_ = false;
    uint64_t tableFulls_ = 0;
    std::vector<std::string> clientIf_, serverIf_;
    std::vector<std::pair<std::string, std::string>> started_;   // name, root
};

const std::string kHostLine = "pc5:ht=ether:ha=020000000005:ip=192.0.2.5:sm=255.255.255.0:bf=/boot/pc5.img\n";

TEST_F(BootServiceE2E, BootpcGetsAddressAndBootFileByBroadcastAndUnicast) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    Reg(kBootpKey, "Broadcast", "sz", "Yes");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();

    const RunResult broadcast = Bootpc(0);
    EXPECT_EQ(broadcast.status, 0) << broadcast.output << Activity();
    EXPECT_NE(broadcast.output.find("IPADDR='192.0.2.5'"), std::string::npos) << broadcast.output;
    EXPECT_NE(broadcast.output.find("BOOTFILE='/boot/pc5.img'"), std::string::npos) << broadcast.output;
    EXPECT_NE(broadcast.output.find("SERVER='192.0.2.1'"), std::string::npos) << broadcast.output;

    // Unicast: the client holds its address but answers no ARP request, so
    // only the neighbour entry that the server sets gets the reply there.
    Reg(kBootpKey, "Broadcast", "sz", "No");
    ASSERT_EQ(Svcctl({"control", "VarnelBOOTP", "200"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return Count(Events(), "Data file loaded.") == 2; })) << Events();
    Ip({"-n", client_, "addr", "add", "192.0.2.5/24", "dev", clientIf_[0]});
    Exec({"ip", "netns", "exec", client_, "sysctl", "-q", "net.ipv4.conf.all.arp_ignore=8"});
    const RunResult unicast = Bootpc(0);
    EXPECT_EQ(unicast.status, 0) << unicast.output << Activity();
    EXPECT_NE(unicast.output.find("BOOTFILE='/boot/pc5.img'"), std::string::npos) << unicast.output;
    const RunResult neigh = Exec({"ip", "-n", server_, "neigh", "show", "192.0.2.5"});
    EXPECT_NE(neigh.output.find("lladdr 02:00:00:00:00:05"), std::string::npos) << neigh.output;

    // The event file holds the message table's texts, in order.
    const std::string events = Events();
    const size_t started = events.find("0x40000001\tService STARTED.");
    const size_t loaded = events.find("information\t0xC0000007\tData file loaded.");
    const size_t changed = events.find("0x40000005\tConfiguration changed.");
    EXPECT_NE(started, std::string::npos) << events;
    EXPECT_LT(started, loaded) << events;
    EXPECT_LT(loaded, changed) << events;
    const std::string activity = Activity();
    for (const char* line : {" - Service started", " - Data file: ", " - Data read: 1 hosts, 0 templates",
                             " [020000000005]  192.0.2.5 (pc5)", " - Service reconfigured"})
        EXPECT_NE(activity.find(line), std::string::npos) << line << "\n" << activity;
    EXPECT_NE(activity.find("\r\n"), std::string::npos);
}

// Broadcast Replies "No" (the installed default). A client without an
// address that sets the BROADCAST flag (bootpc --serverbcast, which a Linux
// client needs) is answered by broadcast; without the flag the reply still
// goes by unicast to the assigned address, its neighbour entry set first.
TEST_F(BootServiceE2E, BroadcastFlagIsAnsweredByBroadcastWithBroadcastRepliesNo) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    Reg(kBootpKey, "Broadcast", "sz", "No");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();

    const RunResult bootpc = Bootpc(0, 5, {"--serverbcast"});
    EXPECT_EQ(bootpc.status, 0) << bootpc.output << Activity();
    EXPECT_NE(bootpc.output.find("IPADDR='192.0.2.5'"), std::string::npos) << bootpc.output;
    EXPECT_NE(bootpc.output.find("BOOTFILE='/boot/pc5.img'"), std::string::npos) << bootpc.output;

    const struct { const char* flags; const char* to; const char* ether; } cases[] = {
        {"8000", "to=255.255.255.255:68 ", "ether=ff:ff:ff:ff:ff:ff"},
        {"0000", "to=192.0.2.5:68 ", "ether=02:00:00:00:00:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const RunResult r = Pxe(0, {"bootp", c.flags});
        EXPECT_EQ(r.status, 0) << r.output << Activity();
        EXPECT_NE(r.output.find("yiaddr=192.0.2.5 "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.to), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.ether), std::string::npos) << r.output;
    }
    // bootpc may ask more than once; each question answered has its line.
    EXPECT_GE(Count(Activity(), " [020000000005]  192.0.2.5 (pc5)"), 3u) << Activity();
    EXPECT_EQ(Activity().find("Transmit error"), std::string::npos) << Activity();
}

TEST_F(BootServiceE2E, UnknownClientGetsNoReplyAndANotFoundLine) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:99");
    Configure(kBootpKey, kHostLine);
    Reg(kBootpKey, "Broadcast", "sz", "Yes");
    Reg(kBootpKey, "LogMissing", "sz", "Yes");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    const RunResult r = Bootpc(0, 2);
    EXPECT_NE(r.status, 0) << r.output;
    EXPECT_TRUE(WaitFor([&] { return Activity().find(" [020000000099]  (not found)") != std::string::npos; }))
        << Activity();
    EXPECT_TRUE(WaitFor([&] {
        return Events().find("error\t0xC0000008\tAddress not found: 020000000099") != std::string::npos;
    })) << Events();
}

TEST_F(BootServiceE2E, EachAdapterAnswersWithItsOwnAddress) {
    Link(0, "192.0.2.1/26", "02:00:00:00:00:05");
    Link(1, "192.0.2.65/26", "02:00:00:00:00:06");
    Configure(kBootpKey, "base:sm=255.255.255.192:bf=/boot/any.img\n"
                         "pc5:ha=020000000005:ip=192.0.2.5:tc=base\n"
                         "pc6:ha=020000000006:ip=192.0.2.70:tc=base\n");
    Reg(kBootpKey, "Broadcast", "sz", "Yes");
    Reg(kBootpKey, "Adapter0", "binary", "c0,00,02,01");
    Reg(kBootpKey, "Adapter1", "binary", "c0,00,02,41");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();

    const struct { size_t link; const char* address; const char* server; } cases[] = {
        {0, "IPADDR='192.0.2.5'", "SERVER='192.0.2.1'"},
        {1, "IPADDR='192.0.2.70'", "SERVER='192.0.2.65'"},
    };
    for (const auto& c : cases) {
        const RunResult r = Bootpc(c.link);
        EXPECT_EQ(r.status, 0) << r.output << Activity();
        EXPECT_NE(r.output.find(c.address), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.server), std::string::npos) << r.output;
    }
    const RunResult sockets = Exec({"ip", "netns", "exec", server_, "ss", "-uanp"});
    EXPECT_EQ(Count(sockets.output, ":67 "), 2u) << sockets.output;
}

TEST_F(BootServiceE2E, PxeProxyOfferOn67AndAcknowledgementOn4011) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    Configure(kPxeKey, "pxe7:ha=020000000007:ip=192.0.2.99:bf=/boot/pxe7.0:T043=06,01,08\n");
    Reg(kPxeKey, "Proxy", "sz", "Yes");
    Reg(kPxeKey, "LogFound", "sz", "Yes");
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();

    const RunResult offer = Pxe(0, {"proxy"});
    EXPECT_EQ(offer.status, 0) << offer.output << Activity();
    for (const char* field : {"port=67 ", "op=2 ", "siaddr=192.0.2.1 ", "len=300 ", "opt53=2 ",
                              "opt54=192.0.2.1 ", "opt60=PXEClient "})
        EXPECT_NE(offer.output.find(field), std::string::npos) << field << ": " << offer.output;
    // The request's source port is the sender's choice; the offer goes to
    // the client port all the same.
    const RunResult elsewhere = Pxe(0, {"proxy-from", "40000"});
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.output << Activity();
    EXPECT_NE(elsewhere.output.find("opt53=2 "), std::string::npos) << elsewhere.output;
    EXPECT_NE(elsewhere.output.find("to=255.255.255.255:68 "), std::string::npos) << elsewhere.output;

    const RunResult ack = Pxe(0, {"pxe", "192.0.2.1"});
    EXPECT_EQ(ack.status, 0) << ack.output << Activity();
    for (const char* field : {"port=4011 ", "yiaddr=0.0.0.0 ", "file=/boot/pxe7.0 ", "opt53=5 ",
                              "opt54=192.0.2.1 ", "opt43=060108"})
        EXPECT_NE(ack.output.find(field), std::string::npos) << field << ": " << ack.output;

    const std::string activity = Activity();
    EXPECT_NE(activity.find(" - Proxy: [020000000007] (pxe7)"), std::string::npos) << activity;
    EXPECT_NE(activity.find(" - PXE: [020000000007] (pxe7)"), std::string::npos) << activity;
    EXPECT_NE(Events().find("information\t0xC0000009\tRequest from host: 020000000007"), std::string::npos)
        << Events();
}

// Proxy off: no port 67 socket. Two chosen addresses of one interface share
// its socket, and a request sent to the second one is answered as from it.
TEST_F(BootServiceE2E, PxeWithoutProxyAndTwoAddressesOnOneInterface) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    Ip({"-n", server_, "addr", "add", "192.0.2.2/24", "dev", serverIf_[0]});
    Configure(kPxeKey, "pxe7:ha=020000000007:bf=/boot/pxe7.0\n");
    Reg(kPxeKey, "Adapter0", "binary", "c0,00,02,01");
    Reg(kPxeKey, "Adapter1", "binary", "c0,00,02,02");
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();
    const RunResult sockets = Exec({"ip", "netns", "exec", server_, "ss", "-uanp"});
    EXPECT_EQ(Count(sockets.output, ":67 "), 0u) << sockets.output;
    EXPECT_EQ(Count(sockets.output, ":4011 "), 1u) << sockets.output;
    for (const char* server : {"192.0.2.1", "192.0.2.2"}) {
        const RunResult ack = Pxe(0, {"pxe", server});
        EXPECT_NE(ack.output.find("file=/boot/pxe7.0"), std::string::npos) << ack.output << Activity();
        EXPECT_NE(ack.output.find(std::string("opt54=") + server + " "), std::string::npos) << ack.output;
    }
    EXPECT_EQ(Events().find("0xC000000A"), std::string::npos) << Events();
}

// Forged requests must not move this host's neighbour entries: a port 4011
// request from the gateway's address whose hardware address matches a
// wildcard entry, a BOOTP request naming the gateway's address as its yiaddr
// for an entry without "ip=", and entries whose "ip=" already has a static
// neighbour entry naming another hardware address. Each is still answered.
TEST_F(BootServiceE2E, ForgedRequestsLeaveTheNeighbourEntriesAlone) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    // Before the entries: a new hardware address flushes them all.
    const std::string serverMac = "02:00:00:00:01:01";
    Ip({"-n", server_, "link", "set", serverIf_[0], "address", serverMac});
    Ip({"-n", server_, "neigh", "add", "192.0.2.254", "lladdr", "02:00:00:00:00:fe", "nud", "permanent", "dev",
        serverIf_[0]});
    Ip({"-n", server_, "neigh", "add", "192.0.2.253", "lladdr", "02:00:00:00:00:fd", "nud", "noarp", "dev",
        serverIf_[0]});
    const std::string table = "noip:ha=020000000008:bf=/boot/noip\n"
                              "noarp:ha=020000000009:ip=192.0.2.253:bf=/boot/x\n"
                              "perm:ha=02000000000a:ip=192.0.2.254:bf=/boot/x\n"
                              "any:ha=0200000000??:bf=/boot/any\n";
    Configure(kBootpKey, table);
    Configure(kPxeKey, table);
    Reg(kBootpKey, "Broadcast", "sz", "No");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();

    const struct { const char* chaddr; const char* source; const char* port; const char* yiaddr; const char* line; }
    cases[] = {
        {"02:00:00:00:00:07", "192.0.2.254", "4011", "0.0.0.0", " - PXE: [020000000007] (any)"},
        {"02:00:00:00:00:08", "192.0.2.10", "67", "192.0.2.254", " [020000000008]  192.0.2.254 (noip)"},
        {"02:00:00:00:00:09", "192.0.2.10", "67", "0.0.0.0", " [020000000009]  192.0.2.253 (noarp)"},
        {"02:00:00:00:00:0a", "192.0.2.10", "67", "0.0.0.0", " [02000000000A]  192.0.2.254 (perm)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const RunResult r = Pxe(0, {"forge", c.chaddr, c.source, "192.0.2.1", serverMac, c.port, c.yiaddr});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(WaitFor([&] { return Activity().find(c.line) != std::string::npos; })) << Activity();
        const std::string entries = Exec({"ip", "-n", server_, "neigh", "show", "nud", "all"}).output;
        EXPECT_NE(entries.find("192.0.2.254 dev " + serverIf_[0] + " lladdr 02:00:00:00:00:fe PERMANENT"),
                  std::string::npos)
            << entries;
        EXPECT_NE(entries.find("192.0.2.253 dev " + serverIf_[0] + " lladdr 02:00:00:00:00:fd NOARP"),
                  std::string::npos)
            << entries;
    }
}

// The next hops of routes made while the service runs count as much as those
// there at its start: the gateway of a route added later (in the main table,
// in another table, or as a next-hop object) gets no entry from a reply,
// though the same address got one while it had no route.
TEST_F(BootServiceE2E, RoutesAddedWhileServingKeepTheirGatewaysEntries) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    const std::string serverMac = "02:00:00:00:01:01";
    Ip({"-n", server_, "link", "set", serverIf_[0], "address", serverMac});
    Configure(kBootpKey, "main:ha=02000000000b:ip=192.0.2.250:bf=/boot/x\n"
                         "other:ha=02000000000c:ip=192.0.2.249:bf=/boot/x\n"
                         "object:ha=02000000000d:ip=192.0.2.248:bf=/boot/x\n");
    Reg(kBootpKey, "Broadcast", "sz", "No");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    // Asks once more for `chaddr`: its reply is the `count`th `line`.
    auto ask = [&](const char* chaddr, const std::string& line, size_t count) {
        const RunResult r = Pxe(0, {"forge", chaddr, "192.0.2.10", "192.0.2.1", serverMac, "67", "0.0.0.0"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(WaitFor([&] { return Count(Activity(), line) == count; })) << Activity();
    };
    auto entry = [&](const char* address) {
        return Exec({"ip", "-n", server_, "neigh", "show", address, "dev", serverIf_[0], "nud", "all"}).output;
    };
    const std::string mainLine = " [02000000000B]  192.0.2.250 (main)";
    ask("02:00:00:00:00:0b", mainLine, 1);
    EXPECT_NE(entry("192.0.2.250").find("lladdr 02:00:00:00:00:0b"), std::string::npos) << entry("192.0.2.250");
    Ip({"-n", server_, "neigh", "del", "192.0.2.250", "dev", serverIf_[0]});

    Ip({"-n", server_, "route", "add", "203.0.113.0/24", "via", "192.0.2.250", "dev", serverIf_[0]});
    Ip({"-n", server_, "route", "add", "198.51.100.0/24", "via", "192.0.2.249", "dev", serverIf_[0], "table", "100"});
    Ip({"-n", server_, "nexthop", "add", "id", "9", "via", "192.0.2.248", "dev", serverIf_[0]});
    const struct { const char* chaddr; const char* address; std::string line; size_t count; } gateways[] = {
        {"02:00:00:00:00:0b", "192.0.2.250", mainLine, 2},
        {"02:00:00:00:00:0c", "192.0.2.249", " [02000000000C]  192.0.2.249 (other)", 1},
        {"02:00:00:00:00:0d", "192.0.2.248", " [02000000000D]  192.0.2.248 (object)", 1},
    };
    for (const auto& g : gateways) {
        SCOPED_TRACE(g.address);
        ask(g.chaddr, g.line, g.count);
        EXPECT_EQ(entry(g.address).find("lladdr"), std::string::npos) << entry(g.address);
    }
}

// A socket bound to an interface receives for every address of it; only the
// chosen ones are served by unicast, while broadcasts stay answered.
TEST_F(BootServiceE2E, UnicastToAnAddressNotChosenIsDropped) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    Ip({"-n", server_, "addr", "add", "192.0.2.2/24", "dev", serverIf_[0]});
    Configure(kPxeKey, "pxe7:ha=020000000007:bf=/boot/pxe7.0\n");
    Reg(kPxeKey, "Adapter0", "binary", "c0,00,02,01");
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();

    const struct { const char* to; bool answered; } cases[] = {
        {"192.0.2.2", false},
        {"192.0.2.1", true},
        {"192.0.2.255", true},
        {"255.255.255.255", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        const RunResult r = Pxe(0, {"pxe", c.to, "2"});
        if (c.answered) {
            EXPECT_NE(r.output.find("reply port=4011 "), std::string::npos) << r.output << Activity();
            EXPECT_NE(r.output.find("opt54=192.0.2.1 "), std::string::npos) << r.output;
        } else {
            EXPECT_EQ(r.output, "none\n") << Activity();
        }
    }
    EXPECT_EQ(Count(Activity(), " - PXE: [020000000007] (pxe7)"), 3u) << Activity();
}

// A reply keeps the client's hardware address and option 60, so only its op
// tells it from a request. One datagram to B's port 4011 that claims to come
// from A's port 4011 is answered once, and A drops the answer. A request that
// claims a broadcast source gets no reply at all: it would reach this server
// and its peers again.
TEST_F(BootServiceE2E, ForgedSourcesStartNoReplyLoop) {
    // B in the server namespace, A in the client namespace, on one link.
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    const std::string macB = "02:00:00:00:01:01";
    Ip({"-n", server_, "link", "set", serverIf_[0], "address", macB});
    Configure(kPxeKey, "pxe7:ha=020000000007:bf=/boot/pxe7.0\n");
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();
    const std::string rootA = dir_ + "/rootA";
    std::filesystem::create_directories(rootA);
    setenv("OVALGATE_ROOT", rootA.c_str(), 1);
    Reg(kPxeKey, "Data file", "sz", dir_ + "/bootptab");
    Reg(kPxeKey, "Logging", "sz", "Yes");
    Reg(kPxeKey, "Log file", "sz", dir_ + "/actA.log");
    Reg(kPxeKey, "Log size", "dword", "500");
    const int startedA = StartService("VarnelPXE", PXESERVICE, nullptr, client_);
    setenv("OVALGATE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(startedA, 0) << Events();
    const std::string line = " - PXE: [020000000007] (pxe7)";

    const RunResult loop =
        Pxe(0, {"forge-count", "02:00:00:00:00:07", "192.0.2.10", "192.0.2.1", macB, "4011", "4011", "3"});
    EXPECT_EQ(loop.output, "replies=1 requests=1\n");
    EXPECT_EQ(Count(Activity(), line), 1u);
    EXPECT_EQ(Count(ReadFile(dir_ + "/actA.log"), line), 0u);

    const RunResult broadcast =
        Pxe(0, {"forge-count", "02:00:00:00:00:07", "192.0.2.255", "192.0.2.1", macB, "4011", "4011", "3"});
    EXPECT_EQ(broadcast.output, "replies=0 requests=1\n");
    EXPECT_LE(Count(Activity(), line), 2u);
    EXPECT_EQ(Count(ReadFile(dir_ + "/actA.log"), line), 0u);

    // B still answers a real client.
    EXPECT_NE(Pxe(0, {"pxe", "192.0.2.1"}).output.find("reply port=4011 "), std::string::npos) << Activity();
}

// A FIFO at the log path would block the line's writer, and a link would
// have the service append to (and, at the size limit, empty) the file it
// names. Either way the lines are dropped with one event, and the service
// starts, answers and stops as always.
TEST_F(BootServiceE2E, LogPathThatIsAFifoOrALinkLeavesTheServiceControllable) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    Reg(kBootpKey, "Broadcast", "sz", "Yes");
    Reg(kBootpKey, "Log size", "dword", "0");   // a limit of 0 empties the file at each line
    const std::string precious = dir_ + "/precious";
    WriteFile(precious, "precious\n");
    for (const std::string kind : {"fifo", "link"}) {
        SCOPED_TRACE(kind);
        const std::string log = dir_ + "/" + kind + ".log";
        if (kind == "fifo") ASSERT_EQ(mkfifo(log.c_str(), 0644), 0);
        else ASSERT_EQ(symlink(precious.c_str(), log.c_str()), 0);
        Reg(kBootpKey, "Log file", "sz", log);
        ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
        const RunResult asked = Bootpc(0);
        EXPECT_EQ(asked.status, 0) << asked.output;
        const RunResult stopped = Svcctl({"stop", "VarnelBOOTP"});
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("STOPPED"), std::string::npos) << stopped.output;
        EXPECT_EQ(Count(Events(), "Error: The log file " + log + " is not written: "), 1u) << Events();
        Exec({SVCCTL, "delete", "VarnelBOOTP"});
    }
    EXPECT_EQ(ReadFile(precious), "precious\n");
}

TEST_F(BootServiceE2E, SecondServerOnTheSamePortFailsToBindAndSaysSo) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:07", "192.0.2.10/24");
    Configure(kBootpKey, kHostLine);
    Configure(kPxeKey, kHostLine);
    Reg(kPxeKey, "Proxy", "sz", "Yes");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    // The PXE service keeps its port 4011 socket and runs without the
    // proxy socket that the BOOTP service's port 67 denies it.
    ASSERT_EQ(StartService("VarnelPXE", PXESERVICE), 0) << Events();
    EXPECT_NE(Events().find("Varnel PXE\terror\t0xC000000A\tError: Error 98: Unable to bind socket to port 67 "
                            "(192.0.2.1)"),
              std::string::npos)
        << Events();
}

TEST_F(BootServiceE2E, PauseContinueReconfigureReloadAndStop) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    Reg(kBootpKey, "Broadcast", "sz", "Yes");
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();

    RunResult r = Svcctl({"pause", "VarnelBOOTP"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("PAUSED"), std::string::npos) << r.output;
    EXPECT_NE(Bootpc(0, 2).status, 0) << "answered while paused";
    r = Svcctl({"continue", "VarnelBOOTP"});
    ASSERT_EQ(r.status, 0) << r.output;
    r = Bootpc(0);
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* line : {" - Service paused", " - Service continued"})
        EXPECT_NE(Activity().find(line), std::string::npos) << line;
    for (const char* event : {"0x40000003\tService PAUSED.", "0x40000004\tService CONTINUED."})
        EXPECT_NE(Events().find(event), std::string::npos) << event;

    // A new data file through the settings and control 200.
    WriteFile(dir_ + "/second", "pc5:ha=020000000005:ip=192.0.2.5:bf=/boot/second.img\n");
    Reg(kBootpKey, "Data file", "sz", dir_ + "/second");
    ASSERT_EQ(Svcctl({"control", "VarnelBOOTP", "200"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return Count(Events(), "Data file loaded.") == 2; })) << Events();
    EXPECT_NE(Events().find("Configuration changed."), std::string::npos);
    r = Bootpc(0);
    EXPECT_NE(r.output.find("BOOTFILE='/boot/second.img'"), std::string::npos) << r.output;

    // Touching the data file reloads it at the next tick.
    WriteFile(dir_ + "/second", "pc5:ha=020000000005:ip=192.0.2.5:bf=/boot/third.img\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
    utimensat(AT_FDCWD, (dir_ + "/second").c_str(), times, 0);
    ASSERT_TRUE(WaitFor([&] { return Count(Events(), "Data file loaded.") == 3; })) << Events();
    r = Bootpc(0);
    EXPECT_NE(r.output.find("BOOTFILE='/boot/third.img'"), std::string::npos) << r.output;

    r = Svcctl({"stop", "VarnelBOOTP"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("STOPPED"), std::string::npos) << r.output;
    EXPECT_NE(Events().find("0x40000002\tService STOPPED."), std::string::npos);
    EXPECT_NE(Activity().find(" - Service stopped"), std::string::npos);
    // The sockets are closed once STOPPED is reported.
    EXPECT_EQ(Count(Exec({"ip", "netns", "exec", server_, "ss", "-uan"}).output, ":67 "), 0u);
}

// Control 200 waits for the continue; a stop ends a paused service.
TEST_F(BootServiceE2E, ReconfigureWhilePausedRunsAfterContinueAndStopEndsAPause) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    ASSERT_EQ(Svcctl({"pause", "VarnelBOOTP"}).status, 0);
    ASSERT_EQ(Svcctl({"control", "VarnelBOOTP", "200"}).status, 0);
    // The worker is parked, so nothing of the reconfiguration can have run.
    EXPECT_EQ(Events().find("Configuration changed."), std::string::npos) << Events();
    ASSERT_EQ(Svcctl({"continue", "VarnelBOOTP"}).status, 0);
    EXPECT_TRUE(WaitFor([&] { return Count(Events(), "Data file loaded.") == 2; })) << Events();
    EXPECT_LT(Events().find("Service CONTINUED."), Events().find("Configuration changed.")) << Events();

    // SIGHUP is control 200 too.
    const pid_t pid = static_cast<pid_t>(std::atol(ReadFile(root_ + "/run/ovalgate/varnelbootp.pid").c_str()));
    ASSERT_GT(pid, 1);
    kill(pid, SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return Count(Events(), "Data file loaded.") == 3; })) << Events();
    EXPECT_EQ(Count(Events(), "Configuration changed."), 2u) << Events();

    ASSERT_EQ(Svcctl({"pause", "VarnelBOOTP"}).status, 0);
    const RunResult r = Svcctl({"stop", "VarnelBOOTP"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("STOPPED"), std::string::npos) << r.output;
}

// A reconfiguration whose start-up fails ends the service as a failed start
// does, rather than leave it RUNNING without sockets.
TEST_F(BootServiceE2E, FailedReconfigureStopsTheService) {
    Link(0, "192.0.2.1/24", "02:00:00:00:00:05");
    Configure(kBootpKey, kHostLine);
    ASSERT_EQ(StartService("VarnelBOOTP", BOOTPSERVICE), 0) << Events();
    Ip({"-n", server_, "addr", "flush", "dev", serverIf_[0]});
    ASSERT_EQ(Svcctl({"control", "VarnelBOOTP", "200"}).status, 0);
    EXPECT_TRUE(WaitFor([&] { return Svcctl({"query", "VarnelBOOTP"}).output.find("STOPPED") != std::string::npos; }));
    EXPECT_NE(Svcctl({"query", "VarnelBOOTP"}).output.find("1066"), std::string::npos);
    const std::string events = Events();
    const size_t changed = events.find("Configuration changed.");
    const size_t error = events.find("Error: Error: No network adapters");
    const size_t stopped = events.find("Service STOPPED.");
    EXPECT_LT(changed, error) << events;
    EXPECT_LT(error, stopped) << events;
    EXPECT_NE(stopped, std::string::npos) << events;
}

TEST_F(BootServiceE2E, NoUsableInterfaceStopsTheServiceWithItsEvent) {
    // Only the loopback interface exists in the server namespace.
    Configure(kBootpKey, kHostLine);
    RunResult r;
    EXPECT_NE(StartService("VarnelBOOTP", BOOTPSERVICE, &r), 0) << r.output;
    r = Svcctl({"query", "VarnelBOOTP"});
    EXPECT_NE(r.output.find("STOPPED"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1066"), std::string::npos) << r.output;
    const std::string events = Events();
    const size_t error = events.find("error\t0xC000000A\tError: Error: No network adapters are bound");
    const size_t stopped = events.find("0x40000002\tService STOPPED.");
    EXPECT_NE(error, std::string::npos) << events;
    EXPECT_LT(error, stopped) << events;
}

}  // namespace
