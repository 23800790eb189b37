// Settings that may not be written, for tests of the messages a failed
// write gives. Root passes every permission check, so a test run as root
// takes the effective ids of "nobody" for the scope of an Unprivileged
// object; files and folders made read-only then refuse writes as they do
// for an ordinary user. The folders above them must let "nobody" through.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace ovtest {

class Unprivileged {
public:
    Unprivileged() {
        if (geteuid() == 0) dropped_ = setegid(65534) == 0 && seteuid(65534) == 0;
    }
    ~Unprivileged() {
        if (dropped_ && seteuid(0) == 0) (void)setegid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

private:
    bool dropped_ = false;
};

// Makes each folder from `top` down to the folder of `file` passable for
// everyone, the folder of `file` and `file` itself read-only.
inline void MakeReadOnly(const std::string& top, const std::string& file) {
    std::string folder = file.substr(0, file.find_last_of('/'));
    for (std::string at = folder; at.size() >= top.size(); at = at.substr(0, at.find_last_of('/'))) {
        chmod(at.c_str(), at == folder ? 0555 : 0755);
        if (at == top) break;
    }
    chmod(file.c_str(), 0444);
}

}  // namespace ovtest
