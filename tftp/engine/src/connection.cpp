#include "tftp/connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tftp {

std::string ConnectionKey(const sockaddr_in& client) {
    uint8_t a[4];
    uint8_t p[2];
    std::memcpy(a, &client.sin_addr.s_addr, 4);
    std::memcpy(p, &client.sin_port, 2);
    uint32_t addr = static_cast<uint32_t>(a[0]) | static_cast<uint32_t>(a[1]) << 8 | static_cast<uint32_t>(a[2]) << 16 |
                    static_cast<uint32_t>(a[3]) << 24;
    unsigned port = static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
    return std::to_string(static_cast<int32_t>(addr)) + "|" + std::to_string(port);
}

uint32_t AddressFromKey(const std::string& key) {
    size_t bar = key.find('|');
    if (bar == std::string::npos) return 0;
    int32_t v = DecimalToInt32(std::string_view(key).substr(0, bar));
    uint32_t u = static_cast<uint32_t>(v);
    uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                    static_cast<uint8_t>(u >> 24)};
    uint32_t stored;
    std::memcpy(&stored, b, 4);
    return stored;
}

namespace {

// Room for the OACK (three options with their longest values) and for the
// ERROR packets, whose messages are short texts of our own.
constexpr size_t kSmallPacket = 124;

uint32_t TicksFor(uint32_t seconds) {
    uint64_t t = uint64_t{seconds} * 10;
    return t > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(t);
}

}  // namespace

CTFTPConnection::CTFTPConnection(const RequestOptions& options, std::string path, const sockaddr_in& client,
                                 bool netascii, EngineHost& host, SendFunction send)
    : host_(host),
      send_(std::move(send)),
      client_(client),
      path_(std::move(path)),
      direction_(options.requestKind == RRQ ? Direction::Download : Direction::Upload),
      netascii_(netascii),
      requested_(options),
      settings_(host.SettingsForNewConnection()),
      state_(ConnectionState::Sending) {
    timeoutSeconds_ = settings_.timeout;
    // tsize means nothing for netascii: the size on the wire is not the file's.
    if (options.transferSize != -1 && !netascii_) honoured_ |= kOptTsize;
    if (options.timeout != -1) {
        timeoutSeconds_ = static_cast<uint32_t>(options.timeout);
        clientTimeout_ = true;
        honoured_ |= kOptTimeout;
    }
    if (options.blockSize != 0xFFFF) {
        blockSize_ = options.blockSize;
        honoured_ |= kOptBlksize;
    }
    // The block size reaches us clamped by the request parse; hold it to the
    // buffer here too, so a caller's mistake cannot overrun the packet.
    if (blockSize_ < kMinBlockSize || blockSize_ > kMaxBlockSize) blockSize_ = kDefaultBlockSize;
    // Room for a DATA block, its header, the byte of netascii overrun and a
    // CR carried in front of an upload's block.
    packet_.resize(5 + std::max<size_t>(blockSize_ + 1, kSmallPacket));
    SetTimer();
    remainingTicks_ = totalTicks_;
    state_ = honoured_ ? ConnectionState::OptionsPending
                       : (direction_ == Direction::Download ? ConnectionState::Sending : ConnectionState::Receiving);

    std::lock_guard<std::mutex> lock(mu_);
    if (Step(nullptr, 0, 0) < 0) endStatus_ |= kEndAborted;
}

uint8_t CTFTPConnection::EndStatus() const {
    std::lock_guard<std::mutex> lock(mu_);
    return endStatus_;
}

ConnectionState CTFTPConnection::State() const {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
}

uint16_t CTFTPConnection::BlockNumber() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blockNumber_;
}

uint32_t CTFTPConnection::RemainingTicks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return remainingTicks_;
}

uint32_t CTFTPConnection::SilentTicks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return totalTicks_ > remainingTicks_ ? totalTicks_ - remainingTicks_ : 0;
}

