// The service program's side: the dispatcher, the handler registration and
// the status reports.
#include "platform/lockfile.h"
#include "platform/paths.h"
#include "platform/priv.h"
#include "svc_internal.h"

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace svc {
namespace detail {
namespace {

constexpr StatusHandle kHandle = 0x5356;  // the one service of this process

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
    ssize_t n = send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    (void)n;
}

void Listen(Dispatcher* d, int listenFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {d->stopListenerFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A client that connects and says nothing must not hold up the others.
        timeval tv{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        Request req{};
        ssize_t n = recv(fd, &req, sizeof req, 0);
        uid_t peer = 0;
        gid_t peerGid = 0;
        std::vector<gid_t> peerGroups;
        bool credOk = priv::PeerCredentials(fd, &peer, &peerGid, &peerGroups);
        std::unique_lock lock(d->mutex);
        if (n != static_cast<ssize_t>(sizeof req) || req.magic != kMagic ||
            (req.op != kOpQuery && req.op != kOpControl)) {
            SendReply(fd, MakeReply(ERROR_INVALID_PARAMETER, getpid(), d->status));
            close(fd);
            continue;
        }
        if (req.op == kOpQuery) {
            SendReply(fd, MakeReply(NO_ERROR, getpid(), d->status));
            close(fd);
            continue;
        }
        long verdict = credOk ? d->Admit(req.code, peer, peerGid, peerGroups) : ERROR_ACCESS_DENIED;
        if (verdict != NO_ERROR) {
            SendReply(fd, MakeReply(verdict, getpid(), d->status));
            close(fd);
            continue;
        }
        // The handler may run long (a stop that waits for transfers); the
        // answer is sent by the main thread when it has returned.
        timeval none{0, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        d->busy = true;
        d->controlFd = fd;
        d->control = req.code;
        d->Wake();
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
    if (!given) return OpenListener(key);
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

int OpenListener(const std::string& key) {
    std::string path = SocketPath(key);
    sockaddr_un addr;
    int dirFd = -1;
    if (!SocketAddress(path, &addr, &dirFd)) return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // We hold the service's lock: a socket file left here is stale.
        unlink(addr.sun_path);
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
            close(fd);
            fd = -1;
        } else {
            // Anyone may ask for the status (the applets run as users);
            // controls are checked against the peer's credentials.
            chmod(addr.sun_path, 0666);
        }
    }
    if (dirFd >= 0) close(dirFd);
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
    ClearStatusFile(d.key);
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

std::string ServiceProgramUsage(std::string_view serviceName, std::string_view what, std::string_view record) {
    std::string program = paths::ProgramPath();
    program = program.empty() ? "service program" : program.substr(program.rfind('/') + 1);
    std::string name(serviceName);
    return program + " is " + std::string(what) + ", run as the service " + name +
           " by the service controller, not by hand: " + std::string(record) + ", then svcctl start " + name + "\n";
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
    d->status = status;
    d->changed.notify_all();
    d->Wake();
    return true;
}

}  // namespace svc
