#include "tftp/unicast.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <span>
#include <system_error>

namespace tftp {

UnicastConfig UnicastConfig::FromSettings(const TftpSettings& s, std::vector<uint32_t> addresses) {
    UnicastConfig c;
    c.port = static_cast<uint16_t>(s.port);  // only the low 16 bits of wPort count
    c.addresses = addresses.empty() ? std::vector<uint32_t>{0} : std::move(addresses);
    c.transmitSecureMode = s.transmitSecureMode;
    c.transmitFolder = s.transmitFolder;
    c.receiveSecureMode = s.receiveSecureMode;
    c.receiveFolder = s.receiveFolder;
    c.options = s.options;
    return c;
}

// ---- PauseGate ----

void PauseGate::Pass(const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!closed_) return;
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_ || !running.load(); });
    --held_;
}

void PauseGate::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
}

void PauseGate::WaitHeld(int threads, const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !closed_ || held_ >= threads || !running.load(); });
}

void PauseGate::Open() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = false;
    cv_.notify_all();
}

void PauseGate::Release() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

bool PauseGate::IsClosed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
}

// ---- UnicastEngine ----

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// Datagrams taken from one socket before the others get their turn.
constexpr int kBurst = 64;
// Every transfer of a listening socket shares its send buffer; a full one is
// waited for briefly rather than dropping the block, which would cost the
// client a whole retransmission interval.
constexpr int kSendRetries = 5;
constexpr int kSendWaitMs = 20;
// Two hundred clients answering at once must not overflow the socket.
constexpr int kSocketBuffer = 4 << 20;

// `source` names the reply's source address on a socket bound to all
// addresses. A request sent to a broadcast address has no such source to
// answer from (the send fails, ENETUNREACH or EINVAL): the source is then
// dropped for good and the kernel picks the interface's own address.
void SendDatagram(net::UdpSocket& socket, uint32_t& source, const uint8_t* data, size_t length,
                  const sockaddr_in& to) {
    std::span<const uint8_t> bytes(data, length);
    for (int attempt = 0; attempt <= kSendRetries; ++attempt) {
        int err = socket.SendTo(to.sin_addr.s_addr, ntohs(to.sin_port), bytes, source);
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            pollfd p{socket.fd(), POLLOUT, 0};
            poll(&p, 1, kSendWaitMs);
            continue;
        }
        if (err != 0 && source != 0) {
            source = 0;
            continue;
        }
        return;  // sent, or lost like any datagram
    }
}

}  // namespace

UnicastEngine::UnicastEngine(EngineHost& host) : host_(host) {}

UnicastEngine::~UnicastEngine() {
    Stop();
    if (wakeFd_ >= 0) close(wakeFd_);
}

bool UnicastEngine::OpenSockets(const UnicastConfig& config, int& code, std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(configMu_);
        config_ = config;
    }
    listeners_.clear();
    for (uint32_t hostOrder : config_.addresses) {
        auto l = std::make_unique<Listener>();
        l->address = htonl(hostOrder);
        int err = l->socket.Open();
        if (err != 0) {
            reason = "error creating windows socket, WSAGetLastError() returns " + std::to_string(err);
            code = kStartSocketFailed;
            listeners_.clear();
            return false;
        }
        // A socket bound to all addresses names the request's own destination
        // as the source of its replies, so a multi-homed server answers from
        // the address the client asked.
        if (l->address == 0) l->socket.EnablePacketInfo();
        int size = kSocketBuffer;
        setsockopt(l->socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(l->socket.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        err = l->socket.Bind(l->address, config_.port);
        if (err != 0) {
            reason = "error binding windows socket, WSAGetLastError() returns " + std::to_string(err) + ".";
            code = kStartSocketFailed;
            listeners_.clear();
            return false;
        }
        listeners_.push_back(std::move(l));
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        limits_ = TransferLimits::ForDescriptorLimit(files.rlim_cur);
    if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        reason = "WSAEventSelect() failing with SOCKET_ERROR, WSAGetLastError() returns " + std::to_string(errno);
        code = kStartThreadFailed;
        listeners_.clear();
        return false;
    }
    return true;
}

bool UnicastEngine::StartReceiver(int& code, std::string& reason) {
    running_ = true;
    try {
        receiver_ = std::thread(&UnicastEngine::ReceiveLoop, this);
    } catch (const std::system_error&) {
        running_ = false;
        reason = "error creating a worker thread";
        code = kStartThreadFailed;
        return false;
    }
    return true;
}

bool UnicastEngine::StartWorker(int& code, std::string& reason) {
    try {
        worker_ = std::thread(&UnicastEngine::WorkerLoop, this);
    } catch (const std::system_error&) {
        reason = "error creating a worker thread";
        code = kStartThreadFailed;
        return false;
    }
    return true;
}

void UnicastEngine::UpdateRequestConfig(const UnicastConfig& config) {
    std::lock_guard<std::mutex> lock(configMu_);
    config_.transmitSecureMode = config.transmitSecureMode;
    config_.transmitFolder = config.transmitFolder;
    config_.receiveSecureMode = config.receiveSecureMode;
    config_.receiveFolder = config.receiveFolder;
    config_.options = config.options;
}

void UnicastEngine::Wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = write(wakeFd_, &one, sizeof one);
    (void)n;
}

