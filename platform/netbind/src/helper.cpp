/*
 * Serves one desktop program over the socket on descriptor 3: it checks the caller, greets, then
 * answers one request at a time until the peer closes. RunHelper receives a message,
 * HelperSession::Handle parses it and passes it to Bind or Neighbour, and SendReply returns the
 * result, with the bound socket if there is one. The two operations are tied by bootDevices_: a
 * bind on a boot port with a device records the interface, and Neighbour refuses interfaces not
 * recorded, so the bind must come first in the same session.
 */
#include "netbind/helper.h"

#include <arpa/inet.h>
#include <grp.h>
#include <pwd.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "netbind/binder.h"
#include "platform/net.h"

namespace netbind {

namespace {

// The caller's user name for the refusal (its uid when the user database
// has none): the command to run is then one an administrator can paste.
std::string CallerName() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_name ? std::string(pw->pw_name) : std::to_string(::getuid());
}

Reply Answer(Operation op, Status status, int error = 0, BindStep step = BindStep::None) {
    return {op, static_cast<uint8_t>(status), step, static_cast<uint32_t>(error)};
}

void Say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str()); }

std::optional<gid_t> AdminGroupId() {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // getgrnam_r returns 0 with a null result when there is no such group. A lookup error is
    // treated the same, which leaves only root allowed.
    if (::getgrnam_r(kAdminGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return found->gr_gid;
}

Greeting CheckThisCaller() {
    // The first call only counts the groups. If either call fails the list is empty and the
    // decision rests on the real uid and gid, so a failure can turn a member away but not let a
    // stranger in.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0 && ::getgroups(count, groups.data()) < 0) groups.clear();
    return CheckCaller(::getuid(), ::getgid(), groups, AdminGroupId());
}

uint32_t MissingCapabilities() {
    std::ifstream in("/proc/self/status");
    std::ostringstream text;
    text << in.rdbuf();
    // A status that cannot be read counts as no capability held, so all three are reported
    // missing. With CapEff 0x400 the result is 0x3400 & ~0x400 = 0x3000, net_raw and net_admin.
    const uint64_t effective = ParseEffectiveCapabilities(text.str()).value_or(0);
    return kAllCapabilities & ~static_cast<uint32_t>(effective);
}

// Sends one reply, with `socket` attached when it is not negative. The message carries a
// duplicate, so the caller still owns its copy and must close it. MSG_NOSIGNAL turns a vanished
// peer into an error return, where SIGPIPE would end the process.
bool SendReply(int fd, const Reply& reply, int socket) {
    const auto bytes = EncodeReply(reply);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (socket >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &socket, sizeof socket);
    }
    ssize_t n;
    do {
        n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(bytes.size());
}

// Descriptor 3 must be our end of a SOCK_SEQPACKET pair.
bool IsOurSocket(int fd) {
    int type = 0, domain = 0;
    socklen_t size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET) return false;
    size = sizeof domain;
    return ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_UNIX;
}

}  // namespace

bool HelperSession::PortAllowed(uint16_t port) const { return PrivilegedPortAllowed(port); }

Reply HelperSession::Handle(std::span<const uint8_t> bytes, int& socketOut) {
    socketOut = -1;
    std::string why;
    const auto request = ParseRequest(bytes, why);
    if (!request) {
        Say("refused " + why);
        // The reply must name the operation the caller sent, or HelperBinder::Call takes it as out
        // of step and drops the helper. Hence the look at byte 1 of a request that did not parse;
        // whatever is not a neighbour request is answered as a bind.
        const Operation op = bytes.size() > 1 && bytes[1] == static_cast<uint8_t>(Operation::Neighbour)
                                 ? Operation::Neighbour
                                 : Operation::Bind;
        return Answer(op, Status::Refused, EINVAL);
    }
    return request->op == Operation::Bind ? Bind(*request, socketOut) : Neighbour(*request);
}

Reply HelperSession::Bind(const Request& request, int& socketOut) {
    if (!PortAllowed(request.port)) {
        Say("refused to bind port " + std::to_string(request.port));
        return Answer(Operation::Bind, Status::Refused, EACCES);
    }
    BindSpec spec;
    spec.port = request.port;
    spec.address = request.address;
    spec.device = request.device;
    spec.packetInfo = (request.flags & kPacketInfo) != 0;
    spec.broadcast = (request.flags & kBroadcast) != 0;
    net::UdpSocket socket;
    const BindResult result = BindHere(spec, socket);
    if (result.error != 0) return Answer(Operation::Bind, Status::Failed, result.error, result.step);
    // Recorded only after the bind worked, and kept for the whole session: the helper gives the
    // socket away and cannot see when it is closed. A bind without device, or on port 69, gives no
    // right to set neighbour entries.
    if ((request.port == 67 || request.port == 4011) && !request.device.empty()) bootDevices_.insert(request.device);
    socketOut = socket.Release();
    return Answer(Operation::Bind, Status::Done);
}

