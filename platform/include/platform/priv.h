// Accounts, groups and capabilities: what the service layer and the settings
// store need to decide who may do what.
//
// The suite's administrators are the members of the system group "ovalgate":
// they may change the machine settings and control the services. A service
// may run under an account of its own with a few capabilities kept across the
// change of user (see proc::Credentials and svc::ServiceConfig).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace priv {

// The administrators' group.
inline constexpr const char* kAdminGroup = "ovalgate";
// The account the package records the suite's services with.
inline constexpr const char* kServiceAccount = "_ovalgate";

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // every group of the account, its own one included
    std::string home;
};

// The account of that name from the user database; false when there is none.
bool LookupAccount(const std::string& name, Account* account);

// The administrators' group's id; false when there is no such group.
bool AdminGroupId(gid_t* gid);

// Whether the process with these credentials (SO_PEERCRED of a control
// connection) is root or a member of the administrators' group. groups are
// the peer's supplementary groups when known (SO_PEERGROUPS); otherwise the
// uid's groups from the group database are used.
bool IsAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>* groups = nullptr);

// The peer of a connected UNIX socket: its uid and, when the kernel tells
// them, all its groups (primary first; left empty otherwise). False when
// the kernel gives no credentials.
bool PeerCredentials(int fd, uid_t* uid, gid_t* gid, std::vector<gid_t>* groups);

// Capability names as the kernel's headers and capabilities(7) give them,
// lower case ("cap_net_bind_service"); -1 for a name that is not one.
int CapabilityNumber(std::string_view name);
std::string CapabilityName(int number);

// A comma-separated list of names as a set (bit N for capability N); false
// with the first unknown name in *bad. Spaces around names are ignored, an
// empty list is the empty set.
bool ParseCapabilities(std::string_view list, uint64_t* set, std::string* bad);
// The set's names, in the kernel's order.
std::vector<std::string> CapabilityNames(uint64_t set);

}  // namespace priv
