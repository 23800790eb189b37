// The multicast engine: the request socket, the transfer table and pools, the
// receive thread and the reaper.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/evlog.h"
#include "tftp/multicast.h"

namespace tftp {

namespace {

// A burst of datagrams is taken in slices so no socket starves the others.
constexpr int kDatagramsPerWake = 64;
// How many transfer ports held by other sockets are passed over for one transfer.
constexpr int kTransferPortTries = 64;

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

MulticastConfig MulticastConfig::FromSettings(const TftpSettings& s, TftpKey* key) {
    MulticastConfig c;
    uint32_t port = kDefaultMulticastRequestPort;
    if (key) key->ReadDword("wMulticastPort", port);
    c.requestPort = static_cast<uint16_t>(port & 0xFFFF);
    c.unicastPort = static_cast<uint16_t>(s.port & 0xFFFF);
    c.firstGroup = s.firstMulticastGroup;
    c.ttl = s.multicastTtl;
    c.transmitSecureMode = s.transmitSecureMode;
    c.transmitFolder = s.transmitFolder;
    return c;
}

MulticastEngine::Transfer::~Transfer() {
    if (connection && socket.IsOpen()) socket.LeaveGroup(connection->GroupAddress(), 0);
}

MulticastEngine::MulticastEngine(EngineHost& host, ProblemReport problem) : host_(host), problem_(std::move(problem)) {
    if (!problem_) {
        problem_ = [](const std::string& text) {
            evlog::Report(kEventSource, kEvNoMemory, evlog::Type::Warning, text);
        };
    }
}

MulticastEngine::~MulticastEngine() { Stop(); }

size_t MulticastEngine::TransferCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return list_.size();
}

std::optional<uint32_t> MulticastEngine::EndStatusOf(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(path);
    if (it == table_.end()) return std::nullopt;
    return it->second->connection->EndStatus();
}

bool MulticastEngine::Start(const MulticastConfig& config, std::string& reason) {
    std::lock_guard<std::mutex> stopLock(stopMu_);
    if (running_) {
        reason = "the multicast engine is already running";
        return false;
    }
    if (!IsMulticastGroup(config.firstGroup)) {
        reason = "the first multicast group address " + net::Dotted(config.firstGroup) +
                 " is not a multicast address (224.0.0.0 to 239.255.255.255)";
        return false;
    }
    // Requests on the TFTP port belong to the unicast sockets; sharing it
    // would take requests away from one another.
    if (config.requestPort == config.unicastPort) {
        reason = "the multicast request port " + std::to_string(config.requestPort) + " is the TFTP port";
        return false;
    }
    config_ = config;
    {
        std::lock_guard<std::mutex> tickLock(tickMu_);
        paused_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        table_.clear();
        list_.clear();
        groups_.Reset(config.firstGroup);
        ports_.Reset(kFirstTransferPort);
    }
    net::UdpSocket listener;
    int err = listener.Open();
    if (err == 0) err = listener.Bind(net::kAnyAddress, config.requestPort);
    if (err != 0) {
        reason = "the multicast request socket could not be bound to UDP port " + std::to_string(config.requestPort) +
                 " (" + ErrnoText(err) + ")";
        return false;
    }
    uint32_t address = 0;
    listener.LocalAddress(address, requestPort_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        reason = "no wake-up event could be made (" + ErrnoText(errno) + ")";
        return false;
    }
    listener_ = std::move(listener);
    running_ = true;
    try {
        receiver_ = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error& e) {
        running_ = false;
        listener_.Close();
        ::close(wakeFd_);
        wakeFd_ = -1;
        reason = std::string("the multicast listener thread could not be started (") + e.what() + ")";
        return false;
    }
    return true;
}

bool MulticastEngine::StartTicker() {
    if (!running_ || ticker_.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(tickMu_);
        tickerStop_ = false;
    }
    try {
        ticker_ = std::thread([this] { TickerLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void MulticastEngine::TickerLoop() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now() + std::chrono::milliseconds(100);
    std::unique_lock<std::mutex> lock(tickMu_);
    while (!tickerStop_) {
        if (live_.load() == 0) {
            // No transfer: sleep until a request starts one.
            tickCv_.wait(lock, [this] { return tickerStop_ || live_.load() != 0; });
            next = Clock::now() + std::chrono::milliseconds(100);
            continue;
        }
        tickCv_.wait_until(lock, next, [this] { return tickerStop_; });
        if (tickerStop_) break;
        if (Clock::now() < next) continue;
        next += std::chrono::milliseconds(100);
        // A late tick is not made up in a burst.
        if (next < Clock::now()) next = Clock::now() + std::chrono::milliseconds(100);
        // Reap runs with tickMu_ held, so Pause returns only between ticks.
        if (!paused_) Reap();
    }
}

void MulticastEngine::Pause() {
    std::lock_guard<std::mutex> lock(tickMu_);
    paused_ = true;
}

void MulticastEngine::Continue() {
    std::lock_guard<std::mutex> lock(tickMu_);
    paused_ = false;
}

void MulticastEngine::Wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter already wakes the thread
}

void MulticastEngine::Stop() {
    std::lock_guard<std::mutex> stopLock(stopMu_);
    if (!running_ && !receiver_.joinable()) return;
    running_ = false;
    Wake();
    if (receiver_.joinable()) receiver_.join();
    {
        std::lock_guard<std::mutex> lock(tickMu_);
        tickerStop_ = true;
    }
    tickCv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    std::vector<TransferPtr> ended;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Every live transfer ends as aborted, whatever its state; its
        // clients are told nothing. One that had ended keeps its real end.
        for (auto& t : list_) {
            CMulticastConnection& c = *t->connection;
            uint32_t status = c.EndStatus();
            if (status & kMcClosed) {
                host_.TransferEnded(Direction::Download,
                                    static_cast<uint8_t>(status & (kMcDone | kMcTimedOut | kMcFailed)),
                                    c.GroupAddress(), c.Path());
            } else {
                c.Close();
                host_.TransferAbortedAtStop(Direction::Download, c.GroupAddress(), c.Path());
            }
            groups_.ReleaseGroupAddress(c.GroupAddress());
            if (t->pooledPort) ports_.ReleaseTransferPort(c.Port());
        }
        if (budget_) budget_->Give(2 * list_.size());
        ended.swap(list_);
        live_ = 0;
        table_.clear();
    }
    ended.clear();
    listener_.Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

void MulticastEngine::Reap() {
    bool removed = false;
    std::vector<TransferPtr> gone;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (list_.empty()) return;
        for (auto& t : list_) t->connection->Tick();
        for (auto it = list_.begin(); it != list_.end();) {
            CMulticastConnection& c = *(*it)->connection;
            uint32_t status = c.EndStatus();
            if (!(status & kMcClosed)) {
                ++it;
                continue;
            }
            // A status without a known end bit is logged as ABORT.
            host_.TransferEnded(Direction::Download, static_cast<uint8_t>(status & (kMcDone | kMcTimedOut | kMcFailed)),
                                c.GroupAddress(), c.Path());
            groups_.ReleaseGroupAddress(c.GroupAddress());
            if ((*it)->pooledPort) ports_.ReleaseTransferPort(c.Port());
            if (budget_) budget_->Give(2);
            table_.erase(c.Path());
            gone.push_back(*it);
            it = list_.erase(it);
            removed = true;
        }
        live_ = list_.size();
    }
    gone.clear();
    // The receive thread drops its hold on removed transfers, which closes
    // their sockets and leaves their groups.
    if (removed) Wake();
}

MulticastEngine::TransferPtr MulticastEngine::CreateTransfer(const std::string& path, uint32_t from,
                                                             const RequestOptions& options, uint32_t group,
                                                             uint16_t port, int& err, const char*& step) {
    auto t = std::make_shared<Transfer>();
    t->pooledPort = port != 0;
    step = "its socket could not be opened";
    err = t->socket.Open();
    // No SO_REUSEADDR nor SO_REUSEPORT: the port is this socket's alone, so
    // no other user's socket can bind it and take the clients' datagrams.
    // A port still held (an ended transfer's socket not closed yet, or
    // anyone else's) fails with EADDRINUSE, and the caller takes another.
    // Port 0: the kernel picks a free one.
    if (err == 0) {
        step = "its socket could not be bound to a UDP port";
        err = t->socket.Bind(net::kAnyAddress, port);
    }
    if (err == 0 && port == 0) {
        uint32_t address = 0;
        err = t->socket.LocalAddress(address, port);
    }
    // The default interface (the route to the group) carries the group.
    if (err == 0) {
        step = "its socket could not join the group";
        err = t->socket.JoinGroup(group, net::kAnyAddress);
    }
    if (err == 0) {
        step = "its socket could not be set up for the group";
        err = t->socket.SetMulticastTtl(static_cast<int>(std::min<uint32_t>(config_.ttl, 255)));
    }
    if (err == 0) err = t->socket.SetMulticastInterface(net::kAnyAddress);
    if (err != 0) return nullptr;
    net::UdpSocket* socket = &t->socket;
    t->connection = std::make_unique<CMulticastConnection>(
        path, from, options, group, port, host_,
        [socket](const uint8_t* data, size_t length, uint32_t address, uint16_t toPort) {
            // A lost packet is made good by the resends.
            socket->SendTo(address, toPort, {data, length});
        });
    return t;
}

void MulticastEngine::Dispatch(const uint8_t* data, size_t length, uint32_t from) {
    auto request = ParseMulticastRequest(data, length);
    if (!request) return;
    std::string path = RequestPath(config_.transmitSecureMode, config_.transmitFolder, request->fileName);
    // A name that climbs out of the served folder starts and joins nothing.
    if (PathHasDotDot(path)) return;
    RequestOptions options;
    options.blockSize = request->blockSize;
    // In secure mode the file is opened beneath the folder, no link leading out.
    if (config_.transmitSecureMode) options.folder = config_.transmitFolder;
    std::unique_lock<std::mutex> lock(mu_);
    auto found = table_.find(path);
    if (found != table_.end()) {
        auto ack = found->second->connection->Join(from, request->blockSize);
        if (ack) listener_.SendTo(from, kMulticastClientPort, *ack);
        return;
    }
    // A socket and a group membership are set up only for a file that can be
    // sent, and only while there is room for another transfer.
    if (!HasRoomFor(from)) return;
    TransferPtr t = SetUpTransfer(path, from, options);
    if (!t) {
        if (budget_) budget_->Give(2);  // never used
        return;
    }
    listener_.SendTo(from, kMulticastClientPort, t->connection->FirstAck());
    t->requester = from;
    table_[path] = t;
    list_.push_back(t);
    live_ = list_.size();
    host_.TransferStarted(Direction::Download, from, path);
    if (list_.size() != 1) return;
    lock.unlock();
    // The ticker sleeps while there is no transfer; this one starts it.
    {
        std::lock_guard<std::mutex> tick(tickMu_);
    }
    tickCv_.notify_all();
}

MulticastEngine::TransferPtr MulticastEngine::SetUpTransfer(const std::string& path, uint32_t from,
                                                            const RequestOptions& options) {
    if (!FileServable(path, options.folder, from)) return nullptr;
    uint32_t group = groups_.AllocateGroupAddress();
    if (!IsMulticastGroup(group)) {
        problem_("Varnel TFTP Service could not start a multicast transfer of " + evlog::EscapeControl(path) +
                 " because every group address from " + net::Dotted(config_.firstGroup) +
                 " to 239.255.255.255 is in use.");
        return nullptr;
    }
    // Ports held by other sockets stay taken in the pool while the next
    // ones are tried, then go back to it. When all those tried are held
    // (another user may hold them on purpose), the kernel picks a free port:
    // the option acknowledgement tells the clients which.
    std::vector<uint16_t> held;
    TransferPtr t;
    int err = 0;
    const char* step = "";
    bool memory = false;
    for (int tries = 0; !t && tries <= kTransferPortTries; ++tries) {
        const uint16_t port = tries < kTransferPortTries ? ports_.AllocateTransferPort() : 0;
        try {
            t = CreateTransfer(path, from, options, group, port, err, step);
        } catch (const std::bad_alloc&) {
            t = nullptr;
            memory = true;
        }
        if (!t && port != 0) held.push_back(port);
        if (!t && (memory || err != EADDRINUSE)) break;
    }
    for (uint16_t p : held) ports_.ReleaseTransferPort(p);
    if (!t) {
        if (memory) {
            host_.NoMemory();
        } else {
            problem_("Varnel TFTP Service could not start a multicast transfer of " + evlog::EscapeControl(path) +
                     " because " + step + " (" + ErrnoText(err) + ").");
        }
        groups_.ReleaseGroupAddress(group);
    }
    return t;
}

void MulticastEngine::SetLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(mu_);
    limits_ = limits;
}

void MulticastEngine::SetDescriptorBudget(DescriptorBudget* budget) {
    std::lock_guard<std::mutex> lock(mu_);
    budget_ = budget;
}

bool MulticastEngine::HasRoomFor(uint32_t from) {
    const char* why = nullptr;
    if (list_.size() >= limits_.total) {
        why = "the number of live multicast transfers has reached its limit";
    } else {
        size_t started = 0;
        for (const auto& t : list_) started += t->requester == from;
        if (started >= limits_.perAddress)
            why = "the number of live multicast transfers that one client address started has reached its limit";
        // The socket and the file come out of the descriptors that unicast
        // transfers use too.
        else if (budget_ && !budget_->Take(2))
            why = "the descriptors left to transfers have run out";
    }
    if (!why) return true;
    if (refusals_.Refused(std::chrono::steady_clock::now())) host_.TransfersRefused(from, why);
    return false;
}

bool MulticastEngine::FileServable(const std::string& path, const std::string& folder, uint32_t from) {
    CTFTPFile probe;
    FileFailure f = probe.OpenForDownload(folder, path);
    if (f == FileFailure::None) return true;
    // Told to the requester alone: there is no group yet.
    std::vector<uint8_t> error = DownloadFailureError(f, kMsgOpenError, path, from, probe, host_);
    listener_.SendTo(from, kMulticastClientPort, error);
    return false;
}

void MulticastEngine::ReceiveRequest() {
    uint8_t buffer[kRequestBufferSize];
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        net::Datagram d;
        if (listener_.RecvFrom(buffer, d) != 0) return;
        // A request longer than the buffer is refused whole rather than read
        // with its options cut off.
        if (d.truncated) continue;
        Dispatch(buffer, d.length, d.peerAddress);
    }
}

void MulticastEngine::ReceiveAck(const TransferPtr& t) {
    uint8_t buffer[kAckBufferSize];
    for (int i = 0; i < kDatagramsPerWake; ++i) {
        net::Datagram d;
        if (t->socket.RecvFrom(buffer, d) != 0) return;
        if (d.truncated) continue;
        t->connection->OnAck(buffer, d.length);
    }
}

void MulticastEngine::ReceiveLoop() {
    std::vector<TransferPtr> watched;
    std::vector<pollfd> fds;
    while (running_) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            watched = list_;
        }
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listener_.fd(), POLLIN, 0});
        for (auto& t : watched) fds.push_back({t->socket.fd(), POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) {
            uint64_t count;
            ssize_t r = ::read(wakeFd_, &count, sizeof count);
            (void)r;
        }
        if (!running_) break;
        if (fds[1].revents) ReceiveRequest();
        for (size_t i = 0; i < watched.size(); ++i)
            if (fds[i + 2].revents) ReceiveAck(watched[i]);
    }
    watched.clear();
}

}  // namespace tftp
