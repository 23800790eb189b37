// The service program's side: the dispatcher, the handler registration and
// the status reports.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write.
#include "platform/evlog.h"
#include "platform/hints.h"
#include "platform/lockfile.h"
#include "platform/paths.h"
#include "platform/priv.h"
#include "svc_internal.h"

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace svc {
namespace detail {
namespace {

constexpr StatusHandle kHandle = 0x5356;  // the one service of this process

// The service layer's own events, apart from each service's: a service
// that did not start (an error: 7000 with the error severity bits).
constexpr const char* kManagerEventSource = "Service Control Manager";
constexpr uint32_t kEventFailedToStart = 0xC0001B58;

bool SameName(std::string_view a, std::string_view b) {
    auto ka = KeyOf(a), kb = KeyOf(b);
    return ka && kb && *ka == *kb;
}

bool IsPending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

// The dispatcher of this process: everything the listener thread, the
// ServiceMain thread and the main thread share, under one mutex.
class Dispatcher {
public:
    std::string name;
    std::string key;
    DispatcherOptions options;

    std::mutex mutex;
    std::condition_variable changed;
    SERVICE_STATUS status;
    Handler handler;
    bool handlerRegistered = false;
    bool busy = false;          // a control is queued or being handled
    int controlFd = -1;         // the connection waiting for that control's answer
    DWORD control = 0;
    bool stopRequested = false; // SIGTERM not yet delivered
    bool serviceMainDone = false;
    bool ending = false;        // the dispatcher is shutting down

    int wakeFd = -1;            // eventfd: wakes the main thread
    int stopListenerFd = -1;    // eventfd: ends the listener

    void Wake() {
        uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof one);
        (void)n;
    }

    // Decides a control request's fate; called by the listener, mutex held.
    long Admit(DWORD code, uid_t peer, gid_t peerGid, const std::vector<gid_t>& peerGroups) {
        bool defined = (code >= SERVICE_CONTROL_STOP && code <= SERVICE_CONTROL_SHUTDOWN) ||
                       (code >= SERVICE_CONTROL_USER_FIRST && code <= SERVICE_CONTROL_USER_LAST);
        if (!defined) return ERROR_INVALID_PARAMETER;
        if (ending || status.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
        // Only root, the administrators' group and the service's own user
        // may change what it does.
        if (peer != geteuid() && !priv::IsAdministrator(peer, peerGid, peerGroups.empty() ? nullptr : &peerGroups)) return ERROR_ACCESS_DENIED;
        DWORD accepted = status.dwControlsAccepted;
        bool ok = true;
        switch (code) {
            case SERVICE_CONTROL_STOP: ok = accepted & SERVICE_ACCEPT_STOP; break;
            case SERVICE_CONTROL_PAUSE:
            case SERVICE_CONTROL_CONTINUE: ok = accepted & SERVICE_ACCEPT_PAUSE_CONTINUE; break;
            case SERVICE_CONTROL_SHUTDOWN: ok = accepted & SERVICE_ACCEPT_SHUTDOWN; break;
            default: break;  // interrogate and the service's own codes
        }
        if (!handlerRegistered || IsPending(status.dwCurrentState)) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        if (!ok) return ERROR_INVALID_SERVICE_CONTROL;
        if (busy) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        return NO_ERROR;
    }
};

Dispatcher* g_dispatcher = nullptr;  // set while StartServiceCtrlDispatcher runs
std::mutex g_dispatcherMutex;

void SendReply(int fd, const Reply& reply) {
    // One small datagram on a connection of its own: never waits.
    ssize_t n = send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

// A connection whose request has not come yet. A client that says nothing
// must not hold up the others: each waits beside them, and only so long.
struct Waiting {
    int fd;
    std::chrono::steady_clock::time_point deadline;
};
// Those who may control the service wait apart from everyone else (anyone
// may connect, to ask for the status), so that a flood of connections from
// others only ever drops others' connections.
enum Pool { kMayControl, kOthers, kPools };
constexpr size_t kMaxWaiting = 64;       // in each pool; beyond, the one waiting longest is dropped
constexpr int kAcceptsPerRound = 256;    // then the waiting connections have their turn
constexpr auto kRequestDeadline = std::chrono::seconds(2);

// Which pool a connection waits in: root, the service's own user and the
// administrators' group (the peers Admit lets through) or the others. For
// the order of service only: Admit decides on every control.
Pool PoolOf(int fd, const gid_t* admins) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    if (!priv::PeerCredentials(fd, &uid, &gid, &groups)) return kOthers;
    if (uid == 0 || uid == geteuid()) return kMayControl;
    if (admins && (gid == *admins || std::find(groups.begin(), groups.end(), *admins) != groups.end())) return kMayControl;
    return kOthers;
}

// Whether the connection's request (or its end) is there already.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Answers the request waiting on fd, or hands a control to the main thread.
void ServeRequest(Dispatcher* d, int fd) {
    Request req{};
    ssize_t n;
    do {
        n = recv(fd, &req, sizeof req, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    uid_t peer = 0;
    gid_t peerGid = 0;
    std::vector<gid_t> peerGroups;
    bool credOk = priv::PeerCredentials(fd, &peer, &peerGid, &peerGroups);
    std::unique_lock lock(d->mutex);
    if (n != static_cast<ssize_t>(sizeof req) || req.magic != kMagic || (req.op != kOpQuery && req.op != kOpControl)) {
        SendReply(fd, MakeReply(ERROR_INVALID_PARAMETER, getpid(), d->status));
        close(fd);
        return;
    }
    if (req.op == kOpQuery) {
        SendReply(fd, MakeReply(NO_ERROR, getpid(), d->status));
        close(fd);
        return;
    }
    long verdict = credOk ? d->Admit(req.code, peer, peerGid, peerGroups) : ERROR_ACCESS_DENIED;
    if (verdict != NO_ERROR) {
        SendReply(fd, MakeReply(verdict, getpid(), d->status));
        close(fd);
        return;
    }
    // The handler may run long (a stop that waits for transfers); the
    // answer is sent by the main thread when it has returned.
    d->busy = true;
    d->controlFd = fd;
    d->control = req.code;
    d->Wake();
}

void Listen(Dispatcher* d, int listenFd) {
    using Clock = std::chrono::steady_clock;
    int flags = fcntl(listenFd, F_GETFL);
    if (flags >= 0) fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
    // Looked up once: a flood must not cost a read of the group database
    // for every connection.
    gid_t adminGid = 0;
    const gid_t* admins = priv::AdminGroupId(&adminGid) ? &adminGid : nullptr;
    std::deque<Waiting> waiting[kPools];
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{listenFd, POLLIN, 0}, {d->stopListenerFd, POLLIN, 0}});
        int timeoutMs = -1;
        auto now = Clock::now();
        for (const auto& pool : waiting) {
            for (const auto& w : pool) {
                fds.push_back({w.fd, POLLIN, 0});
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
                if (timeoutMs < 0 || left < timeoutMs) timeoutMs = static_cast<int>(std::max<long long>(left, 0));
            }
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        now = Clock::now();
        size_t at = 2;
        for (auto& pool : waiting) {
            std::deque<Waiting> still;
            for (const auto& w : pool) {
                if (fds[at++].revents) {
                    ServeRequest(d, w.fd);
                } else if (now >= w.deadline) {
                    close(w.fd);
                } else {
                    still.push_back(w);
                }
            }
            pool.swap(still);
        }
        if (!(fds[0].revents & POLLIN)) continue;
        for (int i = 0; i < kAcceptsPerRound; ++i) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            // A client sends its request as soon as it has connected: most
            // are answered here, and never wait in a pool.
            if (Readable(fd)) {
                ServeRequest(d, fd);
                continue;
            }
            auto& pool = waiting[PoolOf(fd, admins)];
            if (pool.size() >= kMaxWaiting) {
                close(pool.front().fd);
                pool.pop_front();
            }
            pool.push_back({fd, now + kRequestDeadline});
        }
    }
    for (const auto& pool : waiting) {
        for (const auto& w : pool) close(w.fd);
    }
}

// Runs one control through the handler on the calling (main) thread.
void RunHandler(Dispatcher* d, std::unique_lock<std::mutex>& lock, DWORD code) {
    Handler handler = d->handler;
    lock.unlock();
    if (handler) handler(code);
    lock.lock();
}

// Delivers SIGTERM's stop once the service can take it: a handler exists and
// it is neither starting nor stopping; a service that never accepts stop
// keeps it waiting.
void DeliverPendingStop(Dispatcher* d, std::unique_lock<std::mutex>& lock) {
    if (!d->stopRequested || d->busy) return;
    DWORD state = d->status.dwCurrentState;
    if (state == SERVICE_STOPPED || state == SERVICE_STOP_PENDING) {
        d->stopRequested = false;
        return;
    }
    if (!d->handlerRegistered || state == SERVICE_START_PENDING || !(d->status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
        return;
    }
    d->stopRequested = false;
    d->busy = true;
    RunHandler(d, lock, SERVICE_CONTROL_STOP);
    d->busy = false;
}

void ServeControls(Dispatcher* d, int signalFd) {
    std::unique_lock lock(d->mutex);
    for (;;) {
        if (d->busy && d->controlFd >= 0) {
            int fd = d->controlFd;
            DWORD code = d->control;
            d->controlFd = -1;
            RunHandler(d, lock, code);
            SendReply(fd, MakeReply(NO_ERROR, getpid(), d->status));
            close(fd);
            d->busy = false;
        }
        DeliverPendingStop(d, lock);
        if (d->serviceMainDone || (d->status.dwCurrentState == SERVICE_STOPPED && !d->busy)) return;

        lock.unlock();
        pollfd fds[2] = {{d->wakeFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
        int rc = poll(fds, 2, -1);
        lock.lock();
        if (rc < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t n = read(d->wakeFd, &count, sizeof count);
            (void)n;
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
            if (info.ssi_signo == SIGTERM) {
                d->stopRequested = true;
            } else if (info.ssi_signo == SIGHUP && d->options.hangupAsControl200 && d->handlerRegistered && !d->busy &&
                       !IsPending(d->status.dwCurrentState) && d->status.dwCurrentState != SERVICE_STOPPED) {
                // Like control 200 from a manager: dropped when the service
                // is busy or not in a state to take it, never queued.
                d->busy = true;
                RunHandler(d, lock, 200);
                d->busy = false;
            }
        }
    }
}

std::vector<std::string> StartArguments(const std::string& name) {
    std::vector<std::string> args = {name};
    const char* argc = std::getenv("OVALGATE_SERVICE_ARGC");
    long count = argc ? std::strtol(argc, nullptr, 10) : 0;
    if (count < 0 || count > 4096) count = 0;
    for (long i = 1; i <= count; ++i) {
        std::string var = "OVALGATE_SERVICE_ARG" + std::to_string(i);
        const char* value = std::getenv(var.c_str());
        args.emplace_back(value ? value : "");
        unsetenv(var.c_str());
    }
    unsetenv("OVALGATE_SERVICE_ARGC");
    unsetenv("OVALGATE_SERVICE");
    return args;
}

// The control socket a manager bound for us (a service under its own
// account may not make names in run/ovalgate), else one of our own.
int TakeListener(const std::string& key) {
    const char* given = std::getenv("OVALGATE_SERVICE_LISTEN_FD");
    if (!given) {
        int runFd = open(paths::RunDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int fd = runFd < 0 ? -1 : OpenListener(runFd, key);
        if (runFd >= 0) close(runFd);
        return fd;
    }
    int fd = std::atoi(given);
    unsetenv("OVALGATE_SERVICE_LISTEN_FD");
    int listening = 0, type = 0;
    socklen_t len = sizeof listening, typeLen = sizeof type;
    if (fd < 3 || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_SEQPACKET) {
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace

int OpenListener(int runFd, const std::string& key) {
    // Made in a folder of our own (0700: nobody else may enter it), given
    // its mode there, then renamed over whatever has the name: the mode is
    // set before the name exists, and no name others may reach is followed.
    const std::string privateName = key + ".sock.new." + RandomName();
    if (mkdirat(runFd, privateName.c_str(), 0700) != 0) return -1;
    int privateFd = openat(runFd, privateName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    int fd = -1;
    if (privateFd >= 0 && fstat(privateFd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 0777) == 0700) {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = "/proc/self/fd/" + std::to_string(privateFd) + "/s";
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        // Anyone may ask for the status (the applets run as users);
        // controls are checked against the peer's credentials. The longest
        // queue the system allows: a client whose connection finds the
        // queue full waits, while one flooding it retries at once.
        bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  fchmodat(privateFd, "s", 0666, 0) == 0 && listen(fd, SOMAXCONN) == 0 &&
                  renameat(privateFd, "s", runFd, (key + ".sock").c_str()) == 0;
        if (!ok && fd >= 0) {
            unlinkat(privateFd, "s", 0);
            close(fd);
            fd = -1;
        }
    }
    if (privateFd >= 0) close(privateFd);
    unlinkat(runFd, privateName.c_str(), AT_REMOVEDIR);
    return fd;
}

namespace {

// A service runs with "/" as its working folder, as daemons do, so that no
// relative file name depends on where the manager that started it was run,
// and the service keeps no folder busy that someone may want to unmount.
// The suite's own path variables are made absolute first, so that a
// relative root still names the same folder afterwards.
void LeaveWorkingFolder() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) {
        for (const char* var : {"OVALGATE_ROOT", "OVALGATE_EVENTLOG"}) {
            const char* value = std::getenv(var);
            if (value && *value && *value != '/') setenv(var, (std::string(cwd) + "/" + value).c_str(), 1);
        }
    }
    // "/" always exists; a failure leaves the folder as it was.
    if (chdir("/") != 0) return;
}

void RemoveSocketFile(const std::string& key) {
    sockaddr_un addr;
    int dirFd = -1;
    if (SocketAddress(SocketPath(key), &addr, &dirFd)) unlink(addr.sun_path);
    if (dirFd >= 0) close(dirFd);
}

}  // namespace
}  // namespace detail

using namespace detail;

long StartServiceCtrlDispatcher(std::string_view serviceName, ServiceMainFunction serviceMain,
                                const DispatcherOptions& options) {
    const char* startedAs = std::getenv("OVALGATE_SERVICE");
    if (!startedAs || !SameName(startedAs, serviceName) || !serviceMain) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    LeaveWorkingFolder();

    // Shared with the ServiceMain thread, which may outlive this call.
    auto shared = std::make_shared<Dispatcher>();
    Dispatcher& d = *shared;
    d.name = std::string(serviceName);
    d.key = *key;
    d.options = options;
    d.status.dwCurrentState = SERVICE_START_PENDING;

    paths::MakeDirs(paths::RunDir());
    lockfile::Lock lock;
    int err = lock.TryAcquire(PidPath(d.key));
    if (err == EWOULDBLOCK) return ERROR_SERVICE_ALREADY_RUNNING;
    if (err != 0) return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    lock.WriteText(std::to_string(getpid()) + "\n");
    // Nothing the service runs gains privileges (a set-user-ID program,
    // file capabilities): a service that cannot promise it does not run.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        const int failed = errno;
        evlog::Report(kManagerEventSource, kEventFailedToStart, evlog::Type::Error,
                      "The " + d.name + " service did not start: no_new_privs could not be set (prctl: " +
                          std::strerror(failed) + "), and no service runs without it.");
        SERVICE_STATUS stopped;
        stopped.dwWin32ExitCode = ERROR_ACCESS_DENIED;
        WriteStatusFile(d.key, stopped);
        RemoveSocketFile(d.key);
        lock.Release(true);
        return ERROR_ACCESS_DENIED;
    }
    // Who may not open the lock learns from this file that we run.
    if (!WriteRunningStatus(d.key, d.status)) ClearStatusFile(d.key);
    std::vector<std::string> args = StartArguments(d.name);

    // SIGTERM and SIGHUP are read on the main thread only: block them before
    // any thread of ours exists, so that every thread inherits the mask.
    sigset_t handled, previous;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &handled, &previous);
    int signalFd = signalfd(-1, &handled, SFD_CLOEXEC);
    d.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d.stopListenerFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int listenFd = TakeListener(d.key);
    auto cleanupFds = [&] {
        for (int fd : {signalFd, d.wakeFd, d.stopListenerFd, listenFd}) {
            if (fd >= 0) close(fd);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    };
    if (signalFd < 0 || d.wakeFd < 0 || d.stopListenerFd < 0 || listenFd < 0) {
        cleanupFds();
        lock.Release(true);
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    {
        std::lock_guard guard(g_dispatcherMutex);
        g_dispatcher = &d;
    }

    std::thread listener(Listen, &d, listenFd);
    std::thread mainThread([shared, args, serviceMain] {
        serviceMain(args);
        std::lock_guard guard(shared->mutex);
        shared->serviceMainDone = true;
        shared->changed.notify_all();
        if (shared->wakeFd >= 0) shared->Wake();
    });

    ServeControls(&d, signalFd);

    // The service has stopped (or ServiceMain returned without saying so).
    bool joined = false;
    {
        std::unique_lock guard(d.mutex);
        d.ending = true;
        if (d.status.dwCurrentState != SERVICE_STOPPED) {
            d.status.dwCurrentState = SERVICE_STOPPED;
        }
        d.status.dwControlsAccepted = 0;
        d.status.dwCheckPoint = 0;
        d.status.dwWaitHint = 0;
        // ServiceMain normally ends right after its last report; give it a
        // bounded time, then leave it behind rather than hang the process.
        joined = d.changed.wait_for(guard, std::chrono::seconds(10), [&] { return d.serviceMainDone; });
    }
    if (joined) {
        mainThread.join();
    } else {
        mainThread.detach();
    }
    {
        std::lock_guard guard(g_dispatcherMutex);
        std::lock_guard inner(d.mutex);
        g_dispatcher = nullptr;
    }
    WriteStatusFile(d.key, d.status);
    uint64_t one = 1;
    ssize_t n = write(d.stopListenerFd, &one, sizeof one);
    (void)n;
    listener.join();
    if (d.controlFd >= 0) {
        SendReply(d.controlFd, MakeReply(ERROR_SERVICE_NOT_ACTIVE, getpid(), d.status));
        close(d.controlFd);
    }
    RemoveSocketFile(d.key);
    {
        std::lock_guard guard(d.mutex);
        cleanupFds();
        d.wakeFd = -1;
    }
    lock.Release(true);
    SweepIfMarked(d.key);
    return NO_ERROR;
}

std::string ServiceProgramUsage(std::string_view serviceName, std::string_view what) {
    const std::string path = paths::ProgramPath();
    const std::string program = path.empty() ? "service program" : path.substr(path.rfind('/') + 1);
    const std::string name(serviceName);
    // The package records the suite's services; root starts them, since the
    // record names the account root switches to.
    return program + " is " + std::string(what) + ", run as the service " + name +
           " by the service controller, not by hand: sudo svcctl start " + name +
           " (the package records it; to record it again: sudo " + hints::RecordWithAccountCommand(name, path) + ")\n";
}

StatusHandle RegisterServiceCtrlHandler(std::string_view serviceName, Handler handler) {
    std::lock_guard guard(g_dispatcherMutex);
    Dispatcher* d = g_dispatcher;
    if (!d || !SameName(d->name, serviceName) || !handler) return 0;
    std::lock_guard inner(d->mutex);
    d->handler = std::move(handler);
    d->handlerRegistered = true;
    d->Wake();
    return kHandle;
}

bool SetServiceStatus(StatusHandle handle, const SERVICE_STATUS& status) {
    std::lock_guard guard(g_dispatcherMutex);
    Dispatcher* d = g_dispatcher;
    if (!d || handle != kHandle) {
        errno = EBADF;
        return false;
    }
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) return false;
    std::lock_guard inner(d->mutex);
    const bool stateChanged = d->status.dwCurrentState != status.dwCurrentState;
    d->status = status;
    if (stateChanged) WriteRunningStatus(d->key, status);
    d->changed.notify_all();
    d->Wake();
    return true;
}

}  // namespace svc
