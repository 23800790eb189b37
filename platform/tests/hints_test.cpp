// The hints name the user and the commands to run: the one behind sudo, a
// member who only needs a new login, the owner of a file the administrators
// may not write, and the record a service needs.
#include "platform/hints.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ovtest/privileged.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The user and the listed flag pick the advice. With no user the text keeps the placeholder USER
// in its adduser command; a listed user is told only to drop sudo; an unlisted one also gets
// adduser with the name filled in.
TEST(Hints, RootRefusalNamesWhoRanItThroughSudo) {
    const std::string why = "/etc/ovalgate/admin can be written by others than root (group ovalgate may write it)";
    struct Case {
        const char* what;
        std::string user;
        bool listed;
        std::vector<std::string> says, never;
    } const cases[] = {
        {"no one known", "", false, {"Run tftpdesk as a member of the group ovalgate instead.", "\nadduser USER ovalgate\n"}, {}},
        {"a member", "alice", true, {"Run tftpdesk as yourself (alice, a member of the group ovalgate), without sudo."},
         {"adduser", "USER"}},
        {"not a member", "bob", false,
         {"Run tftpdesk as yourself (bob), without sudo, once you are a member", "\nadduser bob ovalgate\n"}, {"USER"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = hints::RootOnSharedSettingsText("tftpdesk", why, c.user, c.listed);
        // rfind with position 0 matches only at the start, so the refusal and its reason must open
        // the text, before any advice.
        EXPECT_EQ(text.rfind("tftpdesk does not run as root while others than root may change the machine settings: " +
                                 why + ".", 0),
                  0u) << text;
        for (const auto& part : c.says) EXPECT_TRUE(Has(text, part)) << part << "\n" << text;
        for (const auto& part : c.never) EXPECT_FALSE(Has(text, part)) << part << "\n" << text;
    }
}

// The value of SUDO_USER counts only if it names an existing account other than root. Everything
// else, unset and empty included, gives an empty string, which is the "no one known" case of the
// refusal text above.
TEST(Hints, TheUserBehindSudoIsAnAccountOtherThanRoot) {
    const struct {
        const char* value;  // nullptr: unset
        const char* user;
    } cases[] = {{nullptr, ""}, {"", ""}, {"root", ""}, {"nobody", "nobody"}, {"no-such-user-here", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // setenv needs a string, so the null case is made by removing the variable; it also clears
        // what the case before left.
        if (c.value) setenv("SUDO_USER", c.value, 1);
        else unsetenv("SUDO_USER");
        EXPECT_EQ(hints::UserBehindSudo(), c.user);
    }
    // The environment belongs to the whole process, so the last case's value would otherwise reach
    // later tests.
    unsetenv("SUDO_USER");
}

TEST(Hints, AMembershipSinceTheLoginNeedsOnlyANewLogin) {
    const std::string steps = priv::JoinAdminGroupSteps("carol", true, true);
    EXPECT_TRUE(Has(steps, "You (carol) were added to the group ovalgate after you logged in")) << steps;
    EXPECT_TRUE(Has(steps, "newgrp ovalgate")) << steps;
    EXPECT_FALSE(Has(steps, "adduser")) << steps;
    // addgroup has to stand before adduser, which needs the group to exist.
    EXPECT_TRUE(Has(priv::AdminGroupHint("carol", false), "\naddgroup --system ovalgate\nadduser carol ovalgate\n"));
}

// The whole sentence is compared, so the order of the capabilities counts too. A service the hints
// do not know, here Demo, gets the placeholder CAP,... to fill in.
TEST(Hints, TheRecordWithAnAccountHasTheServicesCapabilities) {
    const struct {
        const char* service;
        const char* capabilities;
    } cases[] = {{"VarnelTFTP", "cap_net_bind_service"},
                 {"VarnelBOOTP", "cap_net_bind_service,cap_net_raw,cap_net_admin"},
                 {"varnelpxe", "cap_net_bind_service,cap_net_raw,cap_net_admin"},
                 {"Demo", "CAP,..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        const std::string s = c.service;
        EXPECT_EQ(hints::RecordWithAccountAdvice(s, "/usr/lib/ovalgate/x"),
                  "Record it with an account of its own: svcctl delete " + s + ", then svcctl create " + s +
                      " --binary /usr/lib/ovalgate/x --account _ovalgate --capabilities " + c.capabilities);
    }
}

// A log file the administrators may not write, refused to a member and to
// someone outside the group (child processes that drop to nobody, with and
// without the group): the member learns whose it is and the commands, the
// other how to join.
TEST(Hints, AWriteProtectedFileSaysWhoseItIsAndTheFix) {
    // chown to other owners and the change to nobody in the child both need root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    std::string why;
    // Must succeed before the two lookups below, which rely on the group ovalgate and the account
    // ovg-member being there.
    ASSERT_TRUE(ovtest::EnsureFixtureAccounts(&why)) << why;
    const gid_t admins = getgrnam("ovalgate")->gr_gid;
    const uid_t member = getpwnam("ovg-member")->pw_uid;
    char tmpl[] = "/tmp/ovhints.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // mkdtemp makes the folder with mode 0700. Without search permission nobody could not reach
    // the file, and the refusal would come from the folder instead of the file's own mode.
    chmod(dir.c_str(), 0755);
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::vector<gid_t> groups;  // of the one refused (nobody)
        std::string says;           // %F: the file
    } const cases[] = {
        {"a member, someone else's file in the group", member, admins, 0644, {admins},
         "It belongs to ovg-member (mode 0644), and the members of the group ovalgate may not write it. ovg-member or "
         "root lets them and the services write it:\nchmod ug+w %F"},
        {"a member, root's file in root's group", 0, 0, 0444, {admins},
         "It belongs to root (mode 0444, group root), and the members of the group ovalgate may not write it. Root "
         "lets them and the services write it:\nchgrp ovalgate %F\nchmod ug+w %F"},
        {"a member, the file of nobody", 65534, admins, 0444, {admins},
         "You own it (mode 0444), and the members of the group ovalgate may not write it. You or root let them and the "
         "services write it:\nchmod ug+w %F"},
        {"someone outside the group", 0, admins, 0644, {},
         "Only root and the members of the group ovalgate may change the suite's settings and shared files.\n\nAn "
         "administrator adds you to the group:\nadduser nobody ovalgate\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir + "/log" + std::to_string(n++);
        // close fails on the -1 of a failed open, so this one check covers both calls.
        ASSERT_EQ(close(open(file.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        ASSERT_EQ(chown(file.c_str(), c.owner, c.group), 0);
        // Set explicitly, since the mode given to open is cut by the umask, and after chown, which
        // may clear mode bits.
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        std::string says = c.says;
        // Puts the real path in for each %F; the case of root's file has two, one for chgrp and
        // one for chmod. The loop ends because the path itself holds no %F.
        for (size_t at; (at = says.find("%F")) != std::string::npos;) says.replace(at, 2, file);
        // The statement runs in a child process, so the parent stays root for the next case.
        // Groups go first, then the gid, then the uid, because after setuid the child may no
        // longer change the others. Exit code 3 means the change of user failed, 1 a wrong hint or
        // a file that opened after all, and 0 success. The hint only has to begin with the
        // expected text; more may follow.
        EXPECT_EXIT(
            {
                if (setgroups(c.groups.size(), c.groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                    std::_Exit(3);
                const bool refused = open(file.c_str(), O_WRONLY) < 0 && errno == EACCES;
                const std::string hint = hints::WriteProtectedFileHint(file, EACCES);
                if (!refused || hint.rfind(says, 0) != 0) {
                    std::fprintf(stderr, "said: %s\n", hint.c_str());
                    std::_Exit(1);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // The error is passed in, so a read-only file system need not be mounted: the same file gets a
    // different explanation for EROFS than for EACCES.
    EXPECT_EQ(hints::WriteProtectedFileHint(dir + "/log0", EROFS),
              "The file system that holds " + dir + "/log0 is mounted read-only.");
    // An error that is not about write protection gives no hint at all.
    EXPECT_EQ(hints::WriteProtectedFileHint(dir + "/log0", ENOENT), "");
    std::filesystem::remove_all(dir);
}

}  // namespace