uint32_t CTFTPConnection::GiveUpTicks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return totalTicks_;
}

void CTFTPConnection::Abort() {
    std::lock_guard<std::mutex> lock(mu_);
    endStatus_ |= kEndAborted;
}

bool CTFTPConnection::AbortIfUnanswered() {
    std::lock_guard<std::mutex> lock(mu_);
    if (answered_ || endStatus_) return false;
    endStatus_ |= kEndAborted;
    return true;
}

bool CTFTPConnection::Answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answered_;
}

void CTFTPConnection::SetTimer() {
    // A stored wMaxTransmits of 0 would divide by zero: it counts as one
    // transmission, i.e. no retransmission before the time-out.
    const uint32_t transmits = settings_.maxTransmits ? settings_.maxTransmits : 1;
    const uint32_t ownTotal = TicksFor(settings_.timeout);
    const uint32_t ownInterval = ownTotal / transmits;
    // Until the client has answered once, a request from a forged source
    // holds its place no longer than an ordinary one, and a wait longer than
    // the server's own time-out gives way to the server's own timing.
    const bool capped = !answered_ && settings_.timeout != 0;
    backoff_ = clientTimeout_ && !(capped && timeoutSeconds_ > settings_.timeout);
    if (!backoff_) {
        // wTimeout is the whole silence a packet is given, divided into
        // wMaxTransmits transmissions.
        totalTicks_ = ownTotal;
        interval_ = baseInterval_ = ownInterval;
        return;
    }
    // RFC 2349: the client's value is the time to wait before retransmitting
    // (never longer than the server's own interval, for clients that ask
    // for a minute). RFC 1123 4.2.3.2: the wait doubles after each resend
    // (up to 8 times the first), which also leaves a client that answers a
    // repeated block only once the gap its own timer needs. The transfer
    // gives up one wait after the last of wMaxTransmits resends (3 at least).
    const uint32_t wait = TicksFor(timeoutSeconds_);
    baseInterval_ = ownInterval != 0 ? std::min(wait, ownInterval) : wait;
    if (baseInterval_ == 0) baseInterval_ = 1;
    const uint32_t resends = std::min<uint32_t>(std::max<uint32_t>(settings_.maxTransmits, 3), 1000);
    uint64_t total = 0;
    for (uint32_t k = 0; k <= resends; ++k) total += WaitAfter(k);
    totalTicks_ = static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
    if (capped) totalTicks_ = std::min(totalTicks_, ownTotal);
    interval_ = baseInterval_;
}

uint32_t CTFTPConnection::WaitAfter(uint32_t resends) const {
    const uint64_t wait = uint64_t{baseInterval_} << std::min<uint32_t>(resends, 3);
    return static_cast<uint32_t>(std::min<uint64_t>(wait, std::numeric_limits<uint32_t>::max()));
}

void CTFTPConnection::NoteAnswer() {
    if (answered_) return;
    // From now on the time-out the client asked for holds.
    answered_ = true;
    SetTimer();
}

void CTFTPConnection::NoteRepeat() {
    // The client resent its last datagram on its own time-out: it is there
    // but has missed our packet in flight. Under the client's timeout option
    // the resends then go on as long as it keeps answering so, and no longer
    // back off: the next one comes one first wait after the last (the client
    // gives up after a few of its own waits). Nothing is sent for the repeat
    // itself, so at most one resend goes out per first wait. A client that
    // never answered has nothing to repeat.
    if (backoff_ && answered_ && sent_) {
        remainingTicks_ = totalTicks_;
        resends_ = 0;
        interval_ = baseInterval_;
    }
}

void CTFTPConnection::HandleDatagram(const uint8_t* data, size_t length) {
    uint8_t op = ClassifyDatagram(data, length);
    if (op == 0 || length > kReceiveBufferSize) return;
    std::lock_guard<std::mutex> lock(mu_);
    TakeDatagram(op, data, length);
}

