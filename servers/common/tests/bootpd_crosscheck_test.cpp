// Cross-check of our bootptab reader and BOOTP replies against Debian's
// bootpd, a reader that no one here wrote. bootpd runs only inside a network
// namespace that the test makes, joined by a veth pair to a second namespace
// where the test's client sends its requests.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "e2e_support.h"
#include "ovtest/client_socket.h"
#include "servers/requests.h"
#include "test_support.h"

namespace servers {
namespace {

using test::Run;

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = Run(argv);
    if (r.status != 0) ADD_FAILURE() << "ip failed: " << r.output;
    return r.status == 0;
}

// The value of option code in a reply, or none.
std::optional<std::string> Option(const std::vector<uint8_t>& r, uint8_t code) {
    if (r.size() < 240 || !Packet(r.data(), r.size()).HasCookie()) return std::nullopt;
    for (size_t i = 240; i + 1 < r.size() && r[i] != 255;) {
        if (r[i] == 0) { ++i; continue; }
        const size_t len = r[i + 1];
        if (i + 2 + len > r.size()) break;
        if (r[i] == code) return test::Hex(r.data() + i + 2, len);
        i += 2 + len;
    }
    return std::nullopt;
}

class BootpdCrossCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        if (!test::Found("/usr/sbin/bootpd")) GTEST_SKIP() << "bootpd not installed";
        tableFulls_ = test::NeighbourTableFulls();
        const std::string id = std::to_string(getpid());
        server_ = "ovbp-s" + id;
        client_ = "ovbp-c" + id;
        serverIf_ = "ovs" + id;
        clientIf_ = "ovc" + id;
        ASSERT_TRUE(Ip({"netns", "add", server_}));
        made_ = true;
        ASSERT_TRUE(Ip({"netns", "add", client_}));
        ASSERT_TRUE(Ip({"link", "add", serverIf_, "type", "veth", "peer", "name", clientIf_}));
        ASSERT_TRUE(Ip({"link", "set", serverIf_, "netns", server_}));
        ASSERT_TRUE(Ip({"link", "set", clientIf_, "netns", client_}));
        ASSERT_TRUE(Ip({"-n", server_, "addr", "add", "192.0.2.1/24", "dev", serverIf_}));
        ASSERT_TRUE(Ip({"-n", server_, "link", "set", serverIf_, "up"}));
        ASSERT_TRUE(Ip({"-n", server_, "link", "set", "lo", "up"}));
        ASSERT_TRUE(Ip({"-n", client_, "link", "set", "lo", "up"}));
    }
    void TearDown() override {
        if (HasFailure()) test::NoteNeighbourTableOverflow(tableFulls_);
        if (bootpd_ > 0) {
            kill(bootpd_, SIGTERM);
            waitpid(bootpd_, nullptr, 0);
        }
        if (made_) {
            test::Run({"ip", "link", "del", serverIf_});   // left behind only if a move failed
            test::Run({"ip", "netns", "del", server_});
            test::Run({"ip", "netns", "del", client_});
        }
    }

    void StartBootpd(const std::string& bootptab, const std::string& logFile) {
        bootpd_ = test::Start({"ip", "netns", "exec", server_, "/usr/sbin/bootpd", "-s", "-d", "4", bootptab},
                              logFile);
        ASSERT_GT(bootpd_, 0);
    }

    // Gives the client side the hardware and IP address that bootpd will
    // unicast to (it sets a neighbour entry for chaddr itself).
    void BecomeClient(const std::array<uint8_t, 6>& mac, const std::string& address) {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                      mac[4], mac[5]);
        Ip({"-n", client_, "link", "set", clientIf_, "down"});
        Ip({"-n", client_, "link", "set", clientIf_, "address", text});
        Ip({"-n", client_, "addr", "flush", "dev", clientIf_});
        Ip({"-n", client_, "addr", "add", address + "/24", "dev", clientIf_});
        Ip({"-n", client_, "link", "set", clientIf_, "up"});
    }

    // Broadcasts the request from the client namespace and waits (bounded)
    // for bootpd's reply with the same xid. Empty when none came.
    std::vector<uint8_t> AskBootpd(const std::vector<uint8_t>& request, int tries) {
        std::vector<uint8_t> reply;
        ovtest::WithClientSocket(client_, clientIf_, 0, [&](int s) {
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(67);
            server.sin_addr.s_addr = INADDR_BROADCAST;
            for (int i = 0; i < tries && reply.empty(); ++i) {
                sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
                pollfd p{s, POLLIN, 0};
                while (poll(&p, 1, 1000) == 1) {
                    uint8_t buf[kPacketSize];
                    const ssize_t n = recv(s, buf, sizeof buf, 0);
                    if (n >= 240 && buf[0] == 2 && std::memcmp(buf + 4, request.data() + 4, 4) == 0) {
                        reply.assign(buf, buf + n);
                        break;
                    }
                }
            }
        });
        return reply;
    }

    std::string server_, client_, serverIf_, clientIf_;
    bool made_ = false;
    pid_t bootpd_ = -1;
    uint64_t tableFulls_ = 0;
};

