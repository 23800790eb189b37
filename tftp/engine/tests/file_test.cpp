#include "tftp/file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace tftp;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/Boot/PXE");
        std::ofstream(dir + "/Boot/PXE/Menu.Mnu") << "m";
        std::ofstream(dir + "/Boot/a.img") << "lower";
        std::ofstream(dir + "/Boot/A.img") << "upper";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(FileTest, ResolveIgnoresCaseOnlyWhereTheExactNameIsMissing) {
    struct {
        std::string path;
        Resolution r;
        std::string resolved;
    } cases[] = {
        {"/Boot/PXE/Menu.Mnu", Resolution::Found, "/Boot/PXE/Menu.Mnu"},
        {"/boot/pxe/menu.mnu", Resolution::Found, "/Boot/PXE/Menu.Mnu"},
        {"/BOOT//pxe/MENU.MNU", Resolution::Found, "/Boot/PXE/Menu.Mnu"},
        {"/Boot/a.img", Resolution::Found, "/Boot/a.img"},
        {"/Boot/A.img", Resolution::Found, "/Boot/A.img"},
        {"/boot/A.IMG", Resolution::Found, "/Boot/A.img"},  // several matches: the smallest name
        {"/boot/new.txt", Resolution::NameMissing, "/Boot/new.txt"},
        {"/nope/x", Resolution::FolderMissing, "/nope"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(ResolvePath(dir + c.path, out), c.r) << c.path;
        EXPECT_EQ(out, dir + c.resolved) << c.path;
    }
}

TEST_F(FileTest, PathPolicy) {
    EXPECT_EQ(LocalPath("boot\\pxe\\menu.mnu"), "boot/pxe/menu.mnu");
    EXPECT_TRUE(PathHasDotDot("a/../b"));
    EXPECT_TRUE(PathHasDotDot("..\\x"));
    EXPECT_TRUE(PathHasDotDot("file..img"));  // refused anywhere, as always
    EXPECT_FALSE(PathHasDotDot("a.b/c.d"));
    // Secure mode: D:\tftp\ style folders and a request for boot\a.img.
    EXPECT_EQ(LocalPath(RequestPath(true, "/srv/tftp\\", "boot\\a.img")), "/srv/tftp/boot/a.img");
    EXPECT_EQ(RequestPath(false, "/srv/tftp\\", "boot/a.img"), "boot/a.img");
    EXPECT_TRUE(PathHasDotDot(RequestPath(true, "/srv/tftp\\", "..\\x")));
}

TEST(FileFailures, ErrnoClasses) {
    struct {
        int err;
        FileFailure f;
    } cases[] = {{ENOENT, FileFailure::NotFound},   {ENOTDIR, FileFailure::BadPath},
                 {EACCES, FileFailure::AccessDenied}, {EWOULDBLOCK, FileFailure::AccessDenied},
                 {EROFS, FileFailure::AccessDenied},  {ENOSPC, FileFailure::DiskFull},
                 {EDQUOT, FileFailure::DiskFull},     {EEXIST, FileFailure::FileExists},
                 {EIO, FileFailure::Other}};
    for (const auto& c : cases) EXPECT_EQ(FailureFromErrno(c.err), c.f) << c.err;
}

TEST_F(FileTest, NetasciiCarryBelongsToTheFile) {
    std::ofstream(dir + "/t", std::ios::binary) << "ab\ncd\r";
    CTFTPFile f;
    ASSERT_EQ(f.OpenForRead(dir + "/t"), FileFailure::None);
    uint8_t buf[5];
    FileFailure fail;
    // "ab" CR LF "cd" CR NUL in blocks of 4: LF and NUL are carried.
    EXPECT_EQ(f.ReadBlock(buf, 3, true, fail), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "ab\r");
    EXPECT_EQ(f.ReadBlock(buf, 3, true, fail), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "\ncd");
    EXPECT_EQ(f.ReadBlock(buf, 3, true, fail), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), std::string("\r\0", 2));
    EXPECT_EQ(f.ReadBlock(buf, 3, true, fail), 0);
}

}  // namespace
