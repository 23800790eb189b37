/*
 * Finds out who an account or a socket peer is, whether it counts as an administrator, and which
 * capabilities a text list names. Account and group entries come from the reentrant lookups, whose
 * results point into a local buffer and are copied out before it goes. PeerCredentials yields ids
 * and groups in the form IsAdministrator takes, so one can feed the other. Capabilities travel as
 * a 64-bit set in which bit N stands for capability number N, the index into the name table.
 */
#include "platform/priv.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace priv {
namespace {

// Index = capability number (linux/capability.h).
constexpr const char* kCapabilityNames[] = {
    "cap_chown",           "cap_dac_override",   "cap_dac_read_search", "cap_fowner",
    "cap_fsetid",          "cap_kill",           "cap_setgid",          "cap_setuid",
    "cap_setpcap",         "cap_linux_immutable", "cap_net_bind_service", "cap_net_broadcast",
    "cap_net_admin",       "cap_net_raw",        "cap_ipc_lock",        "cap_ipc_owner",
    "cap_sys_module",      "cap_sys_rawio",      "cap_sys_chroot",      "cap_sys_ptrace",
    "cap_sys_pacct",       "cap_sys_admin",      "cap_sys_boot",        "cap_sys_nice",
    "cap_sys_resource",    "cap_sys_time",       "cap_sys_tty_config",  "cap_mknod",
    "cap_lease",           "cap_audit_write",    "cap_audit_control",   "cap_setfcap",
    "cap_mac_override",    "cap_mac_admin",      "cap_syslog",          "cap_wake_alarm",
    "cap_block_suspend",   "cap_audit_read",     "cap_perfmon",         "cap_bpf",
    "cap_checkpoint_restore",
};
constexpr int kCapabilityCount = static_cast<int>(std::size(kCapabilityNames));

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The groups of a user from the group database, its primary group included.
std::vector<gid_t> GroupsOf(const char* user, gid_t primary) {
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 4; ++attempt) {
        int n = static_cast<int>(groups.size());
        // When the array is too small, the call fails and leaves the needed count in n; the extra
        // 32 below leave room for groups added between two tries.
        if (getgrouplist(user, primary, groups.data(), &n) >= 0) {
            groups.resize(static_cast<size_t>(n));
            return groups;
        }
        groups.resize(static_cast<size_t>(n) + 32);
    }
    // After four failed tries only the primary group is reported, so the answer may lack groups.
    return {primary};
}

bool GroupId(const char* name, gid_t* gid) {
    std::vector<char> buf(16384);
    group gr{}, *found = nullptr;
    // A failed lookup and a missing group look the same to the caller, and gid is left untouched
    // in both cases.
    if (getgrnam_r(name, &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    *gid = found->gr_gid;
    return true;
}

}  // namespace

// The account is written only once its entry is found, so a false result leaves it as it was.
bool LookupAccount(const std::string& name, Account* account) {
    if (name.empty()) return false;
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    account->name = found->pw_name;
    account->uid = found->pw_uid;
    account->gid = found->pw_gid;
    account->home = found->pw_dir ? found->pw_dir : "/";
    account->groups = GroupsOf(found->pw_name, found->pw_gid);
    return true;
}

bool AdminGroupId(gid_t* gid) { return GroupId(kAdminGroup, gid); }

// Root passes before the group lookup; anyone else is refused when the admin group cannot be
// found. A list given in groups is final, even an empty one. Only a null pointer makes the group
// database decide, through the user's name.
bool IsAdministrator(uid_t uid, gid_t gid, const std::vector<gid_t>* groups) {
    if (uid == 0) return true;
    gid_t admins = 0;
    if (!AdminGroupId(&admins)) return false;
    if (gid == admins) return true;
    if (groups) return std::find(groups->begin(), groups->end(), admins) != groups->end();
    std::vector<char> buf(16384);
    passwd pw{}, *found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    auto all = GroupsOf(found->pw_name, found->pw_gid);
    return std::find(all.begin(), all.end(), admins) != all.end();
}

// True means that uid and gid are filled in; groups may still come back empty.
bool PeerCredentials(int fd, uid_t* uid, gid_t* gid, std::vector<gid_t>* groups) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *uid = cred.uid;
    *gid = cred.gid;
    if (groups) {
        // The groups the peer process holds (what setgroups gave it), not
        // what the group database says today. Empty when the kernel does
        // not tell them.
        groups->assign(64, 0);
        socklen_t size = static_cast<socklen_t>(groups->size() * sizeof(gid_t));
        int rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups->data(), &size);
        // On ERANGE the kernel has put the needed size, in bytes, into size, so the list is
        // resized to fit and asked for once more: 400 bytes make 100 entries.
        if (rc != 0 && errno == ERANGE) {
            groups->assign(size / sizeof(gid_t), 0);
            rc = getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups->data(), &size);
        }
        if (rc != 0) {
            groups->clear();
            return true;
        }
        groups->resize(size / sizeof(gid_t));
        // The peer's group id need not be among its supplementary groups, so it is put in front;
        // it may then stand in the list twice.
        groups->insert(groups->begin(), cred.gid);
    }
    return true;
}

int CapabilityNumber(std::string_view name) {
    for (int i = 0; i < kCapabilityCount; ++i) {
        std::string_view known = kCapabilityNames[i];
        // The sizes must match first, since std::equal reads as many characters from name as known
        // has. Only the caller's letters are lowered, the table being lower case already:
        // "CAP_KILL" gives 5.
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
            }))
            return i;
    }
    return -1;
}

std::string CapabilityName(int number) {
    return number >= 0 && number < kCapabilityCount ? kCapabilityNames[number] : "cap_" + std::to_string(number);
}

// "cap_chown, CAP_KILL" sets bits 0 and 5, giving 0x21. A trailing comma is accepted, but an empty
// entry before another name fails with an empty bad. The set is written only when the whole list
// is good.
bool ParseCapabilities(std::string_view list, uint64_t* set, std::string* bad) {
    uint64_t result = 0;
    while (!Trim(list).empty()) {
        size_t comma = list.find(',');
        std::string_view name = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        int number = CapabilityNumber(name);
        if (number < 0) {
            if (bad) *bad = std::string(name);
            return false;
        }
        result |= uint64_t{1} << number;
    }
    *set = result;
    return true;
}

std::vector<std::string> CapabilityNames(uint64_t set) {
    std::vector<std::string> names;
    // Bits past the table are listed too, by number: bit 41 comes out as "cap_41".
    for (int i = 0; i < 64; ++i) {
        if (set & (uint64_t{1} << i)) names.push_back(CapabilityName(i));
    }
    return names;
}

}  // namespace priv
