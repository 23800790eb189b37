/*
 * Sends datagrams between sockets on the loopback interface and checks what the receiver learns
 * about each one, then checks which addresses, ports and arguments are refused. The round-trip
 * tests get both ends from BoundLoopback, which returns the socket and the kernel's port, so no
 * fixed port has to be free. Calls report failure as an errno value and 0 as success. The
 * interface tests run on the host's own list, so they check rules that hold for any machine.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace {

const uint32_t kLoopback = net::Ipv4(127, 0, 0, 1);

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// An open, loopback-bound socket on a port the kernel picks.
net::UdpSocket BoundLoopback(uint16_t& port) {
    net::UdpSocket s;
    // EXPECT is used here because a fatal ASSERT returns void, which a function with a result
    // cannot do.
    EXPECT_EQ(s.Open(), 0);
    EXPECT_EQ(s.EnablePacketInfo(), 0);
    EXPECT_EQ(s.Bind(kLoopback, 0), 0);
    uint32_t addr = 0;
    // Bind was given port 0, so the real port has to be read back before a peer can send to it.
    EXPECT_EQ(s.LocalAddress(addr, port), 0);
    EXPECT_EQ(addr, kLoopback);
    return s;
}

TEST(NetAddress, DottedTextAndByteOrder) {
    EXPECT_EQ(net::Dotted(net::Ipv4(192, 168, 1, 5)), "192.168.1.5");
    EXPECT_EQ(net::Dotted(net::kLimitedBroadcast), "255.255.255.255");
    EXPECT_EQ(net::Dotted(0), "0.0.0.0");
    const uint32_t a = net::Ipv4(10, 0, 0, 1);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a)[0], 10);  // wire order
}

TEST(NetInterfaces, LoopbackIsLeftOutAndLookupMatchesAddress) {
    const auto list = net::LocalInterfaces();
    // A host with nothing but loopback gives an empty list, and the loop then passes without
    // checking an entry.
    for (const auto& itf : list) {
        EXPECT_NE(itf.name, "lo");
        EXPECT_NE(itf.address, 0u);
        EXPECT_NE(itf.index, 0u);
        EXPECT_EQ(net::FindInterface(list, itf.address)->address, itf.address);
    }
    EXPECT_EQ(net::FindInterface(list, kLoopback), nullptr);
    EXPECT_FALSE(net::InterfaceForAddress(kLoopback).has_value());
}

TEST(UdpSocket, RoundTripReportsPeerDestinationAndInterface) {
    uint16_t serverPort = 0, clientPort = 0;
    net::UdpSocket server = BoundLoopback(serverPort);
    net::UdpSocket client = BoundLoopback(clientPort);
    const auto hello = Bytes("hello");
    ASSERT_EQ(client.SendTo(kLoopback, serverPort, hello), 0);
    // RecvFrom does not block, so the wait has to come first.
    ASSERT_EQ(server.WaitReadable(5000), 0);

    std::vector<uint8_t> buf(64);
    net::Datagram d;
    ASSERT_EQ(server.RecvFrom(buf, d), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + d.length), hello);
    EXPECT_FALSE(d.truncated);
    EXPECT_EQ(d.peerAddress, kLoopback);
    EXPECT_EQ(d.peerPort, clientPort);
    EXPECT_EQ(d.destAddress, kLoopback);
    EXPECT_EQ(d.interfaceIndex, if_nametoindex("lo"));

    // Non-blocking: nothing more is waiting.
    EXPECT_EQ(server.RecvFrom(buf, d), EAGAIN);
}

TEST(UdpSocket, OversizedDatagramIsMarkedTruncated) {
    uint16_t serverPort = 0, clientPort = 0;
    net::UdpSocket server = BoundLoopback(serverPort);
    net::UdpSocket client = BoundLoopback(clientPort);
    ASSERT_EQ(client.SendTo(kLoopback, serverPort, Bytes("0123456789")), 0);
    ASSERT_EQ(server.WaitReadable(5000), 0);
    std::vector<uint8_t> buf(4);
    net::Datagram d;
    ASSERT_EQ(server.RecvFrom(buf, d), 0);
    EXPECT_TRUE(d.truncated);
    // Ten bytes were sent into a buffer of four: length counts the bytes stored, so it can be used
    // to bound reads of the buffer.
    EXPECT_EQ(d.length, 4u);
}

TEST(UdpSocket, SecondBindOnSamePortFailsWithAddressInUse) {
    uint16_t port = 0;
    net::UdpSocket first = BoundLoopback(port);
    net::UdpSocket second;
    ASSERT_EQ(second.Open(), 0);
    EXPECT_EQ(second.Bind(kLoopback, port), EADDRINUSE);
    // The wildcard address overlaps the loopback one, so it conflicts too. A failed Bind leaves
    // the socket open and unbound, which lets the same one try again below.
    EXPECT_EQ(second.Bind(net::kAnyAddress, port), EADDRINUSE);
    // Once the first is gone (moved out and destroyed) the port is free again.
    { net::UdpSocket gone = std::move(first); }
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Bind(kLoopback, port), 0);
}

TEST(UdpSocket, ClosedSocketAndBadArgumentsGiveErrors) {
    net::UdpSocket s;
    std::vector<uint8_t> buf(4);
    net::Datagram d;
    uint32_t a;
    uint16_t p;
    EXPECT_EQ(s.Bind(kLoopback, 0), EBADF);
    EXPECT_EQ(s.RecvFrom(buf, d), EBADF);
    EXPECT_EQ(s.SendTo(kLoopback, 9, buf), EBADF);
    EXPECT_EQ(s.SetBroadcast(), EBADF);
    EXPECT_EQ(s.LocalAddress(a, p), EBADF);
    // From here the socket is open, so the errors come from the arguments: an empty name, a name
    // of 29 characters where Linux allows 15, and a TTL that does not fit in one byte.
    ASSERT_EQ(s.Open(), 0);
    EXPECT_EQ(s.BindToDevice(""), EINVAL);
    EXPECT_EQ(s.BindToDevice("a-name-far-too-long-for-linux"), EINVAL);
    EXPECT_EQ(s.SetMulticastTtl(256), EINVAL);
}

TEST(Neighbour, AddressesThatCannotHaveAnEntryAreRefused) {
    const std::array<uint8_t, 6> mac{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};
    for (uint32_t address : {net::Ipv4(0, 0, 0, 0), net::kLimitedBroadcast, net::Ipv4(224, 0, 0, 2),
                             net::Ipv4(127, 0, 0, 1)})
        EXPECT_EQ(net::SetNeighbour("lo", address, mac), EINVAL) << net::Dotted(address);
    // The address is an ordinary unicast one, so only the interface name can cause the refusal.
    EXPECT_EQ(net::SetNeighbour("", net::Ipv4(192, 0, 2, 9), mac), EINVAL);
    EXPECT_EQ(net::SetNeighbour("a-name-far-too-long-for-linux", net::Ipv4(192, 0, 2, 9), mac), EINVAL);
}

}  // namespace
