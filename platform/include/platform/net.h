// IPv4 interfaces, UDP sockets and neighbour entries for the boot and TFTP
// servers.
//
// Addresses are uint32_t in network order, exactly as they stand in a
// datagram or in a sockaddr_in; ports are host-order numbers. Calls that can
// fail return 0 or an errno value; callers turn that into the text their
// program shows.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// One IPv4 address of a local interface. An interface with several
// addresses appears once per address, in the kernel's order.
struct Interface {
    std::string name;
    unsigned index = 0;
    uint32_t address = 0;    // network order
    uint32_t netmask = 0;    // network order
    uint32_t broadcast = 0;  // network order; 0 when the link has none
    std::array<uint8_t, 6> mac{};  // zero when the link has no Ethernet address
};

// The IPv4 addresses of the interfaces that are up, loopback left out, in the
// kernel's order. Empty when there is none (or getifaddrs fails).
std::vector<Interface> LocalInterfaces();

// The entry of `list` holding `address`; null when none does.
const Interface* FindInterface(const std::vector<Interface>& list, uint32_t address);
// The same over the current LocalInterfaces().
std::optional<Interface> InterfaceForAddress(uint32_t address);

// "%u.%u.%u.%u" of a network-order address, first byte first.
std::string Dotted(uint32_t address);
// A network-order address from host-order parts a.b.c.d (for tests and tables).
constexpr uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return std::bit_cast<uint32_t>(std::array<uint8_t, 4>{a, b, c, d});
}
inline constexpr uint32_t kAnyAddress = 0;
inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// What RecvFrom learnt about one datagram.
struct Datagram {
    size_t length = 0;         // bytes placed in the buffer
    bool truncated = false;    // the datagram was longer than the buffer; the rest is lost
    uint32_t peerAddress = 0;  // sender, network order
    uint16_t peerPort = 0;
    uint32_t destAddress = 0;  // the datagram's destination (IP_PKTINFO), network order
    unsigned interfaceIndex = 0;  // the receiving interface (IP_PKTINFO); 0 if unknown
};

// A UDP/IPv4 socket, closed when the object goes. Non-blocking from Open on:
// wait for readiness with poll (WaitReadable, or a Reactor).
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Open();
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // No SO_REUSEADDR: a second socket on the same address, port and device
    // fails with EADDRINUSE, so two servers never share a port unnoticed.
    // BindToDevice must come before Bind for the device to count in that check.
    int Bind(uint32_t address, uint16_t port);
    // SO_BINDTODEVICE: only datagrams that arrive on this interface are
    // received (broadcasts included), and sends leave through it.
    int BindToDevice(std::string_view ifname);
    // IP_PKTINFO: RecvFrom reports destination address and interface.
    int EnablePacketInfo();
    int SetBroadcast(bool on = true);
    // Takes over an open descriptor (a socket handed over by another
    // process); Release gives it up without closing it.
    void Adopt(int fd);
    int Release();
    // The bound address and port (port 0 binds pick one).
    int LocalAddress(uint32_t& address, uint16_t& port) const;

    // One datagram into `buffer`; EAGAIN when none is waiting.
    int RecvFrom(std::span<uint8_t> buffer, Datagram& out);
    // Waits up to timeoutMs (-1: no limit) for a datagram: 0 when one is
    // there, ETIMEDOUT when none came, else the poll error.
    int WaitReadable(int timeoutMs) const;
    // One datagram. A non-zero `source` names the source address through
    // IP_PKTINFO (ipi_spec_dst), so a reply from a socket bound to 0.0.0.0
    // carries the adapter's own address; `interfaceIndex` picks the outgoing
    // interface for broadcasts on a socket that is not bound to a device.
    int SendTo(uint32_t dest, uint16_t port, std::span<const uint8_t> data, uint32_t source = 0,
               unsigned interfaceIndex = 0);

    // Multicast: join or leave `group` on the interface with `interfaceAddress`
    // (0: the kernel's choice).
    int JoinGroup(uint32_t group, uint32_t interfaceAddress);
    int LeaveGroup(uint32_t group, uint32_t interfaceAddress);
    // IP_MULTICAST_IF: the interface (by its address) that multicast leaves by.
    int SetMulticastInterface(uint32_t interfaceAddress);
    int SetMulticastTtl(int ttl);
    int SetMulticastLoop(bool on);

private:
    int fd_ = -1;
};

// A neighbour (ARP) entry on `ifname` mapping `address` to `mac`, set with
// ioctl(SIOCSARP). Not permanent: it ages and is re-learnt like any entry,
// since a permanent one would misdirect traffic once the address moves to
// another machine. 0 or errno (EINVAL for an address that cannot have a
// neighbour entry or an interface name that is too long).
int SetNeighbour(std::string_view ifname, uint32_t address, const std::array<uint8_t, 6>& mac);

// Whether a neighbour entry for `address` (network order) on the interface
// with index `ifindex` may be set to `mac`. Never for the next hop of a route
// through that interface (IsNextHop), whatever entry the kernel holds for it:
// the gateway's hardware address is the kernel's to learn, and one set from a
// request would send the network's traffic to that hardware. Otherwise as
// the entry allows (MayReplaceNeighbourEntry). When the entry or the routes
// cannot be read, the answer is no.
// The entry is read through a route netlink socket that each calling thread
// keeps open for its life, in the network namespace it had at the first call.
bool MaySetNeighbour(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac);

// The entry's part of MaySetNeighbour, for a caller that has asked IsNextHop
// itself: yes when there is no entry or the entry holds no hardware address
// yet (still resolving, or failed), or when it is a learnt entry for the same
// hardware address. No over an entry that the administrator made static
// (permanent or "noarp"), nor over a learnt one that names another hardware
// address: that host holds the address now. No when the entry cannot be read.
bool MayReplaceNeighbourEntry(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac);

// Whether `address` (network order) is the next hop of a route that leaves
// through the interface with index `ifindex`: the gateway of a route in any
// routing table (each path of a multipath route counts), or of a next-hop
// object on that interface. std::nullopt when the routes cannot be read.
// Each calling thread reads the routes and next-hop objects of its network
// namespace in full at its first call, and again only after the kernel has
// announced a change to them (or lost announcements): the announcements are
// read, without waiting, at every call, so a route added before the call
// counts and the call costs one system call while nothing changes.
std::optional<bool> IsNextHop(unsigned ifindex, uint32_t address);

}  // namespace net
