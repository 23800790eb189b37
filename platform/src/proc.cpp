#include "platform/proc.h"

#include "platform/safe_file.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace proc {
namespace {

// The environment for the child: ours, with the options' entries added or
// replacing an entry of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra, bool clean) {
    std::vector<std::string> env;
    for (char** e = environ; !clean && e && *e; ++e) env.emplace_back(*e);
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

// The lowest descriptor the child gets from us by accident only.
int FirstOtherFd(const SpawnOptions& options) {
    int lowest = 3;
    for (const auto& pass : options.inherit) lowest = std::max(lowest, pass.to + 1);
    return lowest;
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
    for (const auto& pass : options.inherit) posix_spawn_file_actions_adddup2(&setup.actions, pass.from, pass.to);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, outFd, 1);
        if (options.stderrToOutput) posix_spawn_file_actions_adddup2(&setup.actions, outFd, 2);
    }
    if (options.closeOtherDescriptors) posix_spawn_file_actions_addclosefrom_np(&setup.actions, FirstOtherFd(options));

    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(options.environment, options.cleanEnvironment);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    return posix_spawnp(pid, argp[0], &setup.actions, &setup.attr, argp.data(), envp.data());
}

// Reports errno to the parent and ends the child.
[[noreturn]] void ChildFailed(int errFd) {
    int err = errno;
    ssize_t n = write(errFd, &err, sizeof err);
    (void)n;
    _exit(127);
}

// Runs the program: the one the descriptor holds, else the one at path.
// Returns only when the exec failed (errno set).
void ExecProgram(int programFd, const char* path, char* const* argv, char* const* envp) {
    if (programFd < 0) {
        execve(path, argv, envp);
        return;
    }
    execveat(programFd, "", argv, envp, AT_EMPTY_PATH);
    // A script's interpreter is given /dev/fd/N to read it from, so the
    // kernel refuses (ENOENT) while N would be closed at the exec: keep it
    // open for a script alone, so that a program never finds it.
    if (errno == ENOENT && fcntl(programFd, F_SETFD, 0) == 0) execveat(programFd, "", argv, envp, AT_EMPTY_PATH);
}

// The child's side of StartForked, between fork and exec: only system calls
// (async-signal-safe), everything else was prepared by the parent. Ends the
// child with the failing step's errno written to errFd.
[[noreturn]] void BecomeAndExec(const SpawnOptions& options, int programFd, const char* path, char* const* argv,
                                char* const* envp, const std::vector<int>& openFlags, int errFd) {
    sigset_t none;
    sigemptyset(&none);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.newSession && setsid() < 0) ChildFailed(errFd);
    for (const auto& [ours, theirs] : options.inherit) {
        if (ours == theirs ? fcntl(ours, F_SETFD, 0) != 0 : dup2(ours, theirs) < 0) ChildFailed(errFd);
    }
    if (options.nullStdio) {
        for (int fd = 0; fd < 3; ++fd) {
            int opened = open(fd == 0 || options.logFile.empty() ? "/dev/null" : options.logFile.c_str(),
                              openFlags[static_cast<size_t>(fd)], 0640);
            if (opened < 0 || (opened != fd && (dup2(opened, fd) < 0 || close(opened) != 0))) ChildFailed(errFd);
        }
    }
    // Closed at the exec (the error pipe must live until then).
    if (options.closeOtherDescriptors && close_range(static_cast<unsigned>(FirstOtherFd(options)), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        ChildFailed(errFd);
    }
    if (!options.credentials) {
        ExecProgram(programFd, path, argv, envp);
        ChildFailed(errFd);
    }
    const auto& c = *options.credentials;
    // Keep the permitted set across the change of uid; then take the groups
    // and ids (raw system calls: this process has one thread).
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) ChildFailed(errFd);
    // The bounding set: exactly the listed capabilities, dropped while we
    // still hold CAP_SETPCAP; no exec can give back any other one. And no
    // new privileges from a set-user-ID program or file capabilities.
    for (int cap = 0; cap < 64; ++cap) {
        if ((c.capabilities >> cap) & 1) continue;
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            if (errno == EINVAL) break;  // past the kernel's last capability
            ChildFailed(errFd);
        }
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ChildFailed(errFd);
    if (syscall(SYS_setgroups, c.groups.size(), c.groups.data()) != 0) ChildFailed(errFd);
    if (syscall(SYS_setresgid, c.gid, c.gid, c.gid) != 0) ChildFailed(errFd);
    if (syscall(SYS_setresuid, c.uid, c.uid, c.uid) != 0) ChildFailed(errFd);
    // Exactly the listed capabilities: permitted, effective and inheritable,
    // and ambient so that the program keeps them although its file carries
    // none.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (int i = 0; i < 2; ++i) {
        auto word = static_cast<uint32_t>(c.capabilities >> (32 * i));
        data[i].permitted = data[i].effective = data[i].inheritable = word;
    }
    if (syscall(SYS_capset, &header, data) != 0) ChildFailed(errFd);
    for (int cap = 0; cap < 64; ++cap) {
        if ((c.capabilities >> cap) & 1) {
            if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) ChildFailed(errFd);
        }
    }
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) ChildFailed(errFd);
    ExecProgram(programFd, path, argv, envp);
    ChildFailed(errFd);
}

// Spawn under other credentials, or of a program the caller opened: fork,
// change identity, exec. posix_spawn can neither change uid or
// capabilities nor run a descriptor. An error in the child (a failed
// setuid, a missing program) comes back through a close-on-exec pipe.
int StartForked(const std::vector<std::string>& argv, const SpawnOptions& options, pid_t* pid) {
    if (argv.empty() || argv[0].empty() || (options.programFd < 0 && argv[0][0] != '/')) return EINVAL;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(options.environment, options.cleanEnvironment);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    const std::vector<int> openFlags = {O_RDONLY, options.logFile.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_APPEND,
                                        options.logFile.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_APPEND};
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return errno;
    // The child's report must not sit where an inherited descriptor goes.
    int lowest = FirstOtherFd(options);
    if (errPipe[1] < lowest) {
        int moved = fcntl(errPipe[1], F_DUPFD_CLOEXEC, lowest);
        int err = errno;
        close(errPipe[1]);
        if (moved < 0) {
            close(errPipe[0]);
            return err;
        }
        errPipe[1] = moved;
    }
    // Nor the program's descriptor (a dup of ours, closed here after the fork).
    safefile::UniqueFd programCopy;
    int programFd = options.programFd;
    if (programFd >= 0 && programFd < lowest) {
        programCopy.Reset(fcntl(programFd, F_DUPFD_CLOEXEC, lowest));
        if (!programCopy) {
            int err = errno;
            close(errPipe[0]);
            close(errPipe[1]);
            return err;
        }
        programFd = programCopy.get();
    }
    pid_t child = fork();
    if (child < 0) {
        int err = errno;
        close(errPipe[0]);
        close(errPipe[1]);
        return err;
    }
    if (child == 0) {
        close(errPipe[0]);
        BecomeAndExec(options, programFd, argp[0], argp.data(), envp.data(), openFlags, errPipe[1]);
    }
    close(errPipe[1]);
    int childErr = 0;
    ssize_t n;
    do {
        n = read(errPipe[0], &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    close(errPipe[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childErr ? childErr : EINVAL;
    }
    *pid = child;
    return 0;
}

}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    pid_t pid = -1;
    const bool forked = options.credentials || options.programFd >= 0;
    int err = forked ? StartForked(argv, options, &pid) : Start(argv, options, -1, &pid);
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
    if (options.credentials || options.programFd >= 0) {
        result.error = EINVAL;
        return result;
    }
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
