#include "platform/net.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace net {

namespace {

// The legacy interfaces (SIOCGARP, /proc/net/arp) leave "noarp" entries out,
// so the entry is asked for with RTM_GETNEIGH; the routes and next-hop
// objects are read with dumps on the same socket (see NextHops).
// The states in which an entry holds a hardware address (the kernel's
// NUD_VALID, which its headers keep to themselves).
constexpr unsigned kStatesWithAddress =
    NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

// A request of one header and at most one 4-byte attribute.
template <class Message>
struct Query {
    nlmsghdr header;
    Message message;
    alignas(NLA_ALIGNTO) char attributes[RTA_SPACE(4)];

    Query(uint16_t type, uint16_t flags, uint16_t attribute, uint32_t value) : header{}, message{}, attributes{} {
        header.nlmsg_len = NLMSG_LENGTH(sizeof(Message) + RTA_LENGTH(4));
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_REQUEST | flags;
        auto* a = reinterpret_cast<rtattr*>(attributes);
        a->rta_type = attribute;
        a->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(a), &value, 4);
    }
    // Without an attribute: a dump of everything.
    Query(uint16_t type, uint16_t flags) : header{}, message{}, attributes{} {
        header.nlmsg_len = NLMSG_LENGTH(sizeof(Message));
        header.nlmsg_type = type;
        header.nlmsg_flags = NLM_F_REQUEST | flags;
    }
};

// A route attribute's 4-byte value, when it has one of that size.
std::optional<uint32_t> Value32(const rtattr* a) {
    if (RTA_PAYLOAD(a) != 4) return std::nullopt;
    uint32_t v;
    std::memcpy(&v, RTA_DATA(a), 4);
    return v;
}

// Calls `visit` for each attribute of the message whose fixed part is
// `fixed` bytes long.
template <class Visit>
void ForEachAttribute(const nlmsghdr* header, size_t fixed, Visit&& visit) {
    int left = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(fixed));
    if (left <= 0) return;
    for (const rtattr* a = reinterpret_cast<const rtattr*>(static_cast<const char*>(NLMSG_DATA(header)) +
                                                           NLMSG_ALIGN(fixed));
         RTA_OK(a, left); a = RTA_NEXT(a, left))
        visit(a);
}

// One route netlink socket per thread, kept for the thread's life: opening
// and closing one for every reply cost more than the rest of the reply. It
// belongs to the network namespace the thread was in when it was opened,
// which is the namespace of the sockets the thread serves.
//
// It also hears the kernel's announcements of route and next-hop changes
// (see NextHops). They wait in the socket ahead of the answer to any later
// question, so reading an answer reads every announcement made before the
// question was sent, at no cost of its own.
class RouteSocket {
public:
    ~RouteSocket() { Close(); }

    // Whether the kernel announced a route or next-hop change (or lost
    // announcements) since the last call; clears the mark.
    bool TakeAnnounced() { return std::exchange(announced_, false); }
    // Whether announcements reach this socket at all; false before it is
    // opened and where the kernel refused to send them.
    bool Hears() const { return fd_ >= 0 && hears_; }
    // Counts the sockets opened: a new one missed what came before it.
    unsigned Generation() const { return generation_; }
    // Reads what waits in the socket, without waiting.
    void Drain() {
        if (fd_ < 0) return;
        char buffer[512];
        while (Receive(buffer, sizeof buffer, MSG_DONTWAIT, true) >= 0) {}
    }

    // Sends `query` and places the kernel's answer to it in `reply`; the
    // answer's length, or -1.
    template <class Message>
    ssize_t Ask(Query<Message>& query, char* reply, size_t size) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Open()) return -1;
            if (Send(query.header)) {
                // The kernel answers a single get while it handles the send,
                // so the answer is waiting by now.
                const ssize_t n = Receive(reply, size, MSG_DONTWAIT, false);
                if (n >= 0) return n;
            }
            Close();   // a socket in an unknown state is replaced once
        }
        return -1;
    }

    // Sends the dump request `query` and calls `visit` with each message of
    // the answer. 0 when the whole answer was read, else the kernel's errno
    // or EIO (the socket is then replaced).
    template <class Message, class Visit>
    int Dump(Query<Message>& query, Visit&& visit) {
        if (fd_ < 0 && !Open()) return EIO;
        if (!Send(query.header)) {
            Close();
            return EIO;
        }
        if (dumpBuffer_.empty()) dumpBuffer_.resize(kDumpBuffer);
        char* const buffer = dumpBuffer_.data();
        for (;;) {
            // Each read lets the kernel put the next part of the dump in
            // place; a part that does not come within the socket's receive
            // timeout fails the dump.
            const ssize_t n = Receive(buffer, kDumpBuffer, 0, false);
            if (n < 0) {
                Close();
                return EIO;
            }
            size_t left = static_cast<size_t>(n);
            for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type == NLMSG_DONE) return 0;
                if (header->nlmsg_type == NLMSG_ERROR) {
                    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)) || error->error == 0) {
                        Close();
                        return EIO;
                    }
                    return -error->error;
                }
                visit(header);
            }
        }
    }

