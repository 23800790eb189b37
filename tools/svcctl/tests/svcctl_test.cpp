// svcctl as an administrator runs it: the real program, its output and its
// exit codes, against the test service.
#include "platform/lockfile.h"
#include "platform/proc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// Drives the svcctl binary as a child process and judges it by exit code and by text found in its
// output. Each test has its own temporary folder, handed to svcctl as OVALGATE_ROOT, so the
// record, pid file and socket that one command leaves are what the next command in that test works
// on. Two tests build a state that plain commands do not give: one forks and installs a seccomp
// filter before it runs svcctl, the other holds the pid lock itself. TearDown stops only Demo, so
// a test that starts services under other names has to stop them before it ends.
class SvcctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ovsvcctl.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override {
        // The result is ignored on purpose: in many tests Demo was never created or has stopped
        // already, and stop then exits with 2 or 4.
        Run({"stop", "Demo"});
        // The service's last act is removing its pid file: wait for it (bounded).
        for (int i = 0; i < 1000 && std::filesystem::exists(root_ + "/run/ovalgate/demo.pid"); ++i) {
            // 1000 rounds of 10 ms bound the wait to about 10 seconds. The folder goes only
            // afterwards, so a service that is still ending does not lose its files under it.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::filesystem::remove_all(root_);
    }

    // Runs svcctl (with --wait 20 unless told otherwise); stdout and stderr
    // together in the output.
    proc::Result Run(std::vector<std::string> args, bool wait20 = true) {
        proc::SpawnOptions o;
        o.environment = {"OVALGATE_ROOT=" + root_};
        o.stderrToOutput = true;
        // Both inserts go to the front, so the later one ends up first: {"stop", "Demo"} becomes
        // SVCCTL --wait 20 stop Demo. A caller that brings its own --wait passes false.
        if (wait20) args.insert(args.begin(), {"--wait", "20"});
        args.insert(args.begin(), SVCCTL);
        return proc::SpawnAndWait(args, true, o);
    }

    std::string root_;
};

TEST_F(SvcctlTest, UsageAndHelp) {
    auto help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Exit codes:"), std::string::npos);
    // No service x exists here, yet each case expects a usage error (exit 1) and not error 1060
    // (exit 2): the command line is judged before any record is looked up.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } const cases[] = {
        {{"frob", "x"}, "svcctl: unknown command frob\n"},
        {{"frob"}, "svcctl: unknown command frob\n"},
        {{"version"}, "svcctl: unknown command version\n"},
        {{"start"}, "svcctl: start needs a service name\n"},
        {{"control", "x", "abc"}, "the control codes are 1 stop, 2 pause, 3 continue, 4 interrogate, 5 shutdown, and 128-255"},
        {{"create", "x"}, "svcctl: create needs --binary PATH\n"},
        {{"stop", "x", "extra"}, "svcctl: too many arguments for stop\n"},
    };
    for (const auto& c : cases) {
        auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args[0];
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
}

TEST_F(SvcctlTest, LifecycleAndExitCodes) {
    // The steps share one service and their order matters, since each expects the state the
    // earlier ones left. Creating "demo" collides with "Demo" because names ignore case. Control
    // 200 lies in 128-255 and is accepted; 7 lies outside and gives exit 5. The exit code 7 of the
    // fail=7 step is svcctl's own code for a start that ended with the service stopped, not the
    // service code: the no_new_privs test below also gets 7, where the service ended with 5.
    struct Step {
        std::vector<std::string> args;
        int exit;
        const char* shows;
    } const steps[] = {
        {{"query", "Demo"}, 2, "error 1060: The specified service does not exist"},
        {{"create", "Demo", "--binary", SVC_TESTSERVICE, "--display", "Demo service", "--args", "--name", "Demo"}, 0, "created"},
        {{"create", "demo", "--binary", "/bin/true"}, 3, "error 1073"},
        {{"stop", "Demo"}, 4, "error 1062: The service has not been started."},
        {{"start", "Demo", "slowstop"}, 0, "Demo: RUNNING"},
        {{"start", "Demo"}, 3, "error 1056"},
        {{"list"}, 0, "Demo\tRUNNING\tDemo service"},
        {{"pause", "Demo"}, 0, "Demo: PAUSED"},
        {{"continue", "Demo"}, 0, "Demo: RUNNING"},
        {{"control", "Demo", "200"}, 0, "STATE: 4 RUNNING"},
        {{"control", "Demo", "7"}, 5, "error 87: The parameter is incorrect.\nsvcctl: the control codes are 1 stop, 2 pause, "
                                      "3 continue, 4 interrogate, 5 shutdown, and 128-255"},
        {{"query", "Demo"}, 0, "STATE: 4 RUNNING"},
        {{"stop", "Demo"}, 0, "Demo: STOPPED"},
        {{"query", "Demo"}, 0, "WIN32_EXIT_CODE: 0"},
        {{"start", "Demo", "fail=7"}, 7, "exit code 1066: The service has returned a service-specific error code. (service code 7)"},
        {{"delete", "Demo"}, 0, "deleted"},
        {{"delete", "Demo"}, 2, "error 1060"},
    };
    // A failed expectation does not end the loop, so one wrong step can make later ones fail too;
    // read the first failure first.
    for (const auto& step : steps) {
        auto r = Run(step.args);
        EXPECT_EQ(r.exitCode, step.exit) << step.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(step.shows), std::string::npos) << step.args[0] << ": " << r.output;
    }
}

// The filter that makes prctl(PR_SET_NO_NEW_PRIVS) fail with EPERM for the
// process that installs it and everything it starts; empty on a machine
// whose architecture the test does not know.
std::vector<sock_filter> RefuseNoNewPrivs() {
#if defined(__x86_64__)
    // System call numbers differ between architectures, so the filter compares this value first
    // and allows everything on a mismatch. Jump offsets count from the next instruction: a
    // matching architecture skips 1, over the ALLOW, to the load of the call number; a call other
    // than prctl skips 3 to the last ALLOW; a prctl with another option skips 1 to the same place.
    // Only the full match falls through to EPERM. An instruction added or removed shifts these
    // offsets.
    constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return {};
#endif
    // args[0]'s low word: both architectures are little-endian.
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_NO_NEW_PRIVS, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
}

