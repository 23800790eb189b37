// A service started inside a network namespace serves there, while svcctl
// outside it still queries and stops it (the control socket is a file, not
// an abstract socket bound to one namespace).
#include "platform/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

std::string NetNs(pid_t pid) {
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net").string();
}

TEST(SvcctlNetns, StartedInsideControlledOutside) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for unshare -n";
    char tmpl[] = "/tmp/ovsvcns.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    proc::SpawnOptions o;
    o.environment = {"OVALGATE_ROOT=" + root};
    o.stderrToOutput = true;
    auto run = [&](std::vector<std::string> args) { return proc::SpawnAndWait(args, true, o); };
    // Whatever assertion ends the test, the service is stopped (and ended
    // by its pid if it will not stop) and the folder removed.
    struct Cleanup {
        std::string root;
        std::function<void()> stop;
        ~Cleanup() {
            stop();
            pid_t pid = 0;
            std::ifstream(root + "/run/ovalgate/inside.pid") >> pid;
            std::error_code ec;
            // Only our test service: a stale pid may name another process by now.
            if (pid > 1 && std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
                               std::filesystem::path(SVC_TESTSERVICE)) {
                kill(pid, SIGKILL);
                for (int i = 0; i < 1000 && kill(pid, 0) == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::filesystem::remove_all(root, ec);
        }
    } cleanup{root, [&] { run({SVCCTL, "stop", "Inside"}); }};

    auto r = run({SVCCTL, "create", "Inside", "--binary", SVC_TESTSERVICE, "--args", "--name", "Inside"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = run({"unshare", "-n", SVCCTL, "start", "Inside"});
    ASSERT_EQ(r.exitCode, 0) << r.output;

    pid_t pid = 0;
    std::ifstream(root + "/run/ovalgate/inside.pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(NetNs(pid), NetNs(getpid()));

    r = run({SVCCTL, "query", "Inside"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("RUNNING"), std::string::npos) << r.output;
    r = run({SVCCTL, "stop", "Inside"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (int i = 0; i < 1000 && std::filesystem::exists(root + "/run/ovalgate/inside.pid"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace
