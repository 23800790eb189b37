// One multicast transfer: its blocks, the master's acknowledgements, resends,
// master hand-over, time-out and linger.
#include <arpa/inet.h>

#include <cstring>

#include "tftp/multicast.h"

namespace tftp {

namespace {

// The boot image code header at the front of a TCP/IP boot image: its
// signature at byte 2 and its marker at byte 14.
constexpr size_t kSignatureOffset = 2;
constexpr char kApiSignature[] = "KSAPI";  // with its NUL: 6 bytes compared
constexpr size_t kMarkerOffset = 14;
constexpr char kMarker[] = "ExTx";          // with its NUL: 5 bytes compared
constexpr size_t kHeaderValue1Offset = 10;
constexpr size_t kHeaderValue2Offset = 12;

uint32_t AddressFromDotted(const std::string& dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

}  // namespace

CMulticastConnection::CMulticastConnection(std::string path, uint32_t clientAddress, const RequestOptions& options,
                                           uint32_t group, uint16_t port, EngineHost& host, MulticastSend send)
    : path_(std::move(path)),
      folder_(options.folder),
      group_(group),
      port_(port),
      askedBlockSize_(options.blockSize != 0xFFFF),
      blockSize_(options.blockSize),
      host_(host),
      send_(std::move(send)),
      master_(net::Dotted(clientAddress)),
      clients_{master_} {
    // The request parse holds the size to 8..8192; hold it here too, so no
    // caller can overrun the send buffer.
    if (!askedBlockSize_ || blockSize_ < kMinBlockSize || blockSize_ > kMaxBlockSize) blockSize_ = kDefaultBlockSize;
    packet_.resize(4 + kMaxBlockSize);
}

CMulticastConnection::~CMulticastConnection() = default;

uint32_t CMulticastConnection::EndStatus() const {
    std::lock_guard<std::mutex> lock(mu_);
    return endStatus_;
}

uint16_t CMulticastConnection::Block() const {
    std::lock_guard<std::mutex> lock(mu_);
    return block_;
}

std::vector<std::string> CMulticastConnection::Clients() const {
    std::lock_guard<std::mutex> lock(mu_);
    return clients_;
}

std::string CMulticastConnection::MasterAddress() const {
    std::lock_guard<std::mutex> lock(mu_);
    return master_;
}

bool CMulticastConnection::HasApiSignature() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hasApiSignature_;
}

uint16_t CMulticastConnection::LingerTicks() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lingerTicks_;
}

bool CMulticastConnection::AddClient(const std::string& dotted) {
    std::lock_guard<std::mutex> lock(mu_);
    return AddClientLocked(dotted);
}

bool CMulticastConnection::AddClientLocked(const std::string& dotted) {
    for (const auto& c : clients_)
        if (c == dotted) return false;
    clients_.push_back(dotted);
    return true;
}

std::optional<size_t> CMulticastConnection::FindClient(const std::string& dotted) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = 0; i < clients_.size(); ++i)
        if (clients_[i] == dotted) return i;
    return std::nullopt;
}

std::vector<uint8_t> CMulticastConnection::FirstAck() const {
    return BuildMulticastOack(askedBlockSize_ ? blockSize_ : 0xFFFF, GroupAddressText(), PortText(), true, "");
}

std::optional<std::vector<uint8_t>> CMulticastConnection::Join(uint32_t clientAddress, uint16_t joinerBlockSize) {
    // The client is listed and its answer built under one lock, so the
    // answer tells the state that the client joined.
    std::lock_guard<std::mutex> lock(mu_);
    if (!AddClientLocked(net::Dotted(clientAddress))) return std::nullopt;
    // A joiner that asked for a block size is told the group's: the blocks on
    // the group have the first client's size, and a client expecting another
    // would take the first full block for the end of the file.
    uint16_t blksize = joinerBlockSize != 0xFFFF ? blockSize_ : 0xFFFF;
    // An ended transfer that has not closed yet is restarted by its next
    // acknowledgement of block 0: the joiner is told it is master.
    if (endStatus_ != 0) return BuildMulticastOack(blksize, GroupAddressText(), PortText(), true, "");
    std::string info = (hasApiSignature_ ? "KSAPI" : "KSNOAPI") + std::to_string(headerValue1_) + "," +
                       std::to_string(headerValue2_);
    return BuildMulticastOack(blksize, GroupAddressText(), PortText(), false, info);
}

void CMulticastConnection::ProbeCodeHeader(const uint8_t* data, size_t length) {
    // Only the bytes that were read count: a short first block holds no header.
    if (length >= kSignatureOffset + sizeof kApiSignature &&
        std::memcmp(data + kSignatureOffset, kApiSignature, sizeof kApiSignature) == 0)
        hasApiSignature_ = true;
    if (length >= kMarkerOffset + sizeof kMarker && std::memcmp(data + kMarkerOffset, kMarker, sizeof kMarker) == 0) {
        headerValue1_ = ReadBE16(data + kHeaderValue1Offset);
        headerValue2_ = ReadBE16(data + kHeaderValue2Offset);
    }
}

