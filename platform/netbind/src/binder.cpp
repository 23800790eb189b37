/*
 * Gets UDP server sockets bound and neighbour entries set, either in this process or through a
 * netbind child at the other end of a socketpair. HelperPath picks the program, Start spawns it
 * and takes its greeting, and after that requests go through Call, which sends one message and
 * waits for one reply. The calls share fd_: once an exchange breaks, Call closes it and later
 * requests fail with EPIPE. BindHere does the bind steps themselves and is also what the helper
 * runs on its side. The text functions turn refusals and missing capabilities into messages for
 * the user.
 */
#include "netbind/binder.h"

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"
#include "platform/proc.h"

namespace netbind {

namespace {

// How long the helper may take to greet and to answer one request. Its work
// is a few system calls; a helper that takes longer is stuck.
constexpr int kGreetingMs = 10000;
constexpr int kAnswerMs = 5000;

// Asks only for a regular file, not for execute permission: a helper installed for the group alone
// still counts as found, and a caller outside the group then gets the refusal text from Start.
bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string UserName() {
    const uid_t uid = ::getuid();
    if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(uid);
}

// Waits for one message on `fd`; its length, 0 when the other end closed,
// -errno on failure (ETIMEDOUT when none came).
ssize_t ReceiveOne(int fd, uint8_t* buffer, size_t size, int timeoutMs, int* socketOut) {
    // poll also returns when the other end hangs up; recvmsg then gives 0, which is how a helper
    // that exited is told from one that is silent. A signal restarts the wait with the full
    // timeout.
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return -ETIMEDOUT;
    if (r < 0) return -errno;
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    // Every descriptor that came is ours to close, whether wanted or not.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts the header too, so CMSG_LEN(0) comes off first: with a 16-byte header
        // and one descriptor, (20 - 16) / 4 = 1.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int got;
            std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
            // Kept only while *socketOut is negative, so the caller must set it to -1 beforehand.
            // On the error return below it stays set, and Call closes it.
            if (socketOut && *socketOut < 0) *socketOut = got;
            else ::close(got);
        }
    }
    if ((msg.msg_flags & MSG_TRUNC) != 0) return -EPROTO;
    return n;
}

}  // namespace

BindResult BindHere(const BindSpec& spec, net::UdpSocket& socket) {
    auto fail = [&socket](int error, BindStep step) {
        socket.Close();
        return BindResult{error, step};
    };
    int err = socket.Open();
    if (err == 0 && spec.packetInfo) err = socket.EnablePacketInfo();
    if (err != 0) return fail(err, BindStep::Create);
    if (!spec.device.empty() && (err = socket.BindToDevice(spec.device)) != 0) return fail(err, BindStep::Device);
    if ((err = socket.Bind(spec.address, spec.port)) != 0) return fail(err, BindStep::Bind);
    if (spec.broadcast && (err = socket.SetBroadcast(true)) != 0) return fail(err, BindStep::Broadcast);
    return {};
}

int LocalBinder::SetNeighbour(const std::string& device, unsigned ifindex, uint32_t address,
                              const std::array<uint8_t, 6>& mac) {
    // Nothing is written unless the check passes. EEXIST is also what the helper answers for an
    // entry that may not be replaced.
    if (!net::MaySetNeighbour(ifindex, address, mac)) return EEXIST;
    return net::SetNeighbour(device, address, mac);
}

// ---- the helper, from the desktop program's side ----------------------------

HelperBinder::~HelperBinder() {
    // Closing our end is what ends the helper: its recvmsg returns 0 and it exits with
    // kExitClosed.
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<HelperBinder> HelperBinder::Start(const std::string& path, std::string& problem) {
    const std::string name = std::string("The network helper ") + kProgramName + " (" + path + ")";
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive is one whole reply. Close-on-exec
    // keeps our end out of other programs started from here, which would hold the pair open after
    // we close it.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        problem = name + " could not be started: " + std::strerror(errno) + ".";
        return nullptr;
    }
    proc::SpawnOptions options;
    options.inherit.push_back({pair[1], kHelperFd});
    // Our copy of the child's end is closed right after this, whether the spawn worked or not. If
    // it stayed open, a helper that died would not read as closed and the wait for the greeting
    // would run to its timeout.
    const pid_t pid = proc::Spawn({path}, options);
    ::close(pair[1]);
    if (pid == -EACCES) {
        // Installed mode 0750 root:ovalgate: the system itself refuses.
        ::close(pair[0]);
        problem = RefusalText(Greeting::NotMember, UserName());
        return nullptr;
    }
    if (pid < 0) {
        ::close(pair[0]);
        problem = name + " could not be started: " + std::strerror(-pid) +
                  ".\n\nIt opens the server ports for the desktop programs and is installed with them.";
        return nullptr;
    }
    uint8_t bytes[kReplySize + 1];
    const ssize_t n = ReceiveOne(pair[0], bytes, sizeof bytes, kGreetingMs, nullptr);
    const auto greeting = n > 0 ? ParseReply({bytes, static_cast<size_t>(n)}) : std::nullopt;
    if (!greeting || greeting->answers != Operation::Greeting) {
        ::close(pair[0]);
        problem = name + (n == -ETIMEDOUT ? " did not answer." : " ended without answering.");
        return nullptr;
    }
    if (greeting->status != static_cast<uint8_t>(Greeting::Ready)) {
        ::close(pair[0]);
        problem = RefusalText(static_cast<Greeting>(greeting->status), UserName());
        return nullptr;
    }
    return std::unique_ptr<HelperBinder>(new HelperBinder(pair[0], path, greeting->value & kAllCapabilities));
}