private:
    // Large enough for any part of a dump: the kernel fills at most the
    // larger of a page and what the reader's buffer takes (32 KiB at most).
    static constexpr size_t kDumpBuffer = 32768;

    bool Open() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0) return false;
        ++generation_;
        // Requests checked strictly by the kernel; a reply never awaited for
        // longer than a second.
        const int on = 1;
        ::setsockopt(fd_, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on);
        const timeval bound{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // The route and next-hop announcements (a kernel without next-hop
        // objects has no group for them, nor any to announce).
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        const int routes = RTNLGRP_IPV4_ROUTE, hops = RTNLGRP_NEXTHOP;
        hears_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &routes, sizeof routes) == 0;
        if (hears_) ::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &hops, sizeof hops);
        return true;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool Send(nlmsghdr& header) {
        header.nlmsg_seq = ++sequence_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent;
        do {
            sent = ::sendto(fd_, &header, header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        } while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(header.nlmsg_len);
    }

    // The next answer to the request sent last, whole; -1 when none came or
    // it was longer than `size`. An answer to an earlier question that was
    // given up is passed over by its sequence number, and announcements (sent
    // to a group) by their address; they, and announcements lost to a full
    // socket (ENOBUFS), set the announced mark. `any`: every datagram counts
    // as an answer (for draining).
    ssize_t Receive(char* reply, size_t size, int flags, bool any) {
        for (;;) {
            sockaddr_nl from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, reply, size, flags | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ENOBUFS) {
                announced_ = true;
                continue;
            }
            if (n >= 0 && from.nl_groups != 0) {
                announced_ = true;
                if (!any) continue;
            }
            if (n < static_cast<ssize_t>(sizeof(nlmsghdr)) || static_cast<size_t>(n) > size) return any ? n : -1;
            const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
            if (any || header->nlmsg_seq == sequence_) return n;
        }
    }

    int fd_ = -1;
    bool hears_ = false;
    bool announced_ = false;
    unsigned generation_ = 0;
    uint32_t sequence_ = 0;
    std::vector<char> dumpBuffer_;   // made at the first dump
};

RouteSocket& ThisThreadsSocket() {
    thread_local RouteSocket socket;
    return socket;
}

// Calls `add(ifindex, gateway)` for each IPv4 next hop of a route message:
// the route's own gateway and those of a multipath route. A gateway whose
// interface is not named has ifindex 0 (it counts on every interface).
template <class Add>
void RouteNextHops(const nlmsghdr* header, Add&& add) {
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
    if (static_cast<const rtmsg*>(NLMSG_DATA(header))->rtm_family != AF_INET) return;
    std::optional<uint32_t> gateway, oif;
    ForEachAttribute(header, sizeof(rtmsg), [&](const rtattr* a) {
        if (a->rta_type == RTA_GATEWAY) gateway = Value32(a);
        else if (a->rta_type == RTA_OIF) oif = Value32(a);
        else if (a->rta_type == RTA_MULTIPATH) {
            int left = static_cast<int>(RTA_PAYLOAD(a));
            for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a)); RTNH_OK(hop, left);
                 left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len)), hop = RTNH_NEXT(hop)) {
                int inner = static_cast<int>(hop->rtnh_len) - static_cast<int>(RTNH_LENGTH(0));
                for (auto* b = static_cast<const rtattr*>(RTNH_DATA(hop)); RTA_OK(b, inner); b = RTA_NEXT(b, inner))
                    if (b->rta_type == RTA_GATEWAY)
                        if (const auto address = Value32(b)) add(static_cast<unsigned>(hop->rtnh_ifindex), *address);
            }
        }
    });
    if (gateway) add(oif.value_or(0), *gateway);
}

// The same for a next-hop object (ip nexthop).
template <class Add>
void ObjectNextHop(const nlmsghdr* header, Add&& add) {
    if (header->nlmsg_type != RTM_NEWNEXTHOP || header->nlmsg_len < NLMSG_LENGTH(sizeof(nhmsg))) return;
    if (static_cast<const nhmsg*>(NLMSG_DATA(header))->nh_family != AF_INET) return;
    std::optional<uint32_t> gateway, oif;
    ForEachAttribute(header, sizeof(nhmsg), [&](const rtattr* a) {
        if (a->rta_type == NHA_GATEWAY) gateway = Value32(a);
        else if (a->rta_type == NHA_OIF) oif = Value32(a);
    });
    if (gateway) add(oif.value_or(0), *gateway);
}

