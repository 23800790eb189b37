// One unicast TFTP transfer with one client address and port: the file, the
// option negotiation, DATA and ACK in turn, retransmission and time-out on
// the 100 ms tick, netascii both ways, and file failures as ERROR packets.
//
// The connection owns no socket and no thread: it sends through a function
// and is driven by the datagrams the receive path hands it and by Tick(),
// so a transfer can be run block by block.
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tftp/file.h"
#include "tftp/host.h"
#include "tftp/packet.h"

namespace tftp {

// Sends one datagram to the client (from the listening socket that received
// the request, so the server's port stays the same for the whole transfer).
using SendFunction = std::function<void(const uint8_t* data, size_t length, const sockaddr_in& to)>;

enum class ConnectionState : uint8_t { Sending = 1, Receiving = 2, OptionsPending = 6 };

// "%ld|%d": the address as stored (network order) read as a signed
// little-endian 32-bit number, '|', the port as stored read as an unsigned
// little-endian 16-bit number. 192.168.0.5:1024 is "83929280|4".
std::string ConnectionKey(const sockaddr_in& client);
// The address part of a key, back as stored in a socket address; 0 when the
// key does not hold one.
uint32_t AddressFromKey(const std::string& key);

class CTFTPConnection {
public:
    // Reads the per-connection settings through the host, then sends the
    // first packet (OACK, DATA 1, ACK 0 or an ERROR) before it returns. A
    // connection whose first step failed comes back with EndStatus() 4 (its
    // ERROR has gone out). Out of memory shows as std::bad_alloc: the receive
    // path then reports EngineHost::NoMemory() and the client gets no answer.
    CTFTPConnection(const RequestOptions& options, std::string path, const sockaddr_in& client, bool netascii,
                    EngineHost& host, SendFunction send);
    CTFTPConnection(const CTFTPConnection&) = delete;
    CTFTPConnection& operator=(const CTFTPConnection&) = delete;

    // A datagram from this transfer's client (the receive path has matched
    // its address and port). ACK, DATA and ERROR are taken when they fit the
    // transfer; anything else, a duplicate or a stale block is dropped without
    // an answer: our own retransmission covers a lost reply.
    void HandleDatagram(const uint8_t* data, size_t length);

    // The engine's tick clock: ticks counted from a fixed start, so that a
    // worker sleeps until a transfer has something due instead of ticking
    // every 100 ms. The timing in ticks is the same as with Tick() every
    // 100 ms: the ticks that passed are counted before each datagram is
    // taken and whenever the worker looks. `tick` is the clock's tick in
    // which the connection was made; the first tick counted is the next.
    void StartClock(uint64_t tick);
    // Counts every tick after the last one counted up to `tick`, each as
    // Tick() would, except that one resend at most goes out (a late worker
    // sends no burst). Returns the tick on which the connection next has
    // something due (a resend or its give-up), or 0 once it has ended.
    uint64_t TickTo(uint64_t tick);
    // HandleDatagram once the ticks up to `tick` are counted; returns what
    // TickTo returns after it.
    uint64_t HandleDatagram(const uint8_t* data, size_t length, uint64_t tick);

    // One 100 ms tick: counts down the time-out and resends the last packet
    // each time the retransmission interval comes round. Without the client's
    // timeout option, wTimeout is the whole silence allowed and the interval
    // is it divided by wMaxTransmits; with it, the interval is the client's
    // value (at most the ordinary interval), doubling after each resend up
    // to 8 times, and the transfer gives up after wMaxTransmits resends (at
    // least 3) and one more wait, counted from the new packet or from the
    // client's last repeat of its previous ACK or DATA.
    void Tick();

    // Ends the transfer as aborted (engine stop); nothing is sent.
    void Abort();
    // The same, but only while the client has never answered; true when it
    // ended the transfer. A request's source may be forged: such transfers
    // make room first when the live transfers reach their limit.
    bool AbortIfUnanswered();
    // Whether the client has answered once (an ACK or DATA taken).
    bool Answered() const;

    std::string GetKey() const { return ConnectionKey(client_); }
    const sockaddr_in& Client() const { return client_; }
    Direction GetDirection() const { return direction_; }
    const std::string& Path() const { return path_; }
    uint8_t EndStatus() const;
    ConnectionState State() const;
    uint16_t BlockNumber() const;
    uint8_t HonouredOptions() const { return honoured_; }
    uint16_t BlockSize() const { return blockSize_; }
    uint32_t RetransmitInterval() const { return interval_; }
    uint32_t RemainingTicks() const;
    // Ticks since the last new packet, i.e. since the client last answered.
    uint32_t SilentTicks() const;
    // The silence, in ticks, after which the transfer gives up.
    uint32_t GiveUpTicks() const;

