// The managers' side: start, control and query a service through its
// control socket.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write.
#include "platform/hints.h"
#include "platform/lockfile.h"
#include "platform/paths.h"
#include "platform/priv.h"
#include "platform/proc.h"
#include "platform/safe_file.h"
#include "svc_internal.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace svc {
namespace detail {

namespace {
std::atomic<int> g_requestTimeoutMs{30000};
}

int RequestTimeoutMs() { return g_requestTimeoutMs.load(); }

Reply MakeReply(long error, pid_t pid, const SERVICE_STATUS& s) {
    Reply r{};
    r.magic = kMagic;
    r.error = static_cast<uint32_t>(error);
    r.pid = static_cast<uint32_t>(pid);
    const DWORD fields[7] = {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                             s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint};
    std::memcpy(r.status, fields, sizeof fields);
    return r;
}

SERVICE_STATUS StatusOf(const Reply& r) {
    SERVICE_STATUS s;
    s.dwServiceType = r.status[0];
    s.dwCurrentState = r.status[1];
    s.dwControlsAccepted = r.status[2];
    s.dwWin32ExitCode = r.status[3];
    s.dwServiceSpecificExitCode = r.status[4];
    s.dwCheckPoint = r.status[5];
    s.dwWaitHint = r.status[6];
    return s;
}

bool SocketAddress(const std::string& path, sockaddr_un* addr, int* dirFd) {
    *dirFd = -1;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string target = path;
    if (target.size() >= sizeof addr->sun_path) {
        // A deep OVALGATE_ROOT (a test's build folder) outgrows sun_path; the
        // folder's descriptor gives a short name for the same place.
        auto slash = path.rfind('/');
        if (slash == std::string::npos) return false;
        *dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0) return false;
        target = "/proc/self/fd/" + std::to_string(*dirFd) + path.substr(slash);
        if (target.size() >= sizeof addr->sun_path) return false;
    }
    std::memcpy(addr->sun_path, target.c_str(), target.size() + 1);
    return true;
}

bool Exchange(const std::string& key, const Request& request, Reply* reply, int timeoutMs, bool* timedOut) {
    *timedOut = false;
    sockaddr_un addr;
    int dirFd = -1;
    if (!SocketAddress(SocketPath(key), &addr, &dirFd)) return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (dirFd >= 0) close(dirFd);
        return false;
    }
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (dirFd >= 0) close(dirFd);
    if (ok) ok = send(fd, &request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request);
    if (ok) {
        Reply r{};
        ssize_t n;
        do {
            n = recv(fd, &r, sizeof r, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) *timedOut = true;
        ok = n == static_cast<ssize_t>(sizeof r) && r.magic == kMagic;
        if (ok) *reply = r;
    }
    close(fd);
    return ok;
}

