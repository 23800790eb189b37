/*
 * Plays many TFTP readers against a server on loopback. Start must run first: it opens and
 * registers a socket for each session, then sends the read requests. Step passes arriving
 * datagrams through FromServer, which checks the sender, to Handle, which compares the data and
 * answers through Send; it then resends for sessions gone quiet. End takes a session out of the
 * live count and into the result. No lock guards this state, so one thread at a time may use an
 * object.
 */
#include "load_client.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace tftpload {

using Clock = std::chrono::steady_clock;

struct LoadClients::Session {
    int fd = -1;
    bool live = false;
    uint16_t peerPort = 0;    // network order; 0 until the server's first answer
    uint16_t lastBlock = 0;   // the last block taken (0: none yet)
    uint64_t offset = 0;      // bytes taken so far
    std::vector<uint8_t> last;  // the last packet sent, for a resend
    // When the resend wait last began: at the request, an OACK, a new block or a resend, but not
    // at a duplicate.
    Clock::time_point progress;
    Clock::time_point started;
    int resends = 0;            // in a row, since the last new block
};

namespace {

// Opcode 4, then the block number with its high byte first: block 258 gives 0, 4, 1, 2.
std::vector<uint8_t> Ack(uint16_t block) {
    return {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

}  // namespace

LoadClients::LoadClients(LoadOptions options) : options_(std::move(options)) {}

LoadClients::~LoadClients() {
    for (auto& s : sessions_)
        if (s.fd >= 0) close(s.fd);
    if (epoll_ >= 0) close(epoll_);
}

bool LoadClients::Start() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return false;
    std::vector<uint8_t> request = {0, 1};
    auto put = [&](const std::string& s) { request.insert(request.end(), s.begin(), s.end()), request.push_back(0); };
    put(options_.file);
    put("octet");
    if (options_.blockSize != 512) {
        put("blksize");
        put(std::to_string(options_.blockSize));
    }
    if (options_.timeoutOption > 0) {
        put("timeout");
        put(std::to_string(options_.timeoutOption));
    }
    sessions_.resize(static_cast<size_t>(options_.sessions));
    // At least 1, since the address below is taken modulo this.
    const int sources = std::max(1, options_.sourceAddresses);
    for (size_t i = 0; i < sessions_.size(); ++i) {
        Session& s = sessions_[i];
        s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s.fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // With 8 sources, session 9 binds to 127.0.0.2. The port stays 0, so the kernel picks a
        // free one.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(i % static_cast<size_t>(sources)));
        if (bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        // The index leads Step from an event back to its session.
        ev.data.u64 = i;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, s.fd, &ev) != 0) return false;
    }
    // A second pass, so that no request leaves until every socket is ready; a failure above has
    // sent nothing.
    for (auto& s : sessions_) {
        s.live = true;
        ++live_;
        s.progress = s.started = Clock::now();
        Send(s, request);
    }
    return true;
}

// Keeps the packet for a resend. Step passes s.last itself, which the assignment leaves as it is.
// The result of sendto is ignored: a datagram that did not go out is made good by the resend
// timer.
void LoadClients::Send(Session& s, const std::vector<uint8_t>& packet) {
    s.last = packet;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = s.peerPort ? s.peerPort : htons(options_.port);
    sendto(s.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

bool LoadClients::FromServer(Session& s, const sockaddr_in& from) {
    if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return false;
    if (options_.requireServerPort && from.sin_port != htons(options_.port)) {
        End(s, false);
        return false;
    }
    // The first answer names the transfer's port; others are strangers.
    if (s.peerPort == 0) s.peerPort = from.sin_port;
    return from.sin_port == s.peerPort;
}

// Only the first call for a session counts. The socket stays open until the destructor, so Step
// still drains late datagrams.
void LoadClients::End(Session& s, bool ok) {
    if (!s.live) return;
    s.live = false;
    --live_;
    (ok ? result_.completed : result_.failed)++;
    if (ok) result_.seconds.push_back(std::chrono::duration<double>(Clock::now() - s.started).count());
}

void LoadClients::Handle(Session& s, const uint8_t* data, size_t length) {
    if (!s.live || length < 4) return;
    const uint16_t op = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint16_t block = static_cast<uint16_t>(data[2] << 8 | data[3]);
    if (op == 5) return End(s, false);
    if (op == 6 && s.offset == 0 && s.lastBlock == 0) {  // OACK: the options taken
        s.progress = Clock::now();
        return Send(s, Ack(0));
    }
    if (op != 3) return;
    // The offset test keeps block 0 from passing as a repeat before any data has come, as
    // lastBlock starts at 0.
    if (block == s.lastBlock && s.offset > 0) {
        // Our ACK was lost or late: say it again.
        ++result_.duplicates;
        return Send(s, Ack(block));
    }
    // The cast lets the number wrap: after block 65535 comes block 0. Blocks out of turn are
    // dropped unanswered.
    if (block != static_cast<uint16_t>(s.lastBlock + 1)) return;
    const size_t n = length - 4;
    const auto& want = options_.expected;
    // The length tests come first, so memcmp never reads past the expected content.
    if (n > options_.blockSize || s.offset + n > want.size() ||
        std::memcmp(data + 4, want.data() + s.offset, n) != 0)
        return End(s, false);
    s.offset += n;
    s.lastBlock = block;
    s.progress = Clock::now();
    s.resends = 0;
    ++result_.blocks;
    Send(s, Ack(block));
    // A short block ends the file, after its ACK has been sent. At 1468, a file of 2936 bytes
    // takes two full blocks and an empty third.
    if (n < options_.blockSize) End(s, s.offset == want.size());
}

bool LoadClients::Step(int waitMs) {
    std::array<epoll_event, 256> events;
    // At most 256 sockets a call; the rest stay ready for the next one. On an error n is -1 and
    // only the timers below run.
    int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs);
    std::array<uint8_t, 65536> buffer;
    for (int i = 0; i < n; ++i) {
        Session& s = sessions_[events[static_cast<size_t>(i)].data.u64];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t got = recvfrom(s.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got < 0) break;
            if (!FromServer(s, from)) continue;
            ++result_.received;
            Handle(s, buffer.data(), static_cast<size_t>(got));
        }
    }
    auto now = Clock::now();
    for (auto& s : sessions_) {
        if (!s.live || now - s.progress < options_.resendAfter) continue;
        s.progress = now;
        // With giveUpAfter 5, five resends go out and the sixth silent wait in a row fails the
        // session.
        if (options_.giveUpAfter > 0 && s.resends >= options_.giveUpAfter) {
            End(s, false);
            continue;
        }
        ++s.resends;
        ++result_.resends;
        Send(s, s.last);
    }
    return live_ > 0;
}

// The limit is checked between steps, so a return can come some 50 ms late. Sessions cut off by it
// stay live and count as neither completed nor failed.
bool LoadClients::Run(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (live_ > 0 && Clock::now() < end) Step(50);
    return live_ == 0;
}

}  // namespace tftpload
