// Images made from diskettes that mkfs.fat and mcopy built, judged by mdir,
// mattrib, mtype and fsck.fat; diskettes written back from the images.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "disk_fixtures.h"
#include "imagelib/create.h"
#include "imagelib/diskette.h"

namespace imagelib::test {
namespace {

namespace fs = std::filesystem;

// Everything a creation may leave in the target's folder besides the target.
std::vector<std::string> TempFiles(const std::string& folder) {
    // The prefix match is anchored at position 0, so "boot.img" itself and names that merely
    // contain "tmp" are not counted.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("tmp", 0) == 0) out.push_back(e.path().string());
    return out;
}

// Swaps the first occurrence and returns the text unchanged when there is none, so it can be run
// over each line of a listing without checking first.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Shared ground for the creation tests: drive A: is a plain file, the target has a folder to
// itself, and one context serves all creations of a test. The members are public because the setup
// lambdas in FailureCase reach them through a CreateTest reference.
class CreateTest : public ::testing::Test {
public:
    void SetUp() override {
        source = settings.dir() / "source.img";
        // The target gets its own folder so that TempFiles sees what a creation left there and not
        // the source diskette or the fixture's helper files.
        out = settings.dir() / "out";
        fs::create_directory(out);
        target = out + "/boot.img";
        settings.SetDrive(0, source);
    }

    // Runs on the shared ctx, so a second call in one test also shows whether state left by the
    // first leaks into the next image. Messages, questions and progress lines pile up across calls
    // as well.
    int Create(uint32_t system, uint32_t options, uint32_t capacityMB = 0) {
        CreateImageParams p;
        p.fileName = target;
        p.system = system;
        p.imageOptions = options;
        p.capacityMB = capacityMB;
        return ctx.CreateImageFile(p);
    }

    // Closing the descriptor drops the lock taken by the LockedTarget case. This has to wait until
    // here, because the lock must still be held while Create runs.
    void TearDown() override {
        if (heldLock >= 0) close(heldLock);
    }

    // Declaration order matters: ctx receives pointers to ui and progress, so both must be built
    // before it and destroyed after it. settings comes first, so the temporary settings root is in
    // place before the context exists.
    DriveSettings settings;
    std::string source, out, target;
    int heldLock = -1;
    ButtonUi ui;
    RecordedProgress progress;
    ImageContext ctx{&ui, &progress};
};

// With no option bits set the files are copied one by one into a fresh volume. That volume starts
// at byte 4096 of a TCP/IP image, which is the offset handed to the tools throughout.
TEST_F(CreateTest, FileCopyKeepsTreeAttributesAndDatesAndWritesBack) {
    MakeDiskette(source, 1440, BootDisketteFiles(), "BOOTDISK");
    ASSERT_EQ(Create(kSystemTcpip, 0), 0) << ::testing::PrintToString(ui.messages);
    EXPECT_TRUE(ui.questions.empty()) << ::testing::PrintToString(ui.questions);
    EXPECT_TRUE(TempFiles(out).empty());
    ExpectFsckClean(target, 4096);
    // The volume keeps the diskette's label.
    EXPECT_EQ(VolumeLabel(target, 4096), "BOOTDISK");

    // The image holds each entry under its short name.
    std::vector<std::string> want = AttributeListing(source, 0);
    // mattrib prints the long name where the source has one, so the expected line is rewritten
    // before the comparison. FileListing needs no such step, since it cuts each line off before
    // the long name.
    for (std::string& line : want) line = Replace(line, "Long File Name.txt", "LONGFI~1.TXT");
    EXPECT_EQ(AttributeListing(target, 4096), want);
    EXPECT_EQ(FileListing(target, 4096), FileListing(source, 0));
    for (const DisketteFile& f : BootDisketteFiles()) {
        std::string name = f.path == "Long File Name.txt" ? "LONGFI~1.TXT" : f.path;
        EXPECT_EQ(Mtype(target, 4096, name), f.data) << name;
    }
    // The boot sector is the diskette's.
    std::vector<uint8_t> src = ReadFile(source), img = ReadFile(target);
    // This must stop the test when it fails, since the comparison after it would otherwise read
    // past the end of a short image.
    ASSERT_GE(img.size(), 4096u + 512u);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 512, img.begin() + 4096));
    EXPECT_EQ(progress.lines.front(), "Setting up image...");
    EXPECT_EQ(progress.lines.back(), "Closing image...");

