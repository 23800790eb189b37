// The BOOTP packet as the servers handle it: one 1512-byte buffer that holds
// the request and becomes the reply in place.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace servers {

constexpr size_t kPacketSize = 1512;
constexpr size_t kMinReplyLength = 300;

// Byte offsets of the fields (multi-byte fields in network order).
namespace off {
constexpr size_t op = 0, htype = 1, hlen = 2, hops = 3, xid = 4, secs = 8, flags = 10;
constexpr size_t ciaddr = 12, yiaddr = 16, siaddr = 20, giaddr = 24, chaddr = 28;
constexpr size_t sname = 44, file = 108, cookie = 236, options = 240;
constexpr size_t snameSize = 64, fileSize = 128;
}  // namespace off

// IPv4 addresses are held as in_addr's s_addr: network order in memory.
using Ipv4 = uint32_t;
std::string DottedText(Ipv4 address);     // "%u.%u.%u.%u", first byte first
Ipv4 MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// The request/reply buffer. Bytes past the received length are zero, so a
// short datagram reads as if zero-filled and nothing else is ever read.
class Packet {
public:
    Packet() = default;
    // Copies at most kPacketSize bytes of the datagram.
    Packet(const uint8_t* data, size_t length);

    uint8_t* bytes() { return buf_.data(); }
    const uint8_t* bytes() const { return buf_.data(); }
    size_t received() const { return received_; }

    Ipv4 GetAddress(size_t offset) const;
    void SetAddress(size_t offset, Ipv4 address);
    // The hardware address text: 12 upper-case hex digits of chaddr's first
    // 6 bytes, whatever htype and hlen say.
    std::string HardwareText() const;
    bool HasCookie() const;
    // Writes a NUL-terminated text into a fixed field, cut to fit.
    void SetText(size_t offset, size_t fieldSize, std::string_view text);

    // Vendor options. The position where the next option goes is found once
    // (the walk over the request's own options, bounded by the received
    // length) and then tracked as options are appended.
    // Without the magic cookie nothing is appended.
    bool AppendOption(uint8_t code, uint8_t length, const uint8_t* data);
    // Starts the appended options at a given position (the PXE replies write
    // their own options first).
    void SetOptionEnd(size_t position);
    // 300 without the cookie, else the end of the options + 1 (END), at least 300.
    size_t ReplyLength();

private:
    void FindOptionEnd();

    std::array<uint8_t, kPacketSize> buf_{};
    size_t received_ = 0;
    size_t optionEnd_ = 0;
    bool optionEndKnown_ = false;
};

}  // namespace servers
