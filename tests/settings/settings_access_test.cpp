// Who may change the settings: the machine hive (and its volatile part) is
// written by root and the members of the group "ovalgate" and keeps its mode
// and group whoever writes it; anyone else (the services' account too) reads
// it and is refused a change with access denied; root reads only a hive that
// someone allowed to change it wrote; a user's own hive is private. Runs ovreg
// as the fixture's users, so it needs root.
#include "ovtest/acl.h"
#include "ovtest/privileged.h"
#include "platform/paths.h"
#include "platform/reg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

const std::string kKey = "HKLM\\Software\\Varnel\\Ovalgate\\TFTP";

struct Owner {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};
Owner OwnerOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

class SettingsAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the test runs ovreg as other users";
        std::string why;
        ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
        char tmpl[] = "/tmp/ovregacl.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        setenv("OVALGATE_ROOT", root_.c_str(), 1);
        // As installed: the administrators' folders belong to root and the
        // group, setgid so that new files get the group, inside root's own.
        admins_ = ovtest::GidOf("ovalgate");
        for (const std::string& dir : {paths::AdminDir(), paths::RunAdminDir()}) {
            fs::create_directories(dir);
            chmod(fs::path(dir).parent_path().c_str(), 0755);
            ASSERT_EQ(chown(dir.c_str(), 0, admins_), 0);
            chmod(dir.c_str(), 02775);
            // The default ACL gives what one administrator (or root) makes
            // there to the group, whatever the maker's umask.
            namespace acl = ovtest::acl;
            const std::string def = acl::Text({{acl::UserObj, 7}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 5}});
            ASSERT_EQ(setxattr(dir.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
        }
        hive_ = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    }
    void TearDown() override {
        if (root_.empty()) return;
        unsetenv("OVALGATE_ROOT");
        EXPECT_TRUE(ovtest::RemoveTree(root_));
    }
    ovtest::RunResult Ovreg(const std::string& user, std::vector<std::string> args) {
        args.insert(args.begin(), OVREG);
        return user == "root" ? ovtest::Run(args) : ovtest::RunAs(user, args);
    }
    void ExpectAdministrators(const std::string& file, uid_t owner, mode_t mode = 0664) {
        Owner o = OwnerOf(file);
        EXPECT_EQ(o.mode, mode) << file;
        EXPECT_EQ(o.gid, admins_) << file;
        EXPECT_EQ(o.uid, owner) << file;
    }

    std::string root_, hive_;
    gid_t admins_ = 0;
};

TEST_F(SettingsAccess, MembersWriteTheMachineSettingsOthersOnlyReadThem) {
    const std::string& hive = hive_;
    const uid_t member = ovtest::UidOf("ovg-member");
    struct Step {
        const char* user;
        std::vector<std::string> args;
        int exit;
        const char* says;
    } const steps[] = {
        {"root", {"set", kKey, "wPort", "dword", "69"}, 0, ""},
        {"ovg-member", {"set", kKey, "wPort", "dword", "70"}, 0, ""},
        {"ovg-outsider", {"set", kKey, "wPort", "dword", "71"}, 3, "access denied ("},
        {"ovg-outsider", {"delete", kKey, "wPort"}, 3, "Only root and the members of the group ovalgate may change"},
        {"ovg-outsider", {"delete", kKey, "wPort"}, 3, "adduser ovg-outsider ovalgate\nThe membership counts from your next login."},
        {"ovg-outsider", {"get", kKey, "wPort"}, 0, "70\n"},
        {"_ovalgate", {"get", kKey, "wPort"}, 0, "70\n"},
        {"ovg-member", {"set", "--volatile", kKey + "\\Now", "Busy", "sz", "yes"}, 0, ""},
        {"ovg-outsider", {"set", "--volatile", kKey + "\\Now", "Busy", "sz", "no"}, 3, "access denied"},
        {"ovg-member", {"get", kKey + "\\Now", "Busy"}, 0, "yes\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.user) + " " + s.args[0]);
        auto r = Ovreg(s.user, s.args);
        EXPECT_EQ(r.status, s.exit) << r.output;
        EXPECT_NE(r.output.find(s.says), std::string::npos) << r.output;
    }
    // Mode and group kept across the rewrites; the owner is the last writer
    // that could not be root.
    ExpectAdministrators(hive, member);
    // The lock is the group's alone: an outsider who could open it could
    // hold it and keep every writer waiting.
    ExpectAdministrators(hive + ".lock", 0, 0660);
    ExpectAdministrators(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true), member);
    ASSERT_EQ(Ovreg("root", {"set", kKey, "wPort", "dword", "72"}).status, 0);
    ExpectAdministrators(hive, member);

    // The file itself decides, not only its lock: a lock anyone may take does
    // not let an outsider replace a hive he may not write.
    chmod((hive + ".lock").c_str(), 0666);
    chmod(hive.c_str(), 0644);
    auto r = Ovreg("ovg-outsider", {"set", kKey, "wPort", "dword", "73"});
    EXPECT_EQ(r.status, 3) << r.output;
    EXPECT_NE(r.output.find("machine.reg: Permission denied"), std::string::npos) << r.output;
    EXPECT_EQ(Ovreg("root", {"get", kKey, "wPort"}).output, "72\n");
}

