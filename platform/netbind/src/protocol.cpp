/*
 * Turns requests and replies into their fixed-size byte forms and back, and decides on callers,
 * ports and capability masks. The desktop side encodes requests and parses replies, the helper
 * does the reverse, so the encoder and parser of a message must change together. The functions
 * keep no state and make no system calls: they judge only the values handed to them, which the
 * helper gathers first.
 */
#include "netbind/protocol.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace netbind {

std::array<uint8_t, kRequestSize> EncodeRequest(const Request& r) {
    std::array<uint8_t, kRequestSize> b{};
    b[0] = kVersion;
    b[1] = static_cast<uint8_t>(r.op);
    b[2] = r.flags;
    // Port 4011 is 0x0FAB and goes out as 0x0F, 0xAB. The address below is copied as it stands,
    // being in network order already. Byte 3 is left at zero, as ParseRequest demands.
    b[4] = static_cast<uint8_t>(r.port >> 8);
    b[5] = static_cast<uint8_t>(r.port);
    std::copy(r.mac.begin(), r.mac.end(), b.begin() + 6);
    std::memcpy(b.data() + 12, &r.address, 4);
    // At most 15 bytes are copied, so byte 31 stays NUL and the parser finds the end of the name.
    std::memcpy(b.data() + 16, r.device.data(), std::min(r.device.size(), kDeviceField - 1));
    return b;
}

std::array<uint8_t, kReplySize> EncodeReply(const Reply& r) {
    return {kVersion,
            static_cast<uint8_t>(r.answers),
            r.status,
            static_cast<uint8_t>(r.step),
            static_cast<uint8_t>(r.value >> 24),
            static_cast<uint8_t>(r.value >> 16),
            static_cast<uint8_t>(r.value >> 8),
            static_cast<uint8_t>(r.value)};
}

bool ValidDeviceName(std::string_view name) {
    if (name.empty() || name.size() >= kDeviceField || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // Through unsigned char, bytes from 0x80 up compare as 128 to 255 whether or not char is
        // signed, and fail the upper bound.
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '/' && c != ':';
    });
}

std::optional<Request> ParseRequest(std::span<const uint8_t> b, std::string& why) {
    auto refuse = [&why](const char* reason) {
        why = reason;
        return std::nullopt;
    };
    // The exact size is checked first because the fixed indexes below rely on it.
    if (b.size() != kRequestSize) return refuse("a request of the wrong size");
    if (b[0] != kVersion) return refuse("a request of another version");
    Request r;
    if (b[1] != static_cast<uint8_t>(Operation::Bind) && b[1] != static_cast<uint8_t>(Operation::Neighbour))
        return refuse("an unknown operation");
    r.op = static_cast<Operation>(b[1]);
    r.flags = b[2];
    if (b[3] != 0) return refuse("a reserved byte that is not zero");
    r.port = static_cast<uint16_t>(b[4] << 8 | b[5]);
    std::copy(b.begin() + 6, b.begin() + 12, r.mac.begin());
    std::memcpy(&r.address, b.data() + 12, 4);

    // The name ends at its first NUL, which must come within the field, and
    // nothing but NULs may follow it.
    const auto field = b.subspan(16, kDeviceField);
    // For "eth0" the NUL is found at index 4 of the field, and the 11 bytes behind it must be zero
    // too.
    const auto nul = std::find(field.begin(), field.end(), 0);
    if (nul == field.end()) return refuse("an interface name without its end");
    if (std::any_of(nul, field.end(), [](uint8_t c) { return c != 0; }))
        return refuse("bytes after the interface name");
    r.device.assign(field.begin(), nul);
    if (!r.device.empty() && !ValidDeviceName(r.device)) return refuse("an invalid interface name");

    const bool noMac = std::all_of(r.mac.begin(), r.mac.end(), [](uint8_t c) { return c == 0; });
    if (r.op == Operation::Bind) {
        if ((r.flags & ~(kPacketInfo | kBroadcast)) != 0) return refuse("unknown bind flags");
        if (!noMac) return refuse("a hardware address in a bind request");
        if (r.port == 0) return refuse("a bind without port");
        // Either the adapter sockets' form (0.0.0.0 on a device) or an
        // address without device; an address on a device is neither.
        if (!r.device.empty() && r.address != 0) return refuse("both an address and an interface");
    } else {
        if (r.flags != 0 || r.port != 0) return refuse("flags or a port in a neighbour request");
        if (r.device.empty()) return refuse("a neighbour request without interface");
    }
    return r;
}

std::optional<Reply> ParseReply(std::span<const uint8_t> b) {
    // Bytes 1 and 3 are range-checked because they are cast to enums. The status stays a plain
    // byte, since its meaning depends on what is answered.
    if (b.size() != kReplySize || b[0] != kVersion || b[1] > static_cast<uint8_t>(Operation::Neighbour) ||
        b[3] > static_cast<uint8_t>(BindStep::Broadcast))
        return std::nullopt;
    Reply r;
    r.answers = static_cast<Operation>(b[1]);
    r.status = b[2];
    r.step = static_cast<BindStep>(b[3]);
    // Widened before the shift, since a byte promoted to int and shifted by 24 could reach the
    // sign bit. Bytes 00 00 34 00 give 0x3400, the mask of all three capabilities.
    r.value = uint32_t{b[4]} << 24 | uint32_t{b[5]} << 16 | uint32_t{b[6]} << 8 | b[7];
    return r;
}

Greeting CheckCaller(uid_t realUid, gid_t realGid, std::span<const gid_t> groups, std::optional<gid_t> adminGroup) {
    // Root passes before the group is looked at, so a machine without the group still lets root
    // in; anyone else there gets NoGroup, not NotMember.
    if (realUid == 0) return Greeting::Ready;
    if (!adminGroup) return Greeting::NoGroup;
    if (realGid == *adminGroup || std::find(groups.begin(), groups.end(), *adminGroup) != groups.end())
        return Greeting::Ready;
    return Greeting::NotMember;
}

bool PrivilegedPortAllowed(uint16_t port) { return port == kBootpPort || port == kPxePort || port == kTftpPort; }

std::optional<uint64_t> ParseEffectiveCapabilities(std::string_view text) {
    constexpr std::string_view kKey = "CapEff:";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without newline runs to the end of the text; `at` then becomes size + 1 and
        // the loop stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
        // The rest of the line must be hex digits to its end: "0000000000003400" gives 0x3400,
        // while "0x3400" stops at the x and a number over 64 bits is out of range, and both return
        // nothing.
        if (line.empty() || ec != std::errc() || ptr != line.data() + line.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Names come in the order of the table, not of the bits, and other bits are ignored: 0x3000 gives
// "cap_net_raw, cap_net_admin", 0 an empty string.
std::string CapabilityNames(uint32_t mask) {
    std::string names;
    const std::pair<Capability, const char*> all[] = {{Capability::NetBindService, "cap_net_bind_service"},
                                                      {Capability::NetRaw, "cap_net_raw"},
                                                      {Capability::NetAdmin, "cap_net_admin"}};
    for (const auto& [cap, name] : all)
        if (mask & Bit(cap)) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

}  // namespace netbind
