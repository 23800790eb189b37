// Who may write a file or folder, judged on its descriptor with the mode bits
// and the ACL; and files made to be shared, left to the umask and the folder's
// default ACL.
#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ovtest/acl.h"

namespace {

namespace acl = ovtest::acl;

class SafeFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/safefile." + std::to_string(getpid());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

// Trusted: this user alone.
const safefile::Trust kSelf{[](uid_t uid) { return uid == geteuid(); }, [](gid_t) { return false; }};

TEST_F(SafeFile, WhoMayWriteSeesTheModeAndTheAcl) {
    const uint32_t stranger = 65534;
    struct Case {
        const char* what;
        mode_t mode;
        std::string acl;  // empty: none
        std::string says;  // the start of the answer; "" for none
    } const cases[] = {
        {"the owner's alone", 0644, "", ""},
        {"the group's too", 0664, "", "group "},
        {"everyone's", 0646, "", "everyone may write it"},
        {"a named user with write",
         0644,
         acl::Text({{acl::UserObj, 6}, {acl::User, 6, stranger}, {acl::GroupObj, 4}, {acl::Mask, 6}, {acl::Other, 4}}),
         "user "},
        {"a named user the mask keeps from writing",
         0644,
         acl::Text({{acl::UserObj, 6}, {acl::User, 6, stranger}, {acl::GroupObj, 4}, {acl::Mask, 4}, {acl::Other, 4}}),
         ""},
        {"a named group with write",
         0644,
         acl::Text({{acl::UserObj, 7}, {acl::GroupObj, 5}, {acl::Group, 7, stranger}, {acl::Mask, 7}, {acl::Other, 5}}),
         "group "},
        {"the owning group's entry, not the mask, says what the group may",
         0644,
         acl::Text({{acl::UserObj, 6}, {acl::User, 4, stranger}, {acl::GroupObj, 4}, {acl::Mask, 6}, {acl::Other, 4}}),
         ""},
    };
    for (bool folder : {false, true}) {
        for (const auto& c : cases) {
            const std::string path = dir_ + "/" + (folder ? "d" : "f");
            std::filesystem::remove_all(path);
            if (folder)
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
            else
                std::ofstream(path) << "x";
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            if (!c.acl.empty()) {
                ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0) << c.what;
            }
            // An ordinary descriptor and one that opens nothing.
            for (int flags : {O_RDONLY, O_PATH}) {
                const int fd = open(path.c_str(), flags | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                const std::string says = safefile::UntrustedWriter(fd, kSelf);
                close(fd);
                if (c.says.empty())
                    EXPECT_EQ(says, "") << c.what << (folder ? " (folder)" : "");
                else
                    EXPECT_EQ(says.rfind(c.says, 0), 0u) << c.what << (folder ? " (folder): " : ": ") << says;
            }
        }
    }
    // The owner may always change the mode: an owner not trusted is said first.
    const int fd = open(dir_.c_str(), O_PATH | O_CLOEXEC);
    EXPECT_EQ(safefile::UntrustedWriter(fd, {[](uid_t) { return false; }, [](gid_t) { return true; }}).rfind("it belongs to ", 0),
              0u);
    close(fd);
}

// A shared file is made 0666 less the umask, or as the folder's default ACL
// says, and nothing changes its mode afterwards; its temporary sibling too.
TEST_F(SafeFile, ASharedFileIsLeftToTheUmaskAndTheFoldersDefaultAcl) {
    const std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0775), 0);
    const std::string def =
        acl::Text({{acl::UserObj, 7}, {acl::User, 7, 65534}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 5}});
    ASSERT_EQ(setxattr(shared.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
    const mode_t old = umask(022);
    struct Case {
        std::string folder;
        mode_t mode;
        mode_t made;
    } const cases[] = {
        {dir_, safefile::kSharedFileMode, 0644},  // the umask's
        {shared, safefile::kSharedFileMode, 0664},  // the default ACL's: group and named user write
        {shared, safefile::kSharedSettingsMode, 0664},
    };
    for (const auto& c : cases) {
        const int dirFd = open(c.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        std::string temp;
        const int a = safefile::OpenShared(dirFd, "log", O_WRONLY | O_APPEND, c.mode);
        const int b = safefile::CreateTemp(dirFd, "new", c.mode, temp);
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        EXPECT_EQ(temp.rfind(".new.", 0), 0u) << temp;
        for (int fd : {a, b}) {
            struct stat st {};
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_EQ(st.st_mode & 0777, c.made) << c.folder;
            close(fd);
        }
        unlinkat(dirFd, "log", 0);
        unlinkat(dirFd, temp.c_str(), 0);
        close(dirFd);
    }
    umask(old);
    // Never through a link.
    std::filesystem::create_symlink(dir_ + "/target", dir_ + "/link");
    EXPECT_EQ(safefile::OpenShared(AT_FDCWD, dir_ + "/link", O_WRONLY), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
}

}  // namespace