    // The netascii decoding of one stretch of an upload, in place: CR NUL
    // becomes CR, CR LF becomes LF. A CR that ends the stretch stays; the
    // connection holds a block's last CR back for the next block, so that a
    // pair split between two blocks is decoded too.
    static size_t DecodeNetascii(uint8_t* data, size_t length);

private:
    // The transfer's next move. packet/length: the data of an accepted DATA
    // (after its block number), or null for an ACK and for the first step.
    // > 0 goes on, 0 complete, -1 failed (an ERROR went out or no file).
    int Step(const uint8_t* data, size_t length, uint16_t dataBlock);
    int StepOptionsPending(const uint8_t* data, size_t length, uint16_t dataBlock);
    int StepSending();
    int StepReceiving(const uint8_t* data, size_t length, uint16_t dataBlock);
    int OpenFile();
    void SendOack();
    void SendPacket(size_t length);  // a new packet: held for retransmission
    void SendOnce(const std::vector<uint8_t>& packet);
    void FailTransfer(FileFailure failure, const char* otherMessage, bool reading);
    void ReportRefusal();  // an open refused as an access violation
    // The ERROR of an upload that cannot be stored, with the reason in words.
    std::vector<uint8_t> UploadError(uint16_t code, const char* otherMessage) const;
    void ResetTimeout();
    // The give-up time and retransmission interval, by the options and by
    // whether the client has answered.
    void SetTimer();
    uint32_t WaitAfter(uint32_t resends) const;  // ticks, with the back-off
    void NoteAnswer();  // an ACK or DATA of the transfer was taken
    void NoteRepeat();  // the client repeated its last ACK or DATA
    void TakeDatagram(uint8_t op, const uint8_t* data, size_t length);  // under mu_
    // One tick, under mu_; true when it resent the packet in flight. With
    // `send` false the resend is held back (the counters move all the same).
    bool TickOnce(bool send);
    bool Resend(bool send);
    uint64_t Due() const;  // what TickTo returns, under mu_
    // Under mu_: the ticks from now on that change nothing but the counters,
    // before the one on which something is due.
    uint32_t QuietTicks() const;
    uint64_t CountTicksTo(uint64_t tick);  // TickTo under mu_
    // The netascii decoding of the DATA copied to packet_[5]; `data` is where
    // the decoded bytes begin.
    size_t DecodeBlock(size_t length, bool closing, uint8_t*& data);

    EngineHost& host_;
    SendFunction send_;
    sockaddr_in client_{};
    std::string path_;
    Direction direction_;
    bool netascii_;
    RequestOptions requested_;
    TransferSettings settings_;

    mutable std::mutex mu_;  // a step, a tick and the end status, one at a time
    ConnectionState state_;
    uint8_t honoured_ = 0;
    uint16_t blockSize_ = kDefaultBlockSize;
    uint16_t blockNumber_ = 0;
    uint32_t timeoutSeconds_ = 10;
    bool clientTimeout_ = false;  // the client's timeout option is honoured
    bool backoff_ = false;        // its timing holds: waits from each packet, doubling
    uint32_t baseInterval_ = 0;   // ticks before the first resend
    uint32_t resends_ = 0;        // of the packet in flight
    uint32_t totalTicks_ = 0;     // the silence after a new packet that ends the transfer
    bool answered_ = false;
    bool carriedCr_ = false;      // netascii upload: the last block ended in CR
    uint32_t remainingTicks_ = 0;
    uint32_t tickCounter_ = 0;
    uint32_t interval_ = 0;
    uint8_t endStatus_ = 0;
    bool sent_ = false;           // a packet went out and no acceptable answer came since
    bool started_ = false;        // an upload without options has sent ACK 0
    bool finalSent_ = false;      // the block shorter than blksize has gone out
    uint64_t clock_ = 0;          // the engine clock's last tick counted
    CTFTPFile file_;
    size_t packetLength_ = 0;
    // The last packet built, resent unchanged. Sized to the transfer's block
    // size: a DATA block, its header and the one byte of netascii overrun
    // fit, and so do the OACK and every ERROR; an upload's DATA longer than
    // the block size (a client's mistake) grows it.
    std::vector<uint8_t> packet_;
};

}  // namespace tftp