// Every service runs with no_new_privs: one that cannot set it (here a
// seccomp filter on svcctl, which the service inherits, refuses the call)
// does not run. Its start ends with the service stopped, exit code 5, and
// an event that says why.
TEST_F(SvcctlTest, AServiceThatCannotSetNoNewPrivsStopsWithAnEvent) {
    std::vector<sock_filter> filter = RefuseNoNewPrivs();
    if (filter.empty()) GTEST_SKIP() << "no seccomp filter for this architecture";
    // This create runs without the filter, which is installed only in the child forked below.
    ASSERT_EQ(Run({"create", "Demo", "--binary", SVC_TESTSERVICE, "--args", "--name", "Demo"}).exitCode, 0);
    const std::string out = root_ + "/start.out", events = root_ + "/events.log";
    std::vector<std::string> args = {SVCCTL, "--wait", "20", "start", "Demo"};
    std::vector<std::string> env = {"OVALGATE_ROOT=" + root_, "OVALGATE_EVENTLOG=" + events, "PATH=/usr/bin:/bin"};
    // The pointers lead into the strings themselves, so the vector passed in must outlive the
    // result and stay unchanged until execve. The closing null is how execve finds the end of each
    // list.
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> p;
        for (auto& s : strings) p.push_back(s.data());
        p.push_back(nullptr);
        return p;
    };
    // Built before the fork, so the child allocates nothing between fork and execve.
    auto argv = pointers(args), envp = pointers(env);
    // Holds only a pointer to the instructions: filter must stay alive until the child has
    // installed it.
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // O_CLOEXEC closes this descriptor at execve, while the copies dup2 makes on 1 and 2 stay
        // open and carry svcctl's output. Each setup step that fails has its own exit code, 120 to
        // 123, none of which is the 7 expected below.
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(120);
        // Without CAP_SYS_ADMIN a filter needs no_new_privs set first.
        if (geteuid() != 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(121);
        // Has to come after the prctl above, which the filter would refuse. For a user other than
        // root the flag is therefore already set and inherited, but the service's own call still
        // fails, because the filter looks at the call and not at the flag.
        if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) _exit(122);
        execve(argv[0], argv.data(), envp.data());
        _exit(123);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(out);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << said;
    // Two codes meet here: 7 is svcctl's exit code, 5 the exit code of the service, which appears
    // only in the text.
    EXPECT_EQ(WEXITSTATUS(status), 7) << said;
    EXPECT_NE(said.find("Demo stopped with exit code 5: Access is denied."), std::string::npos) << said;
    std::ifstream logged(events);
    const std::string event((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
    EXPECT_NE(event.find("Service Control Manager\terror\t0xC0001B58\tThe Demo service did not start: no_new_privs "
                         "could not be set (prctl: Operation not permitted), and no service runs without it."),
              std::string::npos)
        << event;
    auto query = Run({"query", "Demo"});
    EXPECT_NE(query.output.find("STATE: 1 STOPPED"), std::string::npos) << query.output;
}

// A record's account and capabilities are checked before anything is
// written, and the message names what is wrong.
TEST_F(SvcctlTest, CreateChecksTheAccountAndCapabilities) {
    struct Case {
        std::vector<std::string> options;
        const char* says;
    } const cases[] = {
        {{"--account", "no-such-user-ovg"}, "there is no account \"no-such-user-ovg\" on this machine"},
        {{"--account", "nobody", "--capabilities", "cap_net_bind_service,cap_fly"}, "\"cap_fly\" is not a capability"},
        {{"--capabilities", "cap_net_raw"}, "capabilities need an account"},
        {{"--account", "root", "--capabilities", "cap_net_raw"}, "an account other than root"},
    };
    // All cases use the same name, so a refused create that left a record would make the next one
    // fail with exit 3 (error 1073) instead of 1.
    for (const auto& c : cases) {
        std::vector<std::string> args = {"create", "Demo", "--binary", SVC_TESTSERVICE};
        args.insert(args.end(), c.options.begin(), c.options.end());
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_EQ(Run({"query", "Demo"}).exitCode, 2);  // nothing was recorded
    // The blanks around the names are dropped, and the query lists the capabilities neither as
    // given nor by alphabet: cap_net_bind_service (10 in the kernel's numbering) comes before
    // cap_net_admin (12).
    auto ok = Run({"create", "Demo", "--binary", SVC_TESTSERVICE, "--account", "nobody", "--capabilities",
                   " cap_net_admin , cap_net_bind_service"});
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    auto query = Run({"query", "Demo"});
    EXPECT_NE(query.output.find("ACCOUNT: nobody\nCAPABILITIES: cap_net_bind_service,cap_net_admin\n"), std::string::npos)
        << query.output;
}

// A service whose process runs (holds its pid lock) but does not answer, as
// when someone floods its socket: every verb fails with 1053 (exit 6) and
// names it; none says it is stopped or "not started".
TEST_F(SvcctlTest, AServiceThatRunsButDoesNotAnswerIsNeverCalledStopped) {
    ASSERT_EQ(Run({"create", "Demo", "--binary", SVC_TESTSERVICE, "--args", "--name", "Demo"}).exitCode, 0);
    // Nothing has been started in this root, so the test makes the folder for the lock file
    // itself.
    std::filesystem::create_directories(root_ + "/run/ovalgate");
    lockfile::Lock lock;
    // The test process plays the running service: it holds the lock but opens no socket, so no
    // command can get an answer.
    ASSERT_EQ(lock.TryAcquire(root_ + "/run/ovalgate/demo.pid"), 0);
    struct Step {
        std::vector<std::string> args;
        const char* shows;
    } const steps[] = {
        {{"query", "Demo"}, "svcctl: query Demo: error 1053: The service did not respond"},
        {{"list"}, "Demo\tNO_ANSWER\t"},
        {{"stop", "Demo"}, "svcctl: stop Demo: error 1053"},
        {{"control", "Demo", "200"}, "svcctl: control Demo 200: error 1053"},
        {{"shutdown"}, "svcctl: shutdown: Demo may still run: it did not stop"},
    };
    for (const auto& step : steps) {
        // One second instead of 20, since waiting longer would bring no answer. Run gets false
        // below so that --wait is not given twice.
        std::vector<std::string> args = {"--wait", "1"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        auto r = Run(args, false);
        EXPECT_EQ(r.exitCode, 6) << step.args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(step.shows), std::string::npos) << step.args[0] << ": " << r.output;
        EXPECT_EQ(r.output.find("STOPPED"), std::string::npos) << step.args[0] << ": " << r.output;
    }
    // With the lock gone the same query reads STOPPED, although the socket is as absent as before:
    // the lock makes the difference.
    lock.Release(true);
    auto query = Run({"query", "Demo"});
    EXPECT_NE(query.output.find("STATE: 1 STOPPED"), std::string::npos) << query.output;
}

// The verbs a machine's start and shutdown run: auto-start records only, a
// failed start leaves the others going; shutdown control first, then stop.
TEST_F(SvcctlTest, StartAutoAndShutdown) {
    // All three services write their controls to this one file.
    const std::string log = root_ + "/controls.log";
    for (const auto& [name, start] : {std::pair{"AutoA", "auto"}, {"AutoB", "auto"}, {"Manual", "demand"}}) {
        ASSERT_EQ(Run({"create", name, "--binary", SVC_TESTSERVICE, "--start", start, "--args", "--name", name, "--log", log})
                      .exitCode,
                  0);
    }
    // create accepts a program that does not exist; the failure shows only when the service is
    // started.
    ASSERT_EQ(Run({"create", "AutoBroken", "--binary", root_ + "/missing", "--start", "auto"}).exitCode, 0);

    auto boot = Run({"start-auto"});
    EXPECT_EQ(boot.exitCode, 9) << boot.output;  // the missing program
    EXPECT_NE(boot.output.find("start AutoBroken: error 2"), std::string::npos) << boot.output;
    // Exit 9 above reports the one failure; the list shows that both good auto-start services run
    // all the same and that the demand one was left alone.
    auto list = Run({"list"}).output;
    for (const char* shows : {"AutoA\tRUNNING", "AutoB\tRUNNING", "Manual\tSTOPPED"}) {
        EXPECT_NE(list.find(shows), std::string::npos) << list;
    }
    // Started by hand, so that shutdown is seen to stop a running service whatever its start type.
    ASSERT_EQ(Run({"start", "Manual"}).exitCode, 0);

    auto down = Run({"shutdown"});
    EXPECT_EQ(down.exitCode, 0) << down.output;
    list = Run({"list"}).output;
    for (const char* shows : {"AutoA\tSTOPPED", "AutoB\tSTOPPED", "Manual\tSTOPPED"}) {
        EXPECT_NE(list.find(shows), std::string::npos) << list;
    }
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 5 is the shutdown control and 1 the stop. The services share the log, so one adjacent pair
    // anywhere in it satisfies this.
    EXPECT_NE(text.find("control 5\ncontrol 1\n"), std::string::npos) << text;
    EXPECT_EQ(Run({"shutdown"}).exitCode, 0);  // nothing runs: nothing to do
    // AutoBroken is still recorded, so a start-auto that really ran would exit with 9; 1 shows
    // that the extra argument is refused before anything starts.
    EXPECT_EQ(Run({"start-auto", "x"}).exitCode, 1);
}

}  // namespace
