// Running peer programs from the end-to-end tests: argument vectors only,
// never a shell.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace servers::test {

struct RunResult {
    int status = -1;       // exit code, or -1 when the program could not run
    std::string output;    // stdout and stderr together
};

// Runs argv[0] (found on PATH) to its end and collects its output.
inline RunResult Run(const std::vector<std::string>& args) {
    RunResult result;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipefd[0]);
    return result;
}

// Starts a program in the background with its output in a file; returns its pid.
inline pid_t Start(const std::vector<std::string>& args, const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline bool Found(const std::string& program) { return access(program.c_str(), X_OK) == 0; }

// How often the kernel found its IPv4 neighbour table full (table_fulls in
// /proc/net/stat/arp_cache, summed over the CPUs). That table is one for the
// whole machine: every network namespace counts against
// net.ipv4.neigh.default.gc_thresh3. While another program keeps it full of
// fresh entries (a server answering thousands of hosts sets one each), IPv4
// output in every namespace is dropped without an error, broadcasts too, so
// a test can only name the cause, not work around it.
inline uint64_t NeighbourTableFulls() {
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

// Says why traffic may have vanished when the neighbour table overflowed
// since `before`; call it when a test has failed.
inline void NoteNeighbourTableOverflow(uint64_t before) {
    const uint64_t now = NeighbourTableFulls();
    if (now > before)
        std::fprintf(stderr,
                     "NOTE: the kernel's neighbour table (shared by all network namespaces) was full %llu "
                     "times during this test: the kernel dropped IPv4 datagrams without an error. Another "
                     "program on this machine is filling it (see net.ipv4.neigh.default.gc_thresh3).\n",
                     static_cast<unsigned long long>(now - before));
}

// A temporary folder, removed with everything in it when the test ends,
// also when an assertion ends the test early.
class ScopedDir {
public:
    explicit ScopedDir(const char* prefix = "ovservers") {
        std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
    }
    ~ScopedDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace servers::test
