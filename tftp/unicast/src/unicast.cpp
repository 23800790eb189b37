#include "tftp/unicast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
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
    // Close sets the flag before it wakes anyone, so a thread woken to be
    // held sees it.
    if (!closedFlag_.load()) return;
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
    closedFlag_ = true;
}

void PauseGate::WaitHeld(int threads, const std::atomic<bool>& running) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !closed_ || held_ >= threads || !running.load(); });
}

void PauseGate::Open() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = false;
    closedFlag_ = false;
    cv_.notify_all();
}

void PauseGate::Release() {
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

bool PauseGate::IsClosed() const { return closedFlag_.load(); }

// ---- UnicastEngine ----

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);
// Datagrams taken by one receive call, and calls on one socket before the
// others get their turn.
constexpr size_t kBatch = 32;
constexpr int kBurst = 4;
// A batch of at most this many datagrams is served by the receive thread
// itself where the workers are idle; a larger one is shared out to them.
constexpr int kServeHere = 4;
// A worker that falls behind holds at most this much in its queue; more is
// dropped, as a full socket buffer would, and the clients resend.
constexpr size_t kQueueBytes = 4 << 20;
// Every transfer of a listening socket shares its send buffer; a full one is
// waited for briefly rather than dropping the block, which would cost the
// client a whole retransmission interval.
constexpr int kSendRetries = 5;
constexpr int kSendWaitMs = 20;
// Hundreds of clients answering at once must not overflow the socket.
constexpr int kSocketBuffer = 8 << 20;
// How long, and for how many clients per worker, a transfer that timed out
// is remembered so that its client's late ACK or DATA gets an ERROR.
constexpr std::chrono::milliseconds kLateAnswerMin{1000};
constexpr std::chrono::milliseconds kLateAnswerMax{60000};
constexpr size_t kLateAnswerRecords = 1024;

// The client's address and port as one number: the map's key, and what
// chooses the worker.
uint64_t ClientId(const sockaddr_in& a) {
    return uint64_t{a.sin_addr.s_addr} << 16 | a.sin_port;
}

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

size_t DefaultWorkers() {
    size_t cores = std::thread::hardware_concurrency();
    return std::clamp<size_t>(cores, 1, UnicastEngine::kMaxWorkers);
}

}  // namespace

// The receive thread's buffers: one batch of datagrams, each buffer a byte
// longer than the largest datagram taken, so a longer one shows as truncated.
struct UnicastEngine::ReceiveBatch {
    std::vector<uint8_t> buffers = std::vector<uint8_t>(kBatch * (kReceiveBufferSize + 1));
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    std::array<sockaddr_in, kBatch> peers{};
    std::array<std::array<uint8_t, CMSG_SPACE(sizeof(in_pktinfo))>, kBatch> controls{};
    std::vector<bool> woken;
};

UnicastEngine::UnicastEngine(EngineHost& host) : host_(host) { SetWorkerCount(DefaultWorkers()); }