TEST_F(BootpdCrossCheck, SameRepliesFromTheSameBootptab) {
    const test::ScopedDir scoped;
    const std::string& dir = scoped.path();
    ASSERT_FALSE(dir.empty());
    test::WriteFile(dir + "/boot.img", std::string(1024, 'b'));
    test::WriteFile(dir + "/other.img", std::string(2048, 'o'));
    // The tags both readers understand. The router option is the one item
    // they spell differently: bootpd's "gw=" is the router option, ours sets
    // giaddr, so each file names the router in its own reader's way.
    const std::string common =
        "# hosts\n"
        "pc1:ht=ether:ha=00a0c9123456:ip=192.0.2.5:bf=" + dir + "/boot.img:tc=base\n"
        "pc2:ht=ether:ha=00a0c9abcdef:ip=192.0.2.6:\\\n"
        "\t:sm=255.255.0.0:bf=" + dir + "/other.img\n";
    test::WriteFile(dir + "/bootpd.tab", "base:sm=255.255.255.0:gw=192.0.2.254\n" + common);
    const std::string ours = "base:sm=255.255.255.0:T003=c0,00,02,fe\n" + common;
    StartBootpd(dir + "/bootpd.tab", dir + "/bootpd.log");

    BootpTable table;
    table.Compile(ours, nullptr);
    clk::FakeClock clock;
    ServerState state;
    state.table = &table;
    state.hostName = "bootsrv";
    state.clock = &clock;
    const Ipv4 adapter = MakeIpv4(192, 0, 2, 1);

    const struct { std::array<uint8_t, 6> mac; const char* address; bool known; } clients[] = {
        {{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}, "192.0.2.5", true},
        {{0x00, 0xA0, 0xC9, 0xAB, 0xCD, 0xEF}, "192.0.2.6", true},
        {{0x02, 0x00, 0x00, 0x00, 0x00, 0x99}, "192.0.2.99", false},
    };
    uint8_t xid = 1;
    for (const auto& c : clients) {
        SCOPED_TRACE(c.address);
        test::RequestSpec spec;
        spec.mac = c.mac;
        auto request = test::MakeRequest(spec);
        request[7] = xid++;
        BecomeClient(c.mac, c.address);
        const auto theirs = AskBootpd(request, c.known ? 10 : 3);
        const Outcome mine = HandleBootpRequest({request.data(), request.size(), adapter, 0, 68}, state);
        if (!c.known) {
            EXPECT_TRUE(theirs.empty());
            EXPECT_TRUE(mine.reply.empty());
            continue;
        }
        ASSERT_FALSE(theirs.empty()) << test::ReadFile(dir + "/bootpd.log");
        ASSERT_FALSE(mine.reply.empty()) << mine.dropReason;
        const Packet a(theirs.data(), theirs.size()), b(mine.reply.data(), mine.reply.size());
        for (size_t field : {off::yiaddr, off::siaddr, off::giaddr})
            EXPECT_EQ(DottedText(a.GetAddress(field)), DottedText(b.GetAddress(field))) << "field " << field;
        EXPECT_STREQ(reinterpret_cast<const char*>(theirs.data() + off::file),
                     reinterpret_cast<const char*>(mine.reply.data() + off::file));
        EXPECT_EQ(Option(theirs, 1), Option(mine.reply, 1)) << "subnet mask";
        EXPECT_EQ(Option(theirs, 3), Option(mine.reply, 3)) << "router";
        // Both unicast to the client's new address.
        EXPECT_EQ(DottedText(mine.destination), c.address);
    }
}

}  // namespace
}  // namespace servers