// The next hops of every route (every table) and every next-hop object in
// the thread's network namespace, read in full once and again only after the
// kernel has announced a change to them (RouteSocket), or lost announcements,
// or the socket was replaced. A question costs nothing while nothing changes;
// the announcements that came before it are read first (by the question
// about the neighbour entry, or by draining the socket). Routes the kernel
// drops with their interface or address are not announced: they stay
// counted until the next read, which only refuses more.
class NextHops {
public:
    std::optional<bool> Contains(RouteSocket& socket, unsigned ifindex, uint32_t address) {
        if (socket.TakeAnnounced() || !socket.Hears() || socket.Generation() != generation_) stale_ = true;
        if (stale_) {
            if (!Reload(socket)) return std::nullopt;
            stale_ = false;
            generation_ = socket.Generation();
        }
        return Has(ifindex, address) || Has(0, address);
    }

private:
    static uint64_t Key(unsigned ifindex, uint32_t address) { return uint64_t{ifindex} << 32 | address; }
    bool Has(unsigned ifindex, uint32_t address) const {
        return std::binary_search(hops_.begin(), hops_.end(), Key(ifindex, address));
    }

    bool Reload(RouteSocket& socket) {
        std::vector<uint64_t> hops;
        auto add = [&hops](unsigned ifindex, uint32_t address) { hops.push_back(Key(ifindex, address)); };
        Query<rtmsg> routes(RTM_GETROUTE, NLM_F_DUMP);
        routes.message.rtm_family = AF_INET;
        if (socket.Dump(routes, [&](const nlmsghdr* h) { RouteNextHops(h, add); }) != 0) return false;
        Query<nhmsg> objects(RTM_GETNEXTHOP, NLM_F_DUMP);
        const int err = socket.Dump(objects, [&](const nlmsghdr* h) { ObjectNextHop(h, add); });
        if (err != 0 && err != EOPNOTSUPP) return false;   // a kernel without next-hop objects has none
        std::sort(hops.begin(), hops.end());
        hops.erase(std::unique(hops.begin(), hops.end()), hops.end());
        hops_ = std::move(hops);
        return true;
    }

    bool stale_ = true;
    unsigned generation_ = 0;      // of the socket the last read was made on
    std::vector<uint64_t> hops_;   // Key(ifindex, gateway), sorted
};

// The thread's next hops, for a caller that has just read the socket.
std::optional<bool> KnownNextHop(unsigned ifindex, uint32_t address) {
    thread_local NextHops hops;
    return hops.Contains(ThisThreadsSocket(), ifindex, address);
}

}  // namespace

std::optional<bool> IsNextHop(unsigned ifindex, uint32_t address) {
    ThisThreadsSocket().Drain();
    return KnownNextHop(ifindex, address);
}

bool MaySetNeighbour(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if (ifindex == 0) return false;
    // The gateway's entry is the kernel's to learn, whatever it holds now:
    // one set from a request would send the network's traffic elsewhere. The
    // question about the entry comes first: reading its answer reads every
    // route announcement made before it.
    return MayReplaceNeighbourEntry(ifindex, address, mac) && KnownNextHop(ifindex, address) == false;
}

bool MayReplaceNeighbourEntry(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if (ifindex == 0) return false;
    Query<ndmsg> query(RTM_GETNEIGH, 0, NDA_DST, address);
    query.message.ndm_family = AF_INET;
    query.message.ndm_ifindex = static_cast<int>(ifindex);

    alignas(nlmsghdr) char reply[1024];
    const ssize_t n = ThisThreadsSocket().Ask(query, reply, sizeof reply);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return false;

    const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(header, static_cast<size_t>(n)) || header->nlmsg_seq != query.header.nlmsg_seq) return false;
    if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return false;
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == -ENOENT;   // no entry at all
    }
    if (header->nlmsg_type != RTM_NEWNEIGH || header->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) return false;
    const auto* found = static_cast<const ndmsg*>(NLMSG_DATA(header));
    if ((found->ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0) return false;
    if ((found->ndm_state & kStatesWithAddress) == 0) return true;   // no hardware address yet

    std::optional<bool> same;
    ForEachAttribute(header, sizeof(ndmsg), [&](const rtattr* a) {
        if (a->rta_type == NDA_LLADDR && !same)
            same = RTA_PAYLOAD(a) == mac.size() && std::memcmp(RTA_DATA(a), mac.data(), mac.size()) == 0;
    });
    return same.value_or(false);
}

}  // namespace net