UnicastEngine::~UnicastEngine() {
    Stop();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void UnicastEngine::SetWorkerCount(size_t workers) {
    if (receiver_.joinable() || workerThreads_ > 0) return;  // not while serving
    workers = std::clamp<size_t>(workers, 1, kMaxWorkers);
    workers_.clear();
    for (size_t i = 0; i < workers; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        workers_.back()->index = i;
    }
}

uint64_t UnicastEngine::WorkerWakeUps() const {
    uint64_t n = 0;
    for (const auto& w : workers_) n += w->wakeUps.load();
    return n;
}

void UnicastEngine::BreakTimersForTest() {
    for (auto& w : workers_) {
        const int other = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (other < 0) continue;
        dup3(other, w->timer, O_CLOEXEC);
        close(other);
    }
}

int UnicastEngine::Wait(pollfd* fds, size_t count, int timeoutMs, bool& failing, const std::string& who) {
    const int n = poll_(fds, count, timeoutMs);
    if (n >= 0) {
        failing = false;
        return n;
    }
    const int error = errno;
    if (error == EINTR) return 0;
    // Any other failure (no memory for poll's tables) would come back at
    // once, round after round: the thread says so once, sleeps a tick and
    // goes on as if every descriptor were ready (each is read without
    // blocking), so its work is still done, every tick, until waiting works
    // again. A stop is seen within the tick.
    if (!failing) {
        failing = true;
        host_.EngineFault(who + " cannot wait: poll() failed (" + std::strerror(error) +
                          "); it looks for work every 100 ms until it can wait again");
    }
    std::this_thread::sleep_for(kTick);
    for (size_t i = 0; i < count; ++i) fds[i].revents = fds[i].events;
    return static_cast<int>(count);
}

bool UnicastEngine::OpenSockets(const UnicastConfig& config, int& code, std::string& reason) {
    config_ = config;
    {
        std::lock_guard<std::mutex> lock(configMu_);
        requestConfig_ = std::make_shared<const UnicastConfig>(config);
    }
    listeners_.clear();
    for (uint32_t hostOrder : config_.addresses) {
        auto l = std::make_unique<Listener>();
        l->address = htonl(hostOrder);
        // A socket bound to all addresses names the request's own destination
        // as the source of its replies, so a multi-homed server answers from
        // the address the client asked.
        const bool packetInfo = l->address == 0;
        netbind::BindResult bound;
        if (binder_ && netbind::NeedsPrivilege(config_.port)) {
            bound = binder_->Bind({config_.port, l->address, "", packetInfo, false}, l->socket);
        } else if (int err = l->socket.Open(); err != 0) {
            bound = {err, netbind::BindStep::Create};
        } else {
            if (packetInfo) l->socket.EnablePacketInfo();
            // No SO_REUSEADDR or SO_REUSEPORT: the port stays this socket's
            // alone, and a second server on it fails to bind.
            if ((err = l->socket.Bind(l->address, config_.port)) != 0) bound = {err, netbind::BindStep::Bind};
        }
        if (bound.error != 0) {
            if (bound.step == netbind::BindStep::Create) {
                reason = "error creating windows socket, WSAGetLastError() returns " + std::to_string(bound.error);
            } else {
                // The text as it has always been, then which port (and
                // address) and why, in words.
                reason = "error binding windows socket, WSAGetLastError() returns " + std::to_string(bound.error) +
                         ". (port " + std::to_string(config_.port) +
                         (l->address != 0 ? " on " + net::Dotted(l->address) : std::string()) + ": " +
                         std::strerror(bound.error) + ")";
            }
            code = kStartSocketFailed;
            listeners_.clear();
            return false;
        }
        int size = kSocketBuffer;
        setsockopt(l->socket.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(l->socket.fd(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        listeners_.push_back(std::move(l));
    }
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        std::lock_guard<std::mutex> lock(mu_);
        limits_ = TransferLimits::ForDescriptorLimit(files.rlim_cur);
    }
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
    for (const auto& w : workers_) {
        if (w->event < 0 || w->timer < 0) {
            reason = "error creating a worker thread";
            code = kStartThreadFailed;
            return false;
        }
    }
    running_ = true;
    try {
        for (auto& w : workers_) {
            Worker* worker = w.get();
            w->thread = std::thread([this, worker] { WorkerLoop(*worker); });
            ++workerThreads_;
        }
        receiver_ = std::thread(&UnicastEngine::ReceiveLoop, this);
    } catch (const std::system_error&) {
        // The workers already started end with the stop that follows.
        running_ = false;
        reason = "error creating a worker thread";
        code = kStartThreadFailed;
        return false;
    }
    return true;
}

bool UnicastEngine::StartWorker(int& /*code*/, std::string& /*reason*/) {
    ticking_ = true;
    // Transfers that came before count their ticks from now on.
    for (auto& w : workers_) RequestReap(*w);
    return true;
}

void UnicastEngine::UpdateRequestConfig(const UnicastConfig& config) {
    auto next = std::make_shared<UnicastConfig>(config_);
    next->transmitSecureMode = config.transmitSecureMode;
    next->transmitFolder = config.transmitFolder;
    next->receiveSecureMode = config.receiveSecureMode;
    next->receiveFolder = config.receiveFolder;
    next->options = config.options;
    std::lock_guard<std::mutex> lock(configMu_);
    requestConfig_ = std::move(next);
}

void UnicastEngine::Wake() {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = write(wakeFd_, &one, sizeof one);
    (void)n;
}

void UnicastEngine::WakeWorkers() {
    for (auto& w : workers_) Kick(*w);
}

UnicastEngine::Worker::Worker() {
    event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
}

UnicastEngine::Worker::~Worker() {
    if (event >= 0) close(event);
    if (timer >= 0) close(timer);
}

void UnicastEngine::Kick(Worker& w) {
    uint64_t one = 1;
    ssize_t n = write(w.event, &one, sizeof one);
    (void)n;
}

int UnicastEngine::ThreadCount() const { return (receiver_.joinable() ? 1 : 0) + workerThreads_; }

void UnicastEngine::Pause() {
    if (!running_) return;
    if (!clockHeld_) {
        clockHeld_ = true;
        pausedAt_ = std::chrono::steady_clock::now();
    }
    gate_.Close();
    // The receive thread and the workers sleep in poll: wake them so that
    // they reach the gate.
    Wake();
    WakeWorkers();
    gate_.WaitHeld(ThreadCount(), running_);
}

void UnicastEngine::Continue() {
    if (clockHeld_) {
        // The time paused is left out of the clock: no transfer ages in it.
        clockHeld_ = false;
        pausedNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - pausedAt_)
                         .count();
    }
    gate_.Open();
}

uint64_t UnicastEngine::NowTick() const {
    const auto since = std::chrono::steady_clock::now() - epoch_ - std::chrono::nanoseconds(pausedNs_.load());
    return static_cast<uint64_t>(std::max<int64_t>(0, since / kTick));
}

std::chrono::steady_clock::time_point UnicastEngine::TimeOf(uint64_t tick) const {
    return epoch_ + std::chrono::nanoseconds(pausedNs_.load()) + kTick * static_cast<int64_t>(tick);
}

void UnicastEngine::NoteDue(Worker& w, uint64_t client, uint64_t due) {
    if (!ticking_) return;
    auto [it, added] = w.dueOf.try_emplace(client, due);
    if (added) {
        w.dues.insert({due, client});
    } else if (it->second != due) {
        // The node moves to its new place: nothing is allocated per datagram.
        auto node = w.dues.extract({it->second, client});
        if (node) {
            node.value() = {due, client};
            w.dues.insert(std::move(node));
        } else {
            w.dues.insert({due, client});
        }
        it->second = due;
    }
    SetTimer(w);
}

void UnicastEngine::DropDue(Worker& w, uint64_t client) {
    auto it = w.dueOf.find(client);
    if (it == w.dueOf.end()) return;
    w.dues.erase({it->second, client});
    w.dueOf.erase(it);
}

void UnicastEngine::SetTimer(Worker& w, bool again) {
    const uint64_t due = w.dues.empty() ? kNever : w.dues.begin()->first;
    if (due == w.due && !again) return;
    w.due = due;
    // Set again, never waking the worker: it sleeps until the new time (a
    // time already past fires at once; kNever disarms it).
    itimerspec at{};
    if (due != kNever) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(TimeOf(due).time_since_epoch()).count();
        at.it_value.tv_sec = std::max<int64_t>(0, ns / 1000000000);
        at.it_value.tv_nsec = std::max<int64_t>(0, ns % 1000000000);
        if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0) at.it_value.tv_nsec = 1;
    }
    if (timerfd_settime(w.timer, TFD_TIMER_ABSTIME, &at, nullptr) == 0) {
        if (w.timerFailing.load()) w.timerFailing = false;
        return;
    }
    // Without its timer the worker would sleep through every resend and
    // give-up: until the timer can be set again (it is tried at each due),
    // the worker waits at most a tick at a time and counts the ticks then.
    const int error = errno;
    if (!w.timerFailing.exchange(true)) {
        host_.EngineFault("worker " + std::to_string(w.index + 1) + " cannot set its timer (" +
                          std::strerror(error) +
                          "); it looks at its transfers every 100 ms until the timer can be set again");
        Kick(w);  // it may be asleep without a bound
    }
}

