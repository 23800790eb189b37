#include "platform/proc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace proc {
namespace {

// The environment for the child: ours, with the options' entries added or
// replacing an entry of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    for (const auto& entry : extra) {
        auto eq = entry.find('=');
        std::string key = entry.substr(0, eq == std::string::npos ? entry.size() : eq + 1);
        std::erase_if(env, [&](const std::string& s) {
            return s.compare(0, key.size(), key) == 0 && (eq != std::string::npos || s.size() == key.size() || s[key.size()] == '=');
        });
        if (eq != std::string::npos) env.push_back(entry);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Holds the posix_spawn attribute objects and frees them in one place.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int Start(const std::vector<std::string>& argv, const SpawnOptions& options, int outFd, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return EINVAL;
    SpawnSetup setup;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // The child starts with no signal blocked and every signal at its default,
    // whatever the caller (a service's dispatcher blocks SIGTERM) has set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (options.newSession) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attr, flags);
    if (options.nullStdio) {
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
        if (options.logFile.empty()) {
            posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&setup.actions, 1, options.logFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0640);
            posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
        }
    }
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, outFd, 1);
        if (options.stderrToOutput) posix_spawn_file_actions_adddup2(&setup.actions, outFd, 2);
    }

    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(options.environment);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    return posix_spawnp(pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data());
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = -1;
    int err = Start(argv, options, -1, &pid);
    if (err != 0) return -err;
    if (options.callerReaps) return pid;
    // Not waited for by the caller; a thread of our own collects its exit
    // status so that it does not linger as a zombie.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

Result SpawnAndWait(const std::vector<std::string>& argv, bool captureOutput, const SpawnOptions& options) {
    Result result;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    pid_t pid = -1;
    int err = Start(argv, options, captureOutput ? pipeFds[1] : -1, &pid);
    if (captureOutput) close(pipeFds[1]);
    if (err != 0) {
        if (captureOutput) close(pipeFds[0]);
        result.error = err;
        return result;
    }
    if (captureOutput) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(pipeFds[0], buf, sizeof buf);
            if (n > 0) {
                result.output.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = errno;
            return result;
        }
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace proc
