#include "tftp/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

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
    ASSERT_EQ(f.OpenForReadBeneath(dir + "/", "t"), FileFailure::None);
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

// Outside secure mode a file is served only when an unprivileged user could
// read it: the file readable by others, and every folder on its real path
// open to others; never one of the kernel's files.
TEST_F(FileTest, ReadOutsideAnyFolderOnlyWhatAnUnprivilegedUserCouldRead) {
    namespace fs = std::filesystem;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto make = [&](const std::string& folder, mode_t folderMode, mode_t fileMode) {
        fs::create_directories(dir + "/" + folder);
        std::ofstream(dir + "/" + folder + "/f") << "x";
        ASSERT_EQ(chmod((dir + "/" + folder + "/f").c_str(), fileMode), 0);
        ASSERT_EQ(chmod((dir + "/" + folder).c_str(), folderMode), 0);
    };
    make("open/inner", 0755, 0644);
    make("search", 0711, 0644);
    make("open/private", 0755, 0640);
    make("closed/inner", 0755, 0644);
    ASSERT_EQ(chmod((dir + "/closed").c_str(), 0700), 0);
    make("closed2", 0700, 0644);
    fs::create_symlink(dir + "/closed/inner/f", dir + "/open/link");
    fs::create_symlink(dir + "/open/inner/f", dir + "/search/link");
    std::string shm = "/dev/shm/tftp-read-rule-" + std::to_string(getpid());
    std::ofstream(shm) << "x";
    chmod(shm.c_str(), 0644);
    struct {
        std::string path;
        bool served;
    } cases[] = {
        {dir + "/open/inner/f", true},
        {dir + "/search/f", true},               // others may pass, not list
        {dir + "/search/link", true},            // a link to a public file
        {dir + "/open/private/f", false},        // the file closed to others
        {dir + "/closed2/f", false},             // 0644 in a 0700 folder
        {dir + "/closed/inner/f", false},        // a 0700 folder further up
        {dir + "/open/link", false},             // a public name for a private file
        {"/proc/self/maps", false},
        {"/proc/self/mountinfo", false},
        {"/sys/kernel/uevent_seqnum", false},
        {shm, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (!fs::exists(c.path)) continue;
        CTFTPFile f;
        FileFailure got = f.OpenForDownload("", c.path);
        EXPECT_EQ(got, c.served ? FileFailure::None : FileFailure::AccessDenied) << f.RefusalReason();
        if (!c.served) {
            EXPECT_FALSE(f.RefusalReason().empty());
        }
    }
    fs::remove(shm);
    ASSERT_EQ(chmod((dir + "/closed").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir + "/closed2").c_str(), 0755), 0);
}

// A served folder with links that stay inside it and links that lead out.
class BeneathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-beneath-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        namespace fs = std::filesystem;
        fs::create_directories(dir + "/top/sub");
        fs::create_directories(dir + "/outside");
        std::ofstream(dir + "/top/sub/file") << "inside";
        std::ofstream(dir + "/outside/file") << "outside";
        fs::create_directory_symlink("sub", dir + "/top/in");
        fs::create_symlink("../sub/file", dir + "/top/sub/again");
        fs::create_directory_symlink(dir + "/outside", dir + "/top/abs");
        fs::create_directory_symlink("../outside", dir + "/top/rel");
        fs::create_symlink("../../outside/file", dir + "/top/sub/leak");
        fs::create_symlink("loop", dir + "/top/loop");
        top = ::open((dir + "/top").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(top, 0);
    }
    void TearDown() override {
        ::close(top);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    int top = -1;
};