void UnicastEngine::RequestReap(Worker& w) {
    {
        std::lock_guard<std::mutex> lock(w.queueMu);
        w.reap = true;
    }
    Kick(w);
}

void UnicastEngine::Stop() {
    std::lock_guard<std::mutex> once(stopMu_);
    if (stopped_) return;
    stopped_ = true;
    running_ = false;
    gate_.Release();
    Wake();
    WakeWorkers();
    if (receiver_.joinable()) receiver_.join();
    for (auto& w : workers_)
        if (w->thread.joinable()) w->thread.join();
    workerThreads_ = 0;
    gate_.Open();
    AbortAll();
    listeners_.clear();
}

void UnicastEngine::SetLimits(const TransferLimits& limits) {
    std::lock_guard<std::mutex> lock(mu_);
    limits_ = limits;
}

void UnicastEngine::SetDescriptorBudget(DescriptorBudget* budget) {
    std::lock_guard<std::mutex> lock(mu_);
    budget_ = budget;
}

size_t UnicastEngine::AbortSilentDownloads(uint32_t silentTicks) {
    size_t ended = 0;
    for (auto& w : workers_) {
        std::vector<Entry> snapshot;
        {
            std::lock_guard<std::mutex> lock(w->mu);
            snapshot = w->list;
        }
        size_t before = ended;
        for (const auto& e : snapshot) {
            const auto& c = e.connection;
            if (c->GetDirection() != Direction::Download) continue;
            // The ticks that passed since its worker last looked count too.
            if (ticking_) c->TickTo(NowTick());
            if (c->EndStatus() != 0 || c->SilentTicks() < silentTicks) continue;
            c->Abort();
            ++ended;
        }
        // Its worker may sleep for seconds: it reaps them now.
        if (ended != before) RequestReap(*w);
    }
    return ended;
}

