// The unicast engine: one listening socket per served address, a receive
// thread that turns datagrams into transfers, and a worker thread that ticks
// every transfer each 100 ms and reaps the ended ones.
//
// Threads and locks:
//   - the receive thread polls the listening sockets and an eventfd (stop,
//     pause); it constructs every connection and steps it for each datagram;
//   - the worker thread ticks, retransmits and reaps;
//   - one engine lock covers the connection map, the connection list and the
//     download counter. Connections are shared by pointer, so a datagram is
//     handled, and a connection ticked, outside the engine lock (each
//     connection serialises its own steps);
//   - pausing closes a gate that both threads pass only between datagrams
//     and between ticks, so a held thread owns no lock.
// The engine is shared by tftpsvc and tftpdesk; what differs between them
// (lines, events, settings reads) goes through the EngineHost.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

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
    // Starts the receive thread over the open sockets.
    bool StartReceiver(int& code, std::string& reason);
    // Starts the 100 ms worker thread.
    bool StartWorker(int& code, std::string& reason);

    // Replaces the secure modes, folders and allowed options while serving
    // (tftpdesk's Settings); each later request takes them as one whole.
    // The port and the addresses stay as opened.
    void UpdateRequestConfig(const UnicastConfig& config);

    // Ends both threads, logs every live transfer as aborted (nothing is sent
    // to its client), forgets them and closes the sockets. The download
    // counter is left as it was. A second call does nothing.
    void Stop();

    // Holds the receive and worker threads (see PauseGate); datagrams wait in
    // the sockets until Continue. Both are harmless when repeated.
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
    // descriptor limit, tests may set their own afterwards.
    void SetLimits(const TransferLimits& limits);
    int LiveDownloads() const;
    size_t ConnectionCount() const;
    // The bound ports, in address order (a port 0 configuration binds one
    // chosen by the kernel; tests read it here).
    std::vector<uint16_t> ListeningPorts() const;

    // One 100 ms tick of every connection and the removal of the ended ones;
    // the worker thread calls it, tests may too.
    void ReapConnections();

    // Hands one datagram to the dispatch as if the receive thread had taken
    // it from listening socket `index`: for the fuzz target, which runs no
    // threads. Replies go to `from` through that socket.
    void HandleDatagram(size_t index, const uint8_t* data, size_t length, const sockaddr_in& from);

private:
    struct Listener {
        net::UdpSocket socket;
        uint32_t address = 0;  // network order; 0 when bound to all
    };
    using ConnectionPtr = std::shared_ptr<CTFTPConnection>;

    void ReceiveLoop();
    void WorkerLoop();
    void Wake();
    void Receive(Listener& listener);
    void Dispatch(Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from, uint32_t dest);
    void NewTransfer(Listener& listener, const uint8_t* data, size_t length, const sockaddr_in& from, uint32_t dest);
    bool HasRoomFor(uint32_t address);  // under the engine lock
    void Forget(const ConnectionPtr& c);  // under the engine lock
    void AbortAll();
    int ThreadCount() const;

    EngineHost& host_;
    UnicastConfig config_;
    mutable std::mutex configMu_;    // config_'s request part, replaced while serving
    std::vector<std::unique_ptr<Listener>> listeners_;
    int wakeFd_ = -1;

    std::atomic<bool> running_{false};
    std::thread receiver_;
    std::thread worker_;
    PauseGate gate_;
    std::mutex stopMu_;              // one Stop at a time, and only once
    bool stopped_ = false;
    std::mutex workerMu_;            // the worker's sleep, cut short by Stop
    std::condition_variable workerCv_;

    // The engine lock: the map, the list and the download counter.
    mutable std::mutex mu_;
    std::condition_variable idle_;   // signalled when the counter returns to 0
    std::unordered_map<std::string, ConnectionPtr> map_;
    std::vector<ConnectionPtr> list_;  // in order of arrival, ticked head first
    int downloads_ = 0;
    std::unordered_map<uint32_t, size_t> perAddress_;  // live transfers by client address
    TransferLimits limits_;
    RefusalBurst refusals_;  // the receive thread's alone
};

}  // namespace tftp
