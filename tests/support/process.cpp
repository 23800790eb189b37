/*
 * Starts child processes for the tests and waits for their effects. Run collects a command's
 * output and exit status in one call; Start and StartPiped return while the child runs, leaving
 * the caller its pid and, for a pipe, the read end that WaitForOutput drains. The other waits poll
 * a lock, a file's text or a tree's removal against a steady-clock deadline, which changes of the
 * wall clock do not move.
 */
#include "ovtest/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/lockfile.h"

extern char** environ;

namespace ovtest {
namespace {

// The pointers lead into the strings of `args`, which must stay alive and unchanged until the
// spawn.
std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

RunResult Run(std::vector<std::string> args) {
    RunResult r;
    if (args.empty()) return r;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies dup2 makes on 1
    // and 2 do not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv = Argv(args);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go, or the read below would never meet the end of the pipe.
    close(fds[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
        // Reaped only after the output is drained: a child that fills the pipe would block and
        // never exit.
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        r.output = "cannot start " + args[0];
    }
    close(fds[0]);
    return r;
}

// The caller must reap the returned pid; nothing here waits for it.
pid_t Start(const std::vector<std::string>& args, const std::string& outputFile) {
    if (args.empty()) return -1;
    std::vector<std::string> copy = args;
    std::vector<char*> argv = Argv(copy);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Copying 1 after it is opened makes both streams share one file offset, so neither overwrites
    // the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

Background StartPiped(std::vector<std::string> args) {
    Background b;
    if (args.empty()) return b;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return b;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv = Argv(args);
    if (posix_spawnp(&b.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) b.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Handed over even after a failed spawn, where a read meets the end of the pipe.
    b.out = fds[0];
    return b;
}

// `seen` accumulates across reads and calls, so text arriving as "rea" and "dy" is still found,
// and text already there returns true without reading. `ms` bounds the whole wait: with 1000 given
// and 300 gone, the next poll gets at most 700.
bool WaitForOutput(const Background& b, const std::string& text, std::string& seen, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (seen.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{b.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[512];
        const ssize_t n = read(b.out, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool Found(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

std::string IpTool() { return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip"; }

RunResult Ip(std::vector<std::string> args) {
    args.insert(args.begin(), IpTool());
    return Run(std::move(args));
}

// A header names the columns, then each CPU has a row of hexadecimal values: 00000002 and 0000000a
// under table_fulls add up to 12. A missing file or column gives 0.
uint64_t NeighbourTableFulls() {
    std::ifstream in("/proc/net/stat/arp_cache");
    std::string line;
    if (!std::getline(in, line)) return 0;
    std::istringstream header(line);
    int column = -1;
    std::string name;
    for (int i = 0; header >> name; ++i)
        if (name == "table_fulls") column = i;
    uint64_t total = 0;
    while (column >= 0 && std::getline(in, line)) {
        std::istringstream values(line);
        std::string value;
        for (int i = 0; i <= column && values >> value; ++i)
            if (i == column) total += std::strtoull(value.c_str(), nullptr, 16);
    }
    return total;
}

void NoteNeighbourTableOverflow(uint64_t before) {
    const uint64_t now = NeighbourTableFulls();
    if (now > before)
        std::fprintf(stderr,
                     "NOTE: the kernel's neighbour table (shared by all network namespaces) was full %llu "
                     "times during this test: the kernel dropped IPv4 datagrams without an error. Another "
                     "program on this machine is filling it (see net.ipv4.neigh.default.gc_thresh3).\n",
                     static_cast<unsigned long long>(now - before));
}

std::string ServicePidFile(const std::string& root, const std::string& serviceName) {
    std::string key;
    // tolower is undefined for most negative values, hence the cast; VarnelTFTP becomes
    // varneltftp.
    for (char c : serviceName) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return root + "/run/ovalgate/" + key + ".pid";
}

bool WaitForServiceExit(const std::string& root, const std::string& serviceName, int seconds) {
    const std::string pidFile = ServicePidFile(root, serviceName);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The lock is tested before the clock, so even 0 seconds allows one test.
    while (lockfile::IsHeld(pidFile)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool WaitForFileText(const std::string& path, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        // Reopened each round, so a file that appears or is replaced during the wait is seen.
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        if (all.str().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A path that does not exist counts as removed. Failures are retried for 5 s, since a process
// still ending may add files during the removal.
bool RemoveTree(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (!ec) return true;
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), ec.message().c_str());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ScopedDir::ScopedDir(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    // On failure path_ stays empty, and the destructor then removes nothing.
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

ScopedDir::~ScopedDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace ovtest