// EINVAL means the address or hardware address is unfit on any interface, EPERM that no address of
// this interface admits it. Each list item with the interface's name is tried, and one that fits
// is enough.
int CheckNeighbourTarget(const std::string& device, uint32_t address, const std::array<uint8_t, 6>& mac) {
    if ((mac[0] & 1) != 0 || std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; })) return EINVAL;
    const uint32_t host = ntohl(address);
    if (host == 0 || host == 0xFFFFFFFFu || (host >> 28) >= 0xE || (host >> 24) == 127 || (host >> 24) == 0)
        return EINVAL;
    for (const net::Interface& itf : net::LocalInterfaces()) {
        if (itf.name != device) continue;
        const uint32_t mask = ntohl(itf.netmask);
        const uint32_t own = ntohl(itf.address);
        if (mask == 0 || (host & mask) != (own & mask) || host == own) continue;
        // A /31 or /32 has no network and broadcast addresses of its own.
        if (~mask > 1 && ((host & ~mask) == 0 || (host & ~mask) == ~mask)) continue;
        return 0;
    }
    return EPERM;
}

// The checks come before the write, and the first that fails decides the errno. Refused means a
// rule said no and nothing was written; Failed means the interface has no index or the write
// itself failed.
Reply HelperSession::Neighbour(const Request& request) {
    if (bootDevices_.count(request.device) == 0) {
        Say("refused a neighbour entry on " + request.device + ": no boot server socket is bound there");
        return Answer(Operation::Neighbour, Status::Refused, EPERM);
    }
    if (const int err = CheckNeighbourTarget(request.device, request.address, request.mac); err != 0) {
        Say("refused a neighbour entry for " + net::Dotted(request.address) + " on " + request.device);
        return Answer(Operation::Neighbour, Status::Refused, err);
    }
    const unsigned ifindex = ::if_nametoindex(request.device.c_str());
    if (ifindex == 0) return Answer(Operation::Neighbour, Status::Failed, ENODEV);
    // The gateway's entry is the kernel's to learn, whatever it holds now.
    if (const auto hop = net::IsNextHop(ifindex, request.address); hop != false) {
        // hop is an optional: both true and no value differ from false, so routes that cannot be
        // read lead to a refusal as well.
        Say("refused a neighbour entry for " + net::Dotted(request.address) + " on " + request.device +
            (hop ? ": it is the next hop of a route through " + request.device : ": the routes cannot be read"));
        return Answer(Operation::Neighbour, Status::Refused, EPERM);
    }
    // The services' own rule: never over a static entry or another host's.
    if (!net::MayReplaceNeighbourEntry(ifindex, request.address, request.mac))
        return Answer(Operation::Neighbour, Status::Refused, EEXIST);
    const int err = net::SetNeighbour(request.device, request.address, request.mac);
    return Answer(Operation::Neighbour, err == 0 ? Status::Done : Status::Failed, err);
}

int RunHelper() {
    // Nothing of the caller's environment counts: not OVALGATE_ROOT (the
    // settings are the machine's), not a locale, not a path.
    ::clearenv();
    // Nor any descriptor of the caller's beyond the standard ones and the pair.
    ::close_range(kHelperFd + 1, ~0U, 0);
    const int fd = kHelperFd;
    if (!IsOurSocket(fd)) {
        Say("is started by bootp, pxedesk and tftpdesk, with a socket on descriptor 3; it is not run by hand");
        return kExitUsage;
    }
    const Greeting verdict = CheckThisCaller();
    if (verdict != Greeting::Ready) {
        SendReply(fd, {Operation::Greeting, static_cast<uint8_t>(verdict), BindStep::None, 0}, -1);
        Say(verdict == Greeting::NoGroup
                ? std::string("refused: only root may run it, since there is no group ") + kAdminGroup
                : std::string("refused: ") + CallerName() + " is neither root nor a member of the group " + kAdminGroup +
                      " (an administrator adds the user with: adduser " + CallerName() + " " + kAdminGroup +
                      "; the membership counts from the next login)");
        return kExitRefused;
    }
    HelperSession session;
    if (!SendReply(fd, {Operation::Greeting, static_cast<uint8_t>(Greeting::Ready), BindStep::None,
                        MissingCapabilities()},
                   -1))
        return kExitBroken;
    for (;;) {
        // One byte more than a request, so that a longer message shows as
        // too long instead of being cut to size; no control buffer, so
        // descriptors sent to us are dropped by the kernel.
        uint8_t buffer[kRequestSize + 1];
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n == 0) return kExitClosed;
        if (n < 0) {
            if (errno == EINTR) continue;
            return kExitBroken;
        }
        const size_t length = (msg.msg_flags & MSG_TRUNC) != 0 ? sizeof buffer : static_cast<size_t>(n);
        int socket = -1;
        const Reply reply = session.Handle({buffer, length}, socket);
        const bool sent = SendReply(fd, reply, socket);
        // Closed whether or not the send worked; the descriptor in the message keeps the socket
        // open for the receiver. Without this the port would stay bound here after the desktop
        // program closed its own copy.
        if (socket >= 0) ::close(socket);
        if (!sent) return kExitBroken;
    }
}

}  // namespace netbind