UnicastEngine::Room UnicastEngine::Reserve(uint32_t address) {
    if (live_ >= limits_.total) return Room::TotalFull;
    if (auto it = perAddress_.find(address); it != perAddress_.end() && it->second >= limits_.perAddress)
        return Room::AddressFull;
    // The descriptors left to the transfers of both engines are a total too.
    if (budget_ && !budget_->Take(1)) return Room::TotalFull;
    ++live_;
    ++perAddress_[address];
    return Room::Taken;
}

bool UnicastEngine::Admit(uint32_t address) {
    Room room;
    {
        std::lock_guard<std::mutex> lock(mu_);
        room = Reserve(address);
    }
    // A request's source may be forged, and a transfer whose client never
    // answers would hold its place until its time-out: such a transfer gives
    // way to a new request. One address's own limit is not eased this way.
    if (room == Room::TotalFull && EvictUnanswered()) {
        std::lock_guard<std::mutex> lock(mu_);
        room = Reserve(address);
    }
    if (room == Room::Taken) return true;
    const char* why = room == Room::AddressFull
                          ? "the number of live transfers of one client address has reached its limit"
                          : "the number of live transfers has reached its limit";
    // Nothing is sent: the sender may be forged, and an answer to each of a
    // flood's requests would only carry the flood elsewhere.
    std::lock_guard<std::mutex> lock(mu_);
    if (refusals_.Refused(std::chrono::steady_clock::now())) host_.TransfersRefused(address, why);
    return false;
}

bool UnicastEngine::EvictUnanswered() {
    std::lock_guard<std::mutex> evicting(evictMu_);
    auto now = std::chrono::steady_clock::now();
    if (now < noVictimBefore_) return false;
    for (;;) {
        // The oldest transfer never answered: each worker's list is in
        // arrival order, so its first such transfer is its oldest.
        Worker* owner = nullptr;
        ConnectionPtr victim;
        uint64_t oldest = UINT64_MAX;
        for (auto& w : workers_) {
            std::lock_guard<std::mutex> lock(w->mu);
            for (const auto& e : w->list) {
                if (e.order >= oldest) break;
                if (e.connection->Answered() || e.connection->EndStatus() != 0) continue;
                owner = w.get();
                victim = e.connection;
                oldest = e.order;
                break;
            }
        }
        if (!victim) {
            noVictimBefore_ = now + kTick;
            return false;
        }
        // Answered since it was chosen: look again.
        if (!victim->AbortIfUnanswered()) continue;
        // Reaped here rather than at the next tick, so that its place is free
        // for the request that waits; unless its own reaper was quicker.
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(owner->mu);
            auto it = std::find_if(owner->list.begin(), owner->list.end(),
                                   [&](const Entry& e) { return e.connection == victim; });
            if (it != owner->list.end()) {
                owner->list.erase(it);
                owner->map.erase(ClientId(victim->Client()));
                removed = true;
            }
        }
        if (removed) {
            host_.TransferEnded(victim->GetDirection(), victim->EndStatus(), victim->Client().sin_addr.s_addr,
                                victim->Path());
            Release(victim->Client().sin_addr.s_addr, victim->GetDirection() == Direction::Download);
        }
        return true;
    }
}

