// tftpsvc's multicast transfers: one file sent to many boot clients at once
// through an IP multicast group, in the manner of the TFTP multicast option
// (RFC 2090). The first client that asks for a file with "multicast" is the
// master: its acknowledgements drive the transfer. Clients that ask for the
// same file later join the group; when the master falls silent the next
// client takes over. Every packet that the engine sends goes to UDP port
// 1759 of its destination.
//
// Threads and locks:
//   - one receive thread polls the request socket and every transfer socket;
//     it dispatches requests (under the table lock) and hands acknowledgements
//     to their transfer (under that transfer's lock only);
//   - the reaper (Reap) ticks every transfer each 100 ms and removes the
//     closed ones under the table lock, then each transfer's lock. The
//     service's worker calls it, or the engine's own ticker thread does;
//   - pausing holds the ticker only: acknowledgements still drive running
//     transfers and new requests are served, while resends, hand-overs,
//     time-outs and closing wait.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "tftp/file.h"
#include "tftp/host.h"
#include "tftp/packet.h"
#include "tftp/settings.h"

namespace tftp {

inline constexpr uint16_t kMulticastClientPort = 1759;
// The port registered for multicast TFTP; the request socket's default.
inline constexpr uint16_t kDefaultMulticastRequestPort = 1758;
inline constexpr uint16_t kFirstTransferPort = 6900;
// After 65535 the pool goes on here: the ports below belong to system
// services, which a transfer socket must never take over.
inline constexpr uint16_t kLowestTransferPort = 1024;
inline constexpr uint32_t kResendCountdown = 10;  // ticks
inline constexpr uint32_t kResends = 3;
inline constexpr uint16_t kLingerTicks = 100;
inline constexpr size_t kRequestBufferSize = 200;
inline constexpr size_t kAckBufferSize = 100;

// End status bits of a multicast transfer; 0 while it runs.
enum MulticastEnd : uint32_t { kMcDone = 1, kMcTimedOut = 2, kMcFailed = 4, kMcClosed = 8 };

// ---- pools ----

// Group addresses, network order. Released addresses are handed out again
// before a new one is drawn; new ones count up from the first with carry
// from the last octet (224.0.0.255 is followed by 224.0.1.0).
class GroupAddressPool {
public:
    void Reset(uint32_t first) {
        inUse_.clear();
        next_ = first;
    }
    uint32_t AllocateGroupAddress();
    void ReleaseGroupAddress(uint32_t group);
    uint32_t NextNew() const { return next_; }

private:
    std::map<uint32_t, bool> inUse_;
    uint32_t next_ = 0;
};

class TransferPortPool {
public:
    void Reset(uint16_t first = kFirstTransferPort) {
        inUse_.clear();
        next_ = first < kLowestTransferPort ? kLowestTransferPort : first;
    }
    uint16_t AllocateTransferPort();  // 65535 is followed by 1024
    void ReleaseTransferPort(uint16_t port);

private:
    std::map<uint16_t, bool> inUse_;
    uint16_t next_ = kFirstTransferPort;
};

// True for 224.0.0.0/4 (network order).
bool IsMulticastGroup(uint32_t group);

// ---- packets ----

// A multicast read request as the listener takes it; nullopt for anything
// it ignores (not a read request, no NUL-ended name, no "multicast" option).
struct MulticastRequest {
    std::string fileName;
    uint16_t blockSize = 0xFFFF;  // 0xFFFF: not asked for; else held to 8..8192
};
std::optional<MulticastRequest> ParseMulticastRequest(const uint8_t* data, size_t length);

// Option acknowledgements. The "multicast" value is "group,port,1" or
// "group,port,0" (the receiver is master or not). blksize 0xFFFF: left out.
std::vector<uint8_t> BuildMulticastOack(uint16_t blockSize, const std::string& group, const std::string& port,
                                        bool master, const std::string& imageInfo);
// The 18-byte hand-over: "multicast" with the value ",,1".
std::vector<uint8_t> BuildMasterHandOver();

// The ERROR packet for a failed open or read of a multicast download, its
// file failure reported to the host (not found; access violation and why).
std::vector<uint8_t> DownloadFailureError(FileFailure failure, const char* otherMessage, const std::string& path,
                                          uint32_t address, const CTFTPFile& file, EngineHost& host);

// ---- one transfer ----

// Sends one datagram to address (network order) at port (host order).
using MulticastSend = std::function<void(const uint8_t* data, size_t length, uint32_t address, uint16_t port)>;

// One file being served to a group. The object holds no socket: it sends
// through `send`, so its whole protocol runs in tests without a network.
class CMulticastConnection {
public:
    CMulticastConnection(std::string path, uint32_t clientAddress, const RequestOptions& options, uint32_t group,
                         uint16_t port, EngineHost& host, MulticastSend send);
    ~CMulticastConnection();
    CMulticastConnection(const CMulticastConnection&) = delete;
    CMulticastConnection& operator=(const CMulticastConnection&) = delete;

