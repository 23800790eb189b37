// The helper netbind itself, started as the desktop programs start it, in a
// network namespace of the test's own with one veth link: the sockets it
// hands over, the neighbour entries it sets and refuses, and its end. Runs
// as root (the helper's own caller check is shown by the privilege test
// under tests/privilege/).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "netbind/binder.h"
#include "ovtest/netns.h"
#include "platform/proc.h"
#include "platform/paths.h"
#include "platform/reg.h"

namespace netbind {
namespace {

constexpr const char* kHelper = OVALGATE_NETBIND_PATH;

class HelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces)";
        ns_ = std::make_unique<ovtest::Namespace>();
        if (ns_->error() != 0) GTEST_SKIP() << "no network namespace: errno " << ns_->error();
        ns_->Ip({"link", "set", "lo", "up"});
        ns_->Ip({"link", "add", "ovnb0", "type", "veth", "peer", "name", "ovnb1"});
        ns_->Ip({"addr", "add", "192.0.2.1/24", "dev", "ovnb0"});
        ns_->Ip({"link", "set", "ovnb0", "up"});
        ns_->Ip({"link", "set", "ovnb1", "up"});
        std::string problem;
        helper_ = ns_->Call([&] { return HelperBinder::Start(kHelper, problem); });
        ASSERT_TRUE(helper_) << problem;
    }
    void TearDown() override {
        helper_.reset();
        ns_.reset();
    }
    BindResult Bind(BindSpec spec, net::UdpSocket& socket) {
        return ns_->Call([&] { return helper_->Bind(spec, socket); });
    }
    int Neighbour(const char* device, uint32_t address, uint8_t last = 7) {
        const std::array<uint8_t, 6> mac{0x02, 0, 0, 0, 0, last};
        return ns_->Call([&] { return helper_->SetNeighbour(device, 0, address, mac); });
    }
    static BindSpec Adapter(uint16_t port, const char* device = "ovnb0") {
        return {port, 0, device, true, true};
    }

    std::unique_ptr<ovtest::Namespace> ns_;
    std::unique_ptr<HelperBinder> helper_;
};

