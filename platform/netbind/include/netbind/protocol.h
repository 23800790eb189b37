// The messages between a desktop program and netbind (see helper.h), and
// the rules both sides share: who may run the helper, which ports it binds.
//
// A request is 32 bytes, one SOCK_SEQPACKET message:
//   0      version (1)
//   1      operation: 1 bind, 2 neighbour
//   2      flags; bind: 1 IP_PKTINFO, 2 SO_BROADCAST; neighbour: 0
//   3      0
//   4..5   port, big-endian (bind); 0 (neighbour)
//   6..11  hardware address (neighbour); zero (bind)
//   12..15 IPv4 address in network order: the bind address (0 with a
//          device), the neighbour's address
//   16..31 interface name, NUL-padded, at most 15 characters; empty: none
// Every field not used by the operation must be zero.
//
// A reply is 8 bytes:
//   0      version (1)
//   1      what it answers: 0 greeting, 1 bind, 2 neighbour
//   2      status: greeting 0 ready, 1 not a member, 2 no group "ovalgate";
//          requests 0 done, 1 refused, 2 failed
//   3      bind: the step that failed (BindStep); 0 otherwise
//   4..7   big-endian: errno (refused, failed); for a ready greeting the
//          capabilities the helper lacks (CapabilityBit mask)
// A bind that is done carries the socket as SCM_RIGHTS.
#pragma once
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netbind {

inline constexpr size_t kRequestSize = 32;
inline constexpr size_t kReplySize = 8;
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kDeviceField = 16;

// The administrators' group: root and its members may run the helper.
inline constexpr const char* kAdminGroup = "ovalgate";
inline constexpr const char* kProgramName = "netbind";
// The helper's end of the socketpair.
inline constexpr int kHelperFd = 3;

enum class Operation : uint8_t { Greeting = 0, Bind = 1, Neighbour = 2 };
enum BindFlags : uint8_t { kPacketInfo = 1, kBroadcast = 2 };
// The steps of a bind, in order; the one that failed is reported.
enum class BindStep : uint8_t { None = 0, Create = 1, Device = 2, Bind = 3, Broadcast = 4 };
enum class Greeting : uint8_t { Ready = 0, NotMember = 1, NoGroup = 2 };
enum class Status : uint8_t { Done = 0, Refused = 1, Failed = 2 };

struct Request {
    Operation op = Operation::Bind;
    uint8_t flags = 0;
    uint16_t port = 0;
    std::array<uint8_t, 6> mac{};
    uint32_t address = 0;   // network order
    std::string device;     // empty: none
};

struct Reply {
    Operation answers = Operation::Greeting;
    uint8_t status = 0;     // Greeting or Status
    BindStep step = BindStep::None;
    uint32_t value = 0;     // errno, or the missing capabilities
};

std::array<uint8_t, kRequestSize> EncodeRequest(const Request& request);
std::array<uint8_t, kReplySize> EncodeReply(const Reply& reply);

// The request in `bytes`, or the reason it is refused (a short phrase for
// the helper's standard error). Only the form is checked here; which ports
// are allowed is the session's rule.
std::optional<Request> ParseRequest(std::span<const uint8_t> bytes, std::string& why);
std::optional<Reply> ParseReply(std::span<const uint8_t> bytes);

// An interface name as the kernel takes it: 1 to 15 characters, printable,
// no '/', ':' or blank, not "." or "..".
bool ValidDeviceName(std::string_view name);

// Whether the caller may use the helper: real uid 0, or `adminGroup` as real
// gid or among `groups` (the supplementary groups). Without the group on
// this machine (nullopt) only root may.
Greeting CheckCaller(uid_t realUid, gid_t realGid, std::span<const gid_t> groups, std::optional<gid_t> adminGroup);

// The ports the helper binds: the boot servers' 67 and 4011 and TFTP's 69,
// and no other. It reads no settings: a port stored where the group
// ovalgate may write would let its members bind any port below 1024.
inline constexpr uint16_t kBootpPort = 67;
inline constexpr uint16_t kPxePort = 4011;
inline constexpr uint16_t kTftpPort = 69;
bool PrivilegedPortAllowed(uint16_t port);
// Whether binding `port` takes privilege (the helper) at all.
inline bool NeedsPrivilege(uint16_t port) { return port != 0 && port < 1024; }

// Capability bits (linux/capability.h numbers) and their names.
enum class Capability : unsigned { NetBindService = 10, NetAdmin = 12, NetRaw = 13 };
inline constexpr uint32_t Bit(Capability c) { return uint32_t{1} << static_cast<unsigned>(c); }
inline constexpr uint32_t kAllCapabilities =
    Bit(Capability::NetBindService) | Bit(Capability::NetRaw) | Bit(Capability::NetAdmin);
// The CapEff mask of a /proc/<pid>/status text; nothing when the line is
// missing or not a hex number.
std::optional<uint64_t> ParseEffectiveCapabilities(std::string_view statusText);
// "cap_net_bind_service, cap_net_raw" for the bits of `mask`.
std::string CapabilityNames(uint32_t mask);

}  // namespace netbind