std::vector<uint8_t> DownloadFailureError(FileFailure failure, const char* otherMessage, const std::string& path,
                                          uint32_t address, const CTFTPFile& file, EngineHost& host) {
    if (failure == FileFailure::NotFound) {
        host.FileNotFound(path);
        return BuildError(kErrFileNotFound, "");
    }
    if (failure == FileFailure::AccessDenied) {
        host.AccessViolation(path);
        if (!file.RefusalReason().empty()) host.FileRefused(Direction::Download, address, path, file.RefusalReason());
        return BuildError(kErrAccessViolation, "");
    }
    return BuildError(kErrUndefined, otherMessage);
}

void CMulticastConnection::SendError(FileFailure failure, const char* otherMessage) {
    std::vector<uint8_t> error = DownloadFailureError(failure, otherMessage, path_, group_, file_, host_);
    std::memcpy(packet_.data(), error.data(), error.size());
    packetLength_ = error.size();
    send_(packet_.data(), packetLength_, group_, kMulticastClientPort);
}

CMulticastConnection::Sent CMulticastConnection::SendBlock() {
    // The block shorter than the block size has been acknowledged.
    if (finalSent_) return Sent::Finished;
    if (!file_.IsOpen()) {
        FileFailure f = file_.OpenForDownload(folder_, path_);
        if (f != FileFailure::None) {
            SendError(f, kMsgOpenError);
            return Sent::Failed;
        }
    }
    resendsLeft_ = kResends;
    countdown_ = kResendCountdown;
    ++block_;  // 16 bits: 65535 is followed by 0
    BuildDataHeader(packet_.data(), block_);
    FileFailure failure = FileFailure::None;
    long n = file_.ReadBlock(packet_.data() + 4, blockSize_, /*netascii=*/false, failure);
    if (n < 0) {
        SendError(failure, kMsgReadError);
        blockPending_ = true;
        return Sent::Failed;
    }
    if (block_ == 1) ProbeCodeHeader(packet_.data() + 4, static_cast<size_t>(n));
    // A block shorter than the block size ends the file: an empty one for a
    // file that is a whole number of blocks long (an empty file included).
    // The transfer is done only when it has been acknowledged, as in unicast.
    if (static_cast<size_t>(n) < blockSize_) {
        finalSent_ = true;
        file_.Close();
    }
    lastBlockLength_ = static_cast<uint16_t>(n);
    packetLength_ = 4 + static_cast<size_t>(n);
    send_(packet_.data(), packetLength_, group_, kMulticastClientPort);
    blockPending_ = true;
    return Sent::Block;
}

void CMulticastConnection::ResetBlockState() {
    lastBlockLength_ = 0;
    packetLength_ = 0;
    block_ = 0;
    finalSent_ = false;
    file_.Close();
    resendsLeft_ = kResends;
    countdown_ = kResendCountdown;
}

void CMulticastConnection::OnAck(const uint8_t* data, size_t length) {
    if (!data || length < 4 || data[0] != 0 || data[1] != ACK) return;
    std::lock_guard<std::mutex> lock(mu_);
    // A closing transfer takes nothing more: a restart now would leave a
    // transfer that is running and removed at once, without an end line.
    if (endStatus_ & kMcClosed) return;
    // Any sender counts: the master may have been replaced while its
    // acknowledgement was on the way.
    if (ReadBE16(data + 2) != block_) return;
    endStatus_ = 0;
    blockPending_ = false;
    awaitingMaster_ = false;
    Sent r = SendBlock();
    if (r == Sent::Block) return;
    ResetBlockState();
    if (r == Sent::Finished) {
        endStatus_ = kMcDone;
        clients_.clear();
    } else {
        endStatus_ = kMcFailed;
    }
}

void CMulticastConnection::Tick() {
    std::lock_guard<std::mutex> lock(mu_);
    if (endStatus_ == 0) {
        if (countdown_ != 0) {
            --countdown_;
        } else if (resendsLeft_ != 0) {
            // Until a master has acknowledged, there is nothing to resend.
            if (!awaitingMaster_ && blockPending_ && packetLength_ > 0)
                send_(packet_.data(), packetLength_, group_, kMulticastClientPort);
            countdown_ = kResendCountdown;
            --resendsLeft_;
        } else if (clients_.size() > 1) {
            // The master fell silent: the next client in join order takes
            // over and must acknowledge the current block.
            master_ = clients_[1];
            resendsLeft_ = kResends;
            countdown_ = kResendCountdown;
            std::vector<uint8_t> handOver = BuildMasterHandOver();
            send_(handOver.data(), handOver.size(), AddressFromDotted(master_), kMulticastClientPort);
            clients_.erase(clients_.begin());
            awaitingMaster_ = true;
        } else {
            clients_.clear();
            endStatus_ = kMcTimedOut;
            ResetBlockState();
            blockPending_ = false;
        }
    }
    if (endStatus_ != 0 && !(endStatus_ & kMcClosed)) {
        if (lingerTicks_ != 0) {
            --lingerTicks_;
        } else {
            file_.Close();
            endStatus_ |= kMcClosed;
        }
    }
}

void CMulticastConnection::Close() {
    std::lock_guard<std::mutex> lock(mu_);
    file_.Close();
    endStatus_ |= kMcClosed;
}

}  // namespace tftp
