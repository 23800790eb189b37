// Which of the network capabilities a desktop server needs the process lacks
// (binding ports 67, 69 and 4011; raw sockets; neighbour entries). Plain
// code, no Qt.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qtk {

// Bit numbers of linux/capability.h.
enum class Capability : unsigned { NetBindService = 10, NetAdmin = 12, NetRaw = 13 };

// "cap_net_bind_service", "cap_net_admin", "cap_net_raw".
const char* CapabilityName(Capability cap);

// The CapEff mask of a /proc/<pid>/status text; nothing when the line is
// missing or not a hex number.
std::optional<uint64_t> ParseEffectiveCapabilities(std::string_view statusText);

// The names of `wanted` capabilities not in `effective`, in `wanted` order.
std::vector<std::string> MissingCapabilities(uint64_t effective, const std::vector<Capability>& wanted);

// The three network capabilities this process lacks, from
// /proc/self/status (all three when it cannot be read).
std::vector<std::string> MissingNetworkCapabilities();

}  // namespace qtk
