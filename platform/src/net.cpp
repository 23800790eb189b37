/*
 * Lists the host's IPv4 interfaces, wraps a UDP socket and writes entries into the kernel's ARP
 * table. IPv4 addresses are passed in network byte order, ports in host order and swapped here.
 * UdpSocket owns one descriptor, -1 standing for none: Open or Adopt supplies it, options and Bind
 * follow, then WaitReadable and RecvFrom take datagrams in and SendTo sends them. Failures come
 * back as errno values, with 0 for success. The interface index RecvFrom reports can be handed to
 * SendTo, so that a reply leaves where the request arrived.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace net {
namespace {

sockaddr_in MakeAddr(uint32_t address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

// Gives 0 for a missing or non-IPv4 address, so an interface without a netmask ends up with
// netmask 0.
uint32_t AddrOf(const sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET) return 0;
    sockaddr_in in{};
    std::memcpy(&in, sa, sizeof in);
    return in.sin_addr.s_addr;
}

}  // namespace

// Yields one element per IPv4 address, not per device: a device with two addresses appears twice,
// with the same index and mac. Interfaces that are down and loopback are left out. A failing
// getifaddrs gives an empty list, which callers cannot tell from a host without addresses.
std::vector<Interface> LocalInterfaces() {
    std::vector<Interface> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;

    // Hardware addresses come in AF_PACKET entries of their own.
    std::map<std::string, std::array<uint8_t, 6>> macs;
    // The hardware addresses are gathered in a pass of their own, so the second pass can look them
    // up whatever order the entries come in.
    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_PACKET) continue;
        sockaddr_ll ll{};
        std::memcpy(&ll, p->ifa_addr, sizeof ll);
        // Only 6-byte addresses fit the mac field; a device with another length gets no map entry,
        // and its itf.mac keeps the default.
        if (ll.sll_halen != 6) continue;
        std::array<uint8_t, 6> mac{};
        std::memcpy(mac.data(), ll.sll_addr, 6);
        macs[p->ifa_name] = mac;
    }

    for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
        if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_LOOPBACK) != 0) continue;
        Interface itf;
        // getifaddrs names an IPv4 address by its label, which for an alias
        // address is "eth0:1"; device names never hold a colon, so the device
        // is the part before it (SO_BINDTODEVICE wants the device).
        itf.name = p->ifa_name;
        // For "eth0:1" the colon is at position 4, leaving "eth0". This has to precede the index
        // and mac lookups below, which both go by device name.
        if (const auto colon = itf.name.find(':'); colon != std::string::npos) itf.name.resize(colon);
        itf.index = if_nametoindex(itf.name.c_str());
        itf.address = AddrOf(p->ifa_addr);
        itf.netmask = AddrOf(p->ifa_netmask);
        // The broadcast address shares its storage with the peer address of a point-to-point link,
        // so it is read only when the flag says which one it is.
        if ((p->ifa_flags & IFF_BROADCAST) != 0) itf.broadcast = AddrOf(p->ifa_broadaddr);
        if (auto it = macs.find(itf.name); it != macs.end()) itf.mac = it->second;
        out.push_back(std::move(itf));
    }
    freeifaddrs(list);
    return out;
}

// The result points into `list` and is valid only while that vector lives unchanged; the first
// match wins.
const Interface* FindInterface(const std::vector<Interface>& list, uint32_t address) {
    for (const Interface& itf : list)
        if (itf.address == address) return &itf;
    return nullptr;
}

// Returns a copy, since the list the match points into ends with this call.
std::optional<Interface> InterfaceForAddress(uint32_t address) {
    const auto list = LocalInterfaces();
    if (const Interface* itf = FindInterface(list, address)) return *itf;
    return std::nullopt;
}

std::string Dotted(uint32_t address) {
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

// --- UdpSocket ---------------------------------------------------------------

UdpSocket::~UdpSocket() { Close(); }

// The source is set to -1 so that its destructor does not close the descriptor now owned here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// Starts afresh: a descriptor already held is closed, and its binding, options and group
// memberships go with it. The new one is non-blocking, so RecvFrom on an empty queue returns
// EAGAIN instead of waiting.
int UdpSocket::Open() {
    Close();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd_ < 0 ? errno : 0;
}

void UdpSocket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Takes ownership of `fd` as it is, including its blocking mode. It must not be the descriptor
// already held, because that one is closed first.
void UdpSocket::Adopt(int fd) {
    Close();
    fd_ = fd;
}

// Hands the descriptor to the caller, who must now close it; -1 when none was held.
int UdpSocket::Release() { return std::exchange(fd_, -1); }

namespace {
int SetOpt(int fd, int level, int name, const void* value, socklen_t size) {
    if (fd < 0) return EBADF;
    return setsockopt(fd, level, name, value, size) == 0 ? 0 : errno;
}
int SetIntOpt(int fd, int level, int name, int value) { return SetOpt(fd, level, name, &value, sizeof value); }
}  // namespace

int UdpSocket::Bind(uint32_t address, uint16_t port) {
    if (fd_ < 0) return EBADF;
    const sockaddr_in sa = MakeAddr(address, port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

// IFNAMSIZ counts the terminator, so a name has at most 15 characters. An empty name is refused
// because the kernel would take it as a request to lift the binding. The copy supplies the
// terminator a string_view may lack.
int UdpSocket::BindToDevice(std::string_view ifname) {
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) return EINVAL;
    const std::string name(ifname);
    return SetOpt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size() + 1));
}

// Must be on before datagrams arrive for RecvFrom to fill in destAddress and interfaceIndex.
int UdpSocket::EnablePacketInfo() { return SetIntOpt(fd_, IPPROTO_IP, IP_PKTINFO, 1); }

int UdpSocket::SetBroadcast(bool on) { return SetIntOpt(fd_, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

// Tells which port the kernel chose after a Bind to port 0. Both outputs stay untouched on
// failure.
int UdpSocket::LocalAddress(uint32_t& address, uint16_t& port) const {
    if (fd_ < 0) return EBADF;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return errno;
    address = sa.sin_addr.s_addr;
    port = ntohs(sa.sin_port);
    return 0;
}

int UdpSocket::RecvFrom(std::span<uint8_t> buffer, Datagram& out) {
    out = Datagram{};
    if (fd_ < 0) return EBADF;
    sockaddr_in peer{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd_, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // Counts the bytes placed in the buffer, not those sent: a 2000-byte datagram read into 1500
    // bytes gives length 1500 with truncated set.
    out.length = static_cast<size_t>(n);
    out.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    out.peerAddress = peer.sin_addr.s_addr;
    out.peerPort = ntohs(peer.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
        if (c->cmsg_len < CMSG_LEN(sizeof(in_pktinfo))) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        out.destAddress = info.ipi_addr.s_addr;
        out.interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
    }
    return 0;
}

// A negative timeout waits without limit and 0 merely checks. A pending socket error also ends the
// wait with 0, and the following RecvFrom then reports it.
int UdpSocket::WaitReadable(int timeoutMs) const {
    if (fd_ < 0) return EBADF;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        if (r > 0) return 0;
        if (r == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

int UdpSocket::SendTo(uint32_t dest, uint16_t port, std::span<const uint8_t> data, uint32_t source,
                      unsigned interfaceIndex) {
    if (fd_ < 0) return EBADF;
    sockaddr_in to = MakeAddr(dest, port);
    iovec iov{const_cast<uint8_t*>(data.data()), data.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Without a source or interface the kernel's routing picks both. With just one of them given,
    // the other stays 0 in the packet info, which leaves that choice to the kernel.
    if (source != 0 || interfaceIndex != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(interfaceIndex);
        info.ipi_spec_dst.s_addr = source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    ssize_t n;
    do {
        n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // A datagram goes whole or not at all; a short count would be a kernel oddity.
    return static_cast<size_t>(n) == data.size() ? 0 : EMSGSIZE;
}

// With interfaceAddress 0 the kernel chooses the interface. LeaveGroup needs the same pair to find
// the membership again.
int UdpSocket::JoinGroup(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = group;
    m.imr_interface.s_addr = interfaceAddress;
    return SetOpt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
}

int UdpSocket::LeaveGroup(uint32_t group, uint32_t interfaceAddress) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = group;
    m.imr_interface.s_addr = interfaceAddress;
    return SetOpt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m);
}

// Affects outgoing multicast only; which interface receives a group is settled by JoinGroup.
int UdpSocket::SetMulticastInterface(uint32_t interfaceAddress) {
    in_addr a{};
    a.s_addr = interfaceAddress;
    return SetOpt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a);
}

// A TTL of 0 keeps datagrams on this host, 1 on the local network. The check also stops -1, which
// the kernel would accept as "use the default".
int UdpSocket::SetMulticastTtl(int ttl) {
    if (ttl < 0 || ttl > 255) return EINVAL;
    return SetIntOpt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int UdpSocket::SetMulticastLoop(bool on) { return SetIntOpt(fd_, IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0); }

// --- neighbour entries ---------------------------------------------------------

int SetNeighbour(std::string_view ifname, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) return EINVAL;
    // A request's yiaddr may be 0 (a host entry without an address) or any
    // other value; only a unicast address can have a neighbour entry.
    const uint32_t host = ntohl(address);
    if (host == 0 || host == 0xFFFFFFFFu || (host >> 28) == 0xE || (host >> 24) == 127) return EINVAL;

    arpreq req{};
    const sockaddr_in pa = MakeAddr(address, 0);
    std::memcpy(&req.arp_pa, &pa, sizeof pa);
    req.arp_ha.sa_family = ARPHRD_ETHER;
    std::memcpy(req.arp_ha.sa_data, mac.data(), mac.size());
    // ATF_COM only: a complete entry that ages. No ATF_PERM (see the header).
    req.arp_flags = ATF_COM;
    // The request was zeroed and the name is shorter than IFNAMSIZ, so a terminator always follows
    // the copied bytes.
    std::memcpy(req.arp_dev, ifname.data(), ifname.size());

    // Any socket of the namespace carries the request. One per thread is
    // kept: a boot server sets an entry before each unicast reply, and
    // opening and closing a socket cost more than the request itself.
    struct ControlSocket {
        int fd = -1;
        ~ControlSocket() {
            if (fd >= 0) ::close(fd);
        }
    };
    thread_local ControlSocket control;
    // A failed open leaves -1 behind, so the thread's next call tries again. The socket stays in
    // the network namespace it was opened in, even if the thread later moves to another.
    if (control.fd < 0) control.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control.fd < 0) return errno;
    return ioctl(control.fd, SIOCSARP, &req) == 0 ? 0 : errno;
}

}  // namespace net
