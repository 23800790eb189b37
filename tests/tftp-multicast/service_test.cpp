// tftpsvc with fEnableMulticast on, in a network namespace of the test's own
// where only the loopback exists and carries the multicast routes: a boot
// client of this multicast variant asks on wMulticastPort, is master, gets
// the file from the group and acknowledges it; the service's log holds the
// START and DONE lines. Pausing the service leaves multicast requests served.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <sstream>

#include "../tftp/harness.h"

namespace tftptest {
namespace {

// The loopback takes multicast and the groups are routed over it.
class MulticastNamespace : public ::testing::Environment {
public:
    void SetUp() override {
        NamespaceEnvironment().SetUp();
        if (!NamespaceEnvironment::ok) return;
        const std::string ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
        ok = RunProcess({ip, "link", "set", "lo", "multicast", "on"}) == 0 &&
             RunProcess({ip, "route", "add", "224.0.0.0/4", "dev", "lo"}) == 0;
    }
    static inline bool ok = false;
};

const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MulticastNamespace);

int UdpSocket(uint32_t address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendTo(int fd, const std::string& data, const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(port);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Waits (bounded) for one datagram.
std::string Receive(int fd, std::chrono::milliseconds limit = 10s) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
    char buf[9000];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string Request(const std::string& name) {
    using namespace std::string_literals;
    return "\0\1"s + name + "\0octet\0multicast\0\0"s;
}

std::string Ack(uint16_t block) { return std::string{0, 4, char(block >> 8), char(block & 0xFF)}; }

class MulticastService : public ServiceFixture {
protected:
    void SetUp() override {
        if (!MulticastNamespace::ok) GTEST_SKIP() << "needs root for a network namespace of its own";
        ServiceFixture::SetUp();
        SetDword("fEnableMulticast", 1);
        client = UdpSocket(inet_addr("127.0.0.2"), 1759);
        ASSERT_GE(client, 0);
    }
    void TearDown() override {
        if (client >= 0) close(client);
        if (group >= 0) close(group);
        ServiceFixture::TearDown();
    }

    // Asks for `name`; returns the option acknowledgement.
    std::string Ask(const std::string& name) {
        SendTo(client, Request(name), "127.0.0.1", 1758);
        return Receive(client);
    }
    // Listens to 224.0.0.2 and acknowledges every block as master, to the
    // transfer's port.
    std::string Download(uint16_t transferPort = 6900) {
        using namespace std::string_literals;
        group = UdpSocket(inet_addr("224.0.0.2"), 1759);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr("224.0.0.2");
        m.imr_interface.s_addr = inet_addr("127.0.0.2");
        EXPECT_EQ(setsockopt(group, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        SendTo(client, Ack(0), "127.0.0.1", transferPort);
        std::map<uint16_t, std::string> blocks;
        for (;;) {
            std::string d = Receive(group);
            if (d.size() < 4 || d[1] != 3) return "no DATA";
            uint16_t block = static_cast<uint16_t>(uint8_t(d[2]) << 8 | uint8_t(d[3]));
            blocks[block] = d.substr(4);
            SendTo(client, Ack(block), "127.0.0.1", transferPort);
            if (d.size() - 4 < 512) break;
        }
        std::string file;
        for (auto& [b, data] : blocks) file += data;
        return file;
    }

    // boot.img of 70000 bytes in the served folder, the service started, and
    // the first multicast request answered on 6900: the file's content.
    std::string StartWithBootImage(int seed) {
        using namespace std::string_literals;
        std::string content = Pattern(70000, seed);
        WriteFile(root + "/srv/boot.img", content);
        StartService();
        EXPECT_EQ(Ask("boot.img"), "\0\6multicast\0"s "224.0.0.2,6900,1\0\0"s);
        return content;
    }

    int client = -1;
    int group = -1;
};

TEST_F(MulticastService, MasterGetsTheFileFromTheGroup) {
    const std::string content = StartWithBootImage(3);
    EXPECT_EQ(Download(), content);
    // The transfer lingers 10 s after it is done, then it is logged.
    EXPECT_TRUE(Eventually([&] { return Log().find(" 224.0.0.2 DONE " + root + "/srv/boot.img") != std::string::npos; },
                           30s))
        << Log();
    EXPECT_NE(Log().find(" 127.0.0.2 START " + root + "/srv/boot.img"), std::string::npos) << Log();
}

TEST_F(MulticastService, PausedServiceStillAnswersMulticastRequests) {
    using namespace std::string_literals;
    WriteFile(root + "/srv/boot.img", Pattern(1000, 4));
    StartService();
    svc::SERVICE_STATUS s;
    ASSERT_EQ(svc::ControlService("VarnelTFTP", svc::SERVICE_CONTROL_PAUSE, &s), 0);
    ASSERT_TRUE(Eventually([&] { return Status().dwCurrentState == svc::SERVICE_PAUSED; }));
    EXPECT_EQ(Ask("boot.img"), "\0\6multicast\0"s "224.0.0.2,6900,1\0\0"s);
}

// At stop the live unicast transfers end (and are logged) first, then the
// multicast ones.
TEST_F(MulticastService, StopEndsUnicastTransfersBeforeMulticastOnes) {
    using namespace std::string_literals;
    WriteFile(root + "/srv/boot.img", Pattern(70000, 5));
    StartService();
    EXPECT_EQ(Ask("boot.img"), "\0\6multicast\0"s "224.0.0.2,6900,1\0\0"s);
    // An upload whose client has sent nothing yet: a stop does not wait for it.
    int uploader = UdpSocket(inet_addr("127.0.0.3"), 0);
    ASSERT_GE(uploader, 0);
    SendTo(uploader, "\0\2up.bin\0octet\0"s, "127.0.0.1", port);
    EXPECT_EQ(Receive(uploader), Ack(0));
    close(uploader);
    StopService();
    std::string log = Log();
    size_t unicast = log.find(" 127.0.0.3 ABORT " + root + "/in/up.bin");
    size_t multicast = log.find(" 224.0.0.2 ABORT " + root + "/srv/boot.img");
    ASSERT_NE(unicast, std::string::npos) << log;
    ASSERT_NE(multicast, std::string::npos) << log;
    EXPECT_LT(unicast, multicast) << log;
}

// Context switches of every thread of a process so far (each wake-up of a
// sleeping thread is one).
uint64_t ContextSwitches(pid_t pid) {
    uint64_t total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::istringstream in(ReadFile(task.path().string() + "/status"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// With both engines running and no transfer, no thread of the service wakes:
// neither right after the start nor once a download has ended (a tick every
// 100 ms of any one thread would make 30 wake-ups in the 3 s watched).
TEST_F(MulticastService, AnIdleServiceSleeps) {
    using namespace std::string_literals;
    WriteFile(root + "/srv/small.bin", "tiny");
    StartService();
    const pid_t pid = std::atoi(ReadFile(ovtest::ServicePidFile(root, "VarnelTFTP")).c_str());
    ASSERT_GT(pid, 0);
    auto watch = [&] {
        std::this_thread::sleep_for(1s);  // the start or the last tick settles
        const uint64_t before = ContextSwitches(pid);
        std::this_thread::sleep_for(3s);
        return ContextSwitches(pid) - before;
    };
    EXPECT_LT(watch(), 5u) << "after the start";
    int c = UdpSocket(inet_addr("127.0.0.4"), 0);
    ASSERT_GE(c, 0);
    SendTo(c, "\0\1small.bin\0octet\0"s, "127.0.0.1", port);
    EXPECT_EQ(Receive(c), "\0\3\0\1tiny"s);
    SendTo(c, Ack(1), "127.0.0.1", port);
    close(c);
    ASSERT_TRUE(Eventually([&] { return Log().find(" DONE ") != std::string::npos; })) << Log();
    EXPECT_LT(watch(), 5u) << "after a download";
}

// A socket of another user (nobody's) bound to 0.0.0.0:port with both
// SO_REUSEADDR and SO_REUSEPORT, as one would try to share the service's
// port; -1 (errno set) when the bind fails.
int OutsidersSocket(uint16_t port) {
    const uid_t nobody = 65534;
    if (seteuid(nobody) != 0) return -1;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int saved = errno;
    if (seteuid(0) != 0) std::abort();
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Another user who holds the multicast request port first: the service runs
// without multicast and says so with the port, in an event and in its log.
TEST_F(MulticastService, ARequestPortHeldByAnotherUserIsSaid) {
    const int held = OutsidersSocket(1758);
    ASSERT_GE(held, 0) << std::strerror(errno);
    StartService();
    close(held);
    EXPECT_TRUE(Eventually([&] { return Events().find("0x8000000A") != std::string::npos; })) << Events();
    EXPECT_NE(Events().find("UDP port 1758"), std::string::npos) << Events();
    EXPECT_NE(Log().find(" - Multicast DISABLED because the multicast request socket could not be bound to UDP port "
                         "1758"),
              std::string::npos)
        << Log();
}

// The transfer ports are the service's alone: another user's socket cannot
// bind a live one, whatever it sets, and a port another user holds first is
// passed over; both transfers end byte-identical.
TEST_F(MulticastService, TransferPortsAreTheServicesAlone) {
    using namespace std::string_literals;
    const std::string content = StartWithBootImage(6);
    errno = 0;
    const int intruder = OutsidersSocket(6900);
    EXPECT_LT(intruder, 0) << "another user bound the live transfer port 6900";
    EXPECT_EQ(errno, EADDRINUSE) << std::strerror(errno);
    if (intruder >= 0) close(intruder);
    EXPECT_EQ(Download(), content);

    // The port a new transfer would take, held by another user first.
    ASSERT_TRUE(Eventually([&] { return Log().find(" 224.0.0.2 DONE ") != std::string::npos; }, 30s)) << Log();
    const int held = OutsidersSocket(6900);
    ASSERT_GE(held, 0) << std::strerror(errno);
    close(group);
    group = -1;
    EXPECT_EQ(Ask("boot.img"), "\0\6multicast\0"s "224.0.0.2,6901,1\0\0"s);
    EXPECT_EQ(Download(6901), content);
    close(held);
}

// Another user who holds every port the pool would try (6900 to 6963) holds
// off no transfer: the kernel picks a free port, the acknowledgement names
// it, and the file goes out byte-identical.
TEST_F(MulticastService, TransferPortsHeldByAnotherUserHoldOffNoTransfer) {
    using namespace std::string_literals;
    std::vector<int> held;
    for (uint16_t p = 6900; p <= 6963; ++p) {
        const int fd = OutsidersSocket(p);
        ASSERT_GE(fd, 0) << p << ": " << std::strerror(errno);
        held.push_back(fd);
    }
    const std::string content = Pattern(70000, 7);
    WriteFile(root + "/srv/boot.img", content);
    StartService();
    const std::string oack = Ask("boot.img");
    const std::string head = "\0\6multicast\0"s "224.0.0.2,"s;
    ASSERT_EQ(oack.compare(0, head.size(), head), 0) << oack;
    const int transferPort = std::atoi(oack.c_str() + head.size());
    EXPECT_EQ(oack, head + std::to_string(transferPort) + ",1\0\0"s);
    EXPECT_TRUE(transferPort > 6963 || (transferPort > 0 && transferPort < 6900)) << transferPort;
    EXPECT_EQ(Download(static_cast<uint16_t>(transferPort)), content);
    EXPECT_TRUE(Eventually([&] { return Log().find(" 224.0.0.2 DONE " + root + "/srv/boot.img") != std::string::npos; },
                           30s))
        << Log();
    for (int fd : held) close(fd);
}

TEST_F(MulticastService, MulticastPortEqualToTheTftpPortKeepsMulticastOff) {
    SetDword("wMulticastPort", port);
    StartService();
    EXPECT_TRUE(Eventually([&] { return Events().find("0x8000000A") != std::string::npos; })) << Events();
    EXPECT_NE(Events().find("is the TFTP port"), std::string::npos) << Events();
}

}  // namespace
}  // namespace tftptest
