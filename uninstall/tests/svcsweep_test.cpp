// The uninstall hook through its host program, against service records and
// running services of a machine root of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovtest/process.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/paths.h"
#include "platform/svc.h"

namespace {

// Runs the real uninstall program as a child process and checks its exit status, its output and
// what is left in the service records and the stop log. Each test gets a fresh root, registers
// services there with Service, runs the program, then reads the results through Recorded and Log.
// The members' order matters: log_ and services_ are built from root_.path(), so root_ must come
// first.
class SvcsweepTest : public ::testing::Test {
protected:
    void Service(const std::string& name, bool run) {
        services_.Add(name, SWEEP_TESTSERVICE, {"--name", name, "--log", log_}, run);
    }

    static std::vector<std::string> Recorded() { return ovtest::RecordedServices(); }

    // A log that was never created reads as an empty string, so "no service was stopped" can be
    // compared with "".
    std::string Log() const {
        std::stringstream text;
        text << std::ifstream(log_).rdbuf();
        return text.str();
    }

    ovtest::ScopedRoot root_;
    std::string log_ = root_.path() + "/stops.log";
    ovtest::TestServices services_{root_.path()};
};

TEST_F(SvcsweepTest, RunningServicesAreStoppedAndDeletedPxeTftpBootp) {
    for (const char* name : {"VarnelBOOTP", "VarnelTFTP", "Unrelated", "VarnelPXE"}) Service(name, true);
    const auto r = ovtest::Run({UNINSTALL, "--library", SVCSWEEP});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Log(), "VarnelPXE stop\nVarnelTFTP stop\nVarnelBOOTP stop\n");
    // The sweep does not wait for its stops, and a running service's record goes only once it has
    // stopped, so the records are read after these exits.
    for (const char* name : {"VarnelBOOTP", "VarnelTFTP", "VarnelPXE"}) {
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_.path(), name, 10)) << name;
    }
    EXPECT_EQ(Recorded(), std::vector<std::string>{"Unrelated"});
}

TEST_F(SvcsweepTest, NothingInstalledOrStoppedServicesGoSilently) {
    // No records folder at all, then a stopped record; the hook is found beside the program.
    auto r = ovtest::Run({UNINSTALL});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    Service("VarnelTFTP", false);
    r = ovtest::Run({UNINSTALL});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Recorded(), std::vector<std::string>{});
    EXPECT_EQ(Log(), "");
}

TEST_F(SvcsweepTest, WithoutRightsNothingIsRemovedAndTheRemovalGoesOn) {
    if (geteuid() != 0 || !ovtest::Found("/usr/bin/setpriv")) GTEST_SKIP() << "needs root to run as another user";
    // Lets the other user enter the root, so that the sweep's stat can succeed and its write check
    // does the refusing.
    chmod(root_.path().c_str(), 0755);
    Service("VarnelBOOTP", false);
    const auto r = ovtest::Run({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", UNINSTALL,
                                "--library", SVCSWEEP});
    EXPECT_EQ(r.status, 0) << r.output;
    // Both of the sweep's early refusals begin with this text, so the match does not tell them
    // apart.
    EXPECT_NE(r.output.find("svcsweep: the services were not removed"), std::string::npos) << r.output;
    EXPECT_EQ(Recorded(), std::vector<std::string>{"VarnelBOOTP"});
}

TEST_F(SvcsweepTest, HostRefusesWhatIsNoHook) {
    const auto r = ovtest::Run({UNINSTALL, "--library", root_.path() + "/none.so"});
    // A hook that cannot be loaded gives 1, while a sweep that fails still gives 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot load"), std::string::npos) << r.output;
}

}  // namespace
