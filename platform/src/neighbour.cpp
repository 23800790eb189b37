#include "platform/net.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

namespace {

// The legacy interfaces (SIOCGARP, /proc/net/arp) leave "noarp" entries out,
// so the entry is asked for with RTM_GETNEIGH.
// The states in which an entry holds a hardware address (the kernel's
// NUD_VALID, which its headers keep to themselves).
constexpr unsigned kStatesWithAddress =
    NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY;

struct NeighbourQuery {
    nlmsghdr header;
    ndmsg message;
    alignas(NLA_ALIGNTO) char attributes[RTA_SPACE(4)];
};

}  // namespace

bool MaySetNeighbour(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if (ifindex == 0) return false;
    NeighbourQuery query{};
    query.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg) + RTA_LENGTH(4));
    query.header.nlmsg_type = RTM_GETNEIGH;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.message.ndm_family = AF_INET;
    query.message.ndm_ifindex = static_cast<int>(ifindex);
    auto* dst = reinterpret_cast<rtattr*>(query.attributes);
    dst->rta_type = NDA_DST;
    dst->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(dst), &address, 4);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    alignas(nlmsghdr) char reply[1024];
    ssize_t n = -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &query, query.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(query.header.nlmsg_len)) {
        // The kernel answers a single get while it handles the send, so the
        // answer is waiting by now; nothing else comes on this socket.
        do {
            n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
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

    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(found) +
                                                           NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == NDA_LLADDR)
            return RTA_PAYLOAD(a) == mac.size() && std::memcmp(RTA_DATA(a), mac.data(), mac.size()) == 0;
    }
    return false;
}

}  // namespace net