// Root (ovreg, svcctl, the maintainer scripts) reads the hive that members
// rewrite, and acts on nothing else a member may leave in their folder: a
// hive of another user's, a link at the hive or the lock, a FIFO.
TEST_F(SettingsAccess, RootReadsWhatMembersWroteAndFollowsNothingTheyPlant) {
    ASSERT_EQ(Ovreg("ovg-member", {"set", kKey, "wPort", "dword", "70"}).status, 0);
    EXPECT_EQ(Ovreg("root", {"get", kKey, "wPort"}).output, "70\n");

    ASSERT_EQ(chown(hive_.c_str(), ovtest::UidOf("ovg-outsider"), admins_), 0);
    auto r = Ovreg("root", {"get", kKey, "wPort"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find(hive_ + ": belongs to user " + std::to_string(ovtest::UidOf("ovg-outsider"))),
              std::string::npos)
        << r.output;
    ASSERT_EQ(chown(hive_.c_str(), ovtest::UidOf("ovg-member"), admins_), 0);

    // What a member plants, root's own file as the bait.
    const std::string victim = root_ + "/victim", nowhere = root_ + "/nowhere";
    ovtest::Run({"sh", "-c", "printf secret > " + victim});
    chmod(victim.c_str(), 0600);
    struct Plant {
        std::string at;
        std::vector<std::string> how;  // run as the member
    } const plants[] = {
        {hive_ + ".lock", {"ln", "-s", victim, hive_ + ".lock"}},
        {hive_ + ".lock", {"ln", "-s", nowhere, hive_ + ".lock"}},
        {hive_, {"ln", "-s", victim, hive_}},
        {hive_, {"ln", "-s", nowhere, hive_}},
        {hive_, {"mkfifo", "-m", "0664", hive_}},
    };
    for (const auto& p : plants) {
        SCOPED_TRACE(p.how[0] + " " + p.how[p.how.size() - 2] + " at " + p.at);
        const std::string saved = root_ + "/saved";
        ASSERT_EQ(rename(p.at.c_str(), saved.c_str()), 0);
        auto planted = ovtest::RunAs("ovg-member", p.how);
        ASSERT_EQ(planted.status, 0) << planted.output;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", kKey, "wPort", "dword", "71"}, {"get", kKey, "wPort"}}) {
            r = Ovreg("root", args);
            EXPECT_EQ(r.status, 3) << r.output;
            EXPECT_NE(r.output.find(p.at + ": is "), std::string::npos) << r.output;
        }
        Owner v = OwnerOf(victim);
        EXPECT_EQ(v.uid, 0u);
        EXPECT_EQ(v.gid, 0u);
        EXPECT_EQ(v.mode, 0600u);
        EXPECT_EQ(ovtest::ReadAll(victim), "secret");
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        ASSERT_EQ(rename(saved.c_str(), p.at.c_str()), 0);
    }
    EXPECT_EQ(Ovreg("root", {"get", kKey, "wPort"}).output, "70\n");
}

TEST_F(SettingsAccess, AUsersOwnHiveIsPrivate) {
    const std::string config = root_ + "/home";
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto r = Ovreg("root", {"set", "HKCU\\Software\\Varnel\\Ovalgate\\Tabwright", "Last", "sz", "x"});
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(OwnerOf(config + "/ovalgate/user.reg").mode, 0600u);
    EXPECT_EQ(OwnerOf(config + "/ovalgate/user.reg.lock").mode, 0600u);
}

}  // namespace
