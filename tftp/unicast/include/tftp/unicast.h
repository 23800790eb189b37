// The unicast engine: one listening socket per served address, a receive
// thread that takes every datagram, and a few worker threads that each own
// their transfers end to end.
//
// Threads and locks:
//   - the receive thread polls the listening sockets and an eventfd (stop,
//     pause), takes the waiting datagrams in batches and hands each one to
//     the worker that owns its client's address and port (a batch of a few
//     datagrams whose workers are idle it serves itself, under each
//     worker's serving lock, which saves a wake-up per block when few
//     clients are served);
//   - each worker constructs its clients' connections, steps them for their
//     datagrams, ticks them and reaps the ended ones; it sleeps until one of
//     its transfers has something due (a resend or a give-up), a datagram
//     comes or a transfer ends, not every 100 ms (the engine's tick clock
//     counts the ticks that passed, so the timing in ticks is the same; a
//     worker without transfers sleeps until work comes; a worker whose
//     timer cannot be set, or a thread whose poll fails, says so once and
//     looks every tick instead); it reads
//     their files and sends on the listening socket that took the request,
//     so every packet of a transfer leaves from the server's port and the
//     socket stays the only one bound there;
//   - a worker's lock covers its connection map and list; the engine lock
//     covers what the workers share: the download counter, the live counts
//     behind the limits and the refusal burst. A datagram is handled, and a
//     connection ticked, outside both (each connection serialises its own
//     steps);
//   - pausing closes a gate that every thread passes only between batches
//     of datagrams and between ticks, so a held thread owns no lock.
// The engine is shared by tftpsvc and tftpdesk; what differs between them
// (lines, events, settings reads) goes through the EngineHost.
#pragma once
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "netbind/binder.h"
#include "platform/net.h"
#include "tftp/connection.h"
#include "tftp/host.h"
#include "tftp/packet.h"
#include "tftp/settings.h"

namespace tftp {

// What the engine serves, taken from the settings read at start.
struct UnicastConfig {
    uint16_t port = 69;
    std::vector<uint32_t> addresses = {0};  // host order; 0 listens on all
    bool transmitSecureMode = false;
    std::string transmitFolder = "\\";       // each ends in a separator
    bool receiveSecureMode = false;
    std::string receiveFolder = "\\";
    AllowedOptions options;

    static UnicastConfig FromSettings(const TftpSettings& s, std::vector<uint32_t> addresses);
};

// Start failures, as the service reports them in its exit code.
enum StartFailureCode : int {
    kStartOk = 0,
    kStartSocketFailed = 1,   // a listening socket could not be made or bound
    kStartThreadFailed = 2,   // a thread could not be started
};

// Holds the engine's threads while the service is paused. A thread passes
// the gate only where it holds no lock; Close returns once every thread that
// runs is held, so nothing is received, ticked or reaped until Open.
class PauseGate {
public:
    // Called by an engine thread between units of work. Returns when the gate
    // is open or the engine stops.
    void Pass(const std::atomic<bool>& running);
    // Closes the gate; WaitHeld then waits until `threads` threads are held
    // (or the engine stops). Closing a closed gate changes nothing.
    void Close();
    void WaitHeld(int threads, const std::atomic<bool>& running);
    void Open();
    // Wakes held threads so they see that the engine stops.
    void Release();
    bool IsClosed() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
    // closed_ as seen without the lock: every thread passes the gate between
    // batches, and an open gate costs them no shared lock.
    std::atomic<bool> closedFlag_{false};
    int held_ = 0;
};

class UnicastEngine {
public:
    explicit UnicastEngine(EngineHost& host);
    ~UnicastEngine();
    UnicastEngine(const UnicastEngine&) = delete;
    UnicastEngine& operator=(const UnicastEngine&) = delete;

    // Opens and binds one socket per configured address on the port. On
    // failure every socket made so far is closed, `code` and `reason` say why
    // (the texts of the service's start-failure event) and false is returned.
    bool OpenSockets(const UnicastConfig& config, int& code, std::string& reason);
    // A port below 1024 is bound by `binder` when one is given (tftpdesk's
    // helper); the engine binds every other port itself. Before OpenSockets;
    // not owned.
    void SetBinder(netbind::Binder* binder) { binder_ = binder; }
    // Starts the receive thread over the open sockets, and the workers that
    // serve the datagrams it takes.
    bool StartReceiver(int& code, std::string& reason);
    // Starts the ticks (the timing of every transfer) in every worker.
    bool StartWorker(int& code, std::string& reason);
    // How many workers share the transfers (at least 1, at most
    // kMaxWorkers); before OpenSockets. The default is one per core.
    void SetWorkerCount(size_t workers);
    size_t WorkerCount() const { return workers_.size(); }
    static constexpr size_t kMaxWorkers = 8;

