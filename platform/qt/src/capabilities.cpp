/*
 * Works out which network capabilities the running process lacks. The text of /proc/self/status is
 * searched for the effective mask, each wanted capability is tested as one bit of it, and those
 * not set are returned by name. A status that cannot be read or parsed counts as a mask of 0, so
 * all the wanted ones are then reported missing.
 */
#include "qtk/capabilities.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace qtk {

const char* CapabilityName(Capability cap) {
    switch (cap) {
        case Capability::NetBindService: return "cap_net_bind_service";
        case Capability::NetAdmin: return "cap_net_admin";
        case Capability::NetRaw: return "cap_net_raw";
    }
    return "?";
}

std::optional<uint64_t> ParseEffectiveCapabilities(std::string_view text) {
    constexpr std::string_view kKey = "CapEff:";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // The first line that starts with the key decides; a malformed value there gives nullopt
        // without a look at later lines.
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
        uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
        // from_chars stops at the first character that is not a hex digit, so a ptr short of the
        // end means trailing junk; a value over 64 bits sets ec.
        if (line.empty() || ec != std::errc() || ptr != line.data() + line.size()) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::vector<std::string> MissingCapabilities(uint64_t effective, const std::vector<Capability>& wanted) {
    std::vector<std::string> missing;
    // The enum's value is the bit number in the mask.
    for (Capability cap : wanted)
        if (!(effective & (uint64_t{1} << static_cast<unsigned>(cap)))) missing.emplace_back(CapabilityName(cap));
    return missing;
}

std::vector<std::string> MissingNetworkCapabilities() {
    std::ifstream in("/proc/self/status");
    std::ostringstream text;
    text << in.rdbuf();
    const uint64_t effective = ParseEffectiveCapabilities(text.str()).value_or(0);
    return MissingCapabilities(effective, {Capability::NetBindService, Capability::NetRaw, Capability::NetAdmin});
}

}  // namespace qtk
