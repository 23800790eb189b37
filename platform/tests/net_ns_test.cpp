// Per-interface sockets, source addresses and neighbour entries on a real
// link: a veth pair between two network namespaces that this test makes.
//
// Each namespace belongs to one thread of this process (unshare(CLONE_NEWNET)
// acts on the calling thread only), so both vanish with their threads and
// nothing is left behind, whatever happens to the test. The `ip` commands run
// from those threads and so act inside them. Traffic stays on the veth pair.
#include "platform/net.h"
#include "platform/reactor.h"
#include "ovtest/netns.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint32_t kServer = net::Ipv4(192, 0, 2, 1);
const uint32_t kServerSecond = net::Ipv4(192, 0, 2, 3);
const uint32_t kClient = net::Ipv4(192, 0, 2, 2);
const uint32_t kSubnetBroadcast = net::Ipv4(192, 0, 2, 255);
const char* const kServerIf = "ovsrv0";
const char* const kClientIf = "ovcli0";
const char* const kServerIf2 = "ovsrv1";
const char* const kClientIf2 = "ovcli1";
const uint32_t kServer2 = net::Ipv4(198, 51, 100, 1);
constexpr int kWaitMs = 10000;  // a failure guard only: datagrams arrive at once

using ovtest::Namespace;
using ovtest::NeighbourTableFulls;

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct Received {
    int error = 0;
    std::string text;
    net::Datagram info;
};

Received Receive(net::UdpSocket& s) {
    Received r;
    if ((r.error = s.WaitReadable(kWaitMs)) != 0) return r;
    std::vector<uint8_t> buf(1512);
    if ((r.error = s.RecvFrom(buf, r.info)) != 0) return r;
    r.text.assign(buf.begin(), buf.begin() + static_cast<long>(r.info.length));
    return r;
}

// A client socket on port `port`, bound to the client end of the link as a
// BOOTP client is, so limited broadcasts have a way out without a route.
net::UdpSocket ClientSocket(uint16_t port, const char* ifname = kClientIf) {
    net::UdpSocket s;
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.BindToDevice(ifname), 0);
    EXPECT_EQ(s.EnablePacketInfo(), 0);
    EXPECT_EQ(s.SetBroadcast(), 0);
    EXPECT_EQ(s.Bind(net::kAnyAddress, port), 0);
    return s;
}

// A boot server's socket for one adapter.
int OpenAdapterSocket(net::UdpSocket& s, uint16_t port, const char* ifname = kServerIf) {
    int rc;
    if ((rc = s.Open()) != 0 || (rc = s.BindToDevice(ifname)) != 0 || (rc = s.EnablePacketInfo()) != 0 ||
        (rc = s.SetBroadcast()) != 0)
        return rc;
    return s.Bind(net::kAnyAddress, port);
}

class NetNamespace : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tableFulls_ = NeighbourTableFulls();
        server_ = std::make_unique<Namespace>();
        client_ = std::make_unique<Namespace>();
        if (server_->error() != 0 || client_->error() != 0) return;
        // The link: server end here, client end moved straight into the other namespace.
        server_->Ip({"link", "add", kServerIf, "type", "veth", "peer", "name", kClientIf, "netns",
                     std::to_string(client_->tid())});
        server_->Ip({"addr", "add", "192.0.2.1/24", "broadcast", "192.0.2.255", "dev", kServerIf});
        // The second address carries an alias label, as "eth0:1" addresses do.
        server_->Ip({"addr", "add", "192.0.2.3/24", "broadcast", "192.0.2.255", "label", "ovsrv0:1", "dev",
                     kServerIf});
        server_->Ip({"link", "set", "lo", "up"});
        server_->Ip({"link", "set", kServerIf, "up"});
        // An interface with an address that is down must not be listed.
        server_->Ip({"link", "add", "ovdown0", "type", "veth", "peer", "name", "ovdown1"});
        server_->Ip({"addr", "add", "198.51.100.1/24", "dev", "ovdown0"});
        client_->Ip({"addr", "add", "192.0.2.2/24", "broadcast", "192.0.2.255", "dev", kClientIf});
        client_->Ip({"link", "set", kClientIf, "up"});
        // A second link, for a server with two adapters.
        server_->Ip({"link", "add", kServerIf2, "type", "veth", "peer", "name", kClientIf2, "netns",
                     std::to_string(client_->tid())});
        server_->Ip({"addr", "add", "198.51.100.1/24", "broadcast", "198.51.100.255", "dev", kServerIf2});
        server_->Ip({"link", "set", kServerIf2, "up"});
        client_->Ip({"addr", "add", "198.51.100.2/24", "broadcast", "198.51.100.255", "dev", kClientIf2});
        client_->Ip({"link", "set", kClientIf2, "up"});
    }
    static void TearDownTestSuite() {
        client_.reset();
        server_.reset();
    }
    void SetUp() override {
        if (server_->error() != 0 || client_->error() != 0)
            GTEST_SKIP() << "cannot make network namespaces (needs root): errno " << server_->error();
    }
    void TearDown() override {
        if (HasFailure()) ovtest::NoteNeighbourTableOverflow(tableFulls_);
    }

    static std::unique_ptr<Namespace> server_;
    static std::unique_ptr<Namespace> client_;
    static uint64_t tableFulls_;
};
std::unique_ptr<Namespace> NetNamespace::server_;
std::unique_ptr<Namespace> NetNamespace::client_;
uint64_t NetNamespace::tableFulls_ = 0;