    // Replaces the secure modes, folders and allowed options while serving
    // (tftpdesk's Settings); each later request takes them as one whole.
    // The port and the addresses stay as opened.
    void UpdateRequestConfig(const UnicastConfig& config);

    // Ends both threads, logs every live transfer as aborted (nothing is sent
    // to its client) and every transfer that had ended but was not reaped yet
    // by its real end, forgets them and closes the sockets. The download
    // counter is left as it was. A second call does nothing.
    void Stop();

    // While set, new read and write requests are dropped unanswered (a stop
    // or pause has begun); transfers that live go on.
    void RefuseRequests(bool refuse) { refusing_ = refuse; }
    // Ends every live download as aborted and reaps every ended transfer
    // with its line, without a tick; for a pause, once every thread is held.
    // Returns how many downloads it ended.
    size_t EndDownloads();

    // Holds the receive thread and every worker (see PauseGate); datagrams
    // wait in the sockets until Continue. Both are harmless when repeated.
    void Pause();
    void Continue();

    // Waits up to `timeout` for the download counter to reach 0; true when it
    // is 0. Uploads are not counted.
    bool WaitForNoDownloads(std::chrono::milliseconds timeout);
    // Ends as aborted every download whose client has not answered for
    // `silentTicks` ticks; the reaper logs them (ABORT) at its next tick.
    // Returns how many were ended.
    size_t AbortSilentDownloads(uint32_t silentTicks);
    // The bounds on live transfers; OpenSockets sets them from the
    // descriptor limit, tests may set their own afterwards. When the total is
    // reached, the oldest transfer whose client has never answered makes
    // room for a new request.
    void SetLimits(const TransferLimits& limits);
    // Descriptors shared with another engine (tftpsvc's multicast); each
    // live transfer takes one. None by default.
    void SetDescriptorBudget(DescriptorBudget* budget);
    int LiveDownloads() const;
    size_t ConnectionCount() const;
    // The bound ports, in address order (a port 0 configuration binds one
    // chosen by the kernel; tests read it here).
    std::vector<uint16_t> ListeningPorts() const;

    // One 100 ms tick of every connection and the removal of the ended ones,
    // for tests that run no engine thread (the workers count the ticks of
    // the engine's clock instead).
    void ReapConnections();

    // Hands one datagram to the dispatch as if the receive thread had taken
    // it from listening socket `index`: for the fuzz target, which runs no
    // threads. Replies go to `from` through that socket.
    void HandleDatagram(size_t index, const uint8_t* data, size_t length, const sockaddr_in& from);

    // For tests: how many times the workers came out of their wait, all
    // together (a worker that sleeps adds nothing).
    uint64_t WorkerWakeUps() const;
    // For tests, before StartReceiver: what every engine thread waits with
    // in place of poll(2), to make the wait fail; and every worker's timer
    // put out of use (a descriptor that timerfd_settime refuses in its place).
    using PollFunction = int (*)(pollfd*, nfds_t, int);
    void SetPollForTest(PollFunction poll) { poll_ = poll; }
    void BreakTimersForTest();

private:
    struct Listener {
        net::UdpSocket socket;
        uint32_t address = 0;  // network order; 0 when bound to all
        bool receiveFailing = false;  // told to the host; cleared by the next good receive
    };
    using ConnectionPtr = std::shared_ptr<CTFTPConnection>;
    struct Entry {
        uint64_t order;  // the request's place in arrival order
        ConnectionPtr connection;
    };
    // A datagram on its way from the receive thread to a worker; its bytes
    // are in the queue's byte buffer.
    struct Queued {
        size_t offset;
        size_t length;
        uint64_t order;
        sockaddr_in from;
        uint32_t dest;  // the request's destination on a socket bound to all
        uint32_t listener;
    };
    static constexpr uint64_t kNever = UINT64_MAX;
    struct Worker {
        Worker();
        ~Worker();
        Worker(const Worker&) = delete;
        Worker& operator=(const Worker&) = delete;
        std::thread thread;
        size_t index = 0;  // its place among the workers, for what it reports
        std::atomic<uint64_t> wakeUps{0};
        // The timer could not be set (told to the host once; cleared when
        // it can be set again): the worker waits a tick at most.
        std::atomic<bool> timerFailing{false};
        // What the worker sleeps on: `event` is written to wake it (a
        // datagram queued, a transfer ended elsewhere, pause, stop, the
        // start of the tick), `timer` fires at the next due.
        int event = -1;
        int timer = -1;
        // The hand-off from the receive thread, swapped out whole.
        std::mutex queueMu;
        std::vector<Queued> queue;
        std::vector<uint8_t> bytes;
        bool reap = false;  // a transfer was ended by another thread
        // Held by whoever steps this worker's transfers: the worker while it
        // serves a batch and reaps, or the receive thread for a lone datagram.
        std::mutex serveMu;
        // Under serveMu: each transfer's next due (the clock's tick on
        // which it has a resend or its give-up; 0 once it ended), by
        // client, in order, and the tick the timer is set to: the earliest
        // (kNever without transfers). A datagram that moves a due sets the
        // timer again, without waking the worker.
        std::set<std::pair<uint64_t, uint64_t>> dues;
        std::unordered_map<uint64_t, uint64_t> dueOf;
        uint64_t due = kNever;
        // This worker's transfers: the map by client address and port, the
        // list in order of arrival (ticked head first).
        mutable std::mutex mu;
        std::unordered_map<uint64_t, ConnectionPtr> map;
        std::vector<Entry> list;
        // Clients whose answered transfer timed out lately, and until when
        // their late ACK or DATA is answered with an ERROR.
        std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> timedOut;
    };

