// Services under an account of their own, and who may control them: svcctl
// run as root starts a record that names an account under that account with
// exactly its capabilities; members of the group "ovalgate" and the account
// itself control it, other users are refused. Needs root (it switches users).
#include "ovtest/privileged.h"
#include "platform/reg.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ovtest::ProcStatus;
using ovtest::ReadAll;

class SvcctlAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the test switches users";
        std::string why;
        ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
        char tmpl[] = "/tmp/ovsvcacct.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // As installed: everyone may walk the root; etc/ovalgate is root's,
        // the settings folder below it the administrators'.
        chmod(root_.c_str(), 0755);
        fs::create_directories(root_ + "/etc/ovalgate/admin");
        ASSERT_EQ(chown((root_ + "/etc/ovalgate/admin").c_str(), 0, ovtest::GidOf("ovalgate")), 0);
        chmod((root_ + "/etc/ovalgate/admin").c_str(), 02775);
        // The account's own folder, where the test service writes its log.
        fs::create_directories(root_ + "/log");
        ASSERT_EQ(chown((root_ + "/log").c_str(), ovtest::UidOf("_ovalgate"), 0), 0);
        log_ = root_ + "/log/events";
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        if (root_.empty()) return;
        Svcctl({"stop", "Demo"});
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
        unsetenv("OVALGATE_ROOT");
        EXPECT_TRUE(ovtest::RemoveTree(root_));
    }

    ovtest::RunResult Svcctl(std::vector<std::string> args, const std::string& user = "") {
        args.insert(args.begin(), {SVCCTL, "--wait", "60"});
        return user.empty() ? ovtest::Run(args) : ovtest::RunAs(user, args);
    }
    pid_t ServicePid() { return static_cast<pid_t>(std::atol(ReadAll(root_ + "/run/ovalgate/demo.pid").c_str())); }
    void CreateDemo(const std::vector<std::string>& account) {
        std::vector<std::string> args = {"create", "Demo", "--binary", SVC_TESTSERVICE};
        args.insert(args.end(), account.begin(), account.end());
        args.insert(args.end(), {"--args", "--name", "Demo", "--log", log_});
        auto r = Svcctl(args);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    std::string root_, log_;
};

