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

// One route netlink socket per thread, kept for the thread's life: opening
// and closing one for every reply cost more than the rest of the reply. It
// belongs to the network namespace the thread was in when it was opened,
// which is the namespace of the sockets the thread serves.
class NeighbourSocket {
public:
    ~NeighbourSocket() { Close(); }

    // Sends `query` and places the kernel's answer to it in `reply`; the
    // answer's length, or -1.
    ssize_t Ask(NeighbourQuery& query, char* reply, size_t size) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !Open()) return -1;
            query.header.nlmsg_seq = ++sequence_;
            const ssize_t n = Exchange(query, reply, size);
            if (n >= 0) return n;
            Close();   // a socket in an unknown state is replaced once
        }
        return -1;
    }

private:
    bool Open() {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    ssize_t Exchange(const NeighbourQuery& query, char* reply, size_t size) {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent;
        do {
            sent = ::sendto(fd_, &query, query.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                            sizeof kernel);
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(query.header.nlmsg_len)) return -1;
        // The kernel answers a single get while it handles the send, so the
        // answer is waiting by now. An answer to an earlier question that was
        // given up is passed over by its sequence number.
        for (;;) {
            const ssize_t n = ::recv(fd_, reply, size, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return -1;
            const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
            if (header->nlmsg_seq == query.header.nlmsg_seq) return n;
        }
    }

    int fd_ = -1;
    uint32_t sequence_ = 0;
};

}  // namespace

bool MaySetNeighbour(unsigned ifindex, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if (ifindex == 0) return false;
    NeighbourQuery query{};
    query.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg) + RTA_LENGTH(4));
    query.header.nlmsg_type = RTM_GETNEIGH;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.message.ndm_family = AF_INET;
    query.message.ndm_ifindex = static_cast<int>(ifindex);
    auto* dst = reinterpret_cast<rtattr*>(query.attributes);
    dst->rta_type = NDA_DST;
    dst->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(dst), &address, 4);

    thread_local NeighbourSocket socket;
    alignas(nlmsghdr) char reply[1024];
    const ssize_t n = socket.Ask(query, reply, sizeof reply);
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