uint64_t CTFTPConnection::HandleDatagram(const uint8_t* data, size_t length, uint64_t tick) {
    uint8_t op = ClassifyDatagram(data, length);
    std::lock_guard<std::mutex> lock(mu_);
    CountTicksTo(tick);
    if (op != 0 && length <= kReceiveBufferSize) TakeDatagram(op, data, length);
    return Due();
}

void CTFTPConnection::TakeDatagram(uint8_t op, const uint8_t* data, size_t length) {
    if (endStatus_) return;
    int result;
    switch (op) {
        case ERROR:
            // The client gave up; its code and message are not read.
            endStatus_ |= kEndAborted;
            return;
        case ACK:
            // Only the ACK of the block in flight moves a download on. A
            // duplicate ACK of the block before is dropped: answering it too
            // would send every later block twice (sorcerer's apprentice).
            if (direction_ != Direction::Download) return;
            if (ReadBE16(data + 2) != blockNumber_) {
                if (ReadBE16(data + 2) == static_cast<uint16_t>(blockNumber_ - 1)) NoteRepeat();
                return;
            }
            NoteAnswer();
            sent_ = false;
            result = Step(nullptr, 0, 0);
            break;
        case DATA: {
            // Only the next block is taken; a repeated one gets no answer
            // here, the retransmission of our last ACK covers its loss. After
            // 65535 the next block is 0, as clients number them.
            uint16_t block = ReadBE16(data + 2);
            if (direction_ != Direction::Upload) return;
            if (block != static_cast<uint16_t>(blockNumber_ + 1)) {
                if (block == blockNumber_) NoteRepeat();
                return;
            }
            NoteAnswer();
            sent_ = false;
            result = Step(data + 4, length - 4, block);
            break;
        }
        default: return;  // requests are the receive path's business
    }
    if (result == 0) endStatus_ |= kEndDone;
    else if (result < 0) endStatus_ |= kEndAborted;
}

void CTFTPConnection::Tick() {
    std::lock_guard<std::mutex> lock(mu_);
    TickOnce(true);
}

void CTFTPConnection::StartClock(uint64_t tick) {
    std::lock_guard<std::mutex> lock(mu_);
    clock_ = tick;
}

uint64_t CTFTPConnection::TickTo(uint64_t tick) {
    std::lock_guard<std::mutex> lock(mu_);
    return CountTicksTo(tick);
}

uint32_t CTFTPConnection::QuietTicks() const {
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    if (remainingTicks_ == 0) return 0;  // the next tick gives up
    if (backoff_) {
        // The tick that brings the count-down to 0 gives up; the one on which
        // the counter reaches the interval resends.
        const uint32_t resend = interval_ > tickCounter_ ? interval_ - tickCounter_ : 1;
        return std::min(remainingTicks_, resend) - 1;
    }
    // The tick after the count-down reached 0 gives up; the one on which the
    // counter equals the interval resends (never with an interval of 0).
    const uint32_t giveUp = remainingTicks_ == kNone ? kNone : remainingTicks_ + 1;
    const uint32_t resend = interval_ > tickCounter_ ? interval_ - tickCounter_ : kNone;
    return std::min(giveUp, resend) - 1;
}

uint64_t CTFTPConnection::CountTicksTo(uint64_t tick) {
    bool sent = false;
    while (!endStatus_ && clock_ < tick) {
        // The quiet ticks in one step, then the one that acts.
        const uint64_t quiet = std::min<uint64_t>(QuietTicks(), tick - clock_);
        remainingTicks_ -= static_cast<uint32_t>(quiet);
        tickCounter_ += static_cast<uint32_t>(quiet);
        clock_ += quiet;
        if (clock_ == tick) break;
        sent = TickOnce(!sent) || sent;
        ++clock_;
    }
    return Due();
}

uint64_t CTFTPConnection::Due() const { return endStatus_ ? 0 : clock_ + QuietTicks() + 1; }

