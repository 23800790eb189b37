// The privilege tests' shared fixture: the administrators' group "ovalgate",
// the users ovg-member (in it) and ovg-outsider (not), and the services'
// account _ovalgate, made when missing and never removed (other tests use
// them at the same time); and programs run as one of those users.
#pragma once
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ovtest/process.h"

namespace ovtest {

inline bool InGroup(const std::string& user, const std::string& group) {
    const passwd* pw = getpwnam(user.c_str());
    const struct group* gr = getgrnam(group.c_str());
    if (!pw || !gr) return false;
    std::vector<gid_t> groups(256);
    int n = static_cast<int>(groups.size());
    if (getgrouplist(user.c_str(), pw->pw_gid, groups.data(), &n) < 0) return false;
    return std::find(groups.begin(), groups.begin() + n, gr->gr_gid) != groups.begin() + n;
}

// Runs a user-database tool until `done` holds: another test may hold the
// database's lock for a moment.
template <typename Done>
inline bool Retry(const std::vector<std::string>& tool, Done done, std::string* why) {
    for (int attempt = 0; attempt < 20 && !done(); ++attempt) {
        RunResult r = Run(tool);
        if (!done() && why) *why = r.output;
        if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// Makes the group and users when they are missing; false (with the tools'
// words in *why) when that fails. Needs root.
inline bool EnsureFixtureAccounts(std::string* why) {
    auto user = [](const char* name) { return [name] { return getpwnam(name) != nullptr; }; };
    return Retry({"groupadd", "--system", "ovalgate"}, [] { return getgrnam("ovalgate") != nullptr; }, why) &&
           Retry({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "ovg-member"},
                 user("ovg-member"), why) &&
           Retry({"usermod", "-a", "-G", "ovalgate", "ovg-member"}, [] { return InGroup("ovg-member", "ovalgate"); },
                 why) &&
           Retry({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", "ovg-outsider"},
                 user("ovg-outsider"), why) &&
           Retry({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                  "/usr/sbin/nologin", "_ovalgate"},
                 user("_ovalgate"), why);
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
