// Raw diskette access through device files: the size check with its retry,
// writes that fail part-way, and boot sectors whose geometry is hostile.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "disk_fixtures.h"
#include "imagelib/create.h"
#include "imagelib/diskette.h"
#include "imagelib/sources.h"

namespace imagelib::test {
namespace {

// Swaps the diskette in the drive when asked to retry.
class SwappingUi : public ScriptedUi {
public:
    // Runs after the scripted answer is taken and before it is returned, so the caller's next look
    // at the drive finds whatever the function put there. Left empty, a Retry changes nothing.
    std::function<void()> swap;
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) override {
        Answer a = ScriptedUi::Ask(caption, text, icon, buttons);
        if (a == Answer::Retry && swap) swap();
        return a;
    }
};

// Drive 0 holds the source diskette, drive 1 the target. SetUp builds the image from the source
// and opens it in ctx, but it does not create the target file: each test puts its own disk there
// before it writes.
class DisketteTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = settings.dir() / "source.img";
        disk = settings.dir() / "disk.img";
        image = settings.dir() / "boot.img";
        MakeDiskette(source, 1440, BootDisketteFiles());
        settings.SetDrive(0, source);
        settings.SetDrive(1, disk);
        // A separate context makes the image, so ctx starts by opening the finished file. The
        // track copy option is what lets a test compare the written disk with the source byte for
        // byte.
        ImageContext create(&ui);
        CreateImageParams p;
        p.fileName = image;
        p.imageOptions = kOptTrackCopy;
        ASSERT_EQ(create.CreateImageFile(p), 0);
        ASSERT_EQ(ctx.OpenImage(image), 0);
    }

    DriveSettings settings;
    std::string source, disk, image;
    SwappingUi ui;
    ImageContext ctx{&ui};
};

// The first Retry leaves the 720 KB disk in place and the second swaps in a 1440 KB one. Two
// questions therefore show that the size is checked again after each retry rather than once.
TEST_F(DisketteTest, WrongSizeAsksUntilRetryFindsTheRightDisk) {
    MakeDiskette(disk, 720, {});
    ui.answers = {Answer::Retry, Answer::Retry};
    int swaps = 0;
    ui.swap = [&] {
        if (++swaps == 2) MakeDiskette(disk, 1440, {});
    };
    RecordedProgress progress;
    ASSERT_EQ(MakeDisketteFromImage(ctx, &ui, &progress, 1), 0);
    ASSERT_EQ(ui.questions.size(), 2u);
    EXPECT_EQ(ui.questions[0],
              "Create Floppy Disk|Error:\nIncorrect disk type in drive.\n\nMake sure there is a 1440K\ndisk in the "
              "drive.");
    EXPECT_EQ(ReadFile(disk), ReadFile(source));
    // A track is 2 sides of 18 sectors of 512 bytes, which is 18 KB, and 1440 / 18 gives 80
    // reports. Tracks count from 0, so the last one is 79.
    EXPECT_EQ(progress.lines.size(), 80u);
    EXPECT_EQ(progress.lines.back(), "Copying track 79");
}

TEST_F(DisketteTest, CancelWritesNothing) {
    std::vector<uint8_t> blank;  // no sector at all can be read
    WriteFile(disk, blank);
    ui.answers = {Answer::Cancel};
    EXPECT_EQ(MakeDisketteFromImage(ctx, &ui, nullptr, 1), -4);
    EXPECT_EQ(ui.questions[0],
              "Create Floppy Disk|Error:\nUnable to read floppy disk.\n\nMake sure there is a blank\nformatted disk in "
              "the drive.");
    EXPECT_EQ(ReadFile(disk), blank);
}

// The image is created again with a larger capacity, then opened in a new context. The disk is a
// proper 1440 KB one, so the question must come from the image's own size, 2008 KB, and Cancel is
// the way out of it.
TEST_F(DisketteTest, ExtendedImageNeverPassesTheSizeCheck) {
    CreateImageParams p;
    p.fileName = image;
    p.capacityMB = 2;
    ImageContext create(&ui);
    ASSERT_EQ(create.CreateImageFile(p), 0);
    ImageContext view(&ui);
    ASSERT_EQ(view.OpenImage(image), 0);
    MakeDiskette(disk, 1440, {});
    ui.answers = {Answer::Cancel};
    EXPECT_EQ(MakeDisketteFromImage(view, &ui, nullptr, 1), -4);
    EXPECT_NE(ui.questions.back().find("a 2008K\ndisk"), std::string::npos) << ui.questions.back();
}

