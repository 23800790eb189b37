// The service programs started by hand, with a machine root that holds no
// service controller's files: one line on standard error says what the
// program is and how it is run, --help says it on standard output, and the
// TFTP program's verbs stay silent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovtest/privileged.h"
#include "ovtest/root.h"
#include "platform/reg.h"
#include "platform/svc.h"

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs the program with stdout and stderr kept apart, in files of the root.
Outcome RunByHand(const std::string& dir, std::vector<std::string> argv) {
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Outcome o;
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&fa);
    o.out = Slurp(out);
    o.err = Slurp(err);
    return o;
}

bool OneLine(const std::string& text) {
    return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// The machine settings' folder, made writable by everyone (as the
// administrators may write it when installed). Returns the folder.
std::string SettingsEveryoneMayWrite() {
    const std::string hive = reg::HivePath(reg::Hive::LocalMachine);
    const std::string folder = hive.substr(0, hive.rfind('/'));
    std::filesystem::create_directories(folder);
    chmod(folder.c_str(), 0777);
    return folder;
}

class ByHand : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("OVALGATE_SERVICE"); }
    ovtest::ScopedRoot root_;
};

TEST_F(ByHand, SaysWhatItIsAndHowItIsRun) {
    struct Case {
        const char* program;
        const char* service;
        int handExit;       // run without arguments
        const char* how;    // how it is recorded
    };
    const Case cases[] = {
        {BOOTPSERVICE, "VarnelBOOTP", 1,
         "sudo svcctl create VarnelBOOTP --binary " BOOTPSERVICE
         " --account _ovalgate --capabilities cap_net_bind_service,cap_net_raw,cap_net_admin)"},
        {PXESERVICE, "VarnelPXE", 1,
         "sudo svcctl create VarnelPXE --binary " PXESERVICE
         " --account _ovalgate --capabilities cap_net_bind_service,cap_net_raw,cap_net_admin)"},
        {TFTPSVC, "VarnelTFTP", 0,
         "sudo svcctl create VarnelTFTP --binary " TFTPSVC " --account _ovalgate --capabilities cap_net_bind_service)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Outcome hand = RunByHand(root_.path(), {c.program});
        EXPECT_EQ(hand.exitCode, c.handExit);
        EXPECT_EQ(hand.out, "");
        EXPECT_TRUE(OneLine(hand.err)) << hand.err;
        EXPECT_NE(hand.err.find(c.how), std::string::npos) << hand.err;
        // Starting is root's: the record names the account root switches to.
        EXPECT_NE(hand.err.find(std::string("not by hand: sudo svcctl start ") + c.service + " ("), std::string::npos)
            << hand.err;

        Outcome help = RunByHand(root_.path(), {c.program, "--help"});
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.out, hand.err);
        EXPECT_EQ(help.err, "");
    }
}