// One exchange: send, wait, parse, and match the reply's operation to the request's. After a
// failure the descriptor is closed for good, because a reply that came late would otherwise be
// read as the answer to the next request. On true, a descriptor that came along belongs to the
// caller; on false it is already closed.
bool HelperBinder::Call(const Request& request, Reply& reply, int* socketOut, int& error) {
    if (fd_ < 0) {
        error = EPIPE;
        return false;
    }
    const auto bytes = EncodeRequest(request);
    ssize_t sent;
    do {
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    uint8_t answer[kReplySize + 1];
    ssize_t n = sent == static_cast<ssize_t>(bytes.size()) ? ReceiveOne(fd_, answer, sizeof answer, kAnswerMs, socketOut)
                                                          : (sent < 0 ? -errno : -EPROTO);
    const auto parsed = n > 0 ? ParseReply({answer, static_cast<size_t>(n)}) : std::nullopt;
    if (!parsed || parsed->answers != request.op) {
        // A helper that is gone, stuck or out of step answers nothing more.
        error = n > 0 ? EPROTO : (n == 0 ? EPIPE : static_cast<int>(-n));
        ::close(fd_);
        fd_ = -1;
        if (socketOut && *socketOut >= 0) {
            ::close(*socketOut);
            *socketOut = -1;
        }
        return false;
    }
    reply = *parsed;
    return true;
}

BindResult HelperBinder::Bind(const BindSpec& spec, net::UdpSocket& socket) {
    socket.Close();
    Request request;
    request.op = Operation::Bind;
    request.flags = static_cast<uint8_t>((spec.packetInfo ? kPacketInfo : 0) | (spec.broadcast ? kBroadcast : 0));
    request.port = spec.port;
    request.address = spec.address;
    request.device = spec.device;
    Reply reply;
    int received = -1;
    int error = 0;
    if (!Call(request, reply, &received, error)) return {error, BindStep::Create};
    // Done counts only with a descriptor in hand. Done without one falls through to the last
    // return, where value 0 becomes EPROTO and step None becomes Create.
    if (reply.status == static_cast<uint8_t>(Status::Done) && received >= 0) {
        socket.Adopt(received);
        return {};
    }
    if (received >= 0) ::close(received);
    // A refusal counts as a bind that was not allowed.
    if (reply.status == static_cast<uint8_t>(Status::Refused)) return {static_cast<int>(reply.value), BindStep::Bind};
    return {reply.value != 0 ? static_cast<int>(reply.value) : EPROTO,
            reply.step == BindStep::None ? BindStep::Create : reply.step};
}

int HelperBinder::SetNeighbour(const std::string& device, unsigned, uint32_t address,
                               const std::array<uint8_t, 6>& mac) {
    Request request;
    request.op = Operation::Neighbour;
    request.address = address;
    request.mac = mac;
    request.device = device;
    Reply reply;
    int error = 0;
    if (!Call(request, reply, nullptr, error)) return error;
    return reply.status == static_cast<uint8_t>(Status::Done) ? 0 : static_cast<int>(reply.value);
}

// ---- finding and starting it ------------------------------------------------

std::string HelperPath() {
    // An empty variable counts as unset. The libexec path is returned without a check, so when
    // nothing is there Start's message names the place where it was expected.
    if (const char* set = std::getenv("OVALGATE_NETBIND"); set && *set) return set;
    const std::string dir = paths::ProgramDir();
    const std::string beside = dir + "/" + kProgramName;
    if (Executable(beside)) return beside;
    return dir + "/../libexec/ovalgate/" + kProgramName;
}

std::unique_ptr<Binder> StartHelper(std::string& problem) { return HelperBinder::Start(HelperPath(), problem); }

std::string RefusalText(Greeting greeting, const std::string& user) {
    if (greeting == Greeting::NoGroup)
        return std::string("The network helper netbind refused to open the server ports: this machine has no group ") +
               kAdminGroup + ", so only root may use it.\n\nAn administrator makes the group and adds you to it:\n" +
               "addgroup --system " + kAdminGroup + "\nadduser " + user + " " + kAdminGroup +
               "\nThe membership counts from your next login.";
    return std::string("The network helper netbind refused to open the server ports for ") + user +
           ": only root and the members of the group " + kAdminGroup +
           " may serve from the desktop programs.\n\nAn administrator adds you to the group:\nadduser " + user + " " +
           kAdminGroup + "\nThe membership counts from your next login.";
}

std::string MissingCapabilitiesText(uint32_t missing, uint32_t needed, const std::string& helperPath) {
    // Only what the calling program needs is worth a warning: missing 0x3000 (net_raw and
    // net_admin) with needed 0x1400 leaves 0x1000, so only cap_net_admin is named.
    const uint32_t lacking = missing & needed;
    if (lacking == 0) return "";
    return "The network helper netbind lacks the capabilities " + CapabilityNames(lacking) +
           ", so it may be unable to open the server ports or answer clients without an address.\n\n"
           "Grant them once, as root:\nsetcap cap_net_bind_service,cap_net_raw,cap_net_admin+ep " + helperPath;
}

std::string CapabilityWarning(const Binder* binder, uint32_t needed) {
    // A null binder, or one that is not a HelperBinder, casts to null and gives no warning.
    const auto* helper = dynamic_cast<const HelperBinder*>(binder);
    return helper ? MissingCapabilitiesText(helper->missingCapabilities(), needed, helper->path()) : "";
}

}  // namespace netbind
