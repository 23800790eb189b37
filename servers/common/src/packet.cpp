#include "servers/packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace servers {

namespace {
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kEnd = 255;
}  // namespace

std::string DottedText(Ipv4 address) {
    uint8_t b[4];
    std::memcpy(b, &address, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

Ipv4 MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    Ipv4 address;
    std::memcpy(&address, bytes, 4);
    return address;
}

Packet::Packet(const uint8_t* data, size_t length) {
    received_ = std::min(length, kPacketSize);
    if (received_ > 0 && data != nullptr) std::memcpy(buf_.data(), data, received_);
}

Ipv4 Packet::GetAddress(size_t offset) const {
    Ipv4 address;
    std::memcpy(&address, buf_.data() + offset, 4);
    return address;
}

void Packet::SetAddress(size_t offset, Ipv4 address) {
    std::memcpy(buf_.data() + offset, &address, 4);
}

std::string Packet::HardwareText() const {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(12, '0');
    for (size_t i = 0; i < 6; ++i) {
        const uint8_t b = buf_[off::chaddr + i];
        text[2 * i] = digits[b >> 4];
        text[2 * i + 1] = digits[b & 15];
    }
    return text;
}

bool Packet::HasCookie() const {
    return std::memcmp(buf_.data() + off::cookie, kCookie, 4) == 0;
}

void Packet::SetText(size_t offset, size_t fieldSize, std::string_view text) {
    std::memset(buf_.data() + offset, 0, fieldSize);
    std::memcpy(buf_.data() + offset, text.data(), std::min(text.size(), fieldSize - 1));
}

// The request's own options stay in front of the appended ones. The walk
// stops at END or at a zero length byte, as the servers always did, and never
// goes past the received data: a hostile length byte cannot move it further.
void Packet::FindOptionEnd() {
    size_t p = off::options;
    while (p < received_) {
        if (buf_[p] == kEnd || p + 1 >= received_ || buf_[p + 1] == 0) break;
        p += 2 + size_t{buf_[p + 1]};
    }
    // An option whose length runs past the received data ends there; what
    // follows it is zero, so the appended options come after its (zero-filled)
    // data and the reply still decodes.
    optionEnd_ = std::min(p, kPacketSize);
    optionEndKnown_ = true;
}

void Packet::SetOptionEnd(size_t position) {
    optionEnd_ = std::min(position, kPacketSize);
    optionEndKnown_ = true;
}

bool Packet::AppendOption(uint8_t code, uint8_t length, const uint8_t* data) {
    if (!HasCookie()) return false;
    if (!optionEndKnown_) FindOptionEnd();
    // Code, length, data and the END after them must fit the buffer; an
    // option that would not is dropped.
    if (optionEnd_ + 2 + length + 1 > kPacketSize) return false;
    uint8_t* p = buf_.data() + optionEnd_;
    p[0] = code;
    p[1] = length;
    if (length > 0) std::memcpy(p + 2, data, length);
    p[2 + length] = kEnd;
    optionEnd_ += 2 + size_t{length};
    return true;
}

size_t Packet::ReplyLength() {
    if (!HasCookie()) return kMinReplyLength;
    if (!optionEndKnown_) FindOptionEnd();
    // The reply's options close with END, also when the request's own options
    // ran to the end of the datagram without one (the byte there is padding).
    if (optionEnd_ < kPacketSize && optionEnd_ >= received_) buf_[optionEnd_] = kEnd;
    return std::max(std::min(optionEnd_ + 1, kPacketSize), kMinReplyLength);
}

}  // namespace servers