TEST_F(BeneathTest, LinksMayMoveInsideButNeverLeadOut) {
    struct {
        const char* name;
        int flags;
        int err;  // 0: opens
    } cases[] = {
        {"sub/file", O_RDONLY, 0},
        {"in/file", O_RDONLY, 0},         // a relative link to a folder inside
        {"sub/again", O_RDONLY, 0},       // up and down again, still inside
        {"sub/../sub/file", O_RDONLY, 0},
        {"abs/file", O_RDONLY, EXDEV},    // an absolute link
        {"rel/file", O_RDONLY, EXDEV},    // a relative link that climbs out
        {"sub/leak", O_RDONLY, EXDEV},    // a final link that climbs out
        {"../outside/file", O_RDONLY, EXDEV},
        {"/etc/hostname", O_RDONLY, EXDEV},
        {"rel/new", O_WRONLY | O_CREAT | O_EXCL, EXDEV},
        {"abs/new", O_WRONLY | O_CREAT, EXDEV},
        {"sub/missing", O_RDONLY, ENOENT},
        {"loop", O_RDONLY, ELOOP},
        {"sub/leak", O_RDONLY | O_NOFOLLOW, ELOOP},
    };
    for (auto open : {&OpenBeneath, &WalkBeneath}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (open == &WalkBeneath ? " (walk)" : " (openat2)"));
            errno = 0;
            int fd = open(top, c.name, c.flags | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
            EXPECT_EQ(fd >= 0 ? 0 : errno, c.err);
        }
    }
    // Nothing was created outside by the refused creates.
    EXPECT_FALSE(std::filesystem::exists(dir + "/outside/new"));
}

TEST_F(BeneathTest, ConfinedOpensRefuseThePlantedLinkAndSayWhy) {
    CTFTPFile f;
    // Secure-mode names as clients send them, with the folder's separator.
    EXPECT_EQ(f.OpenForDownload(dir + "/top\\", dir + "/top\\in\\FILE"), FileFailure::None);
    EXPECT_EQ(f.OpenForDownload(dir + "/top\\", dir + "/top\\\\sub\\file"), FileFailure::None);
    EXPECT_EQ(f.OpenForDownload(dir + "/top/", dir + "/top/abs/file"), FileFailure::AccessDenied);
    EXPECT_NE(f.RefusalReason().find("symbolic link"), std::string::npos) << f.RefusalReason();
    EXPECT_EQ(f.OpenForDownload(dir + "/top/", dir + "/top/ABS/file"), FileFailure::AccessDenied);
    EXPECT_EQ(f.OpenForUpload(dir + "/top/", dir + "/top/rel/x", false), FileFailure::AccessDenied);
    EXPECT_EQ(f.OpenForUpload(dir + "/top/", dir + "/top/abs/x", true), FileFailure::AccessDenied);
    EXPECT_EQ(f.OpenForUpload(dir + "/top/", dir + "/top/sub/leak", true), FileFailure::AccessDenied);
    EXPECT_FALSE(std::filesystem::exists(dir + "/outside/x"));
    std::ifstream in(dir + "/outside/file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside");
    // A link inside the folder still leads to its file.
    ASSERT_EQ(f.OpenForUpload(dir + "/top/", dir + "/top/in/new", false), FileFailure::None);
    f.Close();
    EXPECT_TRUE(std::filesystem::exists(dir + "/top/sub/new"));
}

// An upload without a tsize looks at its file system for room once a
// stretch of blocks, whatever the block size (RFC 2348 allows up to 65464).
TEST_F(FileTest, AnUploadWithoutASizeLooksForRoomOncePerStretch) {
    for (size_t blksize : {size_t{512}, size_t{1428}, size_t{8192}, size_t{32768}, size_t{65464}}) {
        SCOPED_TRACE(blksize);
        CTFTPFile f;
        ASSERT_EQ(f.OpenForUpload(dir + "/", dir + "/up.bin", true), FileFailure::None) << f.FailureText();
        const std::vector<uint8_t> block(blksize, 0x5a);
        constexpr size_t kBlocks = 100;
        for (size_t i = 0; i < kBlocks; ++i) ASSERT_EQ(f.Write(block.data(), block.size()), FileFailure::None);
        EXPECT_LE(f.RoomClaims(), kBlocks / 16 + 1);
        EXPECT_EQ(f.Close(), FileFailure::None);
        EXPECT_EQ(std::filesystem::file_size(dir + "/up.bin"), kBlocks * blksize);
    }
}

}  // namespace

// Uploads keep 5 % of the receive folder's file system free, at most 1 GiB.
TEST(UploadReserve, FivePercentAtMostOneGibibyte) {
    EXPECT_EQ(UploadReserve(0), 0u);
    EXPECT_EQ(UploadReserve(4u << 20), (4u << 20) / 20);
    EXPECT_EQ(UploadReserve(uint64_t{20} << 30), kMaxUploadReserve);
    EXPECT_EQ(UploadReserve(uint64_t{4} << 40), kMaxUploadReserve);
}