long Ask(const std::string& key, const Request& request, Reply* reply, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        bool timedOut = false;
        // At least 1 ms: a time-out of 0 would wait for ever.
        if (Exchange(key, request, reply, static_cast<int>(std::max<long long>(left, 1)), &timedOut)) return NO_ERROR;
        // The request was taken and its answer did not come: sending it
        // again could run the control twice.
        if (timedOut) return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (!ServiceRuns(key)) return ERROR_SERVICE_NOT_ACTIVE;
        if (Clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

namespace {

// Makes a fresh file in the run folder for the account (a name it may write
// but not make there itself). Whatever had that name goes first, so that no
// link planted under it is ever given away.
// `lockFile`: the service's lock (its pid file). Whoever may open a lock
// file may hold a lock on it and so keep the service from starting; it is
// for the account and the administrators' group alone (the account's own
// group where the machine has no such group).
bool GiveFile(int runFd, const std::string& name, const priv::Account& account, bool lockFile) {
    if (unlinkat(runFd, name.c_str(), 0) != 0 && errno != ENOENT) return false;
    int fd = openat(runFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    gid_t group = account.gid;
    if (lockFile) priv::AdminGroupId(&group);
    const mode_t mode = lockFile ? 0640 : 0644;
    bool ok = fchown(fd, account.uid, group) == 0 && fchmod(fd, mode) == 0;
    close(fd);
    return ok;
}

// How a record that names an account is started: as the caller when the
// caller is that account; from root, under the account with the record's
// capabilities and with its run files made here.
long PrepareAccount(int runFd, const std::string& key, const ServiceConfig& config, proc::SpawnOptions* options) {
    if (config.account.empty()) return NO_ERROR;
    priv::Account account;
    if (!priv::LookupAccount(config.account, &account)) return ERROR_SERVICE_LOGON_FAILED;
    if (account.uid == geteuid()) return NO_ERROR;
    // Only root can run a program as another user; anyone else would run it
    // as themselves, which the record says it must not.
    if (geteuid() != 0) return ERROR_ACCESS_DENIED;
    uint64_t capabilities = 0;
    if (!CapabilitySet(config.capabilities, &capabilities)) return ERROR_INVALID_DATA;
    options->credentials = proc::SpawnOptions::Credentials{account.uid, account.gid, account.groups, capabilities};
    if (!GiveFile(runFd, key + ".pid", account, true) || !GiveFile(runFd, key + ".status", account, false)) {
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

// One start at a time: the start lock (run/ovalgate/KEY.start), held from
// before the look at whether the service runs until its dispatcher answers
// or its process has ended. Without it two starts would both find it
// stopped, both spawn, and the second's control socket (of a process that
// then ends: the first holds the service's lock) would hide the first's.
// Root's file (0600), readable to the account of a record that names one
// (0640), so that the account starting its own service waits too; someone
// who may not open it starts as before, the service's lock still keeping
// two processes from running it.
long HoldStartLock(int runFd, const std::string& key, const ServiceConfig& config, lockfile::Lock* lock,
                   std::string* why) {
    const std::string name = StartLockName(key);
    const std::string path = paths::RunDir() + "/" + name;
    // A lock that is not what the start makes is refused with what it is and
    // the fix: the start makes it again once it is gone.
    auto refuse = [&](const std::string& what, bool folder = false) {
        *why = "the start lock " + path + " " + what + ": remove it (" + (folder ? "rm -r " : "rm ") + path +
               ") and start again; the start makes a new one";
        return ERROR_ACCESS_DENIED;
    };
    safefile::UniqueFd fd(openat(runFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd && errno == EACCES && geteuid() != 0) fd.Reset(openat(runFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        const int err = errno;
        if (err == EACCES && geteuid() != 0) return NO_ERROR;
        if (err == ELOOP) return refuse("is a symbolic link");
        if (err == EISDIR) return refuse("is a folder", true);
        if (err == ENXIO) return refuse("is a socket");
        return refuse(std::string("cannot be opened (") + std::strerror(err) + ")");
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return refuse(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode)) return refuse(std::string("is ") + safefile::KindOf(st.st_mode));
    if (geteuid() == 0 && st.st_uid != 0) {
        const passwd* owner = getpwuid(st.st_uid);
        return refuse("belongs to " + (owner ? std::string(owner->pw_name) : "uid " + std::to_string(st.st_uid)) +
                      ", not to root (whoever may open a lock may hold it and keep the service from starting)");
    }
    priv::Account account;
    if (geteuid() == 0) {
        const bool forAccount = !config.account.empty() && priv::LookupAccount(config.account, &account) && account.uid != 0;
        if (fchown(fd.get(), 0, forAccount ? account.gid : 0) != 0 || fchmod(fd.get(), forAccount ? 0640 : 0600) != 0) {
            return refuse(std::string("cannot be given its owner and mode (") + std::strerror(errno) + ")");
        }
    }
    // The start before us waits at most twice the request time (for a run
    // that is ending, then for its own process to answer).
    int err = lock->Wait(fd.Release(), 2 * RequestTimeoutMs() + 5000);
    if (err == 0) return NO_ERROR;
    if (err == ETIMEDOUT) return ERROR_SERVICE_REQUEST_TIMEOUT;
    return refuse(std::string("cannot be locked (") + std::strerror(err) + ")");
}

long Refuse(long code, std::string* why, const std::string& text) {
    *why = text;
    return code;
}

// A language setting is passed on only when it is a plain locale name.
std::string SafeLang() {
    const char* lang = std::getenv("LANG");
    std::string value = lang ? lang : "";
    bool plain = !value.empty() && value.size() < 64 && value.find("..") == std::string::npos &&
                 value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-@") ==
                     std::string::npos;
    return plain ? value : "C.UTF-8";
}

// What the service finds in its environment, and nothing else of ours (a
// service manager's fixed set): the search path, the language, the machine
// root and the test event log only for a scratch root, and the start's own
// words (name, arguments, control socket).
std::vector<std::string> ServiceEnvironment(const ServiceConfig& config, const std::vector<std::string>& args) {
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=" + SafeLang()};
    std::string root = paths::Root();
    if (!root.empty()) {
        // Absolute: the service works in "/".
        char cwd[4096];
        if (root[0] != '/' && getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
        env.push_back("OVALGATE_ROOT=" + root);
        const char* events = std::getenv("OVALGATE_EVENTLOG");
        if (events && *events) {
            std::string file = events;
            if (file[0] != '/' && getcwd(cwd, sizeof cwd)) file = std::string(cwd) + "/" + file;
            env.push_back("OVALGATE_EVENTLOG=" + file);
        }
    }
    // The start arguments travel in the environment, one variable each, so
    // that any text (spaces, quotes, line breaks) arrives as it was given.
    env.push_back("OVALGATE_SERVICE=" + config.name);
    env.push_back("OVALGATE_SERVICE_ARGC=" + std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); ++i) env.push_back("OVALGATE_SERVICE_ARG" + std::to_string(i + 1) + "=" + args[i]);
    return env;
}

}  // namespace

}  // namespace detail

using namespace detail;

void SetRequestTimeout(int milliseconds) { g_requestTimeoutMs = milliseconds > 0 ? milliseconds : 1; }

long QueryServiceStatus(std::string_view serviceName, SERVICE_STATUS* status) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    SweepIfMarked(*key);
    if (access(RecordPath(*key).c_str(), F_OK) != 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    Reply reply{};
    // Queries are answered by the dispatcher's listener even while a handler
    // runs, so a short wait is enough.
    long rc = Ask(*key, Request{kMagic, kOpQuery, 0}, &reply, std::min(RequestTimeoutMs(), 5000));
    if (rc == NO_ERROR) {
        if (status) *status = StatusOf(reply);
    } else if (rc == ERROR_SERVICE_NOT_ACTIVE) {
        if (status) *status = StoppedStatus(*key);
        rc = NO_ERROR;
    }
    return rc;
}

long ControlService(std::string_view serviceName, DWORD control, SERVICE_STATUS* status) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    SweepIfMarked(*key);
    if (access(RecordPath(*key).c_str(), F_OK) != 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    Reply reply{};
    long rc = Ask(*key, Request{kMagic, kOpControl, control}, &reply, RequestTimeoutMs());
    if (rc == ERROR_SERVICE_NOT_ACTIVE && status) *status = StoppedStatus(*key);
    if (rc != NO_ERROR) return rc;
    if (status) *status = StatusOf(reply);
    return static_cast<long>(reply.error);
}

long StartService(std::string_view serviceName, const std::vector<std::string>& args, std::string* refusal) {
    std::string unused;
    std::string* why = refusal ? refusal : &unused;
    why->clear();
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    if (!SweepIfMarked(*key)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    // Root runs only what root alone may change: the record and its folder,
    // read from the descriptors that were checked.
    const bool asRoot = geteuid() == 0;
    ServiceConfig config;
    std::string problem;
    long rc = ReadRecord(*key, &config, asRoot, &problem);
    if (rc == ERROR_ACCESS_DENIED) {
        return Refuse(rc, why, "root starts only a record that root alone may change, and " + problem);
    }
    if (rc != NO_ERROR) return rc;
    if (config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    priv::Account named;
    const bool runsAsRoot =
        config.account.empty() || (priv::LookupAccount(config.account, &named) && named.uid == 0);
    if (asRoot && runsAsRoot) {
        // Run as root, the service would do what the settings say.
        problem = SettingsWritableByOthers();
        if (!problem.empty()) {
            return Refuse(ERROR_ACCESS_DENIED, why,
                          config.name + (config.account.empty() ? " names no account" : " names the account " + config.account) +
                              ", so it would run as root on settings that others may change: " +
                              problem + ". " + hints::RecordWithAccountAdvice(config.name, config.binaryPath));
        }
    }

    // Root runs no program that others may replace, nor one from a folder
    // where they may put another in its place; and it runs the file it
    // judged, from its descriptor.
    safefile::UniqueFd program;
    if (asRoot) {
        bool missing = false;
        problem = ProgramWritableByOthers(config.binaryPath, &missing, &program);
        if (missing) return ERROR_FILE_NOT_FOUND;
        if (!problem.empty()) {
            return Refuse(ERROR_ACCESS_DENIED, why,
                          "root starts only a program that root alone may change, and " + problem +
                              ": make the program and every folder down to it root's (chown root:root, chmod go-w, "
                              "no ACL that lets others write), or record a program that lies in such folders");
        }
        // A script runs its #! line's interpreter, looked up by the kernel
        // by name: that, too, must be root's alone.
        problem = InterpreterWritableByOthers(program.get(), config.binaryPath, &missing);
        if (missing) return ERROR_FILE_NOT_FOUND;
        if (!problem.empty()) {
            return Refuse(ERROR_ACCESS_DENIED, why,
                          "root starts only a program that root alone may change, a script's interpreter too, and " +
                              problem +
                              ": make the interpreter and every folder down to it root's (chown root:root, chmod go-w, "
                              "no ACL that lets others write), or have the #! line name by its full path an interpreter "
                              "that lies in such folders");
        }
    }
    // Root makes the service's files and socket only in a run folder that is
    // root's alone, from the machine root down.
    safefile::UniqueFd runFd(OpenDirChain(paths::RunDir(), true, asRoot ? DirCheck::All : DirCheck::None, &problem));
    if (!runFd) {
        return Refuse(ERROR_ACCESS_DENIED, why,
                      asRoot && errno == EACCES ? "root makes a service's files only where root alone may write, and " + problem
                                                : problem);
    }
    lockfile::Lock starting;  // held until this start has its answer
    rc = HoldStartLock(runFd.get(), *key, config, &starting, why);
    if (rc != NO_ERROR) return rc;

    Reply reply{};
    bool timedOut = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestTimeoutMs());
    for (;;) {
        bool answered = Exchange(*key, Request{kMagic, kOpQuery, 0}, &reply, 5000, &timedOut);
        if ((answered && StatusOf(reply).dwCurrentState != SERVICE_STOPPED) || timedOut) {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        // A run that has just reported STOPPED may still be finishing (its
        // ServiceMain returning, its files being put away): wait for it.
        if (!answered && !ServiceRuns(*key)) break;
        if (std::chrono::steady_clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the last run left: its final status belongs to that run only.
    // The stale pid file is taken over by the new dispatcher.
    unlinkat(runFd.get(), (*key + ".status").c_str(), 0);

    std::vector<std::string> argv = {config.binaryPath};
    argv.insert(argv.end(), config.arguments.begin(), config.arguments.end());
    proc::SpawnOptions options;
    options.newSession = true;
    options.nullStdio = true;
    options.cleanEnvironment = true;
    options.closeOtherDescriptors = true;
    options.environment = ServiceEnvironment(config, args);
    options.programFd = program.get();
    rc = PrepareAccount(runFd.get(), *key, config, &options);
    if (rc != NO_ERROR) return rc;
    // The control socket is bound here and handed over (a service under its
    // own account may not make names in the run folder).
    safefile::UniqueFd listenFd(OpenListener(runFd.get(), *key));
    runFd.Reset();
    if (!listenFd) return ERROR_ACCESS_DENIED;
    constexpr int kChildFd = 3;
    options.inherit.push_back({listenFd.get(), kChildFd});
    options.environment.push_back("OVALGATE_SERVICE_LISTEN_FD=" + std::to_string(kChildFd));
    pid_t pid = proc::Spawn(argv, options);
    listenFd.Reset();  // the service's now
    program.Reset();
    if (pid < 0) {
        if (pid == -ENOENT || pid == -ENOTDIR) return ERROR_FILE_NOT_FOUND;
        if (options.credentials && pid == -EPERM) return ERROR_SERVICE_LOGON_FAILED;
        if (pid == -EACCES || pid == -EPERM) return ERROR_ACCESS_DENIED;
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RequestTimeoutMs());
    while (std::chrono::steady_clock::now() < deadline) {
        if (Exchange(*key, Request{kMagic, kOpQuery, 0}, &reply, 1000, &timedOut) &&
            reply.pid == static_cast<uint32_t>(pid)) {
            return NO_ERROR;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            // It ended before we saw it answer: a start-up that failed at once
            // has left its final status; anything else never was a service.
            if (HasFinalStatus(*key)) return NO_ERROR;
            return reply.pid != 0 && reply.pid != static_cast<uint32_t>(pid) ? ERROR_SERVICE_ALREADY_RUNNING
                                                                             : ERROR_SERVICE_REQUEST_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

}  // namespace svc