int UnicastEngine::ThreadCount() const { return (receiver_.joinable() ? 1 : 0) + (worker_.joinable() ? 1 : 0); }

void UnicastEngine::Pause() {
    if (!running_) return;
    gate_.Close();
    // The receive thread sleeps in poll: wake it so that it reaches the gate.
    Wake();
    gate_.WaitHeld(ThreadCount(), running_);
}

void UnicastEngine::Continue() { gate_.Open(); }

void UnicastEngine::Stop() {
    std::lock_guard<std::mutex> once(stopMu_);
    if (stopped_) return;
    stopped_ = true;
    running_ = false;
    gate_.Release();
    Wake();
    {
        std::lock_guard<std::mutex> lock(workerMu_);
        workerCv_.notify_all();
    }
    if (receiver_.joinable()) receiver_.join();
    if (worker_.joinable()) worker_.join();
    gate_.Open();
    AbortAll();
    listeners_.clear();
}

void UnicastEngine::SetLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(mu_);
    limits_ = limits;
}

size_t UnicastEngine::AbortSilentDownloads(uint32_t silentTicks) {
    std::vector<ConnectionPtr> snapshot;
    {
        std::lock_guard<std::mutex> lock(mu_);
        snapshot = list_;
    }
    size_t ended = 0;
    for (const auto& c : snapshot) {
        if (c->GetDirection() != Direction::Download || c->EndStatus() != 0 || c->SilentTicks() < silentTicks) continue;
        c->Abort();
        ++ended;
    }
    return ended;
}

bool UnicastEngine::HasRoomFor(uint32_t address) {
    const char* why = nullptr;
    if (list_.size() >= limits_.total) why = "the number of live transfers has reached its limit";
    else if (auto it = perAddress_.find(address); it != perAddress_.end() && it->second >= limits_.perAddress)
        why = "the number of live transfers of one client address has reached its limit";
    if (!why) return true;
    // Nothing is sent: the sender may be forged, and an answer to each of a
    // flood's requests would only carry the flood elsewhere.
    if (refusals_.Refused(std::chrono::steady_clock::now())) host_.TransfersRefused(address, why);
    return false;
}

void UnicastEngine::Forget(const ConnectionPtr& c) {
    auto it = perAddress_.find(c->Client().sin_addr.s_addr);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    map_.erase(c->GetKey());
}

void UnicastEngine::AbortAll() {
    // Both threads have ended: this walk runs alone, but takes the lock all
    // the same so that readers of the counts see a whole state.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& c : list_) {
        c->Abort();
        host_.TransferAbortedAtStop(c->GetDirection(), c->Client().sin_addr.s_addr, c->Path());
    }
    list_.clear();
    map_.clear();
    perAddress_.clear();
}

bool UnicastEngine::WaitForNoDownloads(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, timeout, [&] { return downloads_ == 0; });
}

int UnicastEngine::LiveDownloads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return downloads_;
}

size_t UnicastEngine::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return list_.size();
}

std::vector<uint16_t> UnicastEngine::ListeningPorts() const {
    std::vector<uint16_t> ports;
    for (const auto& l : listeners_) {
        uint32_t a = 0;
        uint16_t p = 0;
        l->socket.LocalAddress(a, p);
        ports.push_back(p);
    }
    return ports;
}

// ---- the receive thread ----

void UnicastEngine::ReceiveLoop() {
    std::vector<pollfd> fds;
    for (const auto& l : listeners_) fds.push_back({l->socket.fd(), POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    while (running_) {
        gate_.Pass(running_);
        if (!running_) break;
        for (auto& p : fds) p.revents = 0;
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) continue;  // EINTR; anything else would repeat, and stop wakes us
        if (fds.back().revents) {
            uint64_t count;
            ssize_t r = read(wakeFd_, &count, sizeof count);
            (void)r;
        }
        for (size_t i = 0; i + 1 < fds.size() && running_; ++i) {
            if (fds[i].revents & POLLIN) Receive(*listeners_[i]);
        }
    }
}

void UnicastEngine::Receive(Listener& listener) {
    // One buffer for every socket: datagrams are handled one at a time, and a
    // connection copies what it keeps.
    static thread_local std::array<uint8_t, kReceiveBufferSize> buffer;
    for (int i = 0; i < kBurst && running_ && !gate_.IsClosed(); ++i) {
        net::Datagram d;
        int err = listener.socket.RecvFrom(buffer, d);
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (err != 0) continue;  // an ICMP error queued on the socket: go on
        if (d.truncated) continue;  // longer than any packet we take
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = d.peerAddress;
        from.sin_port = htons(d.peerPort);
        Dispatch(listener, buffer.data(), d.length, from, listener.address ? 0 : d.destAddress);
    }
}

void UnicastEngine::HandleDatagram(size_t index, const uint8_t* data, size_t length, const sockaddr_in& from) {
    if (index >= listeners_.size() || length > kReceiveBufferSize) return;
    Dispatch(*listeners_[index], data, length, from, 0);
}

void UnicastEngine::Dispatch(Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from,
                             uint32_t dest) {
    uint8_t op = ClassifyDatagram(data, length);
    if (op == 0) return;
    if (op == RRQ || op == WRQ) {
        NewTransfer(listener, data, length, from, dest);
        return;
    }
    ConnectionPtr c;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = map_.find(ConnectionKey(from));
        if (it == map_.end()) return;  // not ours, or already reaped
        c = it->second;
    }
    // The connection drops what does not fit its direction, end status or
    // block number, under its own mutex.
    c->HandleDatagram(data, length);
}