    struct ReceiveBatch;  // the receive thread's buffers

    // The tick clock: 100 ms ticks since the engine was made, the time spent
    // paused left out (a paused service's transfers do not age).
    uint64_t NowTick() const;
    std::chrono::steady_clock::time_point TimeOf(uint64_t tick) const;
    // Under w.serveMu: a transfer's next due (0: it ended), and the timer
    // set to the earliest.
    void NoteDue(Worker& w, uint64_t client, uint64_t due);
    void DropDue(Worker& w, uint64_t client);
    void SetTimer(Worker& w, bool again = false);  // `again`: even when the tick is the same
    static void Kick(Worker& w);  // wakes the worker
    void RequestReap(Worker& w);

    // poll(2) over `fds`; a failure other than EINTR is told once (until a
    // wait works again; `failing` is the thread's own flag) and the thread
    // sleeps a tick and returns every descriptor as ready. 0 for EINTR.
    int Wait(pollfd* fds, size_t count, int timeoutMs, bool& failing, const std::string& who);
    void ReceiveLoop();
    void WorkerLoop(Worker& w);
    void Wake();
    void WakeWorkers();
    void Receive(uint32_t index, ReceiveBatch& batch);
    size_t OwnerOf(uint64_t key) const;  // the index of the worker that serves a client
    void Serve(Worker& w, std::vector<Queued>& items, const std::vector<uint8_t>& bytes);
    void Dispatch(Worker& w, Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from,
                  uint32_t dest, uint64_t order);
    void NewTransfer(Worker& w, Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from,
                     uint32_t dest, uint64_t order);
    enum class Room { Taken, TotalFull, AddressFull };
    Room Reserve(uint32_t address);  // a place for a new transfer, under the engine lock
    bool Admit(uint32_t address);    // Reserve, making room when the total is full
    bool EvictUnanswered();
    void Release(uint32_t address, bool download);
    // Ticks the worker's transfers (one tick each, or up to the clock's
    // tick `now` when given, then sets the timer to the next due) and
    // removes the ended ones.
    void Reap(Worker& w, const uint64_t* now);
    static size_t ConnectionsOf(Worker& w);
    void NoteTimedOut(Worker& w, const CTFTPConnection& c);
    void AnswerLate(Worker& w, Listener& listener, const sockaddr_in& from, uint32_t dest);
    void RemoveEnded(Worker& w);     // the reaper's second half: lines and places
    void AbortAll();
    int ThreadCount() const;

    EngineHost& host_;
    UnicastConfig config_;
    // What new requests read: replaced whole while serving, so a worker takes
    // one consistent set per request.
    mutable std::mutex configMu_;
    std::shared_ptr<const UnicastConfig> requestConfig_;
    std::vector<std::unique_ptr<Listener>> listeners_;
    netbind::Binder* binder_ = nullptr;
    std::vector<std::unique_ptr<Worker>> workers_;
    int wakeFd_ = -1;
    PollFunction poll_ = ::poll;

    std::atomic<bool> running_{false};
    std::atomic<bool> refusing_{false};
    std::atomic<bool> ticking_{false};
    const std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
    std::atomic<int64_t> pausedNs_{0};   // time spent paused, left out of the clock
    std::chrono::steady_clock::time_point pausedAt_{};
    bool clockHeld_ = false;             // Pause and Continue, one at a time
    std::atomic<uint64_t> arrivals_{0};
    std::thread receiver_;
    int workerThreads_ = 0;
    PauseGate gate_;
    std::mutex stopMu_;              // one Stop at a time, and only once
    bool stopped_ = false;

    // The engine lock: what the workers share.
    mutable std::mutex mu_;
    std::condition_variable idle_;   // signalled when the counter returns to 0
    int downloads_ = 0;
    size_t live_ = 0;
    std::unordered_map<uint32_t, size_t> perAddress_;  // live transfers by client address
    TransferLimits limits_;
    RefusalBurst refusals_;
    DescriptorBudget* budget_ = nullptr;
    // When a search for a transfer to make room found none, the next search
    // waits a tick: a full table of answered transfers is not searched for
    // every request of a flood.
    std::mutex evictMu_;
    std::chrono::steady_clock::time_point noVictimBefore_{};
};

}  // namespace tftp
