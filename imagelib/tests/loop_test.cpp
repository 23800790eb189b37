// A loop device stands in for a diskette drive: the kernel's block device
// path, as the floppy driver gives it. Needs root for losetup.
#include <gtest/gtest.h>

#include <unistd.h>

#include "disk_fixtures.h"
#include "imagelib/create.h"

namespace imagelib::test {
namespace {

// A loop device stands in for a diskette drive, as the kernel's floppy driver would.
TEST(DisketteLoop, TrackCopyFromALoopDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup";
    DriveSettings settings;
    std::string backing = settings.dir() / "backing.img";
    MakeDiskette(backing, 1440, BootDisketteFiles());
    int status = -1;
    std::vector<std::string> out = ToolLines({"losetup", "--find", "--show", "--read-only", backing}, &status);
    if (status != 0 || out.empty()) GTEST_SKIP() << "no loop device";
    std::string loop = out[0];
    settings.SetDrive(0, loop);
    ButtonUi ui;
    ImageContext ctx(&ui);
    CreateImageParams p;
    p.fileName = settings.dir() / "t.img";
    p.imageOptions = kOptTrackCopy;
    int result = ctx.CreateImageFile(p);
    CreateImageParams files = p;
    files.fileName = settings.dir() / "f.img";
    files.imageOptions = 0;
    int fileResult = ctx.CreateImageFile(files);
    RunTool({"losetup", "-d", loop});
    ASSERT_EQ(result, 0) << ::testing::PrintToString(ui.messages);
    ASSERT_EQ(fileResult, 0) << ::testing::PrintToString(ui.messages);
    std::vector<uint8_t> src = ReadFile(backing), img = ReadFile(p.fileName);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), img.begin() + 4096));
    ExpectFsckClean(files.fileName, 4096);
    EXPECT_EQ(Mtype(files.fileName, 4096, "BIG.BIN"), Pattern(300000, 5));
}

}  // namespace
}  // namespace imagelib::test