void UnicastEngine::NewTransfer(Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from,
                                uint32_t dest) {
    UnicastConfig config;
    {
        std::lock_guard<std::mutex> lock(configMu_);
        config = config_;
    }
    auto request = ParseRequest(data, length, config.options);
    if (!request) return;
    std::string key = ConnectionKey(from);
    {
        // A request repeated while its transfer lives (the client did not
        // see our first answer yet) is ignored; our retransmission answers.
        std::lock_guard<std::mutex> lock(mu_);
        if (map_.count(key)) return;
        if (!HasRoomFor(from.sin_addr.s_addr)) return;
    }
    // The folder is put in front as stored; the connection refuses ".."
    // anywhere in the result, so a name cannot climb out of it.
    // The connection opens the name beneath that folder, so no symbolic link
    // leads out of it either.
    if (request->options.requestKind == RRQ && config.transmitSecureMode)
        request->options.folder = config.transmitFolder;
    if (request->options.requestKind == WRQ && config.receiveSecureMode)
        request->options.folder = config.receiveFolder;
    std::string path = request->options.folder + request->fileName;

    net::UdpSocket* socket = &listener.socket;
    // Called under the connection's mutex only, so the captured source may
    // change between calls.
    SendFunction send = [socket, source = dest](const uint8_t* bytes, size_t n, const sockaddr_in& to) mutable {
        SendDatagram(*socket, source, bytes, n, to);
    };
    ConnectionPtr c;
    try {
        // The constructor sends the first packet (OACK, DATA 1, ACK 0 or an
        // ERROR) before anyone else can see the connection.
        c = std::make_shared<CTFTPConnection>(request->options, std::move(path), from, request->netascii, host_,
                                              std::move(send));
    } catch (const std::bad_alloc&) {
        host_.NoMemory();
        return;
    }
    // Only this thread adds connections, so the key is still free. Counting
    // the download and writing START under the lock that makes the transfer
    // visible to the reaper means the reaper can never take it away (and
    // count it down) before it was counted up.
    std::lock_guard<std::mutex> lock(mu_);
    map_.emplace(key, c);
    list_.push_back(c);
    ++perAddress_[from.sin_addr.s_addr];
    if (c->GetDirection() == Direction::Download) ++downloads_;
    host_.TransferStarted(c->GetDirection(), from.sin_addr.s_addr, c->Path());
}

// ---- the worker thread ----

void UnicastEngine::WorkerLoop() {
    auto next = std::chrono::steady_clock::now() + kTick;
    while (running_) {
        {
            std::unique_lock<std::mutex> lock(workerMu_);
            workerCv_.wait_until(lock, next, [&] { return !running_.load(); });
        }
        if (!running_) break;
        gate_.Pass(running_);
        if (!running_) break;
        ReapConnections();
        // Ticks keep their 100 ms rhythm; after a pause (or a slow turn) the
        // next one comes a full tick later instead of a burst catching up.
        auto now = std::chrono::steady_clock::now();
        next += kTick;
        if (next < now) next = now + kTick;
    }
}

void UnicastEngine::ReapConnections() {
    std::vector<ConnectionPtr> snapshot;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (list_.empty()) return;
        snapshot = list_;
    }
    // One tick for each connection in turn; each takes its own mutex.
    for (const auto& c : snapshot) c->Tick();

    std::lock_guard<std::mutex> lock(mu_);
    size_t kept = 0;
    for (size_t i = 0; i < list_.size(); ++i) {
        ConnectionPtr& c = list_[i];
        uint8_t end = c->EndStatus();
        if (end == 0) {
            if (kept != i) list_[kept] = std::move(c);
            ++kept;
            continue;
        }
        if (c->GetDirection() == Direction::Download && downloads_ > 0 && --downloads_ == 0) idle_.notify_all();
        host_.TransferEnded(c->GetDirection(), end, c->Client().sin_addr.s_addr, c->Path());
        Forget(c);
        c.reset();
    }
    list_.resize(kept);
}

}  // namespace tftp