    // One datagram that arrived on the transfer's socket.
    void OnAck(const uint8_t* data, size_t length);
    // One 100 ms tick.
    void Tick();
    // A join: adds the client and builds its option acknowledgement, or
    // returns nullopt when the client is listed already (no answer then).
    std::optional<std::vector<uint8_t>> Join(uint32_t clientAddress, uint16_t joinerBlockSize);
    // The acknowledgement that a new transfer sends to its first client.
    std::vector<uint8_t> FirstAck() const;
    // Engine stop: the transfer ends as closed whatever its state.
    void Close();

    bool AddClient(const std::string& dotted);
    std::optional<size_t> FindClient(const std::string& dotted) const;

    uint32_t GroupAddress() const { return group_; }
    std::string GroupAddressText() const { return net::Dotted(group_); }
    uint16_t Port() const { return port_; }
    std::string PortText() const { return std::to_string(port_); }
    const std::string& Path() const { return path_; }
    uint32_t EndStatus() const;
    // For tests and the engine's logs.
    uint16_t Block() const;
    uint16_t BlockSize() const { return blockSize_; }
    std::vector<std::string> Clients() const;
    std::string MasterAddress() const;
    bool HasApiSignature() const;
    uint16_t LingerTicks() const;

private:
    enum class Sent { Block, Finished, Failed };
    bool AddClientLocked(const std::string& dotted);
    Sent SendBlock();
    void SendError(FileFailure failure, const char* otherMessage);
    void ResetBlockState();
    void ProbeCodeHeader(const uint8_t* data, size_t length);

    std::string path_;
    std::string folder_;  // the secure-mode folder in front of the name, or empty
    uint32_t group_;
    uint16_t port_;
    bool askedBlockSize_;
    uint16_t blockSize_;
    EngineHost& host_;
    MulticastSend send_;

    mutable std::mutex mu_;
    bool hasApiSignature_ = false;
    uint16_t headerValue1_ = 0;
    uint16_t headerValue2_ = 0;
    bool blockPending_ = false;
    bool awaitingMaster_ = true;
    bool finalSent_ = false;  // the block shorter than the block size is out
    uint16_t lastBlockLength_ = 0;
    uint16_t lingerTicks_ = kLingerTicks;
    uint32_t resendsLeft_ = kResends;
    uint32_t countdown_ = kResendCountdown;
    uint16_t block_ = 0;
    size_t packetLength_ = 0;
    uint32_t endStatus_ = 0;
    std::string master_;
    std::vector<std::string> clients_;
    CTFTPFile file_;
    std::vector<uint8_t> packet_;  // 4-byte header and up to 8192 data bytes
};

// ---- the engine ----

struct MulticastConfig {
    uint16_t requestPort = kDefaultMulticastRequestPort;  // wMulticastPort
    uint16_t unicastPort = 69;                            // wPort: never shared
    uint32_t firstGroup = 0x020000E0;                     // 224.0.0.2, network order
    uint32_t ttl = 1;
    bool transmitSecureMode = false;
    std::string transmitFolder = "\\";