TEST_F(NetNamespace, InterfacesAreTheUpNonLoopbackAddressesInKernelOrder) {
    const auto list = server_->Call([] { return net::LocalInterfaces(); });
    ASSERT_EQ(list.size(), 3u);
    const auto clientList = client_->Call([] { return net::LocalInterfaces(); });
    ASSERT_EQ(clientList.size(), 2u);
    EXPECT_EQ(list[2].name, kServerIf2);
    EXPECT_EQ(list[2].address, kServer2);
    EXPECT_NE(list[2].index, list[0].index);
    for (const auto& itf : {list[0], list[1]}) {
        EXPECT_EQ(itf.name, kServerIf);
        EXPECT_EQ(itf.netmask, net::Ipv4(255, 255, 255, 0));
        EXPECT_EQ(itf.broadcast, kSubnetBroadcast);
        EXPECT_NE(itf.mac, (std::array<uint8_t, 6>{}));
    }
    EXPECT_EQ(list[0].address, kServer);
    EXPECT_EQ(list[1].address, kServerSecond);
    EXPECT_EQ(list[0].index, list[1].index);
    EXPECT_NE(list[0].mac, clientList[0].mac);
    const auto found = server_->Call([] { return net::InterfaceForAddress(kServerSecond); });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, kServerIf);
}

TEST_F(NetNamespace, AdapterSocketReceivesBroadcastsThatAUnicastBoundSocketMisses) {
    auto client = client_->Call([] { return ClientSocket(68); });
    auto send = [&](uint32_t dest, const char* text) {
        EXPECT_EQ(client_->Call([&] { return client.SendTo(dest, 67, Bytes(text)); }), 0) << text;
    };

    // Bound to the unicast address: of three datagrams only the unicast one
    // arrives. It was sent last, so receiving it first shows the broadcasts
    // were not delivered.
    {
        net::UdpSocket unicast;
        server_->Call([&] {
            EXPECT_EQ(unicast.Open(), 0);
            EXPECT_EQ(unicast.Bind(kServer, 67), 0);
        });
        send(net::kLimitedBroadcast, "limited");
        send(kSubnetBroadcast, "subnet");
        send(kServer, "unicast");
        const Received r = server_->Call([&] { return Receive(unicast); });
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.text, "unicast");
    }

    // The adapter socket: 0.0.0.0:67 bound to the interface.
    net::UdpSocket adapter, second;
    const unsigned serverIndex = server_->Call([] { return net::LocalInterfaces().at(0).index; });
    ASSERT_EQ(server_->Call([&] { return OpenAdapterSocket(adapter, 67); }), 0);
    // A second server on the same interface and port is refused, as on Windows.
    EXPECT_EQ(server_->Call([&] { return OpenAdapterSocket(second, 67); }), EADDRINUSE);

    struct Case {
        uint32_t dest;
        const char* text;
    };
    for (const Case& c : {Case{net::kLimitedBroadcast, "limited"}, Case{kSubnetBroadcast, "subnet"},
                          Case{kServerSecond, "second address"}}) {
        send(c.dest, c.text);
        const Received r = server_->Call([&] { return Receive(adapter); });
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.info.destAddress, c.dest) << c.text;
        EXPECT_EQ(r.info.interfaceIndex, serverIndex) << c.text;
        EXPECT_EQ(r.info.peerAddress, kClient) << c.text;
        EXPECT_EQ(r.info.peerPort, 68) << c.text;
    }
    server_->Call([&] { adapter.Close(); });
    client_->Call([&] { client.Close(); });
}

TEST_F(NetNamespace, EachAdapterSocketHearsOnlyItsOwnLink) {
    net::UdpSocket first, second;
    // Same port on two interfaces: no conflict, one socket per adapter.
    ASSERT_EQ(server_->Call([&] { return OpenAdapterSocket(first, 67, kServerIf); }), 0);
    ASSERT_EQ(server_->Call([&] { return OpenAdapterSocket(second, 67, kServerIf2); }), 0);
    auto client = client_->Call([] { return ClientSocket(68, kClientIf2); });
    ASSERT_EQ(client_->Call([&] { return client.SendTo(net::kLimitedBroadcast, 67, Bytes("on link 2")); }), 0);

    const Received r = server_->Call([&] { return Receive(second); });
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.text, "on link 2");
    // A broadcast reaches every matching socket in one pass: had the first
    // socket matched, the datagram would be waiting there now.
    std::vector<uint8_t> buf(64);
    net::Datagram d;
    EXPECT_EQ(server_->Call([&] { return first.RecvFrom(buf, d); }), EAGAIN);
    server_->Call([&] {
        first.Close();
        second.Close();
    });
    client_->Call([&] { client.Close(); });
}