bool CTFTPConnection::TickOnce(bool send) {
    if (endStatus_) return false;
    if (remainingTicks_ == 0) {
        // Nothing is sent to a client that stopped answering.
        endStatus_ |= kEndTimedOut;
        return false;
    }
    --remainingTicks_;
    if (backoff_) {
        if (remainingTicks_ == 0) {
            // The wait after the last resend is over.
            endStatus_ |= kEndTimedOut;
            return false;
        }
        if (++tickCounter_ < interval_) return false;
        const bool resent = Resend(send);
        tickCounter_ = 0;
        interval_ = WaitAfter(++resends_);
        return resent;
    }
    // The counter starts again with each new packet and each retransmission.
    if (++tickCounter_ != interval_) return false;
    tickCounter_ = 0;
    return Resend(send);
}

bool CTFTPConnection::Resend(bool send) {
    if (!send || !sent_ || packetLength_ == 0) return false;
    send_(packet_.data(), packetLength_, client_);
    return true;
}

void CTFTPConnection::ResetTimeout() {
    remainingTicks_ = totalTicks_;
    // The wait counts from the packet just sent: a block that has had less
    // than an interval for its answer is not in need of a resend. (A PXE
    // ROM's TFTP reads take a repeat of a block already read as a failed
    // transfer, so an early resend ends a boot that is merely slow.)
    tickCounter_ = 0;
    if (backoff_) {
        resends_ = 0;
        interval_ = baseInterval_;
    }
}

void CTFTPConnection::SendPacket(size_t length) {
    packetLength_ = length;
    send_(packet_.data(), length, client_);
    sent_ = true;
}

void CTFTPConnection::SendOnce(const std::vector<uint8_t>& packet) { send_(packet.data(), packet.size(), client_); }

int CTFTPConnection::Step(const uint8_t* data, size_t length, uint16_t dataBlock) {
    switch (state_) {
        case ConnectionState::OptionsPending: return StepOptionsPending(data, length, dataBlock);
        case ConnectionState::Sending: return StepSending();
        case ConnectionState::Receiving: return StepReceiving(data, length, dataBlock);
    }
    return -1;
}

int CTFTPConnection::StepOptionsPending(const uint8_t* data, size_t length, uint16_t dataBlock) {
    if (!started_) {
        // The first step: open the file, then offer the options.
        started_ = true;
        if (OpenFile() < 0) {
            state_ = direction_ == Direction::Download ? ConnectionState::Sending : ConnectionState::Receiving;
            return -1;
        }
        SendOack();
        return 1;
    }
    // The client's first answer accepted the OACK: ACK 0 of a download or
    // DATA 1 of an upload, handled in the transfer's own state.
    ResetTimeout();
    if (direction_ == Direction::Download) {
        state_ = ConnectionState::Sending;
        return StepSending();
    }
    state_ = ConnectionState::Receiving;
    return StepReceiving(data, length, dataBlock);
}

void CTFTPConnection::SendOack() {
    std::optional<int64_t> tsize;
    if (honoured_ & kOptTsize) {
        // A download offers the file's real size (64-bit: files of 2 GiB and
        // more are not shown negative); an upload echoes the client's value.
        if (direction_ == Direction::Download) tsize = file_.Size();
        else tsize = requested_.transferSize;
    }
    std::optional<int32_t> timeout;
    if (honoured_ & kOptTimeout) timeout = requested_.timeout;
    std::optional<uint16_t> blksize;
    if (honoured_ & kOptBlksize) blksize = blockSize_;
    std::vector<uint8_t> oack = BuildOack(tsize, timeout, blksize);
    std::memcpy(packet_.data(), oack.data(), std::min(oack.size(), packet_.size()));
    SendPacket(std::min(oack.size(), packet_.size()));
}