    // wMulticastPort is read from the key (default 1758, low 16 bits used).
    static MulticastConfig FromSettings(const TftpSettings& s, TftpKey* key);
};

class MulticastEngine {
public:
    // `problem` reports a set-up failure that needs more than the
    // out-of-memory event (a group outside 224.0.0.0/4, a transfer socket
    // that cannot be set up, with the cause); by default it goes to
    // the event log as tftpsvc's warning 0x80000009 with its own text.
    using ProblemReport = std::function<void(const std::string& text)>;
    explicit MulticastEngine(EngineHost& host, ProblemReport problem = {});
    ~MulticastEngine();
    MulticastEngine(const MulticastEngine&) = delete;
    MulticastEngine& operator=(const MulticastEngine&) = delete;

    // Empties the pools and the table, opens the request socket and starts
    // the receive thread. On failure `reason` holds the insert of the
    // "multicast DISABLE" event and nothing runs.
    bool Start(const MulticastConfig& config, std::string& reason);
    // The 100 ms tick: every transfer ticks, closed ones are logged and removed.
    void Reap();
    // A thread of the engine's own that calls Reap every 100 ms while there
    // are transfers (and sleeps without them), for a host whose worker does
    // not; Pause and Continue hold and release it.
    bool StartTicker();
    void Pause();
    void Continue();
    // Ends the threads, closes every live transfer with an ABORT line (one
    // that had ended is logged by its real end) and the request socket. A
    // second call does nothing.
    void Stop();

    uint16_t RequestPort() const { return requestPort_; }
    void SetLimits(const TransferLimits& limits);
    // Descriptors shared with the unicast engine; each live transfer takes
    // two (its socket and its file). None by default.
    void SetDescriptorBudget(DescriptorBudget* budget);
    size_t TransferCount() const;
    // The end status of the transfer of `path`, when there is one.
    std::optional<uint32_t> EndStatusOf(const std::string& path) const;

private:
    struct Transfer {
        net::UdpSocket socket;
        std::unique_ptr<CMulticastConnection> connection;
        uint32_t requester = 0;  // the client whose request started it
        bool pooledPort = true;  // false: the kernel picked the port
        ~Transfer();
    };
    using TransferPtr = std::shared_ptr<Transfer>;

    void ReceiveLoop();
    void TickerLoop();
    void Wake();
    void ReceiveRequest();
    void Dispatch(const uint8_t* data, size_t length, uint32_t from);
    // Null with `err` (the errno) and the `step` that failed, in words, when
    // the socket could not be set up: EADDRINUSE when another socket holds
    // the port. Port 0: the kernel picks one.
    TransferPtr CreateTransfer(const std::string& path, uint32_t from, const RequestOptions& options,
                               uint32_t group, uint16_t port, int& err, const char*& step);
    // The file checked, a group and a port taken, the socket set up; null
    // (and everything given back, the failure reported) on failure. A port
    // some other socket holds is passed over for the next one, and after 64
    // such the kernel picks one. Under the table lock.
    TransferPtr SetUpTransfer(const std::string& path, uint32_t from, const RequestOptions& options);
    void ReceiveAck(const TransferPtr& t);
    bool HasRoomFor(uint32_t from);       // under the table lock; takes the descriptors
    bool FileServable(const std::string& path, const std::string& folder, uint32_t from);

    EngineHost& host_;
    ProblemReport problem_;
    MulticastConfig config_;
    net::UdpSocket listener_;
    uint16_t requestPort_ = 0;
    int wakeFd_ = -1;
    std::atomic<bool> running_{false};
    std::thread receiver_;
    std::thread ticker_;
    std::mutex stopMu_;

    std::mutex tickMu_;  // the ticker's sleep and pause
    std::condition_variable tickCv_;
    bool paused_ = false;
    bool tickerStop_ = false;

    // The table lock: the path table, the list and both pools.
    mutable std::mutex mu_;
    std::map<std::string, TransferPtr> table_;
    std::vector<TransferPtr> list_;  // creation order
    // list_'s size, read by the ticker without the table lock: it ticks only
    // while there are transfers.
    std::atomic<size_t> live_{0};
    GroupAddressPool groups_;
    TransferPortPool ports_;
    // Each transfer holds a socket and a group membership: fewer than the
    // unicast transfers may live at once.
    TransferLimits limits_{64, 8};
    RefusalBurst refusals_;
    DescriptorBudget* budget_ = nullptr;
};

}  // namespace tftp
