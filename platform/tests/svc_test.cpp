#include "platform/svc.h"

#include "platform/hints.h"
#include "platform/lockfile.h"
#include "platform/proc.h"
#include "platform/reg.h"
#include "platform/safe_file.h"
#include "../src/svc_internal.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include "ovtest/acl.h"
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace svc;

namespace {

// Each test gets a root of its own, so records and run files never meet.
class SvcTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovsvc.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
        SetRequestTimeout(30000);
        log_ = root_ + "/events.log";
    }
    void TearDown() override {
        // Any service a failed test left running is told to stop.
        // Then wait (bounded) until the processes are gone, so that none
        // writes into the folder after it was removed.
        std::vector<ENUM_SERVICE_STATUS> all;
        EnumServicesStatus(all);
        for (const auto& e : all) {
            SERVICE_STATUS s;
            pid_t pid = PidOf(e.serviceName);
            if (e.status.dwCurrentState != SERVICE_STOPPED) ControlService(e.serviceName, SERVICE_CONTROL_STOP, &s);
            for (int i = 0; pid > 0 && i < 1000 && kill(pid, 0) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        unsetenv("OVALGATE_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    long Create(const std::string& name, std::vector<std::string> extra = {}) {
        ServiceConfig c;
        c.name = name;
        c.displayName = name + " display";
        c.binaryPath = SVC_TESTSERVICE;
        c.arguments = {"--name", name, "--log", log_};
        c.arguments.insert(c.arguments.end(), extra.begin(), extra.end());
        return CreateService(c);
    }

    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Polls until the service's state is `state` (bounded: 60 s).
    SERVICE_STATUS WaitFor(const std::string& name, DWORD state) {
        SERVICE_STATUS s;
        for (int i = 0; i < 6000; ++i) {
            if (QueryServiceStatus(name, &s) == NO_ERROR && s.dwCurrentState == state) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << name << " never reached " << StateName(state) << ", last " << StateName(s.dwCurrentState);
        return s;
    }

    bool WaitForLog(const std::string& text) {
        for (int i = 0; i < 6000; ++i) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    pid_t PidOf(const std::string& name) {
        std::string key = name;
        for (auto& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        std::ifstream in(std::string(getenv("OVALGATE_ROOT")) + "/run/ovalgate/" + key + ".pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }

    // The address of the control socket of the service whose key is `key`.
    bool SocketOf(const std::string& key, sockaddr_un* addr) const {
        const std::string path = root_ + "/run/ovalgate/" + key + ".sock";
        *addr = sockaddr_un{};
        addr->sun_family = AF_UNIX;
        if (path.size() >= sizeof addr->sun_path) return false;
        std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    std::string root_, log_;
};

TEST_F(SvcTest, RunsPausesContinuesTakesUserCodeAndStops) {
    ASSERT_EQ(Create("Demo"), NO_ERROR);
    SERVICE_STATUS s;
    ASSERT_EQ(QueryServiceStatus("demo", &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);

    // A start argument that a shell would split or run arrives whole.
    ASSERT_EQ(StartService("Demo", {"debug", "; rm -rf / $(id)"}), NO_ERROR);
    s = WaitFor("Demo", SERVICE_RUNNING);
    EXPECT_EQ(s.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PAUSE_CONTINUE);
    EXPECT_NE(Log().find("main Demo\narg debug\narg ; rm -rf / $(id)\n"), std::string::npos) << Log();

    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_PAUSE, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_PAUSED);  // the answer comes after the handler returned
    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_CONTINUE, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(ControlService("Demo", 200, &s), NO_ERROR);
    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_INTERROGATE, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_SHUTDOWN, &s), NO_ERROR);

    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    ASSERT_TRUE(WaitForLog("dispatcher 0\n"));
    EXPECT_NE(Log().find("control 2\ncontrol 3\ncontrol 200\ncontrol 4\ncontrol 5\ncontrol 1\nmain ends\n"),
              std::string::npos)
        << Log();
    s = WaitFor("Demo", SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
    EXPECT_FALSE(fs::exists(root_ + "/run/ovalgate/demo.sock"));
    EXPECT_FALSE(fs::exists(root_ + "/run/ovalgate/demo.pid"));
    EXPECT_EQ(ControlService("Demo", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_NOT_ACTIVE);

    // A start right after the stop's answer, while that run may still be
    // putting its files away, waits for it instead of calling it running.
    ASSERT_EQ(StartService("Demo"), NO_ERROR);
    WaitFor("Demo", SERVICE_RUNNING);
    ASSERT_EQ(ControlService("Demo", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    ASSERT_EQ(StartService("Demo"), NO_ERROR);
    WaitFor("Demo", SERVICE_RUNNING);
}

TEST_F(SvcTest, ManagerErrors) {
    ASSERT_EQ(Create("Svc", {"--nopause"}), NO_ERROR);
    EXPECT_EQ(Create("SVC"), ERROR_SERVICE_EXISTS);  // names compare without case
    ServiceConfig dup;
    dup.name = "Other";
    dup.displayName = "svc DISPLAY";
    dup.binaryPath = "/bin/true";
    EXPECT_EQ(CreateService(dup), ERROR_DUPLICATE_SERVICE_NAME);
    ServiceConfig bad = dup;
    bad.displayName = "x";
    for (std::string name : {"", "../etc", "a/b", ".hidden", "sp ace"}) {
        bad.name = name;
        EXPECT_EQ(CreateService(bad), ERROR_INVALID_NAME) << name;
    }
    bad.name = "Other";
    bad.binaryPath = "relative/prog";
    EXPECT_EQ(CreateService(bad), ERROR_INVALID_PARAMETER);
    bad.binaryPath = "/bin/true";
    bad.arguments = {"line\nBinaryPath=/bin/evil"};
    EXPECT_EQ(CreateService(bad), ERROR_INVALID_PARAMETER);

    SERVICE_STATUS s;
    EXPECT_EQ(StartService("Missing"), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(QueryServiceStatus("Missing", &s), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(ControlService("Missing", 1, &s), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(DeleteService("Missing"), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(ControlService("Svc", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_EQ(StartService("Svc"), NO_ERROR);
    WaitFor("Svc", SERVICE_RUNNING);
    EXPECT_EQ(StartService("Svc"), ERROR_SERVICE_ALREADY_RUNNING);
    struct {
        DWORD code;
        long expected;
    } const cases[] = {
        {SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},  // not in the accepted set
        {SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
        {0, ERROR_INVALID_PARAMETER},
        {6, ERROR_INVALID_PARAMETER},
        {127, ERROR_INVALID_PARAMETER},
        {256, ERROR_INVALID_PARAMETER},
        {128, NO_ERROR},
        {255, NO_ERROR},
    };
    for (const auto& c : cases) EXPECT_EQ(ControlService("Svc", c.code, &s), c.expected) << c.code;

    std::vector<ENUM_SERVICE_STATUS> all;
    ASSERT_EQ(EnumServicesStatus(all), NO_ERROR);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].serviceName, "Svc");
    EXPECT_EQ(all[0].displayName, "Svc display");
    EXPECT_EQ(all[0].status.dwCurrentState, SERVICE_RUNNING);

    // Deleting a running service marks it; it goes when it stops.
    EXPECT_EQ(DeleteService("Svc"), NO_ERROR);
    EXPECT_EQ(DeleteService("Svc"), ERROR_SERVICE_MARKED_FOR_DELETE);
    ASSERT_EQ(ControlService("Svc", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    ASSERT_TRUE(WaitForLog("dispatcher 0\n"));
    for (int i = 0; i < 1000 && OpenService("Svc") == NO_ERROR; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(OpenService("Svc"), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(Create("Svc"), NO_ERROR);
}

TEST_F(SvcTest, KilledServiceReadsStoppedAndStartsAgain) {
    ASSERT_EQ(Create("Victim"), NO_ERROR);
    ASSERT_EQ(StartService("Victim"), NO_ERROR);
    WaitFor("Victim", SERVICE_RUNNING);
    pid_t pid = PidOf("victim");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    SERVICE_STATUS s = WaitFor("Victim", SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_EQ(ControlService("Victim", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_TRUE(fs::exists(root_ + "/run/ovalgate/victim.sock"));  // left behind by the kill

    ASSERT_EQ(StartService("Victim"), NO_ERROR);
    WaitFor("Victim", SERVICE_RUNNING);
    EXPECT_NE(PidOf("victim"), pid);
    ASSERT_EQ(ControlService("Victim", SERVICE_CONTROL_STOP, &s), NO_ERROR);
}

TEST_F(SvcTest, SignalsBecomeControls) {
    ASSERT_EQ(Create("Sig", {"--hup"}), NO_ERROR);
    ASSERT_EQ(StartService("Sig"), NO_ERROR);
    WaitFor("Sig", SERVICE_RUNNING);
    pid_t pid = PidOf("sig");
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    ASSERT_TRUE(WaitForLog("control 200\n"));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForLog("control 1\n"));
    ASSERT_TRUE(WaitForLog("dispatcher 0\n"));
    EXPECT_EQ(WaitFor("Sig", SERVICE_STOPPED).dwWin32ExitCode, 0u);

    // Without the option SIGHUP is ignored (and does not end the process).
    ASSERT_EQ(Create("Plain"), NO_ERROR);
    ASSERT_EQ(StartService("Plain"), NO_ERROR);
    WaitFor("Plain", SERVICE_RUNNING);
    ASSERT_EQ(kill(PidOf("plain"), SIGHUP), 0);
    SERVICE_STATUS s;
    ASSERT_EQ(ControlService("Plain", SERVICE_CONTROL_INTERROGATE, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    ASSERT_EQ(ControlService("Plain", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    EXPECT_EQ(Log().find("control 200\ncontrol 4"), std::string::npos);
}

TEST_F(SvcTest, StartPendingIsVisibleAndSigtermWaitsForIt) {
    ASSERT_EQ(Create("Slow"), NO_ERROR);
    ASSERT_EQ(StartService("Slow", {"holdstart"}), NO_ERROR);
    ASSERT_TRUE(WaitForLog("arg holdstart\n"));
    SERVICE_STATUS s;
    ASSERT_EQ(QueryServiceStatus("Slow", &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_START_PENDING);
    EXPECT_EQ(s.dwCheckPoint, 1u);
    EXPECT_EQ(s.dwWaitHint, 1000u);
    EXPECT_EQ(ControlService("Slow", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // SIGTERM now is kept until the service runs, then handled as stop.
    ASSERT_EQ(kill(PidOf("Slow"), SIGTERM), 0);
    std::ofstream(log_ + ".release") << "go";
    ASSERT_TRUE(WaitForLog("dispatcher 0\n"));
    EXPECT_NE(Log().find("running\ncontrol 1\n"), std::string::npos) << Log();
    EXPECT_EQ(WaitFor("Slow", SERVICE_STOPPED).dwWin32ExitCode, 0u);
}

TEST_F(SvcTest, ControlDuringAnotherIsRefusedWhileQueriesAreAnswered) {
    ASSERT_EQ(Create("Busy"), NO_ERROR);
    ASSERT_EQ(StartService("Busy"), NO_ERROR);
    WaitFor("Busy", SERVICE_RUNNING);
    auto slow = std::async(std::launch::async, [] {
        SERVICE_STATUS s;
        return ControlService("Busy", 201, &s);
    });
    ASSERT_TRUE(WaitForLog("control 201\n"));
    SERVICE_STATUS s;
    EXPECT_EQ(ControlService("Busy", 200, &s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    EXPECT_EQ(ControlService("Busy", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    ASSERT_EQ(QueryServiceStatus("Busy", &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    std::ofstream(log_ + ".release") << "go";
    EXPECT_EQ(slow.get(), NO_ERROR);
    EXPECT_EQ(ControlService("Busy", SERVICE_CONTROL_STOP, &s), NO_ERROR);
}

// A client that connects and says nothing does not hold the listener: a
// query and a control are answered while 20 such clients wait.
TEST_F(SvcTest, SilentClientsDoNotHoldTheControlSocket) {
    ASSERT_EQ(Create("Quiet"), NO_ERROR);
    ASSERT_EQ(StartService("Quiet"), NO_ERROR);
    WaitFor("Quiet", SERVICE_RUNNING);
    sockaddr_un addr{};
    ASSERT_TRUE(SocketOf("quiet", &addr));
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
        silent.push_back(fd);
    }
    SERVICE_STATUS s;
    EXPECT_EQ(QueryServiceStatus("Quiet", &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(ControlService("Quiet", SERVICE_CONTROL_PAUSE, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_PAUSED);
    for (int fd : silent) close(fd);
}

// Runs `work` in a child process as nobody (a user outside the
// administrators' group), which ends with its result; the pid, or -1.
template <typename Work>
pid_t AsNobody(Work work) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    const gid_t nogroup = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 || setresuid(65534, 65534, 65534) != 0) {
        _exit(2);
    }
    _exit(work());
}

// The child's exit code, or -1.
int ExitOf(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A user outside the administrators' group keeps opening connections that
// never send (900 held, the oldest closed for each new one; bounded in count
// and time) while root and another outsider ask: every query and control is
// answered, the outsiders' queries too (a request that is there when its
// connection is accepted is answered at once). Needs root to be two users.
TEST_F(SvcTest, FloodOfSilentConnectionsNeverMakesARunningServiceReadAsStopped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the flood comes from another user";
    chmod(root_.c_str(), 0755);
    ASSERT_EQ(Create("Flooded"), NO_ERROR);
    ASSERT_EQ(StartService("Flooded"), NO_ERROR);
    WaitFor("Flooded", SERVICE_RUNNING);
    SetRequestTimeout(30000);
    sockaddr_un addr{};
    ASSERT_TRUE(SocketOf("flooded", &addr));
    int started[2];
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t flooder = AsNobody([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        std::deque<int> held;
        for (long i = 0; i < 2000000 && std::chrono::steady_clock::now() < end; ++i) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd >= 0) {
                connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                held.push_back(fd);
            }
            if (held.size() >= 900 || (fd < 0 && !held.empty())) {
                close(held.front());
                held.pop_front();
            }
            if (i == 900 && write(started[1], "x", 1) != 1) return 1;
        }
        return 0;
    });
    ASSERT_GT(flooder, 0);
    close(started[1]);
    char x;
    ASSERT_EQ(read(started[0], &x, 1), 1);  // under way
    close(started[0]);
    SERVICE_STATUS s;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(QueryServiceStatus("Flooded", &s), NO_ERROR);
        EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
        EXPECT_EQ(ControlService("Flooded", SERVICE_CONTROL_INTERROGATE, &s), NO_ERROR);
        EXPECT_EQ(s.dwCurrentState, SERVICE_RUNNING);
        EXPECT_EQ(ExitOf(AsNobody([] {
                      SERVICE_STATUS status;
                      return QueryServiceStatus("Flooded", &status) == NO_ERROR &&
                                     status.dwCurrentState == SERVICE_RUNNING
                                 ? 0
                                 : 1;
                  })),
                  0);
    }
    EXPECT_EQ(ControlService("Flooded", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    kill(flooder, SIGKILL);
    ExitOf(flooder);
    EXPECT_EQ(WaitFor("Flooded", SERVICE_STOPPED).dwWin32ExitCode, 0u);
}

// A busy machine leaves the service no time while an outsider's query and
// then his hundred silent connections arrive (here: the service is stopped
// by SIGSTOP meanwhile). The query was there when its connection was taken,
// so it is answered before the silent ones can push it out of the queue of
// those waiting to speak.
TEST_F(SvcTest, ARequestThereWhenItsConnectionIsTakenIsAnsweredBeforeAFloodFollowingIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the flood comes from another user";
    chmod(root_.c_str(), 0755);
    ASSERT_EQ(Create("Busy"), NO_ERROR);
    ASSERT_EQ(StartService("Busy"), NO_ERROR);
    WaitFor("Busy", SERVICE_RUNNING);
    const pid_t service = PidOf("Busy");
    ASSERT_GT(service, 0);
    sockaddr_un addr{};
    ASSERT_TRUE(SocketOf("busy", &addr));
    int sent[2], resumed[2];
    ASSERT_EQ(pipe2(sent, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(resumed, O_CLOEXEC), 0);
    ASSERT_EQ(kill(service, SIGSTOP), 0);
    const pid_t outsider = AsNobody([&] {
        int query = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const detail::Request request{detail::kMagic, detail::kOpQuery, 0};
        if (query < 0 || connect(query, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            send(query, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) {
            return 2;
        }
        for (int i = 0; i < 100; ++i) {
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd >= 0) connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // held until exit
        }
        char x;
        if (write(sent[1], "x", 1) != 1 || read(resumed[0], &x, 1) != 1) return 2;
        timeval wait{60, 0};
        setsockopt(query, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        detail::Reply reply{};
        return recv(query, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply) &&
                       reply.magic == detail::kMagic && reply.error == 0 && reply.status[1] == SERVICE_RUNNING
                   ? 0
                   : 1;
    });
    close(sent[1]);
    close(resumed[0]);
    char x;
    const bool ready = read(sent[0], &x, 1) == 1;
    kill(service, SIGCONT);
    EXPECT_EQ(write(resumed[1], "x", 1), 1);
    close(sent[0]);
    close(resumed[1]);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ExitOf(outsider), 0) << "the outsider's query was not answered";
    SERVICE_STATUS s;
    EXPECT_EQ(ControlService("Busy", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    WaitFor("Busy", SERVICE_STOPPED);
}

// Whose pid lock is held runs: when it does not answer (no socket yet, or
// every connection closed unanswered, as a flooded listener does), a query
// and a control fail with 1053 after their time, never "stopped" or "not
// started". Once the lock is free, it reads as stopped again.
TEST_F(SvcTest, AServiceHoldingItsLockWithoutAnsweringIsNeverReadAsStopped) {
    ASSERT_EQ(Create("Mute"), NO_ERROR);
    SetRequestTimeout(300);
    fs::create_directories(root_ + "/run/ovalgate");
    lockfile::Lock lock;
    ASSERT_EQ(lock.TryAcquire(root_ + "/run/ovalgate/mute.pid"), 0);
    for (bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "connections closed unanswered" : "no socket");
        int listener = -1;
        std::atomic<bool> done{false};
        std::thread closer;
        if (closing) {
            listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            ASSERT_TRUE(SocketOf("mute", &addr));
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(listen(listener, 64), 0);
            closer = std::thread([&] {
                for (int i = 0; i < 100000 && !done; ++i) {
                    pollfd p{listener, POLLIN, 0};
                    if (poll(&p, 1, 10) > 0) close(accept(listener, nullptr, nullptr));
                }
            });
        }
        SERVICE_STATUS s;
        EXPECT_EQ(QueryServiceStatus("Mute", &s), ERROR_SERVICE_REQUEST_TIMEOUT);
        EXPECT_EQ(ControlService("Mute", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_REQUEST_TIMEOUT);
        EXPECT_EQ(StartService("Mute"), ERROR_SERVICE_REQUEST_TIMEOUT);
        std::vector<ENUM_SERVICE_STATUS> all;
        ASSERT_EQ(EnumServicesStatus(all), NO_ERROR);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].queryError, ERROR_SERVICE_REQUEST_TIMEOUT);
        done = true;
        if (closer.joinable()) closer.join();
        if (listener >= 0) close(listener);
    }
    lock.Release(true);
    SERVICE_STATUS s;
    ASSERT_EQ(QueryServiceStatus("Mute", &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(ControlService("Mute", SERVICE_CONTROL_STOP, &s), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(SvcTest, FailedStartShowsExitCodes) {
    ASSERT_EQ(Create("Fails"), NO_ERROR);
    ASSERT_EQ(StartService("Fails", {"fail=7"}), NO_ERROR);
    SERVICE_STATUS s = WaitFor("Fails", SERVICE_STOPPED);
    EXPECT_EQ(s.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(s.dwServiceSpecificExitCode, 7u);
}

TEST_F(SvcTest, ProgramNotStartedAsServiceOrMissing) {
    // Run by hand, the dispatcher refuses (1063) and the program ends.
    auto r = proc::SpawnAndWait({SVC_TESTSERVICE, "--name", "Hand", "--log", log_});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(Log().find("dispatcher 1063"), std::string::npos);

    ServiceConfig c;
    c.name = "Ghost";
    c.binaryPath = root_ + "/no-such-program";
    ASSERT_EQ(CreateService(c), NO_ERROR);
    EXPECT_EQ(StartService("Ghost"), ERROR_FILE_NOT_FOUND);
    c.name = "NotAService";
    c.binaryPath = "/bin/true";
    ASSERT_EQ(CreateService(c), NO_ERROR);
    EXPECT_EQ(StartService("NotAService"), ERROR_SERVICE_REQUEST_TIMEOUT);
    c.name = "Off";
    c.startType = SERVICE_DISABLED;
    ASSERT_EQ(CreateService(c), NO_ERROR);
    EXPECT_EQ(StartService("Off"), ERROR_SERVICE_DISABLED);
}

// Started from any folder, with a root named relative to it, a service
// works in "/" and still finds its root.
TEST_F(SvcTest, ServiceWorksInTheRootFolderWhereverItWasStarted) {
    const fs::path before = fs::current_path();
    fs::create_directory(root_ + "/relroot");
    fs::current_path(root_);
    setenv("OVALGATE_ROOT", "relroot", 1);
    ASSERT_EQ(Create("Elsewhere"), NO_ERROR);
    EXPECT_EQ(StartService("Elsewhere"), NO_ERROR);
    WaitFor("Elsewhere", SERVICE_RUNNING);
    SERVICE_STATUS s;
    EXPECT_EQ(ControlService("Elsewhere", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    fs::current_path(before);
    setenv("OVALGATE_ROOT", (root_ + "/relroot").c_str(), 1);
    EXPECT_TRUE(WaitForLog("main ends"));
    EXPECT_NE(Log().find("cwd /\n"), std::string::npos) << Log();
}

}  // namespace

namespace {

// A root deeper than a UNIX socket name may be (108 bytes), as a build
// folder's test root can be.
TEST_F(SvcTest, DeepRootStillServes) {
    std::string deep = root_ + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    setenv("OVALGATE_ROOT", deep.c_str(), 1);
    ASSERT_EQ(Create("Deep"), NO_ERROR);
    ASSERT_EQ(StartService("Deep"), NO_ERROR);
    WaitFor("Deep", SERVICE_RUNNING);
    SERVICE_STATUS s;
    ASSERT_EQ(ControlService("Deep", SERVICE_CONTROL_STOP, &s), NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, SERVICE_STOPPED);
}

}  // namespace

namespace {

// The check of the programs that act on the machine settings: only root is
// refused, and only while someone else may write the hive or a folder on
// the way to it (a group other than root's, or everyone).
TEST_F(SvcTest, RootIsRefusedOnlyOnSettingsOthersMayWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the hive is given to another group";
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key), 0);
    ASSERT_EQ(key.SetDword("wPort", 69), 0);
    const std::string hive = reg::HivePath(reg::Hive::LocalMachine);
    const std::string folder = hive.substr(0, hive.rfind('/'));
    constexpr gid_t kGroup = 4242;  // no group of root's
    ASSERT_EQ(chown(hive.c_str(), 0, kGroup), 0);
    ASSERT_EQ(chown(folder.c_str(), 0, kGroup), 0);
    struct Case {
        const char* what;
        uid_t euid;
        mode_t folderMode, hiveMode;
        std::string refused;  // "" when allowed, else what the reason names
    } const cases[] = {
        {"root, the group may write the hive", 0, 0755, 0664, hive + " can be written by others than root (group 4242"},
        {"root, everyone may write the hive", 0, 0755, 0646, hive + " can be written by others than root (everyone"},
        {"root, the group may write the folder", 0, 02775, 0644, folder + " can be written by others than root"},
        {"root, root alone may write them", 0, 0755, 0644, ""},
        {"not root, the group may write both", 1000, 02775, 0664, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        ASSERT_EQ(chmod(hive.c_str(), c.hiveMode), 0);
        const std::string why = RootOnSettingsOthersMayWrite(c.euid);
        if (c.refused.empty()) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_EQ(why.rfind(c.refused, 0), 0u) << why;
        const std::string text = hints::RootOnSharedSettingsText("tftpdesk", why);
        for (const std::string& part : {std::string("tftpdesk does not run as root"), why, std::string("adduser USER ovalgate"),
                                        std::string("svcctl start")})
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // The mode bits do not tell it all: a user the ACL names may write too.
    const std::string acl = ovtest::acl::Text({{ovtest::acl::UserObj, 6},
                                               {ovtest::acl::User, 6, 65534},
                                               {ovtest::acl::GroupObj, 4},
                                               {ovtest::acl::Mask, 6},
                                               {ovtest::acl::Other, 4}});
    for (const std::string& path : {hive, folder}) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(hive.c_str(), 0644), 0);
        ASSERT_EQ(RootOnSettingsOthersMayWrite(0), "");
        ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
        const std::string why = RootOnSettingsOthersMayWrite(0);
        EXPECT_EQ(why.rfind(path + " can be written by others than root (user ", 0), 0u) << why;
        ASSERT_EQ(removexattr(path.c_str(), "system.posix_acl_access"), 0);
    }
}

}  // namespace

namespace {

// A script's interpreter is the path its #! line names, read as the kernel
// reads it: blanks and tabs before it skipped, ending at a blank, tab, NUL or
// the newline, within the first 256 bytes. A relative name is refused with
// the name as read, which shows what was read; a file the kernel would not
// run as a script (exec fails, nothing runs) has no interpreter to judge.
TEST(SvcInterpreter, ReadsTheInterpreterAsTheKernelDoes) {
    const std::string a253(253, 'a'), a254(254, 'a');
    struct Case {
        const char* what;
        std::string text, read;  // read: "" when the file is no script to run
    } const cases[] = {
        {"blanks, a tab and arguments", "#!  \trel/x -a b\nrest\n", "rel/x"},
        {"no newline in a short file", "#!rel/x", "rel/x"},
        {"a NUL in the path", std::string("#!rel/x\0y\n", 10), "rel/x"},
        {"the path ending at the last byte looked at", "#!" + a253 + " more", a253},
        {"the path cut off at 256 bytes", "#!" + a254 + "b\n", ""},
        {"no path", "#!   \n/bin/sh\n", ""},
        {"no #!", "rel/x\n", ""},
        {"an empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        safefile::UniqueFd fd(memfd_create("script", MFD_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(write(fd.get(), c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
        bool missing = true;
        const std::string why = detail::InterpreterWritableByOthers(fd.get(), "/s", &missing);
        EXPECT_FALSE(missing);
        if (c.read.empty()) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_EQ(why, "/s names the interpreter " + c.read +
                               " in its #! line, a relative path, which the kernel would look up from the folder the "
                               "program starts in");
        }
    }

    // Interpreters that are scripts themselves, followed as far as the kernel
    // runs them: four (s5, the fifth script in a row, runs; s6 does not).
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the walk passes root's folders alone";
    char tmpl[] = "/tmp/ovsvcinterp.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string folder = tmpl;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::string interpreter = "/bin/true";
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const std::string script = folder + "/s" + std::to_string(i);
        std::ofstream(script) << "#!" << interpreter << "\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        bool missing = false;
        safefile::UniqueFd fd(open(script.c_str(), O_RDONLY | O_CLOEXEC));
        const std::string why = detail::InterpreterWritableByOthers(fd.get(), script, &missing);
        if (i <= 5) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(std::system(script.c_str()), 0);
        } else {
            EXPECT_NE(why.find("and the last is a script too: more interpreters that are scripts than the kernel runs"),
                      std::string::npos)
                << why;
            EXPECT_NE(std::system((script + " 2>/dev/null").c_str()), 0);
        }
        interpreter = script;
    }
    fs::remove_all(folder);
}

}  // namespace