    // Written back onto a blank formatted diskette in drive B:.
    std::string blank = settings.dir() / "blank.img";
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", blank, "1440"}).status, 0);
    settings.SetDrive(1, blank);
    // A fresh context has to learn everything from the file, so nothing remembered from the
    // creation can help the write-back.
    ImageContext view(&ui);
    ASSERT_EQ(view.OpenImage(target), 0);
    EXPECT_EQ(MakeDisketteFromImage(view, &ui, &progress, 1), 0) << ::testing::PrintToString(ui.messages);
    ExpectFsckClean(blank, 0);
    // The rebuilt diskette is compared with the image, not with the source, because the long file
    // name is already gone from the image.
    EXPECT_EQ(AttributeListing(blank, 0), AttributeListing(target, 4096));
    EXPECT_EQ(FileListing(blank, 0), FileListing(target, 4096));
}

// The two numbers are tied together by 80 tracks, two heads and 512-byte sectors: 80 * 2 * 18 *
// 512 bytes is 1440 KB, and with 9 sectors it is 720 KB.
struct TrackCase {
    unsigned kb;
    uint16_t sectorsPerTrack;
};
// GoogleTest finds this by argument type and uses it to name the parameter in its output, instead
// of dumping the raw bytes of the struct.
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.kb << " KB"; }

class TrackCopyTest : public CreateTest, public ::testing::WithParamInterface<TrackCase> {};

TEST_P(TrackCopyTest, IsByteExactAndWritesBackEqual) {
    const TrackCase& c = GetParam();
    MakeDiskette(source, c.kb, BootDisketteFiles());
    ASSERT_EQ(Create(kSystemTcpip, kOptTrackCopy), 0) << ::testing::PrintToString(ui.messages);
    std::vector<uint8_t> src = ReadFile(source), img = ReadFile(target);
    // A track copy is the header followed by the whole diskette: for 1440 KB that is 1474560 +
    // 4096 = 1478656 bytes.
    ASSERT_EQ(img.size(), src.size() + 4096);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), img.begin() + 4096));
    EXPECT_EQ(Get16(img.data() + code_header::kSectorsPerTrack), c.sectorsPerTrack);
    EXPECT_TRUE(Matches(img.data() + code_header::kMarker, "ExTx"));
    // One progress line covers both heads of a track, and numbering starts at 0, so 80 lines end
    // with "Copying track 79".
    int tracks = int(std::count_if(progress.lines.begin(), progress.lines.end(),
                                   [](const std::string& l) { return l.rfind("Copying track ", 0) == 0; }));
    EXPECT_EQ(tracks, 80);
    EXPECT_NE(std::find(progress.lines.begin(), progress.lines.end(), "Copying track 79"), progress.lines.end());

    std::string blank = settings.dir() / "blank.img";
    ASSERT_EQ(RunTool({"mkfs.fat", "-C", blank, std::to_string(c.kb)}).status, 0);
    settings.SetDrive(1, blank);
    ImageContext view(&ui);
    ASSERT_EQ(view.OpenImage(target), 0);
    // Passing no progress receiver also checks that writing back works without one.
    ASSERT_EQ(MakeDisketteFromImage(view, &ui, nullptr, 1), 0);
    // The blank was formatted separately, so equality over the whole file shows that system areas
    // and unused sectors were written too, not just the files.
    EXPECT_EQ(ReadFile(blank), src);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TrackCopyTest, ::testing::Values(TrackCase{1440, 18}, TrackCase{720, 9}));

TEST_F(CreateTest, ExactlyFullDiskette) {
    MakeDiskette(source, 1440, {{"IO.SYS", Pattern(5000, 1), "+s +h"}});
    // The diskette is built twice: the first build measures the space left beside IO.SYS, the
    // second adds a filler of just that size. IO.SYS takes 10 clusters of 512 bytes, so 2847 - 10
    // = 2837 clusters, or 1452544 bytes, remain.
    uint64_t free = BytesFree(source, 0);
    ASSERT_GT(free, 0u);
    MakeDiskette(source, 1440, {{"IO.SYS", Pattern(5000, 1), "+s +h"}, {"FILL.BIN", Pattern(free, 2), ""}});
    ASSERT_EQ(BytesFree(source, 0), 0u);

    // A track copy takes it whole.
    ASSERT_EQ(Create(kSystemTcpip, kOptTrackCopy), 0);
    std::vector<uint8_t> src = ReadFile(source), img = ReadFile(target);
    EXPECT_TRUE(std::equal(src.begin(), src.end(), img.begin() + 4096));

    // A file copy into a volume of the same size cannot: the engine keeps
    // its last two clusters and one spare per file. The old target stays.
    std::vector<uint8_t> before = ReadFile(target);
    EXPECT_EQ(Create(kSystemTcpip, 0), -17);
    EXPECT_EQ(ReadFile(target), before);
    EXPECT_TRUE(TempFiles(out).empty());

    // With an extended capacity it fits.
    ASSERT_EQ(Create(kSystemTcpip, 0, 2), 0);
    ExpectFsckClean(target, 4096);
    EXPECT_EQ(Mtype(target, 4096, "FILL.BIN"), Pattern(free, 2));
}

