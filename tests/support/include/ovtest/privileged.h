// The privilege tests' shared fixture: the administrators' group "ovalgate",
// the users ovg-member (in it) and ovg-outsider (not), and the services'
// account _ovalgate, made when missing by tests/support/test_accounts.sh and
// never removed (other tests use them at the same time); and programs run
// as one of those users.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ovtest/process.h"

namespace ovtest {

// Makes the group and users when they are missing and checks them (one
// entry each, _ovalgate's own group, who is in ovalgate), all under one lock
// shared with the shell tests: false, with what is wrong in *why, otherwise.
// Needs root.
inline bool EnsureFixtureAccounts(std::string* why) {
    RunResult r = Run({"sh", OVTEST_ACCOUNTS_SCRIPT});
    if (r.status != 0 && why) *why = r.output;
    return r.status == 0;
}

// Runs args as the user, with the user's groups and our environment.
inline RunResult RunAs(const std::string& user, const std::vector<std::string>& args) {
    const passwd* pw = getpwnam(user.c_str());
    if (!pw) return RunResult{-1, "no user " + user};
    std::vector<std::string> all = {"setpriv", "--reuid", user, "--regid", std::to_string(pw->pw_gid), "--init-groups",
                                    "--"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
}

inline uid_t UidOf(const std::string& user) {
    const passwd* pw = getpwnam(user.c_str());
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}
inline gid_t GidOf(const std::string& group) {
    const struct group* gr = getgrnam(group.c_str());
    return gr ? gr->gr_gid : static_cast<gid_t>(-1);
}

// A whole file, empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The "Name:\tvalue" lines of /proc/PID/status (uid, groups, capability sets).
inline std::map<std::string, std::string> ProcStatus(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::istringstream in(ReadAll("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

}  // namespace ovtest