TEST_F(SvcctlAccountTest, StartedByRootRunsAsTheAccountWithExactlyItsCapabilities) {
    CreateDemo({"--account", "_ovalgate", "--capabilities", "cap_net_raw,CAP_NET_BIND_SERVICE"});
    auto query = Svcctl({"query", "Demo"});
    EXPECT_NE(query.output.find("ACCOUNT: _ovalgate\n"), std::string::npos) << query.output;
    EXPECT_NE(query.output.find("CAPABILITIES: cap_net_bind_service,cap_net_raw\n"), std::string::npos) << query.output;

    // Twice: the second start finds what the first run left in run/ovalgate.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto start = Svcctl({"start", "Demo"});
        ASSERT_EQ(start.status, 0) << start.output;
        auto status = ProcStatus(ServicePid());
        const std::string uid = std::to_string(ovtest::UidOf("_ovalgate"));
        EXPECT_EQ(status["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
        // Bits 10 (net_bind_service) and 13 (net_raw), nothing else.
        for (const char* set : {"CapPrm", "CapEff", "CapInh", "CapAmb"}) EXPECT_EQ(status[set], "0000000000002400") << set;
        EXPECT_NE(ReadAll(log_).find("main Demo"), std::string::npos);

        auto stop = Svcctl({"stop", "Demo"});
        EXPECT_EQ(stop.status, 0) << stop.output;
        ASSERT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
        // Its last status was kept although it may not make files there.
        query = Svcctl({"query", "Demo"});
        EXPECT_NE(query.output.find("STATE: 1 STOPPED\nCONTROLS_ACCEPTED: 0\nWIN32_EXIT_CODE: 0\n"), std::string::npos)
            << query.output;
    }
}

TEST_F(SvcctlAccountTest, AdministratorsAndTheAccountControlItOthersAreRefused) {
    CreateDemo({"--account", "_ovalgate"});
    auto start = Svcctl({"start", "Demo"});
    ASSERT_EQ(start.status, 0) << start.output;
    EXPECT_EQ(ProcStatus(ServicePid())["CapEff"], "0000000000000000");
    // Whoever may open the service's lock may hold it and keep the service
    // from starting: the account and the administrators alone may.
    const std::string lock = root_ + "/run/ovalgate/demo.pid";
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(ovtest::UidOf("_ovalgate")));
    const group* admins = getgrnam("ovalgate");
    ASSERT_NE(admins, nullptr);
    EXPECT_EQ(st.st_gid, admins->gr_gid);
    // The outsider may not even open it (flock's exit 66); a member may,
    // and finds it held by the service (exit 1).
    auto outsider = ovtest::RunAs("ovg-outsider", {"flock", "-s", "-n", lock, "true"});
    EXPECT_EQ(outsider.status, 66) << outsider.output;
    EXPECT_NE(outsider.output.find("Permission denied"), std::string::npos) << outsider.output;
    auto member = ovtest::RunAs("ovg-member", {"flock", "-s", "-n", lock, "true"});
    EXPECT_EQ(member.status, 1) << member.output;

    struct Step {
        const char* user;
        const char* command;
        int exit;
        const char* says;
    } const steps[] = {
        {"ovg-member", "pause", 0, "PAUSED"},
        {"ovg-outsider", "continue", 8, "only root, members of the group \"ovalgate\""},
        {"ovg-outsider", "continue", 8, "\nAn administrator adds you to the group:\nadduser ovg-outsider ovalgate\n"},
        {"_ovalgate", "continue", 0, "RUNNING"},
        {"ovg-outsider", "query", 0, "RUNNING"},  // anyone may ask
        {"ovg-outsider", "stop", 8, "Access is denied"},
        {"ovg-outsider", "stop", 8, "Only root and the members of the group ovalgate may control the suite's services."},
        {"ovg-member", "stop", 0, "STOPPED"},
        // A start by anyone but root or the account would run it as the wrong user.
        {"ovg-member", "start", 8,
         "runs as \"_ovalgate\": only root or that account may start it. Start it as root:\nsudo svcctl start Demo\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + s.command);
        auto r = Svcctl({s.command, "Demo"}, s.user);
        EXPECT_EQ(r.status, s.exit) << r.output;
        EXPECT_NE(r.output.find(s.says), std::string::npos) << r.output;
    }
}

// Without an account a service runs as its caller; root runs one only on
// settings that root alone may write, and says why and what to do when not.
// A record whose account is root runs as root too, and is refused alike.
// (Set up as installed: the settings' folder is the administrators'.)
TEST_F(SvcctlAccountTest, RootRunsARecordAsRootOnlyOnSettingsOthersCannotWrite) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnel\\Ovalgate\\TFTP", key), 0);
    ASSERT_EQ(key.SetDword("wPort", 69), 0);
    const std::string hive = reg::HivePath(reg::Hive::LocalMachine);
    const std::string folder = hive.substr(0, hive.rfind('/'));
    ASSERT_EQ(chown(hive.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
    chmod(hive.c_str(), 0664);
    struct Case {
        const char* what;
        mode_t folderMode, hiveMode;
        int exit;
    } const cases[] = {
        {"the group may write the folder and the hive", 02775, 0664, 8},
        {"the group may write the hive", 0755, 0664, 8},
        {"the group may write the folder", 02775, 0644, 8},
        {"root alone may write them", 0755, 0644, 0},
    };
    for (const std::vector<std::string>& account : {std::vector<std::string>{}, {"--account", "root"}}) {
        SCOPED_TRACE(account.empty() ? "no account" : "the account root");
        CreateDemo(account);
        auto query = Svcctl({"query", "Demo"});
        EXPECT_NE(query.output.find(account.empty() ? "ACCOUNT: (whoever starts it)\nCAPABILITIES: (none kept)\n"
                                                    : "ACCOUNT: root\n"),
                  std::string::npos)
            << query.output;
        const std::string names = account.empty() ? "Demo names no account" : "Demo names the account root";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            chmod(folder.c_str(), c.folderMode);
            chmod(hive.c_str(), c.hiveMode);
            auto r = Svcctl({"start", "Demo"});
            EXPECT_EQ(r.status, c.exit) << r.output;
            if (c.exit != 0) {
                EXPECT_NE(r.output.find(names + ", so it would run as root on settings that others may change"),
                          std::string::npos) << r.output;
                EXPECT_NE(r.output.find("group ovalgate may write it"), std::string::npos) << r.output;
                EXPECT_NE(r.output.find("svcctl delete Demo, then svcctl create Demo --binary " SVC_TESTSERVICE),
                          std::string::npos) << r.output;
                EXPECT_NE(r.output.find("--account _ovalgate --capabilities CAP,..."), std::string::npos) << r.output;
                EXPECT_NE(Svcctl({"query", "Demo"}).output.find("STATE: 1 STOPPED"), std::string::npos);
            } else {
                EXPECT_EQ(ProcStatus(ServicePid())["Uid"], "0\t0\t0\t0");
            }
        }
        Svcctl({"stop", "Demo"});
        EXPECT_TRUE(ovtest::WaitForServiceExit(root_, "Demo", 60));
        ASSERT_EQ(Svcctl({"delete", "Demo"}).status, 0);
    }
}

// The settings folder is the administrators' to write: root does not start
// a record that someone else may change (a member could otherwise record a
// program of his own for root to run at boot), nor make a service's files in
// a run folder others may write.
TEST_F(SvcctlAccountTest, RootStartsOnlyRecordsThatRootAloneMayChange) {
    CreateDemo({"--account", "_ovalgate"});
    const std::string folder = root_ + "/etc/ovalgate/services", record = folder + "/demo.conf";
    const std::string run = root_ + "/run/ovalgate";
    fs::create_directories(run);
    struct Case {
        const std::string* path;
        mode_t mode;
        int exit;
        const char* says;
    } const cases[] = {{&record, 0664, 8, "root starts only a record that root alone may change"},
                       {&folder, 02775, 8, "root starts only a record that root alone may change"},
                       {&run, 02775, 8, "root makes a service's files only where root alone may write"},
                       {&record, 0644, 0, "RUNNING"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(*c.path);
        ASSERT_EQ(chown(c.path->c_str(), 0, ovtest::GidOf("ovalgate")), 0);
        chmod(c.path->c_str(), c.mode);
        auto r = Svcctl({"start", "Demo"});
        EXPECT_EQ(r.status, c.exit) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        if (c.exit != 0) {
            EXPECT_NE(r.output.find("group ovalgate may write it"), std::string::npos) << r.output;
        }
        for (const auto* path : {&folder, &run}) chmod(path->c_str(), 0755);
        chmod(record.c_str(), 0644);
    }
}

}  // namespace