int CTFTPConnection::StepSending() {
    if (finalSent_) return 0;  // the ACK of the last (short or empty) block
    if (!file_.IsOpen()) {
        if (started_ || OpenFile() < 0) return -1;
        started_ = true;
    }
    ResetTimeout();
    ++blockNumber_;  // 16 bits: 65535 is followed by 0
    BuildDataHeader(packet_.data(), blockNumber_);
    FileFailure failure = FileFailure::None;
    long n = file_.ReadBlock(packet_.data() + 4, blockSize_, netascii_, failure);
    if (n < 0) {
        FailTransfer(failure, kMsgReadError, /*reading=*/true);
        return -1;
    }
    // A block shorter than blksize (an empty one when the file is a whole
    // number of blocks long) ends the file; the transfer is complete only
    // when the client has acknowledged it.
    if (static_cast<size_t>(n) < blockSize_) {
        finalSent_ = true;
        file_.Close();
    }
    SendPacket(4 + static_cast<size_t>(n));
    return 4 + static_cast<int>(n);
}

int CTFTPConnection::StepReceiving(const uint8_t* data, size_t length, uint16_t dataBlock) {
    if (!started_) {
        // The first step of an upload without options: ACK 0 invites DATA 1.
        started_ = true;
        if (OpenFile() < 0) return -1;
        blockNumber_ = 0;
        SendPacket(BuildAck(packet_.data(), 0));
        return 4;
    }
    ResetTimeout();
    blockNumber_ = dataBlock;
    int result = 4;
    // The closing block is shorter than blksize (counted before decoding).
    const bool closing = length < blockSize_;
    // The data is decoded in the packet buffer, which then holds the ACK; it
    // goes in one byte after the header, where a carried CR may precede it.
    if (packet_.size() < 5 + length) packet_.resize(5 + length);
    if (length > 0) std::memcpy(packet_.data() + 5, data, length);
    uint8_t* out = packet_.data() + 5;
    size_t n = netascii_ ? DecodeBlock(length, closing, out) : length;
    if (n > 0) {
        FileFailure f = file_.Write(out, n);
        if (f != FileFailure::None) {
            FailTransfer(f, kMsgWriteError, /*reading=*/false);
            return -1;
        }
    }
    if (closing) {
        result = 0;
        // Only a complete upload takes the place of the file it names.
        FileFailure f = file_.Close();
        if (f != FileFailure::None) {
            FailTransfer(f, kMsgWriteError, /*reading=*/false);
            return -1;
        }
    }
    SendPacket(BuildAck(packet_.data(), dataBlock));
    return result;
}

int CTFTPConnection::OpenFile() {
    if (PathHasDotDot(path_)) {
        // Refused before any file access: a name that climbs out of the
        // served folder is an access violation.
        SendOnce(BuildError(kErrAccessViolation, ""));
        return -1;
    }
    if (direction_ == Direction::Download) {
        FileFailure f = file_.OpenForDownload(requested_.folder, path_);
        if (f == FileFailure::None) return 0;
        if (f == FileFailure::NotFound) {
            SendOnce(BuildError(kErrFileNotFound, ""));
            host_.FileNotFound(path_);
        } else if (f == FileFailure::AccessDenied) {
            SendOnce(BuildError(kErrAccessViolation, ""));
            ReportRefusal();
        } else {
            SendOnce(BuildError(kErrUndefined, kMsgOpenError));
        }
        return -1;
    }
    // In secure mode the name is opened beneath the folder that the engine
    // put in front of it, so that no link leads out of it.
    // The client's tsize, when it gave one, is checked against the reserve
    // the receive folder's file system keeps, before anything is sent.
    const int64_t expected = (honoured_ & kOptTsize) ? requested_.transferSize : -1;
    FileFailure f = file_.OpenForUpload(requested_.folder, path_, settings_.overwrite, expected);
    switch (f) {
        case FileFailure::None: return 0;
        case FileFailure::FileExists: SendOnce(BuildError(kErrFileExists, "")); return -1;
        case FileFailure::AccessDenied:
            SendOnce(UploadError(kErrAccessViolation, ""));
            host_.AccessViolation(path_);
            break;
        case FileFailure::DiskFull: SendOnce(UploadError(kErrDiskFull, "")); break;
        default: SendOnce(UploadError(kErrUndefined, kMsgOpenError)); break;
    }
    // The client's ERROR says why in a few words; the log names the file.
    if (!file_.FailureText().empty())
        host_.FileRefused(direction_, client_.sin_addr.s_addr, path_, file_.FailureText());
    return -1;
}

