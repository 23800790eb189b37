// The group address and transfer port pools, and the packets that only
// multicast transfers speak.
#include <arpa/inet.h>

#include <cstring>

#include "tftp/multicast.h"

namespace tftp {

bool IsMulticastGroup(uint32_t group) { return (ntohl(group) >> 28) == 0xE; }

uint32_t GroupAddressPool::AllocateGroupAddress() {
    for (auto& [address, used] : inUse_) {
        if (!used) {
            used = true;
            return address;
        }
    }
    // A new address must stay a multicast group: sending to whatever follows
    // 239.255.255.255 would reach unicast hosts. 0 tells the caller there is
    // none; it is never listed, so released groups are still handed out.
    uint32_t address = next_;
    if (!IsMulticastGroup(address)) return 0;
    // The carry runs from the last octet up: 224.0.0.255 becomes 224.0.1.0.
    next_ = htonl(ntohl(next_) + 1);
    inUse_[address] = true;
    return address;
}

void GroupAddressPool::ReleaseGroupAddress(uint32_t group) {
    auto it = inUse_.find(group);
    if (it != inUse_.end()) it->second = false;
}

uint16_t TransferPortPool::AllocateTransferPort() {
    for (auto& [port, used] : inUse_) {
        if (!used) {
            used = true;
            return port;
        }
    }
    uint16_t port = next_;
    next_ = next_ == 65535 ? kLowestTransferPort : static_cast<uint16_t>(next_ + 1);
    inUse_[port] = true;
    return port;
}

void TransferPortPool::ReleaseTransferPort(uint16_t port) {
    auto it = inUse_.find(port);
    if (it != inUse_.end()) it->second = false;
}

std::optional<MulticastRequest> ParseMulticastRequest(const uint8_t* data, size_t length) {
    // Only read requests are served; the mode is not looked at, the file
    // always goes out as binary.
    if (!data || length < 2 || data[0] != 0 || data[1] != RRQ) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(data + 2);
    const void* nul = std::memchr(name, 0, length - 2);
    if (!nul) return std::nullopt;
    MulticastRequest r;
    r.fileName.assign(name, static_cast<const char*>(nul));
    if (r.fileName.empty()) return std::nullopt;
    // The scanners read the request from its second byte on.
    const uint8_t* area = data + 1;
    size_t areaLength = length - 1;
    if (!ScanFlagOption(area, areaLength, "multicast")) return std::nullopt;
    // blksize counts whatever fTFTPOptions says: the group's block size is
    // fixed by its first client. Too small falls back to 512, too large is
    // held to the send buffer.
    uint16_t v = ScanWordOption(area, areaLength, "blksize");
    if (v != 0xFFFF) {
        if (v < kMinBlockSize) v = kDefaultBlockSize;
        else if (v > kMaxBlockSize) v = kMaxBlockSize;
    }
    r.blockSize = v;
    return r;
}

namespace {

void Append(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> BuildMulticastOack(uint16_t blockSize, const std::string& group, const std::string& port,
                                        bool master, const std::string& imageInfo) {
    std::vector<uint8_t> out = {0, OACK};
    if (blockSize != 0xFFFF) {
        Append(out, "blksize");
        Append(out, std::to_string(blockSize));
    }
    Append(out, "multicast");
    Append(out, group + "," + port + (master ? ",1" : ",0"));
    // Boot ROMs of this variant read the image information after the
    // multicast value; where there is none they find one more NUL.
    if (imageInfo.empty()) out.push_back(0);
    else Append(out, imageInfo);
    return out;
}

std::vector<uint8_t> BuildMasterHandOver() {
    std::vector<uint8_t> out = {0, OACK};
    Append(out, "multicast");
    Append(out, ",,1");
    out.push_back(0);
    out.push_back(0);
    return out;
}

}  // namespace tftp
