// The services started by root under the services' account, which is not
// in the group ovalgate: tftpsvc runs with only cap_net_bind_service, so
// with secure mode off it still cannot read a file only root may read, and
// what it receives belongs to the account; it reads the administrator's
// settings (a hive root:ovalgate 0664 in a 2775 folder) and serves with
// their secure modes. A service whose settings exist but cannot be read
// does not start. In a network namespace of the test's own (needs root); the
// judge is tftp-hpa's client on 127.0.0.1.
#include "ovtest/privileged.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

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

        // The administrators' folder and hive as installed: the group writes
        // them, the services' account (not in the group) only reads.
        hive_ = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
        const std::string admin = fs::path(hive_).parent_path();
        fs::create_directories(admin);
        ASSERT_EQ(chown(admin.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
        ASSERT_EQ(chmod(admin.c_str(), 02775), 0);
        ASSERT_NO_FATAL_FAILURE(TftpSettings(0));
        ASSERT_EQ(chown(hive_.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
        ASSERT_EQ(chmod(hive_.c_str(), 0664), 0);
    }
    // Both secure modes as `secure` says, for the folders srv/ and in/.
    void TftpSettings(uint32_t secure) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key), 0);
        ASSERT_EQ(key.SetDword("fTransmitFilesSecureMode", secure), 0);
        ASSERT_EQ(key.SetString("szTransmitFilesDirectory", root_ + "/srv/"), 0);
        ASSERT_EQ(key.SetDword("fReceiveFilesSecureMode", secure), 0);
        ASSERT_EQ(key.SetString("szReceiveFilesDirectory", root_ + "/in/"), 0);
        ASSERT_EQ(key.SetDword("fLogToFile", 0), 0);
        ASSERT_EQ(key.SetDword("wPort", 69), 0);  // a privileged port: the kept capability binds it
    }
    // Records tftpsvc as installed: the account, the bind capability alone.
    void RecordTftpsvc() {
        svc::ServiceConfig c;
        c.name = "VarnelTFTP";
        c.displayName = "Varnel TFTP";
        c.binaryPath = TFTPSVC;
        ASSERT_EQ(svc::SetAccount(&c, "_ovalgate", "cap_net_bind_service"), "");
        ASSERT_EQ(svc::CreateService(c), svc::NO_ERROR);
    }
    // Starts the recorded service; its state once the start has ended.
    svc::SERVICE_STATUS Start(const char* name) {
        EXPECT_EQ(svc::StartService(name), svc::NO_ERROR);
        svc::SERVICE_STATUS s{};
        for (int i = 0; i < 500 && svc::QueryServiceStatus(name, &s) == 0 && s.dwCurrentState == svc::SERVICE_START_PENDING;
             ++i)
            usleep(20000);
        return s;
    }
    void TearDown() override {
        if (root_.empty()) return;
        for (const char* name : {"VarnelTFTP", "VarnelBOOTP", "VarnelPXE"}) {
            svc::SERVICE_STATUS s;
            svc::ControlService(name, svc::SERVICE_CONTROL_STOP, &s);
            EXPECT_TRUE(ovtest::WaitForServiceExit(root_, name, 60)) << name;
        }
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
    std::string hive_;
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

    ASSERT_EQ(Start("VarnelTFTP").dwCurrentState, svc::SERVICE_RUNNING) << ReadAll(root_ + "/events.txt");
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

// The account reads the administrator's settings without being able to
// change them: a read request is served from the transmit folder alone, an
// upload lands in the receive folder alone.
TEST_F(TftpsvcAccount, ServesWithTheAdministratorsSecureModes) {
    ASSERT_NO_FATAL_FAILURE(TftpSettings(1));
    ASSERT_EQ(chown((root_ + "/in").c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
    ASSERT_NO_FATAL_FAILURE(RecordTftpsvc());
    ASSERT_EQ(Start("VarnelTFTP").dwCurrentState, svc::SERVICE_RUNNING) << ReadAll(root_ + "/events.txt");

    WriteAll(root_ + "/srv/boot.img", "the boot image\n", 0644);
    WriteAll(root_ + "/open.txt", "anyone may read this\n", 0644);   // outside the transmit folder
    WriteAll(root_ + "/cli/up.bin", "uploaded\n", 0644);
    auto got = Tftp("get", "boot.img", root_ + "/cli/boot.img");
    EXPECT_EQ(ReadAll(root_ + "/cli/boot.img"), "the boot image\n") << got.output;
    auto refused = Tftp("get", root_ + "/open.txt", root_ + "/cli/open.txt");
    EXPECT_NE(refused.output.find("Error code"), std::string::npos) << refused.output;
    EXPECT_NE(ReadAll(root_ + "/cli/open.txt"), "anyone may read this\n");

    auto put = Tftp("put", "up.bin", root_ + "/cli/up.bin");
    EXPECT_EQ(ReadAll(root_ + "/in/up.bin"), "uploaded\n") << put.output;
    auto outside = Tftp("put", root_ + "/drop/x.bin", root_ + "/cli/up.bin");
    EXPECT_FALSE(fs::exists(root_ + "/drop/x.bin")) << outside.output;
}

// Settings that exist but cannot be read (the hive, or one value of it) stop
// each service before it binds anything: an event names the file and the
// reason, and the service ends
// with 1012 (the configuration registry key could not be read), never
// serving on its built-in values.
TEST_F(TftpsvcAccount, SettingsThatCannotBeReadStopTheServices) {
    const auto rootOnly = [&] { ASSERT_EQ(chmod(hive_.c_str(), 0600), 0); };
    const auto garbled = [&] { WriteAll(hive_, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\nnonsense\n", 0664); };
    // A secure mode stored as a string: there, but longer than the 4 bytes a
    // flag is read into, so it is no more "off" than "on".
    const auto stringFlag = [&] {
        reg::Key key;
        ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key), 0);
        ASSERT_EQ(key.SetString("fTransmitFilesSecureMode", "enabled"), 0);
    };
    const struct {
        const char* what;
        const char* program;
        const char* name;
        const char* capabilities;
        std::function<void()> damage;
        std::string reason;
    } cases[] = {
        {"tftpsvc, a hive only root may read", TFTPSVC, "VarnelTFTP", "cap_net_bind_service", rootOnly,
         hive_ + ": " + std::strerror(EACCES)},
        {"tftpsvc, a hive that does not parse", TFTPSVC, "VarnelTFTP", "cap_net_bind_service", garbled, hive_ + ":4: "},
        {"tftpsvc, a secure mode stored as a string", TFTPSVC, "VarnelTFTP", "cap_net_bind_service", stringFlag,
         hive_ + ": the value fTransmitFilesSecureMode of HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\TFTP holds 8 "
                 "bytes, more than the 4 it is read into"},
        {"bootpservice, a hive that does not parse", BOOTPSERVICE, "VarnelBOOTP", "", garbled, hive_ + ":4: "},
        {"pxeservice, a hive only root may read", PXESERVICE, "VarnelPXE", "", rootOnly,
         hive_ + ": " + std::strerror(EACCES)},
    };
    const std::string events = root_ + "/events.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(TftpSettings(1));
        c.damage();
        WriteAll(events, "", 0644);
        ASSERT_EQ(chown(events.c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
        svc::ServiceConfig record;
        record.name = c.name;
        record.displayName = c.name;
        record.binaryPath = c.program;
        ASSERT_EQ(svc::SetAccount(&record, "_ovalgate", c.capabilities), "");
        ASSERT_EQ(svc::CreateService(record), svc::NO_ERROR);

        const svc::SERVICE_STATUS s = Start(c.name);
        EXPECT_EQ(s.dwCurrentState, svc::SERVICE_STOPPED);
        EXPECT_EQ(s.dwWin32ExitCode, static_cast<svc::DWORD>(svc::ERROR_CANTREAD));
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, c.name, 10));
        const std::string said = ReadAll(events);
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        if (std::string(c.name) == "VarnelTFTP") {
            EXPECT_NE(said.find("UNABLE to start due to settings it cannot read: " + hive_), std::string::npos) << said;
            EXPECT_EQ(said.find("was STARTED"), std::string::npos) << said;
            // Nothing was left bound to the port it would have served.
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(69);
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
            close(fd);
        } else {
            EXPECT_NE(said.find("The settings cannot be read (" + hive_), std::string::npos) << said;
        }
        ASSERT_EQ(svc::DeleteService(c.name), svc::NO_ERROR);
        fs::remove(hive_);
    }
}

// Settings that are not there at all (the TFTP key deleted, or the hive
// removed) stop tftpsvc in a scratch root, which has no shipped settings to
// take in their place: an event names what is missing, and nothing is
// served on the built-in values (both secure modes off).
TEST_F(TftpsvcAccount, MissingSettingsStopTftpsvcInAScratchRoot) {
    const auto deleteKey = [&] { ASSERT_EQ(reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP"), 0); };
    const auto removeHive = [&] { ASSERT_TRUE(fs::remove(hive_)); };
    const struct {
        const char* what;
        std::function<void()> remove;
        std::string said;
    } cases[] = {
        {"the key deleted", deleteKey,
         "settings that are missing: the key HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnel\\Ovalgate\\TFTP is not in " + hive_},
        {"the hive removed", removeHive, "settings that are missing: the machine settings file " + hive_ + " does not exist"},
    };
    const std::string events = root_ + "/events.txt";
    ASSERT_NO_FATAL_FAILURE(RecordTftpsvc());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(TftpSettings(1));
        c.remove();
        WriteAll(events, "", 0644);
        ASSERT_EQ(chown(events.c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
        const svc::SERVICE_STATUS s = Start("VarnelTFTP");
        EXPECT_EQ(s.dwCurrentState, svc::SERVICE_STOPPED);
        EXPECT_EQ(s.dwWin32ExitCode, static_cast<svc::DWORD>(svc::ERROR_CANTREAD));
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "VarnelTFTP", 10));
        const std::string said = ReadAll(events);
        EXPECT_NE(said.find("UNABLE to start due to " + c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("was STARTED"), std::string::npos) << said;
    }
}

// bootpservice and pxeservice without their key run on no data file, so with
// no table they answer nobody; the event says that none is set, and where.
TEST_F(TftpsvcAccount, BootServicesWithoutTheirKeySayThatNoDataFileIsSet) {
    const std::string events = root_ + "/events.txt";
    // An adapter to serve on, in the test's own network namespace.
    for (std::vector<std::string> ip : {std::vector<std::string>{"link", "add", "ovg0", "type", "veth", "peer", "name", "ovg1"},
                                        {"addr", "add", "10.91.0.1/24", "dev", "ovg0"},
                                        {"link", "set", "ovg0", "up"}, {"link", "set", "ovg1", "up"}}) {
        ip.insert(ip.begin(), "ip");
        ASSERT_EQ(ovtest::Run(ip).status, 0) << ip[1];
    }
    for (const auto& [name, program, key] : {std::tuple{"VarnelBOOTP", BOOTPSERVICE, "BOOTP"},
                                             std::tuple{"VarnelPXE", PXESERVICE, "PXE"}}) {
        SCOPED_TRACE(name);
        svc::ServiceConfig record;
        record.name = name;
        record.displayName = name;
        record.binaryPath = program;
        ASSERT_EQ(svc::SetAccount(&record, "_ovalgate", "cap_net_bind_service,cap_net_raw,cap_net_admin"), "");
        ASSERT_EQ(svc::CreateService(record), svc::NO_ERROR);
        const svc::SERVICE_STATUS s = Start(name);
        EXPECT_EQ(s.dwCurrentState, svc::SERVICE_RUNNING) << ReadAll(events);
        EXPECT_NE(ReadAll(events).find(std::string("Data file not found: none is set (no \"Data file\" in "
                                                   "HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\") +
                                       key + "); the service answers nobody"),
                  std::string::npos)
            << ReadAll(events);
        svc::SERVICE_STATUS stopped;
        svc::ControlService(name, svc::SERVICE_CONTROL_STOP, &stopped);
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, name, 30));
    }
}

}  // namespace

namespace {

// Run as root on settings the group may write (as installed), each service
// program ends before it binds anything, as on settings it cannot use: an
// event names the file and who may write it, and the exit code is 1012.
// svcctl refuses to start such a record as root; here the program is run
// by root directly, as the service layer starts it.
TEST_F(TftpsvcAccount, RunAsRootOnSettingsOthersMayWriteTheServicesStop) {
    ASSERT_NO_FATAL_FAILURE(TftpSettings(0));
    const struct {
        const char* program;
        const char* name;
        const char* says;
        int port;
    } cases[] = {
        {TFTPSVC, "VarnelTFTP", "UNABLE to start due to settings that others than root may change while it runs as root: ",
         69},
        {BOOTPSERVICE, "VarnelBOOTP", "Others than root may change the settings (", 67},
        {PXESERVICE, "VarnelPXE", "Others than root may change the settings (", 4011},
    };
    const std::string events = root_ + "/events.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(events, "", 0644);
        svc::ServiceConfig record;
        record.name = c.name;
        record.displayName = c.name;
        record.binaryPath = c.program;
        ASSERT_EQ(svc::CreateService(record), svc::NO_ERROR);
        std::string refusal;
        EXPECT_EQ(svc::StartService(c.name, {}, &refusal), svc::ERROR_ACCESS_DENIED);
        EXPECT_NE(refusal.find(std::string(c.name) + " names no account"), std::string::npos) << refusal;

        auto ran = ovtest::Run({"env", std::string("OVALGATE_SERVICE=") + c.name, c.program});
        svc::SERVICE_STATUS s{};
        ASSERT_EQ(svc::QueryServiceStatus(c.name, &s), svc::NO_ERROR);
        EXPECT_EQ(s.dwCurrentState, svc::SERVICE_STOPPED) << ran.output;
        EXPECT_EQ(s.dwWin32ExitCode, static_cast<svc::DWORD>(svc::ERROR_CANTREAD));
        const std::string said = ReadAll(events);
        // The first that others may write: the administrators' folder.
        const std::string admin = fs::path(hive_).parent_path();
        EXPECT_NE(said.find(c.says + admin + " can be written by others than root (group ovalgate may write it)"),
                  std::string::npos) << said;
        EXPECT_NE(said.find("--account _ovalgate"), std::string::npos) << said;
        // Nothing was left bound to the port it would have served.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(c.port));
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        close(fd);
        ASSERT_EQ(svc::DeleteService(c.name), svc::NO_ERROR);
    }
}

}  // namespace
