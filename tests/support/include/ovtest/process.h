// Running peer programs from the tests: argument vectors only, never a shell.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ovtest {

struct RunResult {
    int status = -1;     // exit code, or -1 when the program could not run
    std::string output;  // stdout and stderr together
};

// Runs args[0] (found on PATH) to its end and collects its output; a program
// that cannot start leaves status -1 and says so in the output.
RunResult Run(std::vector<std::string> args);

// Starts a program in the background with stdout and stderr in a file;
// returns its pid, or -1.
pid_t Start(const std::vector<std::string>& args, const std::string& outputFile);

// A program left running with stdout and stderr on a pipe (read end `out`).
struct Background {
    pid_t pid = -1;
    int out = -1;
};
Background StartPiped(std::vector<std::string> args);

// Reads the program's output into `seen` until it holds `text`; false when
// `ms` milliseconds pass or the output ends first.
bool WaitForOutput(const Background& b, const std::string& text, std::string& seen, int ms);

// Whether the program exists and may be run.
bool Found(const std::string& program);

// The ip tool's path on this machine.
std::string IpTool();

// Runs `ip ARGS...` in the calling thread's network namespace.
RunResult Ip(std::vector<std::string> args);

// How often the kernel found its IPv4 neighbour table full (table_fulls in
// /proc/net/stat/arp_cache, summed over the CPUs). That table is one for the
// whole machine: every network namespace counts against
// net.ipv4.neigh.default.gc_thresh3. While another program keeps it full of
// fresh entries (a server answering thousands of hosts sets one each), IPv4
// output in every namespace is dropped without an error, broadcasts too, so
// a test can only name the cause, not work around it.
uint64_t NeighbourTableFulls();

// Says why traffic may have vanished when the neighbour table overflowed
// since `before`; call it when a test has failed.
void NoteNeighbourTableOverflow(uint64_t before);

// The pid file of a service run under the settings root `root`; its lock is
// held while the service process lives.
std::string ServicePidFile(const std::string& root, const std::string& serviceName);

// Waits until the service process behind the settings root `root` (its
// run-folder lock, held while it lives) has ended; false after `seconds`.
// A service reports STOPPED a moment before its process has removed its own
// files, so a test waits for this before removing the root.
bool WaitForServiceExit(const std::string& root, const std::string& serviceName, int seconds = 30);

// Waits until the file holds `text` (a line a program writes when it gets
// there); false after `seconds`.
bool WaitForFileText(const std::string& path, const std::string& text, int seconds = 60);

// Removes a folder with everything in it, trying again for a few seconds
// while something still adds or removes files there; false when it stays.
bool RemoveTree(const std::string& path);

// A temporary folder, removed with everything in it when the test ends,
// also when an assertion ends the test early.
class ScopedDir {
public:
    explicit ScopedDir(const char* prefix = "ovtest");
    ~ScopedDir();
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace ovtest