// The columns depend on each other. For 2 MB, 4016 sectors less 1 boot sector, two FATs of 3 and
// 15 for the 240 root entries leave 3994; divided by 4 and rounded down that gives a clusterLimit
// of 998. The FAT must hold 1000 entries of 12 bits, 1500 bytes, hence 3 sectors. Change one
// column and the others have to be worked out again.
struct CapacityCase {
    uint32_t mb;
    uint16_t totalSectors, sectorsPerCluster, sectorsPerFat;
    uint32_t clusterLimit;
};
void PrintTo(const CapacityCase& c, std::ostream* os) { *os << c.mb << " MB"; }

class CapacityTest : public CreateTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(CapacityTest, GivesTheExtendedGeometry) {
    const CapacityCase& c = GetParam();
    MakeDiskette(source, 1440, BootDisketteFiles());
    ASSERT_EQ(Create(kSystemTcpip, kOptWritable, c.mb), 0) << ::testing::PrintToString(ui.messages);
    std::vector<uint8_t> img = ReadFile(target), src = ReadFile(source);
    const uint8_t* boot = img.data() + 4096;
    // The patched fields checked here lie below byte 30 of the boot sector, which is why the
    // comparison with the source sector further down starts at that byte.
    EXPECT_EQ(Get16(boot + bpb::kTotalSectors), c.totalSectors);
    EXPECT_EQ(boot[bpb::kSectorsPerCluster], c.sectorsPerCluster);
    EXPECT_EQ(Get16(boot + bpb::kSectorsPerFat), c.sectorsPerFat);
    EXPECT_EQ(Get16(boot + bpb::kRootEntries), 240);
    EXPECT_EQ(Get16(boot + bpb::kSectorsPerTrack), 48);
    // The boot code and everything outside the patched fields are the diskette's.
    EXPECT_TRUE(std::equal(src.begin() + 30, src.begin() + 512, img.begin() + 4096 + 30));
    ImageContext view(&ui);
    ASSERT_EQ(view.OpenImage(target), 0);
    EXPECT_EQ(view.clusterLimit(), c.clusterLimit);
    ExpectFsckClean(target, 4096);
    // A file two folders down proves that the folder chains were rebuilt for the new cluster size,
    // not just the root.
    EXPECT_EQ(Mtype(target, 4096, "DIR1/SUB/DEEP.TXT"), Pattern(1500, 6));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CapacityTest,
                         ::testing::Values(CapacityCase{2, 4016, 4, 3, 998}, CapacityCase{4, 8032, 4, 6, 2001},
                                           CapacityCase{6, 12000, 4, 9, 2991}, CapacityCase{8, 16016, 8, 6, 1998},
                                           CapacityCase{10, 20032, 8, 8, 2500}, CapacityCase{12, 24000, 8, 9, 2995},
                                           CapacityCase{14, 28016, 8, 11, 3497},
                                           CapacityCase{16, 32032, 16, 6, 2000}));

// Each failure leaves the old target as it was and no temporary file.
struct FailureCase {
    const char* name;
    std::function<void(CreateTest&)> setUp;
    uint32_t system, options, capacityMB;
    int result;
    const char* message;  // part of a message or question shown
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public CreateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, KeepsTheOldTarget) {
    const FailureCase& c = GetParam();
    MakeDiskette(source, 1440, BootDisketteFiles());
    // Three bytes are enough to notice if a failed creation truncates, replaces or appends to the
    // old target.
    WriteFile(target, {'o', 'l', 'd'});
    c.setUp(*this);
    EXPECT_EQ(Create(c.system, c.options, c.capacityMB), c.result);
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(TempFiles(out).empty());
    // Some cases end in a plain message and others in a declined question, so both lists are
    // joined before searching.
    std::string shown;
    for (const std::string& m : ui.messages) shown += m + "\n";
    for (const std::string& m : ui.questions) shown += m + "\n";
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
}