void UnicastEngine::Release(uint32_t address, bool download) {
    std::lock_guard<std::mutex> lock(mu_);
    if (live_ > 0) {
        --live_;
        if (budget_) budget_->Give(1);
    }
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    if (download && downloads_ > 0 && --downloads_ == 0) idle_.notify_all();
}

size_t UnicastEngine::EndDownloads() {
    size_t ended = 0;
    for (auto& w : workers_) {
        {
            std::lock_guard<std::mutex> lock(w->mu);
            for (const auto& e : w->list) {
                const auto& c = e.connection;
                if (c->GetDirection() != Direction::Download || c->EndStatus() != 0) continue;
                c->Abort();
                ++ended;
            }
        }
        RemoveEnded(*w);
    }
    return ended;
}

void UnicastEngine::AbortAll() {
    // Every thread has ended: this walk runs alone. The transfers are logged
    // in the order their requests arrived, whichever worker held them.
    std::vector<Entry> all;
    for (auto& w : workers_) {
        std::lock_guard<std::mutex> lock(w->mu);
        all.insert(all.end(), w->list.begin(), w->list.end());
        w->list.clear();
        w->map.clear();
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const auto& e : all) {
        const auto& c = e.connection;
        // A transfer that had ended (an upload whose last ACK went out just
        // before the stop) keeps its real end; the others end here.
        if (uint8_t end = c->EndStatus()) {
            host_.TransferEnded(c->GetDirection(), end, c->Client().sin_addr.s_addr, c->Path());
            continue;
        }
        c->Abort();
        host_.TransferAbortedAtStop(c->GetDirection(), c->Client().sin_addr.s_addr, c->Path());
    }
    // Their files close (an unfinished upload's temporary file goes) before
    // their places are given back.
    all.clear();
    // The download counter stays as it was.
    std::lock_guard<std::mutex> lock(mu_);
    if (budget_) budget_->Give(live_);
    live_ = 0;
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
    size_t n = 0;
    for (const auto& w : workers_) {
        std::lock_guard<std::mutex> lock(w->mu);
        n += w->list.size();
    }
    return n;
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

size_t UnicastEngine::OwnerOf(uint64_t key) const {
    // Mixed, so that clients on neighbouring ports spread over the workers.
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((h >> 32) % workers_.size());
}

// ---- the receive thread ----

void UnicastEngine::ReceiveLoop() {
    std::vector<pollfd> fds;
    for (const auto& l : listeners_) fds.push_back({l->socket.fd(), POLLIN, 0});
    fds.push_back({wakeFd_, POLLIN, 0});
    auto batch = std::make_unique<ReceiveBatch>();
    batch->woken.assign(workers_.size(), false);
    bool waitFailing = false;
    while (running_) {
        gate_.Pass(running_);
        if (!running_) break;
        for (auto& p : fds) p.revents = 0;
        if (Wait(fds.data(), fds.size(), -1, waitFailing, "the receive thread") == 0) continue;  // EINTR
        if (fds.back().revents) {
            uint64_t count;
            ssize_t r = read(wakeFd_, &count, sizeof count);
            (void)r;
        }
        for (size_t i = 0; i + 1 < fds.size() && running_; ++i) {
            if (fds[i].revents & POLLIN) Receive(static_cast<uint32_t>(i), *batch);
        }
    }
}

void UnicastEngine::Receive(uint32_t index, ReceiveBatch& b) {
    Listener& listener = *listeners_[index];
    const size_t slot = kReceiveBufferSize + 1;
    for (int round = 0; round < kBurst && running_ && !gate_.IsClosed(); ++round) {
        for (size_t i = 0; i < kBatch; ++i) {
            b.vectors[i] = {b.buffers.data() + i * slot, slot};
            msghdr& h = b.headers[i].msg_hdr;
            h = {};
            h.msg_name = &b.peers[i];
            h.msg_namelen = sizeof(sockaddr_in);
            h.msg_iov = &b.vectors[i];
            h.msg_iovlen = 1;
            h.msg_control = b.controls[i].data();
            h.msg_controllen = b.controls[i].size();
        }
        int got = recvmmsg(listener.socket.fd(), b.headers.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return;
            // An ICMP error queued on the socket (a client's port gone) is
            // the client's; anything else is told once until receiving works.
            const bool icmp = error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
                              error == EINTR;
            if (!icmp && !listener.receiveFailing) {
                listener.receiveFailing = true;
                host_.ReceiveFailed(error);
            }
            continue;
        }
        listener.receiveFailing = false;
        for (int i = 0; i < got; ++i) {
            const msghdr& h = b.headers[i].msg_hdr;
            size_t length = b.headers[i].msg_len;
            // Longer than any packet we take, or not from an IPv4 peer.
            if ((h.msg_flags & MSG_TRUNC) || length > kReceiveBufferSize || h.msg_namelen < sizeof(sockaddr_in))
                continue;
            uint32_t dest = 0;
            if (listener.address == 0) {
                for (cmsghdr* c = CMSG_FIRSTHDR(const_cast<msghdr*>(&h)); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&h), c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info;
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        dest = info.ipi_addr.s_addr;
                    }
                }
            }
            const sockaddr_in& from = b.peers[i];
            size_t owner = OwnerOf(ClientId(from));
            Worker& w = *workers_[owner];
            const uint8_t* data = b.buffers.data() + static_cast<size_t>(i) * slot;
            std::unique_lock<std::mutex> lock(w.queueMu);
            if (got <= kServeHere && w.queue.empty()) {
                // A few datagrams (few clients, each in lock step) are served
                // here when their worker is idle: handing them over would
                // cost a second wake-up per block. The worker's serving lock
                // keeps its transfers stepped by one thread at a time, in
                // order.
                std::unique_lock<std::mutex> serving(w.serveMu, std::try_to_lock);
                if (serving.owns_lock()) {
                    lock.unlock();
                    Dispatch(w, listener, data, length, from, dest, arrivals_++);
                    continue;
                }
            }
            if (w.bytes.size() + length > kQueueBytes) continue;
            if (w.queue.empty()) b.woken[owner] = true;
            w.queue.push_back({w.bytes.size(), length, arrivals_++, from, dest, index});
            w.bytes.insert(w.bytes.end(), data, data + length);
        }
        for (size_t k = 0; k < workers_.size(); ++k) {
            if (!b.woken[k]) continue;
            b.woken[k] = false;
            Kick(*workers_[k]);
        }
        if (static_cast<size_t>(got) < kBatch) return;
    }
}

