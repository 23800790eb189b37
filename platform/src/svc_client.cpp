// The managers' side: start, control and query a service through its
// control socket.
#include "platform/lockfile.h"
#include "platform/paths.h"
#include "platform/priv.h"
#include "platform/proc.h"
#include "svc_internal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

namespace {

// Makes a fresh file in run/ovalgate for the account (a name it may write
// but not make there itself). Whatever had that name goes first, so that no
// link planted under it is ever given away.
bool GiveFile(const std::string& path, const priv::Account& account) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = fchown(fd, account.uid, account.gid) == 0 && fchmod(fd, 0644) == 0;
    close(fd);
    return ok;
}

// Whether root may run what the record says: the record and its folder can
// be changed by root alone. The settings folder above it is the
// administrators' to write; without this a member could record a program
// of his own for root to start (at boot, by start-auto).
bool OnlyRootMayChange(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

// How a record that names an account is started: as the caller when the
// caller is that account; from root, under the account with the record's
// capabilities, with its run files made and its control socket bound here.
// *listenFd is the socket to hand over (-1 when none).
long PrepareAccount(const std::string& key, const ServiceConfig& config, proc::SpawnOptions* options, int* listenFd) {
    *listenFd = -1;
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
    options->environment.push_back("HOME=" + account.home);
    options->environment.push_back("USER=" + account.name);
    options->environment.push_back("LOGNAME=" + account.name);
    // The caller's per-user folders are not the account's.
    options->environment.push_back("XDG_RUNTIME_DIR");
    options->environment.push_back("XDG_CONFIG_HOME");
    if (!GiveFile(PidPath(key), account) || !GiveFile(StatusPath(key), account)) return ERROR_ACCESS_DENIED;
    *listenFd = OpenListener(key);
    if (*listenFd < 0) return ERROR_ACCESS_DENIED;
    constexpr int kChildFd = 3;
    options->inherit.push_back({*listenFd, kChildFd});
    options->environment.push_back("OVALGATE_SERVICE_LISTEN_FD=" + std::to_string(kChildFd));
    return NO_ERROR;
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
    bool timedOut = false;
    // Queries are answered by the dispatcher's listener even while a handler
    // runs, so a short wait is enough.
    if (Exchange(*key, Request{kMagic, kOpQuery, 0}, &reply, std::min(RequestTimeoutMs(), 5000), &timedOut)) {
        if (status) *status = StatusOf(reply);
        return NO_ERROR;
    }
    if (timedOut) return ERROR_SERVICE_REQUEST_TIMEOUT;
    if (status) *status = StoppedStatus(*key);
    return NO_ERROR;
}

long ControlService(std::string_view serviceName, DWORD control, SERVICE_STATUS* status) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    SweepIfMarked(*key);
    if (access(RecordPath(*key).c_str(), F_OK) != 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    Reply reply{};
    bool timedOut = false;
    if (!Exchange(*key, Request{kMagic, kOpControl, control}, &reply, RequestTimeoutMs(), &timedOut)) {
        if (timedOut) return ERROR_SERVICE_REQUEST_TIMEOUT;
        if (status) *status = StoppedStatus(*key);
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (status) *status = StatusOf(reply);
    return static_cast<long>(reply.error);
}

long StartService(std::string_view serviceName, const std::vector<std::string>& args) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    if (!SweepIfMarked(*key)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    ServiceConfig config;
    long rc = ReadRecord(*key, &config);
    if (rc != NO_ERROR) return rc;
    if (config.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (geteuid() == 0 && !(OnlyRootMayChange(RecordPath(*key)) && OnlyRootMayChange(ServicesDir()))) {
        return ERROR_ACCESS_DENIED;
    }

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
        if (!answered && !lockfile::IsHeld(PidPath(*key))) break;
        if (std::chrono::steady_clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the last run left: its final status belongs to that run only.
    // The stale pid and socket files are taken over by the new dispatcher.
    unlink(StatusPath(*key).c_str());
    paths::MakeDirs(paths::RunDir());

    std::vector<std::string> argv = {config.binaryPath};
    argv.insert(argv.end(), config.arguments.begin(), config.arguments.end());
    proc::SpawnOptions options;
    options.newSession = true;
    options.nullStdio = true;
    int listenFd = -1;
    rc = PrepareAccount(*key, config, &options, &listenFd);
    if (rc != NO_ERROR) {
        if (listenFd >= 0) close(listenFd);
        return rc;
    }
    // The start arguments travel in the environment, one variable each, so
    // that any text (spaces, quotes, line breaks) arrives as it was given.
    options.environment.push_back("OVALGATE_SERVICE=" + config.name);
    options.environment.push_back("OVALGATE_SERVICE_ARGC=" + std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
        options.environment.push_back("OVALGATE_SERVICE_ARG" + std::to_string(i + 1) + "=" + args[i]);
    }
    pid_t pid = proc::Spawn(argv, options);
    if (listenFd >= 0) close(listenFd);  // the service's now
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