// Rebuilds the source with a different CONFIG.SYS, which sits at index 3 of BootDisketteFiles;
// reordering that list would put the text into another file.
void SetConfig(CreateTest& f, const std::string& text) {
    std::vector<DisketteFile> files = BootDisketteFiles();
    files[3].data.assign(text.begin(), text.end());
    MakeDiskette(f.source, 1440, files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        FailureCase{"CapacityOutOfRange", [](CreateTest&) {}, kSystemTcpip, 0, 1, -15, ""},
        FailureCase{"HimemWithoutTestmemCancelled",
                    [](CreateTest& f) {
                        // The switch stands in a remark ahead of the device line, so it must not
                        // count, while the lower-case device line must still be recognised. The
                        // question therefore comes up, and Cancel ends in -4.
                        SetConfig(f, "REM /TESTMEM:OFF only counts after the line\r\ndevice=himem.sys\r\n");
                        f.ui.answers.push_back(Answer::Cancel);
                    },
                    kSystemTcpip, 0, 0, -4, "does not have the /TESTMEM:OFF parameter"},
        FailureCase{"NotBootableDeclined",
                    [](CreateTest& f) {
                        // A single ordinary file without attributes replaces the boot files, which
                        // brings up the question that is then declined.
                        MakeDiskette(f.source, 1440, {{"README.TXT", Pattern(10, 1), ""}});
                        f.ui.answers.push_back(Answer::No);
                    },
                    kSystemTcpip, 0, 0, -4, "This does not appear to be a bootable disk."},
        FailureCase{"NoFiles", [](CreateTest& f) { MakeDiskette(f.source, 1440, {}); }, kSystemNetWare, 0, 0, -4,
                    "There are no files on the floppy disk."},
        FailureCase{"NoDiskette", [](CreateTest& f) { f.settings.SetDrive(0, f.settings.dir() / "missing"); },
                    kSystemTcpip, 0, 0, -6, "Unable to read boot\nsector from floppy disk."},
        FailureCase{"LockedTarget",
                    [](CreateTest& f) {
                        // flock locks belong to the open file description, so this one conflicts
                        // with another open of the same file even within one process.
                        f.heldLock = open(f.target.c_str(), O_RDONLY);
                        ASSERT_EQ(flock(f.heldLock, LOCK_EX), 0);
                    },
                    kSystemTcpip, 0, 0, -3, "Unable to open existing image."},
        FailureCase{"TrackCopyOfOddSize",
                    [](CreateTest& f) { MakeDiskette(f.source, 1000, {{"IO.SYS", Pattern(10, 1), "+s"}}); },
                    kSystemTcpip, kOptTrackCopy, 0, -2, "Unrecognized disk size."},
        FailureCase{"TrackCopyWithNoTrackSize",
                    [](CreateTest& f) {
                        // The file keeps its 1440 KB size and just the track size in its boot
                        // sector is zeroed, so a size check alone would not refuse it.
                        std::vector<uint8_t> d = ReadFile(f.source);
                        Put16(d.data() + bpb::kSectorsPerTrack, 0);
                        WriteFile(f.source, d);
                    },
                    kSystemTcpip, kOptTrackCopy, 0, -2, "Unrecognized disk size."},
        FailureCase{"TrackCopyOfShortDiskette",
                    [](CreateTest& f) { ASSERT_EQ(truncate(f.source.c_str(), 700 * 1024), 0); }, kSystemTcpip,
                    kOptTrackCopy, 0, -11, "ReadFile failed: 5"},
        FailureCase{"FileCopyOfDamagedChain",
                    [](CreateTest& f) {
                        // BIG.BIN's chain cut short by an end mark in its second cluster.
                        ImageContext probe;
                        int fd = open(f.source.c_str(), O_RDWR);
                        probe.AttachFile(fd, f.source);
                        ASSERT_EQ(probe.LoadImage(), 0);
                        // The chain now ends after two clusters, 1024 bytes, while the directory
                        // entry still claims 300000 bytes, which need 586 clusters. The copy runs
                        // out of chain long before it has the promised size.
                        uint16_t first = probe.FindEntry("BIG.BIN")->firstCluster;
                        uint32_t second = probe.GetFatEntry(first);
                        probe.SetFatEntry(second, 0xFFF);
                        // The changed FAT has to reach the file, because the creation reads the
                        // diskette through a different context.
                        ASSERT_TRUE(probe.FlushImage());
                        f.ui.answers.push_back(Answer::Cancel);  // to "Error copying file"
                    },
                    kSystemNetWare, 0, 0, -8, "Error copying file \"A:\\BIG.BIN\""},
        FailureCase{"FileCopyOfLoopingFolders",
                    [](CreateTest& f) {
                        // Two folders inside DIR1\SUB that are DIR1 again: a loop
                        // that doubles at every level.
                        ImageContext probe;
                        probe.AttachFile(open(f.source.c_str(), O_RDWR), f.source);
                        ASSERT_EQ(probe.LoadImage(), 0);
                        uint16_t dir1 = probe.FindEntry("DIR1")->firstCluster;
                        // SUB is looked up in the current folder, so the probe must step into DIR1
                        // first; 1 is the success result here.
                        ASSERT_EQ(probe.ChangeDirectory("DIR1"), 1);
                        uint16_t sub = probe.FindEntry("SUB")->firstCluster;
                        std::vector<uint8_t> d = ReadFile(f.source);
                        // The data area begins after 33 sectors: 1 boot, two FATs of 9 and 14 for
                        // the root folder, 33 * 512 = 16896. Clusters are one sector and numbered
                        // from 2, so cluster 2 lies at just that offset.
                        uint8_t* entries = d.data() + 16896 + (sub - 2) * 512;
                        for (int i = 0; i < 2; ++i) {
                            // Slots 0 to 2 hold ".", ".." and DEEP.TXT, so the new entries go into
                            // slots 3 and 4.
                            uint8_t* e = entries + (3 + i) * 32;
                            std::memcpy(e, i ? "LOOPB      " : "LOOPA      ", 11);
                            e[11] = kAttrDirectory;
                            // Bytes 26 and 27 of an entry hold its first cluster; pointing them at
                            // DIR1 closes the loop.
                            Put16(e + 26, dir1);
                        }
                        WriteFile(f.source, d);
                    },
                    kSystemNetWare, 0, 0, -8, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// The device line lacks the switch that a TCP/IP creation asks for, so the empty question list
// must be checked before the TCP/IP run adds to it.
TEST_F(CreateTest, NetWareNeverAsksAboutHimem) {
    SetConfig(*this, "DEVICE=HIMEM.SYS\r\n");
    ASSERT_EQ(Create(kSystemNetWare, 0), 0);
    EXPECT_TRUE(ui.questions.empty());
    // A bare NetWare image: the volume at offset 0, also after a TCP/IP
    // creation in the same context.
    ui.answers.push_back(Answer::Ok);
    ASSERT_EQ(Create(kSystemTcpip, 0), 0);
    ASSERT_EQ(Create(kSystemNetWare, 0), 0);
    std::vector<uint8_t> img = ReadFile(target), src = ReadFile(source);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + 512, img.begin()));
    ExpectFsckClean(target, 0);
    // With these options the image has a header again, which carries the options and moves the
    // volume to offset 4096.
    ASSERT_EQ(Create(kSystemNetWare, kOptNetWareLoader | kOptPreOS), 0);
    ImageContext view(&ui);
    ASSERT_EQ(view.OpenImage(target), 0);
    EXPECT_EQ(view.imageOptions(), kOptNetWareLoader | kOptPreOS);
    EXPECT_EQ(view.diskImageOffset(), 4096u);
}

TEST_F(CreateTest, NewImageTakesTheOldModeOrTheUsualOne) {
    MakeDiskette(source, 1440, BootDisketteFiles());
    // The umask belongs to the whole process, so it is fixed for a predictable result and put back
    // at the end. Under 022 a new file with mode 0666 becomes 0644.
    mode_t old = umask(022);
    ASSERT_EQ(Create(kSystemTcpip, 0), 0);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // 0640 is not what this umask gives a new file, so finding it afterwards shows that the mode
    // was taken over from the replaced image.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(Create(kSystemTcpip, kOptTrackCopy), 0);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    umask(old);
}

TEST(CreatingImageText, ShortensLongPaths) {
    std::string path40 = "/srv/tftp/boot/images/clients/a/b/x.img";
    // Pads the path to exactly 40 characters, a length that is already shortened. The literal must
    // not grow past 40, or the unsigned subtraction wraps around.
    path40 += std::string(40 - path40.size(), 'z');
    ASSERT_EQ(path40.size(), 40u);
    // The first 17 characters and the last 15 survive around the dots, so 40 characters become 35.
    EXPECT_EQ(CreatingImageText(path40), "Creating image \"" + path40.substr(0, 17) + "..." + path40.substr(25) + "\"");
    EXPECT_EQ(CreatingImageText("/tmp/a.img"), "Creating image \"/tmp/a.img\"");
}

}  // namespace
}  // namespace imagelib::test