// ---- the workers ----

void UnicastEngine::WorkerLoop(Worker& w) {
    std::vector<Queued> items;
    std::vector<uint8_t> bytes;
    // The worker sleeps until it is woken (a datagram queued for it, a
    // transfer ended by another thread, pause, stop) or its timer fires at
    // the earliest due of its transfers; it never wakes only to count ticks.
    std::array<pollfd, 2> fds = {pollfd{w.event, POLLIN, 0}, pollfd{w.timer, POLLIN, 0}};
    const std::string who = "worker " + std::to_string(w.index + 1);
    bool waitFailing = false;
    while (running_) {
        // A worker whose timer cannot be set waits a tick at most.
        const int timeout = w.timerFailing.load() ? static_cast<int>(kTick.count()) : -1;
        Wait(fds.data(), fds.size(), timeout, waitFailing, who);
        ++w.wakeUps;
        uint64_t count;
        ssize_t r = read(w.event, &count, sizeof count);
        (void)r;
        const bool fired = read(w.timer, &count, sizeof count) == sizeof count;
        bool reap;
        {
            std::lock_guard<std::mutex> lock(w.queueMu);
            reap = w.reap;
            w.reap = false;
        }
        if (!running_) break;
        gate_.Pass(running_);
        if (!running_) break;
        // Holding the serving lock before taking the queue keeps the receive
        // thread from serving a later datagram ahead of this batch.
        std::lock_guard<std::mutex> serving(w.serveMu);
        {
            std::lock_guard<std::mutex> lock(w.queueMu);
            items.clear();
            bytes.clear();
            // Swapped, so that both buffers keep their room and the receive
            // thread appends without allocating once they have grown.
            std::swap(items, w.queue);
            std::swap(bytes, w.bytes);
        }
        Serve(w, items, bytes);
        if (!ticking_) continue;
        // The ticks that passed are counted when something is due or a
        // transfer ended elsewhere; a datagram alone counts nothing (its
        // transfer counted its own ticks and set the timer).
        const uint64_t now = NowTick();
        if (reap || now >= w.due) Reap(w, &now);
        // Fired before its tick (the clock left a pause out): set again.
        else if (fired) SetTimer(w, true);
    }
}