TEST_F(HelperTest, HandsOverSocketsBoundAsTheServicesBindThem) {
    EXPECT_EQ(helper_->missingCapabilities(), 0u);  // root
    net::UdpSocket s67;
    ASSERT_EQ(Bind(Adapter(67), s67).error, 0);
    uint32_t address = 1;
    uint16_t port = 0;
    ASSERT_EQ(s67.LocalAddress(address, port), 0);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(port, 67);
    char device[16] = {};
    socklen_t size = sizeof device;
    ASSERT_EQ(getsockopt(s67.fd(), SOL_SOCKET, SO_BINDTODEVICE, device, &size), 0);
    EXPECT_STREQ(device, "ovnb0");
    int on = 0;
    size = sizeof on;
    ASSERT_EQ(getsockopt(s67.fd(), SOL_SOCKET, SO_BROADCAST, &on, &size), 0);
    EXPECT_EQ(on, 1);
    size = sizeof on;
    ASSERT_EQ(getsockopt(s67.fd(), IPPROTO_IP, IP_PKTINFO, &on, &size), 0);
    EXPECT_EQ(on, 1);
    EXPECT_NE(fcntl(s67.fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(s67.fd(), F_GETFD) & FD_CLOEXEC, 0);

    // A TFTP socket on one address, without device.
    net::UdpSocket s69;
    ASSERT_EQ(Bind({69, net::Ipv4(192, 0, 2, 1), "", false, false}, s69).error, 0);

    const struct {
        const char* what;
        BindSpec spec;
        int error;
        BindStep step;
    } failures[] = {
        {"the port is taken", Adapter(67), EADDRINUSE, BindStep::Bind},
        {"a port it does not bind", Adapter(22), EACCES, BindStep::Bind},
        {"a port the program binds itself", Adapter(16967), EACCES, BindStep::Bind},
        {"no such interface", Adapter(4011, "ovgnosuch0"), ENODEV, BindStep::Device},
        {"an address not of this machine", {69, net::Ipv4(198, 51, 100, 1), "", false, false}, EADDRNOTAVAIL,
         BindStep::Bind},
    };
    for (const auto& f : failures) {
        net::UdpSocket s;
        const BindResult r = Bind(f.spec, s);
        EXPECT_EQ(r.error, f.error) << f.what << ": " << std::strerror(r.error);
        EXPECT_EQ(r.step, f.step) << f.what;
        EXPECT_FALSE(s.IsOpen()) << f.what;
    }
    // The helper goes on after refusals.
    net::UdpSocket s4011;
    EXPECT_EQ(Bind(Adapter(4011), s4011).error, 0);
}

TEST_F(HelperTest, SetsNeighbourEntriesOnlyWhereTheRulesAllow) {
    // Before a boot server socket is bound on the link, nothing.
    EXPECT_EQ(Neighbour("ovnb0", net::Ipv4(192, 0, 2, 7)), EPERM);
    net::UdpSocket s67;
    ASSERT_EQ(Bind(Adapter(67), s67).error, 0);
    ns_->Ip({"neigh", "add", "192.0.2.21", "dev", "ovnb0", "lladdr", "02:00:00:00:00:fe", "nud", "permanent"});

    EXPECT_EQ(Neighbour("ovnb0", net::Ipv4(192, 0, 2, 7)), 0);
    const std::string shown = ns_->Ip({"neigh", "show", "192.0.2.7", "dev", "ovnb0"});
    EXPECT_NE(shown.find("lladdr 02:00:00:00:00:07"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("PERMANENT"), std::string::npos) << shown;

    const struct {
        const char* what;
        const char* device;
        uint32_t address;
        int error;
    } refused[] = {
        {"outside the link's subnet", "ovnb0", net::Ipv4(198, 51, 100, 7), EPERM},
        {"the server's own address", "ovnb0", net::Ipv4(192, 0, 2, 1), EPERM},
        {"the subnet's broadcast", "ovnb0", net::Ipv4(192, 0, 2, 255), EPERM},
        {"the subnet's network", "ovnb0", net::Ipv4(192, 0, 2, 0), EPERM},
        {"a link without boot server socket", "ovnb1", net::Ipv4(192, 0, 2, 8), EPERM},
        {"a permanent entry", "ovnb0", net::Ipv4(192, 0, 2, 21), EEXIST},
    };
    for (const auto& r : refused) EXPECT_EQ(Neighbour(r.device, r.address), r.error) << r.what;
    // The entry of another client stays when a request names other hardware.
    EXPECT_EQ(Neighbour("ovnb0", net::Ipv4(192, 0, 2, 7), 0x99), EEXIST);
}

// The gateway's entry is the kernel's to learn: a request for the next hop
// of a route is refused while the kernel holds no entry for it (the moment a
// forged one would have taken), and nothing is set; the clients' entries
// beside it still are.
TEST_F(HelperTest, RefusesTheGatewaysEntry) {
    net::UdpSocket s67;
    ASSERT_EQ(Bind(Adapter(67), s67).error, 0);
    ns_->Ip({"route", "add", "default", "via", "192.0.2.254"});
    ns_->Ip({"route", "add", "203.0.113.0/24", "via", "192.0.2.253", "table", "100"});
    for (const char* gateway : {"192.0.2.254", "192.0.2.253"}) {
        SCOPED_TRACE(gateway);
        in_addr address{};
        ASSERT_EQ(inet_pton(AF_INET, gateway, &address), 1);
        ASSERT_EQ(ns_->Ip({"neigh", "show", gateway, "dev", "ovnb0", "nud", "all"}), "");
        EXPECT_EQ(Neighbour("ovnb0", address.s_addr), EPERM);
        EXPECT_EQ(ns_->Ip({"neigh", "show", gateway, "dev", "ovnb0", "nud", "all"}), "");
    }
    EXPECT_EQ(Neighbour("ovnb0", net::Ipv4(192, 0, 2, 7)), 0);
    EXPECT_NE(ns_->Ip({"neigh", "show", "192.0.2.7", "dev", "ovnb0"}).find("lladdr 02:00:00:00:00:07"), std::string::npos);
}

// The helper reads no settings: whatever TFTP port is stored in the
// machine's settings (which the group ovalgate may write), it binds 67, 4011
// and 69 alone. The stored values are put where the helper would look: in a
// mount namespace of the test thread's own, /etc is an overlay whose upper
// layer is a scratch folder, so the machine's own /etc is never touched.
TEST(HelperSettings, NoStoredTftpPortWidensWhatItBinds) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (mount and network namespaces)";
    const struct {
        uint32_t stored;     // wPort
        uint16_t asked;      // the port its low 16 bits name
    } cases[] = {{53, 53}, {65558, 22}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ovtest::Namespace ns;
        if (ns.error() != 0) GTEST_SKIP() << "no network namespace: errno " << ns.error();
        char scratch[] = "/tmp/ovnbetc.XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        const std::string upper = std::string(scratch) + "/upper", work = std::string(scratch) + "/work";
        const std::string overlay = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
        const std::string made = ns.Call([&]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("ovnbetc", scratch, "tmpfs", 0, "mode=0755") != 0 || ::mkdir(upper.c_str(), 0755) != 0 ||
                ::mkdir(work.c_str(), 0755) != 0 || ::mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0)
                return std::string("mount: ") + std::strerror(errno);
            // The administrators' folder is the package's to make.
            if (!paths::MakeDirs(paths::AdminDir())) return "the settings: " + paths::AdminDir() + ": cannot make it";
            reg::Key key;
            if (reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key) != 0 ||
                key.SetDword("wPort", c.stored) != 0)
                return "the settings: " + reg::LastError();
            return "";
        });
        if (made.rfind("unshare", 0) == 0 || made.rfind("mount", 0) == 0) {
            ::rmdir(scratch);
            GTEST_SKIP() << "no private /etc: " << made;
        }
        ASSERT_EQ(made, "");
        ASSERT_EQ(ns.Call([] { return ovtest::Ip({"link", "set", "lo", "up"}).status; }), 0);
        std::string problem;
        auto helper = ns.Call([&] { return HelperBinder::Start(kHelper, problem); });
        ASSERT_TRUE(helper) << problem;
        net::UdpSocket s;
        EXPECT_EQ(ns.Call([&] { return helper->Bind({c.asked, 0, "", false, false}, s); }).error, EACCES);
        EXPECT_FALSE(s.IsOpen());
        net::UdpSocket tftp;
        EXPECT_EQ(ns.Call([&] { return helper->Bind({69, 0, "", false, false}, tftp); }).error, 0);
        helper.reset();
        // The namespace's thread ends, and with it the mounts.
        ::rmdir(scratch);
    }
}

TEST(HelperProcess, EndsWhenThePairClosesAndRefusesToRunByHand) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    proc::SpawnOptions options;
    options.inherit.push_back({pair[1], kHelperFd});
    const pid_t pid = proc::Spawn({kHelper}, options);
    ::close(pair[1]);
    ASSERT_GT(pid, 0);
    uint8_t greeting[kReplySize];
    ASSERT_EQ(recv(pair[0], greeting, sizeof greeting, 0), static_cast<ssize_t>(kReplySize));
    EXPECT_EQ(greeting[2], static_cast<uint8_t>(Greeting::Ready));
    ::close(pair[0]);
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(pid, 0) != 0;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "netbind still runs after its pair closed";

    const proc::Result byHand = proc::SpawnAndWait({kHelper}, true);
    EXPECT_EQ(byHand.exitCode, 2);
}

}  // namespace
}  // namespace netbind
