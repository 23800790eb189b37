// tftpsvc recorded with -install under the services' account and started by
// root: it runs as that account with only cap_net_bind_service, so with
// secure mode off it still cannot read a file only root may read, and what
// it receives belongs to the account. In a network namespace of the test's
// own (needs root); the judge is tftp-hpa's client on 127.0.0.1.
#include "ovtest/privileged.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/reg.h"
#include "platform/svc.h"

namespace {

namespace fs = std::filesystem;
using ovtest::ProcStatus;
using ovtest::ReadAll;

void WriteAll(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// The test process moves into a network namespace of its own with only its
// loopback, up; the service and the clients inherit it.
bool OwnNetwork() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) close(fd);
    return up;
}

class TftpsvcAccount : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: a network namespace, and a service under another account";
        std::string why;
        ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
        ASSERT_TRUE(OwnNetwork());
        char tmpl[] = "/tmp/ovtftpacct.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        for (const char* d : {"/srv", "/in", "/cli", "/drop"}) fs::create_directories(root_ + d);
        chmod((root_ + "/drop").c_str(), 01777);  // a folder every user may write
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
        const std::string events = root_ + "/events.txt";
        WriteAll(events, "", 0644);
        ASSERT_EQ(chown(events.c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
        setenv("OVALGATE_EVENTLOG", events.c_str(), 1);

        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key), 0);
        ASSERT_EQ(key.SetDword("fTransmitFilesSecureMode", 0), 0);
        ASSERT_EQ(key.SetString("szTransmitFilesDirectory", root_ + "/srv/"), 0);
        ASSERT_EQ(key.SetDword("fReceiveFilesSecureMode", 0), 0);
        ASSERT_EQ(key.SetString("szReceiveFilesDirectory", root_ + "/in/"), 0);
        ASSERT_EQ(key.SetDword("fLogToFile", 0), 0);
        ASSERT_EQ(key.SetDword("wPort", 69), 0);  // a privileged port: the kept capability binds it
    }
    void TearDown() override {
        if (root_.empty()) return;
        svc::SERVICE_STATUS s;
        svc::ControlService("VarnelTFTP", svc::SERVICE_CONTROL_STOP, &s);
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "VarnelTFTP", 60));
        unsetenv("OVALGATE_ROOT");
        unsetenv("OVALGATE_EVENTLOG");
        EXPECT_TRUE(ovtest::RemoveTree(root_));
    }
    ovtest::RunResult Tftp(const std::string& command, const std::string& remote, const std::string& local) {
        // tftp-hpa: get REMOTE LOCAL, put LOCAL REMOTE.
        return ovtest::Run({"tftp", "-m", "octet", "127.0.0.1", "69", "-c", command, command == "get" ? remote : local,
                            command == "get" ? local : remote});
    }

    std::string root_;
};

TEST_F(TftpsvcAccount, RunsAsTheAccountWithOnlyTheBindCapability) {
    // Wrong options are said, and nothing is recorded.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--account", "no-such-ovg-user"},
                                         {"--account", "_ovalgate", "--capabilities", "cap_bogus"}, {"--acount", "x"}}) {
        bad.insert(bad.begin(), {TFTPSVC, "-install"});
        auto r = ovtest::Run(bad);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("tftpsvc: "), std::string::npos) << r.output;
        EXPECT_NE(svc::OpenService("VarnelTFTP"), svc::NO_ERROR);
    }
    auto install = ovtest::Run({TFTPSVC, "-install", "--account", "_ovalgate", "--capabilities", "cap_net_bind_service"});
    ASSERT_EQ(install.status, 0) << install.output;
    svc::ServiceConfig record;
    ASSERT_EQ(svc::QueryServiceConfig("VarnelTFTP", &record), svc::NO_ERROR);
    EXPECT_EQ(record.account, "_ovalgate");
    EXPECT_EQ(record.capabilities, std::vector<std::string>{"cap_net_bind_service"});

    ASSERT_EQ(svc::StartService("VarnelTFTP"), svc::NO_ERROR);
    svc::SERVICE_STATUS s;
    for (int i = 0; i < 500 && svc::QueryServiceStatus("VarnelTFTP", &s) == 0 && s.dwCurrentState == svc::SERVICE_START_PENDING; ++i)
        usleep(20000);
    ASSERT_EQ(s.dwCurrentState, svc::SERVICE_RUNNING) << ReadAll(root_ + "/events.txt");
    const pid_t pid = static_cast<pid_t>(std::atol(ReadAll(root_ + "/run/ovalgate/varneltftp.pid").c_str()));
    const std::string uid = std::to_string(ovtest::UidOf("_ovalgate"));
    EXPECT_EQ(ProcStatus(pid)["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
    for (const char* set : {"CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(ProcStatus(pid)[set], "0000000000000400") << set;

    WriteAll(root_ + "/open.txt", "anyone may read this\n", 0644);
    WriteAll(root_ + "/secret.txt", "root only\n", 0600);
    WriteAll(root_ + "/cli/up.bin", "uploaded\n", 0644);
    auto got = Tftp("get", root_ + "/open.txt", root_ + "/cli/open.txt");
    EXPECT_EQ(ReadAll(root_ + "/cli/open.txt"), "anyone may read this\n") << got.output;
    auto refused = Tftp("get", root_ + "/secret.txt", root_ + "/cli/secret.txt");
    EXPECT_NE(refused.output.find("Error code"), std::string::npos) << refused.output;
    EXPECT_NE(ReadAll(root_ + "/cli/secret.txt"), "root only\n");

    auto put = Tftp("put", root_ + "/drop/up.bin", root_ + "/cli/up.bin");
    EXPECT_EQ(ReadAll(root_ + "/drop/up.bin"), "uploaded\n") << put.output;
    struct stat st {};
    ASSERT_EQ(stat((root_ + "/drop/up.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ovtest::UidOf("_ovalgate"));
}

}  // namespace