size_t UnicastEngine::ConnectionsOf(Worker& w) {
    std::lock_guard<std::mutex> lock(w.mu);
    return w.list.size();
}

void UnicastEngine::Serve(Worker& w, std::vector<Queued>& items, const std::vector<uint8_t>& bytes) {
    for (const Queued& q : items) {
        if (!running_) return;
        Dispatch(w, *listeners_[q.listener], bytes.data() + q.offset, q.length, q.from, q.dest, q.order);
    }
}

void UnicastEngine::HandleDatagram(size_t index, const uint8_t* data, size_t length, const sockaddr_in& from) {
    if (index >= listeners_.size() || length > kReceiveBufferSize) return;
    Dispatch(*workers_[OwnerOf(ClientId(from))], *listeners_[index], data, length, from, 0, arrivals_++);
}

void UnicastEngine::Dispatch(Worker& w, Listener& listener, const uint8_t* data, size_t length,
                             const sockaddr_in& from, uint32_t dest, uint64_t order) {
    uint8_t op = ClassifyDatagram(data, length);
    if (op == 0) return;
    if (op == RRQ || op == WRQ) {
        NewTransfer(w, listener, data, length, from, dest, order);
        return;
    }
    ConnectionPtr c;
    {
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.map.find(ClientId(from));
        if (it != w.map.end()) c = it->second;
    }
    if (!c) {
        // Not ours, or already reaped.
        if (op == ACK || op == DATA) AnswerLate(w, listener, from, dest);
        return;
    }
    // The connection drops what does not fit its direction, end status or
    // block number, under its own mutex. With the clock running, the ticks
    // that passed are counted first, and a transfer whose next due came
    // nearer (or that ended) wakes its worker.
    if (!ticking_) {
        c->HandleDatagram(data, length);
        return;
    }
    NoteDue(w, ClientId(from), c->HandleDatagram(data, length, NowTick()));
}

void UnicastEngine::NewTransfer(Worker& w, Listener& listener, const uint8_t* data, size_t length,
                                const sockaddr_in& from, uint32_t dest, uint64_t order) {
    std::shared_ptr<const UnicastConfig> config;
    {
        std::lock_guard<std::mutex> lock(configMu_);
        config = requestConfig_;
    }
    // A stop or pause has begun: nothing new may prolong its wait.
    if (!config || refusing_) return;
    auto request = ParseRequest(data, length, config->options);
    if (!request) return;
    const uint64_t key = ClientId(from);
    {
        // A request repeated while its transfer lives (the client did not
        // see our first answer yet) is ignored; our retransmission answers.
        // Only this worker adds this client's connections.
        std::lock_guard<std::mutex> lock(w.mu);
        if (w.map.count(key)) return;
    }
    if (!Admit(from.sin_addr.s_addr)) return;
    // The folder is put in front as stored; the connection refuses ".."
    // anywhere in the result, so a name cannot climb out of it.
    // The connection opens the name beneath that folder, so no symbolic link
    // leads out of it either.
    if (request->options.requestKind == RRQ && config->transmitSecureMode)
        request->options.folder = config->transmitFolder;
    if (request->options.requestKind == WRQ && config->receiveSecureMode)
        request->options.folder = config->receiveFolder;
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
        Release(from.sin_addr.s_addr, false);
        host_.NoMemory();
        return;
    }
    const bool download = c->GetDirection() == Direction::Download;
    if (download) {
        // Counted before the connection can be reaped: its reaper is this
        // worker, which has not seen it yet.
        std::lock_guard<std::mutex> lock(mu_);
        ++downloads_;
    }
    host_.TransferStarted(c->GetDirection(), from.sin_addr.s_addr, c->Path());
    // Its ticks count from the clock's tick in which it was made.
    const uint64_t now = NowTick();
    c->StartClock(now);
    const uint64_t due = c->TickTo(now);
    {
        std::lock_guard<std::mutex> lock(w.mu);
        w.timedOut.erase(key);
        w.map.emplace(key, c);
        w.list.push_back({order, std::move(c)});
    }
    // The worker's timer is set to this transfer's first due when that
    // comes first (or at all, the worker having had no transfer).
    NoteDue(w, key, due);
}

void UnicastEngine::NoteTimedOut(Worker& w, const CTFTPConnection& c) {
    // Only a client that answered: a forged request's source never asked.
    if (!(c.EndStatus() & kEndTimedOut) || !c.Answered()) return;
    const auto now = std::chrono::steady_clock::now();
    // As long as the client may still be waiting for the block it missed,
    // within bounds.
    auto span = std::chrono::milliseconds(100) * c.GiveUpTicks();
    span = std::clamp<std::chrono::milliseconds>(span, kLateAnswerMin, kLateAnswerMax);
    std::lock_guard<std::mutex> lock(w.mu);
    if (w.timedOut.size() >= kLateAnswerRecords) {
        std::erase_if(w.timedOut, [&](const auto& e) { return e.second <= now; });
        if (w.timedOut.size() >= kLateAnswerRecords) return;
    }
    w.timedOut[ClientId(c.Client())] = now + span;
}

void UnicastEngine::AnswerLate(Worker& w, Listener& listener, const sockaddr_in& from, uint32_t dest) {
    {
        std::lock_guard<std::mutex> lock(w.mu);
        auto it = w.timedOut.find(ClientId(from));
        if (it == w.timedOut.end()) return;
        if (it->second <= std::chrono::steady_clock::now()) {
            w.timedOut.erase(it);
            return;
        }
    }
    // The client answered after the transfer gave up: it is told so, rather
    // than waiting out its own time-out. One small packet per datagram
    // received, to a client whose transfer ran, so nothing is amplified.
    static const std::vector<uint8_t> error = BuildError(kErrUndefined, "Transfer timed out");
    SendDatagram(listener.socket, dest, error.data(), error.size(), from);
}

void UnicastEngine::ReapConnections() {
    for (auto& w : workers_) Reap(*w, nullptr);
}

void UnicastEngine::Reap(Worker& w, const uint64_t* now) {
    std::vector<ConnectionPtr> snapshot;
    {
        std::lock_guard<std::mutex> lock(w.mu);
        snapshot.reserve(w.list.size());
        for (const auto& e : w.list) snapshot.push_back(e.connection);
    }
    // Each connection in turn, under its own mutex: its ticks up to now (or
    // one tick), and its next due.
    for (const auto& c : snapshot) {
        if (!now) {
            c->Tick();
            continue;
        }
        const uint64_t due = c->TickTo(*now);
        if (due == 0) DropDue(w, ClientId(c->Client()));
        else NoteDue(w, ClientId(c->Client()), due);
    }
    snapshot.clear();
    RemoveEnded(w);
    if (now && w.dueOf.size() > ConnectionsOf(w)) {
        // Transfers ended and removed by another thread (a pause, a request
        // that took the place of one never answered) leave their dues.
        std::vector<uint64_t> gone;
        {
            std::lock_guard<std::mutex> lock(w.mu);
            for (const auto& [client, due] : w.dueOf)
                if (!w.map.count(client)) gone.push_back(client);
        }
        for (uint64_t client : gone) DropDue(w, client);
    }
    if (now) SetTimer(w, true);
}

void UnicastEngine::RemoveEnded(Worker& w) {
    std::vector<ConnectionPtr> ended;
    {
        std::lock_guard<std::mutex> lock(w.mu);
        size_t kept = 0;
        for (size_t i = 0; i < w.list.size(); ++i) {
            Entry& e = w.list[i];
            if (e.connection->EndStatus() == 0) {
                if (kept != i) w.list[kept] = std::move(e);
                ++kept;
                continue;
            }
            w.map.erase(ClientId(e.connection->Client()));
            ended.push_back(std::move(e.connection));
        }
        w.list.resize(kept);
    }
    for (const auto& c : ended) {
        NoteTimedOut(w, *c);
        // The line first: whoever the counter wakes finds it written.
        host_.TransferEnded(c->GetDirection(), c->EndStatus(), c->Client().sin_addr.s_addr, c->Path());
        Release(c->Client().sin_addr.s_addr, c->GetDirection() == Direction::Download);
    }
}

}  // namespace tftp