TEST_F(ByHand, TftpVerbsStaySilent) {
    struct Case {
        const char* verb;
        bool recorded;  // the service's record exists afterwards
    };
    const Case cases[] = {{"-foo", false}, {"-install", true}, {"/REMOVE", false}, {"/INSTALL", true}, {"-remove", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        Outcome o = RunByHand(root_.path(), {TFTPSVC, c.verb});
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(svc::OpenService("VarnelTFTP") == svc::NO_ERROR, c.recorded);
    }
}

// Words that run nothing write nothing: an administrator's --help, --version
// or a word the program does not know leaves the machine settings as they
// were (the event source is recorded only by -install and by the service).
TEST_F(ByHand, TftpWordsThatRunNothingLeaveTheMachineSettingsAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: runs the program as a member of the administrators' group";
    std::string why;
    ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
    // The installed layout: root:ovalgate 2775, the hive root:ovalgate 0664.
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\TFTP", key), 0);
    ASSERT_EQ(key.SetDword("wPort", 69), 0);
    const std::string hive = reg::HivePath(reg::Hive::LocalMachine);
    for (const std::string& path : {root_.path() + "/etc", root_.path() + "/etc/ovalgate"}) ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    const std::string folder = hive.substr(0, hive.rfind('/'));
    for (const std::string& path : {folder, hive, hive + ".lock"}) ASSERT_EQ(chown(path.c_str(), 0, ovtest::GidOf("ovalgate")), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0664), 0);
    ASSERT_EQ(chmod((hive + ".lock").c_str(), 0660), 0);
    struct stat before {};
    ASSERT_EQ(stat(hive.c_str(), &before), 0);
    const std::string text = Slurp(hive);
    for (const char* word : {"--help", "--version", "--bogus", "-foo", "/whatever"}) {
        SCOPED_TRACE(word);
        const ovtest::RunResult r = ovtest::RunAs("ovg-member", {TFTPSVC, word});
        EXPECT_EQ(r.status, 0) << r.output;
        if (std::string(word) != "--help") EXPECT_EQ(r.output, "");
        struct stat after {};
        ASSERT_EQ(stat(hive.c_str(), &after), 0);
        EXPECT_EQ(Slurp(hive), text);
        EXPECT_EQ(after.st_ino, before.st_ino);  // not even rewritten alike
        EXPECT_EQ(after.st_uid, 0u);
    }
    // -install does record it (the member may write the settings).
    const ovtest::RunResult installed = ovtest::RunAs("ovg-member", {TFTPSVC, "-install"});
    EXPECT_NE(Slurp(hive).find("EventMessageFile"), std::string::npos) << installed.output;
}

// Installed, the administrators write the settings: a record without an
// account, or with root's, is one root will not start, and -install says
// how to add one.
TEST_F(ByHand, TftpInstallAsRootOnSettingsOthersWriteSaysHowToAddAnAccount) {
    if (geteuid() != 0) GTEST_SKIP() << "the advice is root's: root starts the services";
    const std::string folder = SettingsEveryoneMayWrite();
    const struct {
        std::vector<std::string> account;
        const char* recorded;
    } cases[] = {{{}, "without an account"}, {{"--account", "root"}, "with the account root"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        std::vector<std::string> args = {TFTPSVC, "-install"};
        args.insert(args.end(), c.account.begin(), c.account.end());
        Outcome o = RunByHand(root_.path(), args);
        EXPECT_EQ(o.exitCode, 0);
        EXPECT_NE(o.err.find(std::string("VarnelTFTP is recorded ") + c.recorded +
                             ", and root will not start it while others may write its settings (" + folder +
                             " can be written by others than root (everyone may write it))"),
                  std::string::npos) << o.err;
        EXPECT_NE(o.err.find("Record it with an account of its own: svcctl delete VarnelTFTP, then svcctl create "
                             "VarnelTFTP --binary " TFTPSVC " --account _ovalgate --capabilities cap_net_bind_service\n"),
                  std::string::npos) << o.err;
        EXPECT_EQ(svc::OpenService("VarnelTFTP"), svc::NO_ERROR);
        ASSERT_EQ(svc::DeleteService("VarnelTFTP"), svc::NO_ERROR);
    }
}

// A record that is there already (as the package makes it, under an account)
// stays as it was, and -install says nothing about a record it did not make.
TEST_F(ByHand, TftpInstallKeepsAnExistingRecordAndSaysNothingOfIt) {
    if (geteuid() != 0) GTEST_SKIP() << "the advice is root's: root starts the services";
    SettingsEveryoneMayWrite();
    svc::ServiceConfig existing;
    existing.name = "VarnelTFTP";
    existing.displayName = "Varnel TFTP";
    existing.binaryPath = TFTPSVC;
    existing.startType = svc::SERVICE_DEMAND_START;
    ASSERT_EQ(svc::SetAccount(&existing, "nobody", "cap_net_bind_service"), "");
    ASSERT_EQ(svc::CreateService(existing), svc::NO_ERROR);
    Outcome o = RunByHand(root_.path(), {TFTPSVC, "-install"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.err, "");
    svc::ServiceConfig kept;
    ASSERT_EQ(svc::QueryServiceConfig("VarnelTFTP", &kept), svc::NO_ERROR);
    EXPECT_EQ(kept.account, "nobody");
    EXPECT_EQ(kept.startType, svc::SERVICE_DEMAND_START);
}

}  // namespace
