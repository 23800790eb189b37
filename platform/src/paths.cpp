/*
 * Builds the directory names the program uses and finds where its own executable lies. The
 * machine-wide directories go through Machine and so under the root taken from OVALGATE_ROOT,
 * while the per-user one follows XDG_CONFIG_HOME or HOME and ignores that root. The install prefix
 * is derived from the /proc/self/exe link by way of ProgramPath and ProgramDir. Nothing is cached,
 * so a changed environment shows in the next call.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace paths {

void PushComponents(std::vector<std::string>& todo, std::string_view path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        pos = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

std::string Root() {
    const char* r = std::getenv("OVALGATE_ROOT");
    std::string root = r ? r : "";
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string Machine(std::string_view relative) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return Root() + "/" + std::string(relative);
}

std::string EtcDir() { return Machine("etc/ovalgate"); }
std::string RunDir() { return Machine("run/ovalgate"); }
std::string LogDir() { return Machine("var/log/ovalgate"); }
std::string AdminDir() { return Machine("etc/ovalgate/admin"); }
std::string RunAdminDir() { return Machine("run/ovalgate/admin"); }

std::string UserConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/ovalgate";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/.config/ovalgate";
}

std::string ProgramPath() {
    char buf[4096];
    // readlink adds no terminating NUL, so the length it returns bounds the string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ProgramDir() {
    std::string exe = ProgramPath();
    if (exe.empty()) return ".";
    auto slash = exe.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
}

std::string InstallPrefix() {
    std::string dir = ProgramDir();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Both tails start with their slash, so /usr/bin gives /usr while /usr/sbin matches nothing; a
    // bare /bin gives "/".
    for (std::string_view tail : {std::string_view("/libexec/ovalgate"), std::string_view("/bin")}) {
        if (dir.size() >= tail.size() && dir.compare(dir.size() - tail.size(), tail.size(), tail) == 0)
            return dir.size() == tail.size() ? "/" : dir.substr(0, dir.size() - tail.size());
    }
    return {};
}

bool Installed() { return !InstallPrefix().empty(); }

bool MakeDirs(const std::string& dir) {
    if (dir.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    // EEXIST can mean that another process made the directory first or that a file is in the way;
    // the stat below tells which.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (stat(dir.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

}  // namespace paths