std::vector<uint8_t> CTFTPConnection::UploadError(uint16_t code, const char* otherMessage) const {
    // What the client sees of a file that cannot be stored: the code's own
    // words (RFC 1350) and the failed step with the system's reason, e.g.
    // "Access violation: cannot create file: Permission denied". No path:
    // the server's folders are not the client's business.
    const std::string& why = file_.FailureText();
    if (why.empty()) return BuildError(code, otherMessage);
    const char* prefix = code == kErrAccessViolation ? "Access violation: "
                         : code == kErrDiskFull      ? "Disk full or allocation exceeded: "
                                                     : "";
    return BuildError(code, prefix + why);
}

void CTFTPConnection::ReportRefusal() {
    host_.AccessViolation(path_);
    if (!file_.RefusalReason().empty()) host_.FileRefused(direction_, client_.sin_addr.s_addr, path_, file_.RefusalReason());
}

void CTFTPConnection::FailTransfer(FileFailure failure, const char* otherMessage, bool reading) {
    std::vector<uint8_t> error;
    if (reading && failure == FileFailure::NotFound) {
        error = BuildError(kErrFileNotFound, "");
        host_.FileNotFound(path_);
    } else if (!reading && failure == FileFailure::FileExists) {
        // Overwrite off, and a file of that name appeared during the upload.
        error = BuildError(kErrFileExists, "");
    } else if (!reading) {
        // An upload that cannot be stored says why, to the client and in the log.
        const uint16_t code = failure == FileFailure::AccessDenied ? kErrAccessViolation
                              : failure == FileFailure::DiskFull   ? kErrDiskFull
                                                                   : kErrUndefined;
        error = UploadError(code, otherMessage);
        if (failure == FileFailure::AccessDenied) host_.AccessViolation(path_);
        if (!file_.FailureText().empty())
            host_.UploadFailed(client_.sin_addr.s_addr, path_, file_.FailureText());
    } else if (failure == FileFailure::AccessDenied) {
        error = BuildError(kErrAccessViolation, "");
        host_.AccessViolation(path_);
    } else {
        error = BuildError(kErrUndefined, otherMessage);
    }
    if (packet_.size() < error.size()) packet_.resize(error.size());
    std::memcpy(packet_.data(), error.data(), error.size());
    SendPacket(error.size());
}

size_t CTFTPConnection::DecodeBlock(size_t length, bool closing, uint8_t*& data) {
    // A CR that ended the block before belongs in front of this block: its
    // NUL or LF may be this block's first byte. A CR that ends this block
    // waits for the next one in turn, unless this block closes the file.
    data = packet_.data() + 5;
    size_t n = length;
    if (carriedCr_) {
        *--data = '\r';
        ++n;
        carriedCr_ = false;
    }
    // A CR at the end is never the second byte of a pair (that is NUL or LF).
    if (!closing && n > 0 && data[n - 1] == '\r') {
        carriedCr_ = true;
        --n;
    }
    return DecodeNetascii(data, n);
}

size_t CTFTPConnection::DecodeNetascii(uint8_t* data, size_t length) {
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] == '\r' && i + 1 < length && (data[i + 1] == 0 || data[i + 1] == '\n')) {
            data[out++] = data[i + 1] == 0 ? '\r' : '\n';
            ++i;  // the byte after the pair is looked at afresh
        } else {
            data[out++] = data[i];
        }
    }
    return out;
}

}  // namespace tftp