TEST_F(DisketteTest, PartialWriteIsReported) {
    MakeDiskette(disk, 1440, {});
    // The device refuses writes past 700 KB.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    // Lowering the soft limit alone lets the old value be set again afterwards. 700 KB is no
    // multiple of the 18 KB track: track 38 starts at 684 KB, so the limit falls inside it.
    limited.rlim_cur = 700 * 1024;
    // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call fails with EFBIG instead, and that is the error under test.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int result = MakeDisketteFromImage(ctx, &ui, nullptr, 1);
    // The limit holds for the whole process, so it is lifted before any expectation runs or
    // another file is written.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, kIoError);
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.front(), "Write floppy|WriteFile failed: 27");  // EFBIG
    // What could be written was: the first 700 KB are the source's.
    std::vector<uint8_t> written = ReadFile(disk), src = ReadFile(source);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 700 * 1024, written.begin()));
}

TEST(DisketteGeometry, HostileBootSectorsAreRefused) {
    TempDir dir;
    std::string path = dir / "d.img";
    MakeDiskette(path, 1440, {{"A.TXT", Pattern(10, 1), ""}});
    std::vector<uint8_t> good = ReadFile(path);
    struct Case {
        size_t offset;
        uint16_t value;
        bool wide;
    } cases[] = {{bpb::kSectorsPerTrack, 0, true}, {bpb::kSectorsPerTrack, 64, true},
                 {bpb::kSectorsPerTrack, 0xFFFF, true}};
    // Each case patches a fresh copy of the good disk, so one bad field is tested at a time.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        Put16(bad.data() + c.offset, c.value);
        WriteFile(path, bad);
        DisketteDrive drive;
        EXPECT_FALSE(drive.OpenPath(path, false)) << c.value;
        // Writing an image whose volume says so divides by nothing.
        ScriptedUi ui;
        EXPECT_EQ(WriteImageToDiskette(&ui, nullptr, -1, 0, bad.data(), 0), -11);
    }
    // Boot sectors the volume reader cannot use.
    struct Field {
        size_t offset;
        uint16_t value;
        bool byte;
    } fields[] = {{bpb::kBytesPerSector, 0, false},    {bpb::kBytesPerSector, 4096, false},
                  {bpb::kSectorsPerCluster, 0, true},  {bpb::kSectorsPerCluster, 3, true},
                  {bpb::kReservedSectors, 0, false},   {bpb::kFatCount, 0, true},
                  {bpb::kRootEntries, 0, false},       {bpb::kRootEntries, 0xFFFF, false},
                  {bpb::kTotalSectors, 10, false},     {bpb::kSectorsPerFat, 0, false},
                  {bpb::kSectorsPerFat, 0xFFFF, false}};
    for (const Field& f : fields) {
        std::vector<uint8_t> bad = good;
        // Sectors per cluster and the FAT count are single bytes. A 16-bit write would also change
        // the field behind them, and the refusal could then come from the wrong field.
        if (f.byte)
            bad[f.offset] = uint8_t(f.value);
        else
            Put16(bad.data() + f.offset, f.value);
        WriteFile(path, bad);
        DisketteSource src;
        EXPECT_FALSE(src.OpenPath(path)) << f.offset << "=" << f.value;
    }
}

TEST(DisketteGeometry, LoopingChainFailsTheRead) {
    TempDir dir;
    std::string path = dir / "d.img";
    MakeDiskette(path, 1440, {{"A.BIN", Pattern(3000, 1), ""}});
    std::vector<uint8_t> d = ReadFile(path);
    // A.BIN's chain (clusters 2..7) made to loop back from 3 to 2.
    uint8_t* fat = d.data() + 512;
    // FAT12 packs two entries into three bytes, so the low half of byte 4 still belongs to entry 2
    // and is kept. Entry 3 becomes 0x002: its low digit goes into the high half of byte 4, the
    // rest into byte 5.
    fat[4] = uint8_t((fat[4] & 0x0F) | 0x20);  // entry 3 (odd): high nibble of byte 4 and byte 5
    fat[5] = 0x00;
    WriteFile(path, d);
    DisketteSource src;
    // Opening and listing still succeed, because the boot sector and the directory are intact.
    // Only following the chain 2, 3, 2 can show the damage, so Read has to end with a failure
    // instead of going round forever.
    ASSERT_TRUE(src.OpenPath(path));
    std::vector<SourceItem> items;
    ASSERT_TRUE(src.Find("*.*", &items));
    std::vector<uint8_t> data;
    int err = 0;
    EXPECT_FALSE(src.Read(items.at(0), &data, &err));
}

}  // namespace
}  // namespace imagelib::test
