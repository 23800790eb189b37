// What a member of the administrators' group can do against root's service
// control, in a scratch root laid out as the worst installed case (the
// settings folder the group's to write): he swaps folders and plants links
// while root starts, binds and stops, and no root file changes and nothing
// of his runs as root. Also what a service is started with. Needs root.
#include "ovtest/privileged.h"
#include "platform/proc.h"
#include "platform/svc.h"
#include "svc_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ovtest::ReadAll;

// A root-owned file the member would like to change: owner, mode and text.
struct RootFile {
    std::string path;
    void Make(const std::string& where) {
        path = where;
        std::ofstream(path) << "root only\n";
        chown(path.c_str(), 0, 0);
        chmod(path.c_str(), 0600);
    }
    void ExpectUnchanged() const {
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(ReadAll(path), "root only\n");
    }
};

class SvcBoundary : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: root's side of the boundary, and users to attack it";
        std::string why;
        ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
        char tmpl[] = "/tmp/ovsvcbound.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
        etc_ = root_ + "/etc/ovalgate";
        run_ = root_ + "/run/ovalgate";
        fs::create_directories(etc_);
        fs::create_directories(run_);
        GroupMayWrite(etc_);
        secret_.Make(root_ + "/secret");
        svc::SetRequestTimeout(30000);
    }
    void TearDown() override {
        StopRacers();
        if (root_.empty()) return;
        svc::SERVICE_STATUS s;
        svc::ControlService("Demo", svc::SERVICE_CONTROL_STOP, &s);
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
        unsetenv("OVALGATE_ROOT");
        EXPECT_TRUE(ovtest::RemoveTree(root_));
    }

    static void GroupMayWrite(const std::string& folder) {
        ASSERT_EQ(chown(folder.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
        chmod(folder.c_str(), 02775);
    }
    // A racer, run as the member (or another user) until the test stops it.
    void Race(const std::vector<std::string>& args, const std::string& user = "ovg-member") {
        const passwd* pw = getpwnam(user.c_str());
        ASSERT_NE(pw, nullptr);
        std::vector<std::string> all = {"setpriv", "--reuid", user, "--regid", std::to_string(pw->pw_gid),
                                        "--init-groups", "--", RACER};
        all.insert(all.end(), args.begin(), args.end());
        const std::string out = RacerOutput();
        const pid_t racer = ovtest::Start(all, out);
        ASSERT_GT(racer, 0);
        racers_.push_back(racer);
        usleep(50000);  // under way before root starts
        ASSERT_EQ(waitpid(racer, nullptr, WNOHANG), 0) << ReadAll(out);
    }
    // The output file of the next racer Race starts.
    std::string RacerOutput() const { return root_ + "/racer" + std::to_string(racers_.size()) + ".out"; }
    void StopRacers() {
        for (pid_t racer : racers_) {
            kill(racer, SIGKILL);
            waitpid(racer, nullptr, 0);
        }
        racers_.clear();
    }
    void CreateDemo(const std::string& account, const std::vector<std::string>& extra = {}) {
        svc::ServiceConfig c;
        c.name = "Demo";
        c.binaryPath = SVC_TESTSERVICE;
        c.arguments = {"--name", "Demo"};
        c.arguments.insert(c.arguments.end(), extra.begin(), extra.end());
        ASSERT_EQ(svc::SetAccount(&c, account, ""), "");
        ASSERT_EQ(svc::CreateService(c), svc::NO_ERROR);
    }
    void StopDemo() {
        svc::SERVICE_STATUS s;
        for (int i = 0; i < 1000 && svc::QueryServiceStatus("Demo", &s) == svc::NO_ERROR &&
                        s.dwCurrentState == svc::SERVICE_START_PENDING;
             ++i) {
            usleep(10000);
        }
        ASSERT_EQ(svc::ControlService("Demo", svc::SERVICE_CONTROL_STOP, &s), svc::NO_ERROR);
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
    }

    std::string root_, etc_, run_;
    RootFile secret_;
    std::vector<pid_t> racers_;
};

// The member swaps the services folder with one of his own, holding a record
// of the same name that runs his program as whoever starts it, while root
// starts the service 200 times: root starts only the real record (under its
// account), and never his.
TEST_F(SvcBoundary, SwappedServicesFolderNeverRunsTheMembersRecord) {
    CreateDemo("_ovalgate");
    const uid_t member = ovtest::UidOf("ovg-member");
    const std::string his = etc_ + "/his";
    fs::create_directories(his);
    std::ofstream(his + "/demo.conf") << "Name=Demo\nBinaryPath=" SVC_TESTSERVICE "\n"
                                      << "Argument=--name\nArgument=Demo\nArgument=--log\nArgument=" << secret_.path << "\n";
    ASSERT_EQ(chown(his.c_str(), member, 0), 0);
    ASSERT_EQ(chown((his + "/demo.conf").c_str(), member, 0), 0);
    Race({"exchange", etc_, "services", "his"});

    int started = 0, refused = 0;
    for (int i = 0; i < 200; ++i) {
        std::string why;
        long rc = svc::StartService("Demo", {}, &why);
        if (rc == svc::NO_ERROR) {
            ++started;
            const pid_t pid = static_cast<pid_t>(std::atol(ReadAll(run_ + "/demo.pid").c_str()));
            const std::string uid = std::to_string(ovtest::UidOf("_ovalgate"));
            EXPECT_EQ(ovtest::ProcStatus(pid)["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
            StopDemo();
        } else {
            ASSERT_EQ(rc, svc::ERROR_ACCESS_DENIED) << i;
            EXPECT_NE(why.find("root starts only a record that root alone may change"), std::string::npos) << why;
            ++refused;
        }
        ASSERT_FALSE(HasFailure()) << "start " << i;
    }
    secret_.ExpectUnchanged();
    // Both sides of the race were seen.
    EXPECT_GT(started, 0);
    EXPECT_GT(refused, 0);
}

// The member keeps a link to root's file at the control socket's name and
// takes over every folder the socket is made in, while root makes the socket
// 200 times in a run folder he may write: the file keeps its mode. (svcctl
// itself refuses such a run folder, which the last lines show.)
TEST_F(SvcBoundary, LinksRacedOntoTheSocketNameChangeNoRootFile) {
    GroupMayWrite(run_);
    Race({"plant", run_, "demo.sock", secret_.path});
    int made = 0;
    for (int i = 0; i < 200; ++i) {
        int runFd = open(run_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(runFd, 0);
        int fd = svc::detail::OpenListener(runFd, "demo");
        if (fd >= 0) {
            ++made;
            close(fd);
        }
        close(runFd);
    }
    EXPECT_GT(made, 0);
    secret_.ExpectUnchanged();

    CreateDemo("_ovalgate");
    std::string why;
    EXPECT_EQ(svc::StartService("Demo", {}, &why), svc::ERROR_ACCESS_DENIED);
    EXPECT_NE(why.find("root makes a service's files only where root alone may write"), std::string::npos) << why;
    secret_.ExpectUnchanged();
}

// A service run as root (no account, settings root's alone) is stopped while
// links to root's file sit at its status file's names (the temporary names
// of the former scheme too), the run folder having become the group's.
TEST_F(SvcBoundary, LinksAtTheStatusFileNamesBeforeAStopChangeNoRootFile) {
    chmod(etc_.c_str(), 0755);
    CreateDemo("");
    ASSERT_EQ(svc::StartService("Demo"), svc::NO_ERROR);
    const std::string pid = ovtest::ReadAll(run_ + "/demo.pid");
    ASSERT_FALSE(pid.empty());
    GroupMayWrite(run_);
    for (const std::string& name : {std::string("demo.status"), "demo.status.tmp." + pid.substr(0, pid.find('\n'))}) {
        auto r = ovtest::RunAs("ovg-member", {"ln", "-sfn", secret_.path, run_ + "/" + name});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    Race({"plant", run_, "demo.status", secret_.path});
    StopDemo();
    secret_.ExpectUnchanged();
    // The final status was kept all the same.
    svc::SERVICE_STATUS s;
    StopRacers();
    unlink((run_ + "/demo.status").c_str());
    EXPECT_EQ(svc::QueryServiceStatus("Demo", &s), svc::NO_ERROR);
    EXPECT_EQ(s.dwCurrentState, svc::SERVICE_STOPPED);
}

// An outsider floods the control socket with connections that never send (4
// flooders, 900 connections each at a time) while a member and root query,
// list, stop, start and shut down: each is served (a request that is there
// when its connection is accepted is answered at once, and those who may
// control the service wait apart from the others), never read as stopped.
TEST_F(SvcBoundary, AnOutsidersFloodNeverMakesARunningServiceReadAsStopped) {
    chmod(etc_.c_str(), 0755);
    CreateDemo("_ovalgate");
    ASSERT_EQ(svc::StartService("Demo"), svc::NO_ERROR);
    for (int i = 0; i < 4; ++i) Race({"flood", run_, "demo.sock"}, "ovg-outsider");
    struct Step {
        const char* user;  // "" for root
        std::vector<std::string> args;
        const char* says;
    } const steps[] = {
        {"ovg-member", {"query", "Demo"}, "STATE: 4 RUNNING"},
        {"ovg-outsider", {"query", "Demo"}, "STATE: 4 RUNNING"},  // anyone may ask, the flooder too
        {"", {"list"}, "Demo\tRUNNING"},
        {"ovg-member", {"stop", "Demo"}, "Demo: STOPPED"},
        {"", {"start", "Demo"}, "Demo: RUNNING"},
        {"", {"shutdown"}, "Demo: STOPPED"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.user) + " " + step.args[0]);
        std::vector<std::string> args = {SVCCTL, "--wait", "60"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        auto r = *step.user ? ovtest::RunAs(step.user, args) : ovtest::Run(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(step.says), std::string::npos) << r.output;
    }
    StopRacers();
    svc::SERVICE_STATUS s;
    ASSERT_EQ(svc::QueryServiceStatus("Demo", &s), svc::NO_ERROR);
    if (s.dwCurrentState != svc::SERVICE_STOPPED) StopDemo();
    EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
}

// Root and a member connect and are slow to send (as on a busy machine);
// meanwhile an outsider opens silent connections until the listener drops
// one. Theirs wait apart from his and are still answered; his flood drops
// only his own. A connection that stays silent for 2 s is dropped whoever
// made it, which a very busy machine may bring about here: up to three
// rounds, while a listener that lets the flood push theirs out fails every
// one.
TEST_F(SvcBoundary, AMembersAndRootsSlowRequestsOutwaitAnOutsidersFlood) {
    chmod(etc_.c_str(), 0755);
    CreateDemo("_ovalgate");
    ASSERT_EQ(svc::StartService("Demo"), svc::NO_ERROR);
    const std::string interrogated = "connected\nanswered 0 " + std::to_string(svc::SERVICE_RUNNING) + "\n";
    std::string seen;
    for (int round = 0; round < 3; ++round) {
        const std::string flood = root_ + "/flood" + std::to_string(round);
        const std::string flooder = RacerOutput();
        Race({"overflow", run_, "demo.sock", flood}, "ovg-outsider");
        struct Asker {
            std::string user, output, go;
        };
        std::vector<Asker> askers;
        for (const char* user : {"root", "ovg-member"}) {
            askers.push_back({user, RacerOutput(), root_ + "/ask-" + user + std::to_string(round)});
            Race({"ask", run_, "demo.sock", askers.back().go}, user);
            ASSERT_TRUE(ovtest::WaitForFileText(askers.back().output, "connected\n")) << ReadAll(askers.back().output);
        }
        std::ofstream(flood).flush();
        ASSERT_TRUE(ovtest::WaitForFileText(flooder, "dropped\n")) << ReadAll(flooder);
        // One control at a time: a second one while the first is handled
        // would be refused as busy (1061).
        seen.clear();
        for (const auto& asker : askers) {
            std::ofstream(asker.go).flush();
            EXPECT_TRUE(ovtest::WaitForFileText(asker.output, "answer")) << asker.user;
            if (ReadAll(asker.output) != interrogated) seen += asker.user + ": " + ReadAll(asker.output);
        }
        StopRacers();
        if (seen.empty()) break;
    }
    EXPECT_EQ(seen, "") << "a caller who may control the service was not answered in any round";
    StopDemo();
}

// A service starts with /dev/null as 0-2 and its control socket as 3, and
// the fixed environment: nothing else of its caller's, who here has an extra
// descriptor open without close-on-exec and variables of his own.
TEST_F(SvcBoundary, AServiceStartsCleanWhateverItsCallerHolds) {
    chmod(etc_.c_str(), 0755);
    const std::string logs = root_ + "/log";
    fs::create_directories(logs);
    ASSERT_EQ(chown(logs.c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
    const std::string events = root_ + "/events.log";
    for (const std::string account : {"", "_ovalgate"}) {
        SCOPED_TRACE("account " + account);
        const std::string fds = logs + "/fds" + account;
        CreateDemo(account, {"--fds", fds});

        int stray = open("/dev/zero", O_RDONLY);  // no close-on-exec: a careless caller's
        ASSERT_GE(stray, 0);
        proc::SpawnOptions o;
        o.environment = {"SUDO_USER=someone", "LD_LIBRARY_PATH=/nowhere", "LANG=de_DE.UTF-8", "OVALGATE_EVENTLOG=" + events};
        o.inherit = {{stray, 7}};
        o.stderrToOutput = true;
        auto r = proc::SpawnAndWait({SVCCTL, "--wait", "60", "start", "Demo"}, true, o);
        close(stray);
        ASSERT_EQ(r.exitCode, 0) << r.output;

        std::istringstream lines(ReadAll(fds));
        std::map<std::string, std::string> open;
        for (std::string line; std::getline(lines, line);) open[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        ASSERT_EQ(open.size(), 4u) << ReadAll(fds);
        for (const char* n : {"0", "1", "2"}) EXPECT_EQ(open[n], "/dev/null") << n;
        EXPECT_EQ(open["3"].rfind("socket:[", 0), 0u) << open["3"];

        const pid_t pid = static_cast<pid_t>(std::atol(ReadAll(run_ + "/demo.pid").c_str()));
        std::string environ = ReadAll("/proc/" + std::to_string(pid) + "/environ");
        std::set<std::string> names;
        for (size_t at = 0; at < environ.size();) {
            size_t end = environ.find('\0', at);
            std::string entry = environ.substr(at, end - at);
            names.insert(entry.substr(0, entry.find('=')));
            if (entry.rfind("PATH=", 0) == 0) {
                EXPECT_EQ(entry, "PATH=/usr/sbin:/usr/bin:/sbin:/bin");
            }
            if (entry.rfind("LANG=", 0) == 0) {
                EXPECT_EQ(entry, "LANG=de_DE.UTF-8");
            }
            if (entry.rfind("OVALGATE_ROOT=", 0) == 0) {
                EXPECT_EQ(entry, "OVALGATE_ROOT=" + root_);
            }
            at = end == std::string::npos ? environ.size() : end + 1;
        }
        EXPECT_EQ(names, (std::set<std::string>{"PATH", "LANG", "OVALGATE_ROOT", "OVALGATE_EVENTLOG", "OVALGATE_SERVICE",
                                                 "OVALGATE_SERVICE_ARGC", "OVALGATE_SERVICE_LISTEN_FD"}));
        StopDemo();
        ASSERT_EQ(svc::DeleteService("Demo"), svc::NO_ERROR);
    }
}

}  // namespace
