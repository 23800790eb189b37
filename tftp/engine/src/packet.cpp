#include "tftp/packet.h"

#include <cstring>

namespace tftp {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The string that starts at `pos`, up to its NUL or the area's end, never
// beyond: a request may end without its final NUL.
std::string_view StringAt(const uint8_t* area, size_t areaLength, size_t pos) {
    const char* s = reinterpret_cast<const char*>(area) + pos;
    size_t max = areaLength - pos;
    const void* nul = std::memchr(s, 0, max);
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : max;
    return {s, len};
}

// Position of the first string equal to `name`, or nullopt.
std::optional<size_t> Find(const uint8_t* area, size_t areaLength, std::string_view name) {
    size_t pos = 0;
    while (area && pos < areaLength) {
        std::string_view s = StringAt(area, areaLength, pos);
        if (EqualNoCase(s, name)) return pos;
        pos += s.size() + 1;
    }
    return std::nullopt;
}

// The value string after the name found at `pos`, when one begins inside the area.
std::optional<std::string_view> ValueAfter(const uint8_t* area, size_t areaLength, std::string_view name) {
    auto pos = Find(area, areaLength, name);
    if (!pos) return std::nullopt;
    size_t valuePos = *pos + name.size() + 1;
    if (valuePos >= areaLength) return std::nullopt;  // the name is the last string
    return StringAt(area, areaLength, valuePos);
}

void AppendEntry(std::vector<uint8_t>& out, std::string_view name, const std::string& value) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
}

}  // namespace

int32_t DecimalToInt32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate in 64 bits and stop growing once past the 32-bit range, so
    // any number of digits is safe; the result saturates like strtol would
    // with a 32-bit long.
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value <= kLimit) value = value * 10 + (text[i] - '0');
    }
    if (negative) return value >= kLimit ? INT32_MIN : static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

bool ScanKeyword(const uint8_t* area, size_t areaLength, std::string_view name) {
    return Find(area, areaLength, name).has_value();
}

bool ScanFlagOption(const uint8_t* area, size_t areaLength, std::string_view name) {
    return ValueAfter(area, areaLength, name).has_value();
}

uint16_t ScanWordOption(const uint8_t* area, size_t areaLength, std::string_view name) {
    auto value = ValueAfter(area, areaLength, name);
    if (!value) return 0xFFFF;
    // atoi, then the low 16 bits: 70000 becomes 4464, 65535 and -1 read as
    // "not requested".
    return static_cast<uint16_t>(static_cast<uint32_t>(DecimalToInt32(*value)) & 0xFFFF);
}

int32_t ScanLongOption(const uint8_t* area, size_t areaLength, std::string_view name) {
    auto value = ValueAfter(area, areaLength, name);
    if (!value) return -1;
    return DecimalToInt32(*value);
}

std::optional<ParsedRequest> ParseRequest(const uint8_t* datagram, size_t length, const AllowedOptions& allowed) {
    if (!datagram || length < 4 || datagram[0] != 0) return std::nullopt;
    if (datagram[1] != RRQ && datagram[1] != WRQ) return std::nullopt;
    const char* name = reinterpret_cast<const char*>(datagram + 2);
    const void* nul = std::memchr(name, 0, length - 2);
    if (!nul || nul == name) return std::nullopt;

    ParsedRequest r;
    r.fileName.assign(name, static_cast<const char*>(nul));
    r.options.requestKind = datagram[1];
    const uint8_t* area = datagram + 1;
    size_t areaLength = length - 1;
    // Only "netascii" is a mode of its own, found anywhere among the strings;
    // every other mode word (octet, mail, ...) gives the file's bytes as stored.
    r.netascii = ScanKeyword(area, areaLength, "netascii");

    if (allowed.blksize) {
        uint16_t v = ScanWordOption(area, areaLength, "blksize");
        // Held to 8..8192, not RFC 2348's 65464: the receive buffer is 8500
        // bytes. Too small a value falls back to the classic 512.
        if (v != 0xFFFF) {
            if (v < kMinBlockSize) v = kDefaultBlockSize;
            else if (v > kMaxBlockSize) v = kMaxBlockSize;
        }
        r.options.blockSize = v;
    }
    if (allowed.timeout) {
        int32_t v = ScanLongOption(area, areaLength, "timeout");
        // RFC 2349 allows 1..255; 0 is answered with 10 and anything beyond
        // (negative values included, compared unsigned) with 255.
        if (v != -1) {
            if (v == 0) v = 10;
            else if (static_cast<uint32_t>(v) > 255) v = 255;
        }
        r.options.timeout = v;
    }
    if (allowed.tsize) r.options.transferSize = ScanLongOption(area, areaLength, "tsize");
    return r;
}

uint8_t ClassifyDatagram(const uint8_t* datagram, size_t length) {
    if (!datagram || length < 2 || datagram[0] != 0) return 0;
    uint8_t op = datagram[1];
    switch (op) {
        case RRQ:
        case WRQ: return length >= 4 ? op : 0;  // at least one name byte and its NUL
        case DATA:
        case ACK:
        case ERROR: return length >= 4 ? op : 0;
        default: return 0;
    }
}

size_t BuildAck(uint8_t* out, uint16_t block) {
    WriteBE16(out, ACK);
    WriteBE16(out + 2, block);
    return 4;
}

size_t BuildDataHeader(uint8_t* out, uint16_t block) {
    WriteBE16(out, DATA);
    WriteBE16(out + 2, block);
    return 4;
}

std::vector<uint8_t> BuildError(uint16_t code, std::string_view message) {
    std::vector<uint8_t> out(4);
    WriteBE16(out.data(), ERROR);
    WriteBE16(out.data() + 2, code);
    out.insert(out.end(), message.begin(), message.end());
    out.push_back(0);
    return out;
}

std::vector<uint8_t> BuildOack(std::optional<int64_t> tsize, std::optional<int32_t> timeout,
                               std::optional<uint16_t> blksize) {
    std::vector<uint8_t> out(2);
    WriteBE16(out.data(), OACK);
    if (tsize) AppendEntry(out, "tsize", std::to_string(*tsize));
    if (timeout) AppendEntry(out, "timeout", std::to_string(*timeout));
    if (blksize) AppendEntry(out, "blksize", std::to_string(*blksize));
    return out;
}

}  // namespace tftp