TEST_F(NetNamespace, ReplyLeavesWithTheChosenAdapterAddress) {
    auto client = client_->Call([] { return ClientSocket(68); });
    net::UdpSocket adapter;
    ASSERT_EQ(server_->Call([&] { return OpenAdapterSocket(adapter, 67); }), 0);

    // The interface has two addresses; each reply names its own as source.
    for (uint32_t source : {kServer, kServerSecond}) {
        ASSERT_EQ(server_->Call([&] {
            return adapter.SendTo(net::kLimitedBroadcast, 68, Bytes("reply"), source);
        }), 0);
        const Received r = client_->Call([&] { return Receive(client); });
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.text, "reply");
        EXPECT_EQ(r.info.peerAddress, source) << net::Dotted(source);
        EXPECT_EQ(r.info.peerPort, 67);
        EXPECT_EQ(r.info.destAddress, net::kLimitedBroadcast);
    }
    server_->Call([&] { adapter.Close(); });
    client_->Call([&] { client.Close(); });
}

TEST_F(NetNamespace, NeighbourEntryCarriesTheUnicastReply) {
    const auto clientMac = client_->Call([] { return net::LocalInterfaces().at(0).mac; });
    auto client = client_->Call([] { return ClientSocket(68); });
    net::UdpSocket adapter;
    ASSERT_EQ(server_->Call([&] { return OpenAdapterSocket(adapter, 67); }), 0);

    // The client no longer answers ARP, like a boot client that has no
    // address yet: only the entry we set can carry the reply.
    client_->Ip({"link", "set", kClientIf, "arp", "off"});
    server_->Ip({"neigh", "flush", "dev", kServerIf});
    EXPECT_EQ(server_->Ip({"neigh", "show", "192.0.2.2", "dev", kServerIf}), "");

    EXPECT_EQ(server_->Call([&] { return net::SetNeighbour(kServerIf, kClient, clientMac); }), 0);
    EXPECT_EQ(server_->Call([&] { return net::SetNeighbour("ovnosuch0", kClient, clientMac); }), ENODEV);
    const std::string entry = server_->Ip({"neigh", "show", "192.0.2.2", "dev", kServerIf});
    char macText[18];
    std::snprintf(macText, sizeof macText, "%02x:%02x:%02x:%02x:%02x:%02x", clientMac[0], clientMac[1],
                  clientMac[2], clientMac[3], clientMac[4], clientMac[5]);
    EXPECT_NE(entry.find(std::string("lladdr ") + macText), std::string::npos) << entry;
    EXPECT_EQ(entry.find("PERMANENT"), std::string::npos) << entry;

    ASSERT_EQ(server_->Call([&] { return adapter.SendTo(kClient, 68, Bytes("unicast reply"), kServer); }), 0);
    const Received r = client_->Call([&] { return Receive(client); });
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, "unicast reply");
    EXPECT_EQ(r.info.peerAddress, kServer);
    EXPECT_EQ(r.info.destAddress, kClient);

    client_->Ip({"link", "set", kClientIf, "arp", "on"});
    server_->Call([&] { adapter.Close(); });
    client_->Call([&] { client.Close(); });
}

TEST_F(NetNamespace, MulticastGroupOnTheChosenInterface) {
    const uint32_t group = net::Ipv4(239, 1, 2, 3);
    net::UdpSocket member, sender;
    client_->Call([&] {
        EXPECT_EQ(member.Open(), 0);
        EXPECT_EQ(member.EnablePacketInfo(), 0);
        EXPECT_EQ(member.Bind(net::kAnyAddress, 1759), 0);
        EXPECT_EQ(member.JoinGroup(group, kClient), 0);
    });
    server_->Call([&] {
        EXPECT_EQ(sender.Open(), 0);
        EXPECT_EQ(sender.SetMulticastInterface(kServer), 0);
        EXPECT_EQ(sender.SetMulticastTtl(1), 0);
        EXPECT_EQ(sender.SetMulticastLoop(false), 0);
        EXPECT_EQ(sender.Bind(kServer, 6900), 0);
        EXPECT_EQ(sender.SendTo(group, 1759, Bytes("block 1")), 0);
    });
    const Received r = client_->Call([&] { return Receive(member); });
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.text, "block 1");
    EXPECT_EQ(r.info.destAddress, group);
    EXPECT_EQ(r.info.peerAddress, kServer);
    client_->Call([&] {
        EXPECT_EQ(member.LeaveGroup(group, kClient), 0);
        member.Close();
    });
    server_->Call([&] { sender.Close(); });
}

}  // namespace
