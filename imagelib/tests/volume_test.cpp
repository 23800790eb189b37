// The FAT12 volume engine, judged by volumes that mkfs.fat and mcopy made and
// by fsck.fat, mdir and mtype reading what the engine wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "fixtures.h"
#include "imagelib/image.h"

namespace imagelib::test {
namespace {

// The names mdir shows in one folder ("NAME.EXT", directories too, without . and ..).
std::set<std::string> MdirNames(const std::string& image, uint64_t offset, const std::string& folder) {
    // -b prints bare paths, one a line, and "::" stands for the image named by -i.
    RunResult r = RunTool({"mdir", "-b", "-i", MtoolsImage(image, offset), "::" + folder});
    EXPECT_EQ(r.status, 0) << r.output;
    std::set<std::string> names;
    size_t start = 0;
    while (start < r.output.size()) {
        size_t end = r.output.find('\n', start);
        if (end == std::string::npos) end = r.output.size();
        std::string line = r.output.substr(start, end - start);
        // For a last line without a newline this passes the end of the output and ends the loop.
        start = end + 1;
        while (!line.empty() && line.back() == '/') line.pop_back();
        // mdir prints whole paths. The closing slash of a folder is already gone, or cutting at
        // the last slash would leave nothing: "::/DOCS/INNER/" gives INNER.
        size_t slash = line.find_last_of('/');
        if (slash != std::string::npos) line = line.substr(slash + 1);
        if (!line.empty()) names.insert(line);
    }
    return names;
}

// The names in the engine's current folder, without the two entries that a sub-folder starts with,
// so a new folder gives an empty set.
std::set<std::string> EngineNames(const ImageContext& ctx) {
    std::set<std::string> names;
    for (const DirEntry& e : ctx.ListDirectory()) {
        std::string n = e.DisplayName();
        if (n != "." && n != ".." && !e.IsVolumeLabel()) names.insert(n);
    }
    return names;
}

struct GeometryCase {
    VolumeKind kind;
    // Clusters are numbered from 2 up to, but not including, clusterLimit. It is what fits behind
    // the data start, rounded down: (8008 * 1024 - 14336) / 4096 = 1998.5 gives 1998. On the 1.44
    // MB disk 16896 is 33 sectors: one boot sector, two FATs of 9 and a root directory of 14.
    uint32_t capacityKB, clusterBytes, clusterLimit, dataStart;
};

class GeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTest, LoadsRealToolVolumes) {
    const GeometryCase& c = GetParam();
    TempDir dir;
    MakeVolume(dir / "v.img", c.kind);
    ScriptedUi ui;
    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(dir / "v.img"), kOk);
    // A volume without a header in front of it counts as a NetWare image; ImageFixture builds the
    // TCP/IP form.
    EXPECT_EQ(ctx.system(), kSystemNetWare);
    EXPECT_EQ(ctx.imageOptions(), 0u);
    EXPECT_EQ(ctx.capacityKB(), c.capacityKB);
    EXPECT_EQ(ctx.clusterBytes(), c.clusterBytes);
    EXPECT_EQ(ctx.clusterLimit(), c.clusterLimit);
    EXPECT_EQ(ctx.dataStart(), c.dataStart);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\");
    EXPECT_EQ(ctx.FindFreeCluster(), 2u);
    // Nothing is in use: the first free cluster is 2, the lowest there is, and the highest used
    // one is given as 1, just below it.
    EXPECT_EQ(ctx.HighestUsedCluster(), 1u);
    EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, GeometryTest,
                         ::testing::Values(GeometryCase{VolumeKind::Floppy144, 1440, 512, 2847, 16896},
                                           GeometryCase{VolumeKind::Floppy720, 720, 1024, 713, 7168},
                                           GeometryCase{VolumeKind::Extended8MB, 8008, 4096, 1998, 14336},
                                           GeometryCase{VolumeKind::Extended16MB, 16016, 8192, 2000,
                                                        14336}));

// Files that mcopy wrote, in the root and in sub-folders, read back by the
// engine: every file is listed, extracted and compared.
class RealToolFilesTest : public ::testing::TestWithParam<VolumeKind> {};

TEST_P(RealToolFilesTest, ListsExtractsAndComparesEveryFile) {
    TempDir dir;
    std::string image = dir / "v.img";
    MakeVolume(image, GetParam());
    std::filesystem::create_directories(dir / "src/SUB/DEEP");
    // The sizes sit on edges: nothing, one byte, a full sector, a sector and one byte, and files
    // with long chains.
    std::map<std::string, std::vector<uint8_t>> files = {
        {"EMPTY.TXT", {}},          {"ONE.BIN", Pattern(1, 1)},     {"SECTOR.BIN", Pattern(512, 2)},
        {"SECTOR1.BIN", Pattern(513, 3)}, {"BIG.DAT", Pattern(200000, 4)}, {"SUB/INNER.TXT", Pattern(3000, 5)},
        {"SUB/DEEP/LAST.BIN", Pattern(9000, 6)},
    };
    for (auto& [name, data] : files) WriteFile(dir / ("src/" + name), data);
    // Fill the root so that the sub-folder holds many entries too.
    for (int i = 0; i < 40; ++i) {
        std::string name = "SUB/F" + std::to_string(i) + ".TXT";
        // Size and pattern differ from file to file, from 100 to 100 + 39 * 37 = 1543 bytes, so a
        // mix-up of entries shows. SUB ends up with 44 entries, "." and ".." included, or 1408
        // bytes, which take three clusters on the 1.44 MB disk.
        files[name] = Pattern(size_t(100 + i * 37), unsigned(100 + i));
        WriteFile(dir / ("src/" + name), files[name]);
    }
    RunResult r = RunTool({"mcopy", "-s", "-i", image, dir / "src/EMPTY.TXT", dir / "src/ONE.BIN", dir / "src/SECTOR.BIN",
                       dir / "src/SECTOR1.BIN", dir / "src/BIG.DAT", dir / "src/SUB", "::/"});
    ASSERT_EQ(r.status, 0) << r.output;

    ScriptedUi ui;
    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    std::filesystem::create_directories(dir / "out");
    size_t seen = 0;
    // Walk the tree, extracting each file into a host folder mirroring the path.
    std::function<void(const std::string&)> walk = [&](const std::string& prefix) {
        for (const DirEntry& e : ctx.ListDirectory()) {
            std::string name = e.DisplayName();
            // Following "." or ".." would lead the walk round in circles.
            if (name == "." || name == ".." || e.IsVolumeLabel()) continue;
            if (e.IsDirectory()) {
                // ctx has one current folder, so each step down must be undone by ".." before the
                // next entry is handled. An ASSERT that fails here leaves only this level of the
                // walk.
                ASSERT_EQ(ctx.ChangeDirectory(name.c_str()), 1);
                std::string expectedPath = "\\" + prefix + name + "\\";
                std::replace(expectedPath.begin(), expectedPath.end(), '/', '\\');
                EXPECT_EQ(ctx.GetCurrentPath(), expectedPath);
                walk(prefix + name + "/");
                ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
                continue;
            }
            auto it = files.find(prefix + name);
            ASSERT_NE(it, files.end()) << prefix + name;
            std::string folder = dir / ("out/" + prefix);
            std::filesystem::create_directories(folder);
            ASSERT_EQ(ctx.ExtractEntryToFolder(e, folder), kOk);
            EXPECT_EQ(ReadFile(folder + name), it->second) << prefix + name;
            // Ten bytes longer than the file, so ReadEntryData is asked for more than the entry
            // holds; the file's own bytes are compared.
            std::vector<uint8_t> buffer(it->second.size() + 10, 0xAA);
            ctx.ReadEntryData(e, buffer.data(), buffer.size());
            EXPECT_TRUE(std::equal(it->second.begin(), it->second.end(), buffer.begin())) << prefix + name;
            ++seen;
        }
    };
    walk("");
    // Catches a file that the listing left out, which the loop itself could not notice.
    EXPECT_EQ(seen, files.size());
    EXPECT_EQ(ctx.GetCurrentPath(), "\\");
    EXPECT_EQ(ctx.currentCluster(), 0u);
    EXPECT_TRUE(ui.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Volumes, RealToolFilesTest,
                         ::testing::Values(VolumeKind::Floppy144, VolumeKind::Floppy720, VolumeKind::Extended8MB));

// A volume inside a TCP/IP image (offset 4096), opened by the engine.
struct ImageFixture : ::testing::Test {
    TempDir dir;
    // Members are built in this order: the path needs dir, and ctx needs ui. In reverse, ctx goes
    // before dir does.
    std::string image = dir / "boot.img";
    ScriptedUi ui;
    ImageContext ctx{&ui};

    void SetUp() override { Make(VolumeKind::Floppy144, true); }
    void Make(VolumeKind kind, bool tcpip) {
        std::string volume = dir / "volume.raw";
        MakeVolume(volume, kind);
        std::vector<uint8_t> data = ReadFile(volume);
        if (tcpip) {
            // A TCP/IP image is the code header of kHeaderSize bytes with the volume directly
            // behind it.
            std::vector<uint8_t> file(CodeHeaderTemplate(), CodeHeaderTemplate() + kHeaderSize);
            file.insert(file.end(), data.begin(), data.end());
            data = file;
        }
        WriteFile(image, data);
        // A fatal failure here during SetUp makes googletest skip the test body, so no test runs
        // on an image that did not open.
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        offset = tcpip ? kHeaderSize : 0;
    }
    // Where the volume begins in the image file; the outside tools need it to find the boot
    // sector.
    uint64_t offset = 0;
};

TEST_F(ImageFixture, MakesFilesAndFoldersThatRealToolsRead) {
    std::vector<uint8_t> a = Pattern(1500, 1), b = Pattern(70000, 2), c = Pattern(10, 3);
    // FAT packs the year from 1980, month and day as 7, 4 and 5 bits, and the time in steps of two
    // seconds: 44, 3, 9 is 9 March 2024 and 13, 45, 10 is 13:45:20.
    uint16_t date = (44 << 9) | (3 << 5) | 9, time = (13 << 11) | (45 << 5) | 10;
    ASSERT_EQ(ctx.CreateFile("hello.txt", a.data(), a.size(), kAttrArchive, date, time), kOk);
    ASSERT_EQ(ctx.CreateFile("EMPTY", nullptr, 0, kAttrArchive, date, time), kOk);
    ASSERT_EQ(ctx.MakeDirectory("DOCS"), kOk);
    // These tests flush new entries before they leave the folder or let another program read the
    // image.
    ASSERT_TRUE(ctx.FlushImage());
    ASSERT_EQ(ctx.ChangeDirectory("DOCS"), 1);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\DOCS\\");
    ASSERT_EQ(ctx.CreateFile("BIG.DAT", b.data(), b.size(), kAttrArchive, date, time), kOk);
    ASSERT_EQ(ctx.MakeDirectory("INNER"), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    ASSERT_EQ(ctx.ChangeDirectory("INNER"), 1);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\DOCS\\INNER\\");
    ASSERT_EQ(ctx.CreateFile("C.BIN", c.data(), c.size(), kAttrArchive, date, time), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\DOCS\\");
    ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\");
    EXPECT_EQ(ctx.currentCluster(), 0u);

    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/"), (std::set<std::string>{"HELLO.TXT", "EMPTY", "DOCS"}));
    EXPECT_EQ(MdirNames(image, offset, "/DOCS"), (std::set<std::string>{"BIG.DAT", "INNER"}));
    EXPECT_EQ(MdirNames(image, offset, "/DOCS/INNER"), (std::set<std::string>{"C.BIN"}));
    EXPECT_EQ(Mtype(image, offset, "/HELLO.TXT"), a);
    EXPECT_EQ(Mtype(image, offset, "/DOCS/BIG.DAT"), b);
    EXPECT_EQ(Mtype(image, offset, "/DOCS/INNER/C.BIN"), c);
    EXPECT_TRUE(Mtype(image, offset, "/EMPTY").empty());
    std::optional<DirEntry> empty = ctx.FindEntry("EMPTY");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->firstCluster, 0);  // a zero-length file holds no cluster

    // Extracted files carry the entry's local date and time.
    std::optional<DirEntry> hello = ctx.FindEntry("HELLO.TXT");
    ASSERT_TRUE(hello);
    ASSERT_EQ(ctx.ExtractEntryToFolder(*hello, dir.path()), kOk);
    struct stat st {};
    ASSERT_EQ(stat((dir / "HELLO.TXT").c_str(), &st), 0);
    struct tm tm {};
    // FAT times carry no zone, so the host time is compared as local time.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year + 1900, 2024);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_mday, 9);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 20);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(ImageFixture, DeleteAndRenameKeepTheVolumeClean) {
    std::vector<uint8_t> a = Pattern(5000, 1), b = Pattern(600, 2);
    ASSERT_EQ(ctx.CreateFile("A.BIN", a.data(), a.size(), kAttrArchive, 0x5821, 0), kOk);
    ASSERT_EQ(ctx.CreateFile("B.BIN", b.data(), b.size(), kAttrArchive, 0x5821, 0), kOk);
    ASSERT_EQ(ctx.MakeDirectory("DIR"), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    uint32_t freeBefore = ctx.CountFreeClusters();

    EXPECT_EQ(ctx.DeleteEntry("A.BIN"), kOk);
    // 5000 bytes at 512 a cluster took 10 clusters, rounded up from 9.8.
    EXPECT_EQ(ctx.CountFreeClusters(), freeBefore + 10);
    EXPECT_EQ(ctx.DeleteEntry("A.BIN"), kNotFound);
    EXPECT_EQ(ctx.RenameEntry("B.BIN", "renamed.new"), kOk);
    EXPECT_EQ(ctx.RenameEntry("DIR", "FOLDER"), kOk);
    // No FlushImage() comes before this, so DeleteEntry and RenameEntry have to bring the file up
    // to date themselves.
    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/"), (std::set<std::string>{"RENAMED.NEW", "FOLDER"}));
    EXPECT_EQ(Mtype(image, offset, "/RENAMED.NEW"), b);

    // A folder with a file in it stays; emptied, it goes.
    ASSERT_EQ(ctx.ChangeDirectory("FOLDER"), 1);
    ASSERT_EQ(ctx.CreateFile("X", b.data(), 1, 0, 0, 0), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
    // 0 means left alone, 1 removed. DeleteEntry on the same folder names the reason.
    EXPECT_EQ(ctx.RemoveDirectoryIfEmpty("FOLDER"), 0);
    EXPECT_EQ(ctx.DeleteEntry("FOLDER"), kNotEmpty);
    ASSERT_TRUE(ctx.FindEntry("FOLDER"));
    ASSERT_EQ(ctx.ChangeDirectory("FOLDER"), 1);
    ASSERT_EQ(ctx.DeleteEntry("X"), kOk);
    ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
    EXPECT_EQ(ctx.RemoveDirectoryIfEmpty("FOLDER"), 1);
    EXPECT_FALSE(ctx.FindEntry("FOLDER"));
    EXPECT_EQ(ctx.RemoveDirectoryIfEmpty("RENAMED.NEW"), 0);
    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/"), (std::set<std::string>{"RENAMED.NEW"}));
}

TEST_F(ImageFixture, RefusesNamesThatFatCannotHoldOrThatExist) {
    ASSERT_EQ(ctx.CreateFile("ONE.TXT", nullptr, 0, 0, 0, 0), kOk);
    ASSERT_EQ(ctx.MakeDirectory("DIR"), kOk);
    struct Case {
        const char* name;
        int expected;
    } cases[] = {
        {"", kBadName},           {".", kBadName},      {"..", kBadName},     {".TXT", kBadName},
        {"A*B", kBadName},        {"A?", kBadName},     {"A B", kBadName},    {"A.B.C", kBadName},
        {"A|B", kBadName},        {"A\x01", kBadName},  {"a+b", kBadName},    {"ONE.TXT", kNameExists},
        {"one.txt", kNameExists}, {"dir", kNameExists},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctx.MakeDirectory(c.name), c.expected) << c.name;
        EXPECT_EQ(ctx.CreateFile(c.name, nullptr, 0, 0, 0, 0), c.expected) << c.name;
        // An entry may be renamed to the name it has, in either case, although the two calls above
        // find that name taken.
        EXPECT_EQ(ctx.RenameEntry("ONE.TXT", c.name), c.name == std::string_view("ONE.TXT") ||
                                                              c.name == std::string_view("one.txt")
                                                          ? kOk  // its own name
                                                          : c.expected)
            << c.name;
    }
    EXPECT_EQ(ctx.DeleteEntry(".."), kBadName);
    EXPECT_EQ(ctx.RenameEntry("ONE.TXT", "DIR"), kNameExists);

    // 0xE5 as a first byte is stored as 0x05 and found again by its name.
    const std::string e5 = "\xE5" "X.TXT";
    ASSERT_EQ(ctx.CreateFile(e5, nullptr, 0, 0, 0, 0), kOk);
    std::optional<DirEntry> e = ctx.FindEntry(e5);
    ASSERT_TRUE(e);
    // In FAT 0xE5 as the first byte marks a deleted entry, so a name stored that way would vanish
    // from the listing.
    EXPECT_EQ(e->raw[0], 0x05);
    EXPECT_EQ(e->DisplayName(), e5);
    // Long base names are cut to 8, as the 8.3 form has it.
    ASSERT_EQ(ctx.CreateFile("LONGNAMEXY.TXT", nullptr, 0, 0, 0, 0), kOk);
    EXPECT_TRUE(ctx.FindEntry("LONGNAME.TXT"));
    ASSERT_TRUE(ctx.FlushImage());
    ExpectFsckClean(image, offset);
}

TEST_F(ImageFixture, FillingTheVolumeKeepsSizeAndChainInStep) {
    // One file larger than the free space: it keeps what fitted, its size says so.
    uint64_t freeBytes = ctx.FreeBytes();
    std::vector<uint8_t> big = Pattern(size_t(freeBytes + 5000), 7);
    // The call reports failure yet keeps the part that fitted, unlike the refusals further down.
    EXPECT_EQ(ctx.CreateFile("BIG.DAT", big.data(), big.size(), kAttrArchive, 0x5821, 0), kNoCluster);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], "Error|Image full");
    ASSERT_TRUE(ctx.FlushImage());
    std::optional<DirEntry> e = ctx.FindEntry("BIG.DAT");
    ASSERT_TRUE(e);
    // The size must match the chain, or fsck.fat would find a file that claims more than it has.
    EXPECT_EQ(e->size, freeBytes);
    EXPECT_EQ(ctx.CountFreeClusters(), 0u);
    ExpectFsckClean(image, offset);
    EXPECT_EQ(Mtype(image, offset, "/BIG.DAT"), std::vector<uint8_t>(big.begin(), big.begin() + long(freeBytes)));

    // Nothing more fits: a folder or a file is refused and the file stays as it was.
    std::vector<uint8_t> before = ReadFile(image);
    EXPECT_EQ(ctx.MakeDirectory("NEWDIR"), kNoCluster);
    EXPECT_EQ(ctx.CreateFile("MORE", big.data(), 1, 0, 0, 0), kNoCluster);
    ASSERT_TRUE(ctx.FlushImage());
    // MORE could not get a single cluster, so not even an empty entry for it may remain, and the
    // flush must leave every byte as it was.
    EXPECT_EQ(ReadFile(image), before);
    EXPECT_FALSE(ctx.FindEntry("NEWDIR"));
    // Shrinking the file frees its tail; zero length frees it all.
    std::vector<uint8_t> small = Pattern(100, 9);
    EXPECT_EQ(ctx.WriteEntryData("BIG.DAT", small.data(), small.size()), kOk);
    // An empty volume has clusterLimit - 2 free clusters, here 2845; the 100 bytes hold one of
    // them, which leaves 2844.
    EXPECT_EQ(ctx.CountFreeClusters(), ctx.clusterLimit() - 3);
    EXPECT_EQ(ctx.WriteEntryData("BIG.DAT", nullptr, 0), kOk);
    EXPECT_EQ(ctx.FindEntry("BIG.DAT")->firstCluster, 0);
    EXPECT_EQ(ctx.CountFreeClusters(), ctx.clusterLimit() - 2);
    ExpectFsckClean(image, offset);
}

TEST_F(ImageFixture, FullRootDirectoryRefusesNewEntries) {
    // An entry takes 32 bytes, so the root's 14 sectors give 7168 / 32 = 224 slots. All are free
    // at first: the volume has no label entry.
    uint32_t slots = ctx.directoryBytes() / 32;
    for (uint32_t i = 0; i < slots; ++i)
        ASSERT_EQ(ctx.CreateFile("F" + std::to_string(i), nullptr, 0, 0, 0, 0), kOk) << i;
    uint32_t freeClusters = ctx.CountFreeClusters();
    EXPECT_EQ(ctx.MakeDirectory("D"), kNoSlot);
    EXPECT_EQ(ctx.CreateFile("G", nullptr, 0, 0, 0, 0), kNoSlot);
    // A folder needs a cluster as well as a slot; when the slot is lacking, the cluster must not
    // stay taken.
    EXPECT_EQ(ctx.CountFreeClusters(), freeClusters);
    ASSERT_TRUE(ctx.FlushImage());
    ExpectFsckClean(image, offset);
}

TEST_F(ImageFixture, SubDirectoryGrowsToTheRootSizeWhenFlushed) {
    ASSERT_EQ(ctx.MakeDirectory("SUB"), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    uint16_t first = ctx.FindEntry("SUB")->firstCluster;
    EXPECT_EQ(ctx.ChainOf(first).size(), 1u);
    ASSERT_EQ(ctx.ChangeDirectory("SUB"), 1);
    EXPECT_EQ(EngineNames(ctx), std::set<std::string>{});
    ASSERT_TRUE(ctx.FlushImage());
    // Flushing with SUB as the current folder lengthens its one cluster to the root's size: 7168 /
    // 512 = 14.
    EXPECT_EQ(ctx.ChainOf(first).size(), ctx.directoryBytes() / ctx.clusterBytes());
    // Entries up to the root's count fit; one more does not.
    for (uint32_t i = 0; i + 2 < ctx.directoryBytes() / 32; ++i)
        ASSERT_EQ(ctx.CreateFile("E" + std::to_string(i), nullptr, 0, 0, 0, 0), kOk);
    // The volume still has room; the root's 224 slots, less "." and "..", are the limit in a
    // sub-folder too.
    EXPECT_EQ(ctx.CreateFile("LAST", nullptr, 0, 0, 0, 0), kNoSlot);
    ASSERT_TRUE(ctx.FlushImage());
    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/SUB").size(), ctx.directoryBytes() / 32 - 2);
}

TEST_F(ImageFixture, SubDirectoryOnAFullVolumeLosesNoEntry) {
    ASSERT_EQ(ctx.MakeDirectory("SUB"), kOk);
    // Exactly the free bytes, so the file fits and leaves nothing for SUB to grow into.
    std::vector<uint8_t> big = Pattern(size_t(ctx.FreeBytes()), 4);
    ASSERT_EQ(ctx.CreateFile("BIG.DAT", big.data(), big.size(), 0, 0, 0), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    ASSERT_EQ(ctx.CountFreeClusters(), 0u);
    ASSERT_EQ(ctx.ChangeDirectory("SUB"), 1);
    // The one cluster holds ".", ".." and 14 entries; the 15th finds no room.
    for (int i = 0; i < 14; ++i) ASSERT_EQ(ctx.CreateFile("E" + std::to_string(i), nullptr, 0, 0, 0, 0), kOk) << i;
    // 512 / 32 gives 16 slots, and with no free cluster the chain cannot grow.
    EXPECT_EQ(ctx.CreateFile("MORE", nullptr, 0, 0, 0, 0), kNoSlot);
    ui.messages.clear();
    ASSERT_TRUE(ctx.FlushImage());
    EXPECT_TRUE(ui.messages.empty());  // flushing a full volume's sub-directory is no error
    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/SUB").size(), 14u);
    // Room again: the next entry lengthens the chain.
    ASSERT_EQ(ctx.ChangeDirectory(".."), 1);
    ASSERT_EQ(ctx.DeleteEntry("BIG.DAT"), kOk);
    ASSERT_EQ(ctx.ChangeDirectory("SUB"), 1);
    EXPECT_EQ(ctx.CreateFile("MORE", nullptr, 0, 0, 0, 0), kOk);
    ASSERT_TRUE(ctx.FlushImage());
    ExpectFsckClean(image, offset);
    EXPECT_EQ(MdirNames(image, offset, "/SUB").size(), 15u);
}

// A host disk that runs full while the image grows is reported, not taken
// for success. The child process limits its file size to the image's.
TEST_F(ImageFixture, FullHostDiskIsReported) {
    std::vector<uint8_t> before = ReadFile(image);
    // Closed first, since the file is about to be replaced under it.
    ctx.CloseImage();
    WriteFile(image, std::vector<uint8_t>(before.begin() + kHeaderSize, before.end()));  // bare, so a header must grow it
    std::vector<uint8_t> bare = ReadFile(image);
    // The limit is set in a child process so that the test program's own writes are not held back.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process when the limit is passed; ignored, the write fails
        // instead and the engine can report it.
        signal(SIGXFSZ, SIG_IGN);
        // Writes inside the present length still work, growth does not, which is what a full disk
        // looks like.
        struct rlimit limit = {bare.size(), bare.size()};
        setrlimit(RLIMIT_FSIZE, &limit);
        ScriptedUi childUi;
        ImageContext child(&childUi);
        // _exit skips destructors, so the child's copy of the fixture is not torn down while the
        // parent still uses the folder. 10 stands for a failed open, 11 for a wrong outcome.
        if (child.OpenImage(image) != kOk) _exit(10);
        int result = child.SetImageSystem(kSystemTcpip);
        bool reported = !childUi.messages.empty() && childUi.messages[0].find("Unable to write") != std::string::npos;
        _exit(result == 1 && reported ? 0 : 11);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(image), bare);  // nothing moved

    // Not a regular file: refused at open.
    EXPECT_EQ(ctx.OpenImage(dir.path()), kOpenFailed);
    // A plain open of a FIFO would wait for a writer and hang the test.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(ctx.OpenImage(dir / "fifo"), kOpenFailed);
    EXPECT_EQ(ctx.OpenImage(dir / "missing.img"), kOpenFailed);
}

TEST_F(ImageFixture, ClusterAllocationAndChains) {
    EXPECT_EQ(ctx.FindFreeCluster(), 2u);
    ctx.SetFatEntry(2, 0xFFF);
    ctx.SetFatEntry(3, 0xFFF);
    ctx.SetFatEntry(3, 0);
    EXPECT_EQ(ctx.FindFreeCluster(), 3u);

    // 1500 bytes over a one-cluster file: three clusters.
    std::vector<uint8_t> data = Pattern(1500, 3);
    // 1500 bytes need three clusters of 512: cluster 2 is kept and the free 3 and 4 are added.
    EXPECT_EQ(ctx.WriteChain(2, data.data(), data.size()), 1500);
    EXPECT_EQ(ctx.ChainOf(2), (std::vector<uint16_t>{2, 3, 4}));
    EXPECT_EQ(ctx.GetFatEntry(4), 0xFFF);

    // 100 bytes over a five-cluster chain: the first stays, four are freed.
    for (uint16_t n = 10; n < 14; ++n) ctx.SetFatEntry(n, uint16_t(n + 1));
    ctx.SetFatEntry(14, 0xFFF);
    EXPECT_EQ(ctx.WriteChain(10, data.data(), 100), 100);
    EXPECT_EQ(ctx.GetFatEntry(10), 0xFFF);
    for (uint16_t n = 11; n < 15; ++n) EXPECT_EQ(ctx.GetFatEntry(n), 0) << n;

    // Another system's end mark 0xFF8 ends a chain; links out of range and
    // cycles end it too, without hanging.
    ctx.SetFatEntry(20, 21);
    // FAT12 takes every value from 0xFF8 to 0xFFF as an end mark; the engine itself writes 0xFFF.
    ctx.SetFatEntry(21, 0xFF8);
    EXPECT_EQ(ctx.ChainOf(20), (std::vector<uint16_t>{20, 21}));
    ctx.SetFatEntry(30, 31);
    ctx.SetFatEntry(31, 30);
    // The walk stops before it would list 30 a second time.
    EXPECT_EQ(ctx.ChainOf(30), (std::vector<uint16_t>{30, 31}));
    // 0xF00 is 3840, beyond this volume's limit of 2847.
    ctx.SetFatEntry(40, 0xF00);
    EXPECT_EQ(ctx.ChainOf(40), (std::vector<uint16_t>{40}));
    // Writing over the cycle ends it cleanly and takes fresh clusters.
    EXPECT_EQ(ctx.WriteChain(30, data.data(), 1500), 1500);
    std::vector<uint16_t> chain = ctx.ChainOf(30);
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(ctx.GetFatEntry(chain.back()), 0xFFF);
}

// Long names that mcopy wrote go with their entry when it is deleted or renamed.
TEST(LongNames, DeleteAndRenameDropTheLongNamePieces) {
    TempDir dir;
    std::string image = dir / "v.img";
    MakeVolume(image, VolumeKind::Floppy144);
    WriteFile(dir / "A long file name.text", Pattern(700, 1));
    WriteFile(dir / "Another long name.text", Pattern(700, 2));
    ASSERT_EQ(RunTool({"mcopy", "-i", image, dir / "A long file name.text", dir / "Another long name.text", "::/"}).status,
              0);
    ScriptedUi ui;
    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    // The short names are mcopy's choice, so they are read from the engine rather than assumed.
    std::vector<std::string> shortNames;
    for (const DirEntry& e : ctx.ListDirectory())
        if (!e.IsVolumeLabel()) shortNames.push_back(e.DisplayName());
    ASSERT_EQ(shortNames.size(), 2u);
    EXPECT_EQ(ctx.DeleteEntry(shortNames[0]), kOk);
    EXPECT_EQ(ctx.RenameEntry(shortNames[1], "PLAIN.TXT"), kOk);
    ExpectFsckClean(image, 0);
    EXPECT_EQ(MdirNames(image, 0, "/"), std::set<std::string>{"PLAIN.TXT"});
}

TEST(HostNames, NamesFromTheImageStayInsideTheFolder) {
    struct Case {
        // Eight characters of name and three of extension, padded with blanks, and one place for
        // the literal's terminator, which is not copied into the entry.
        const char raw[12];
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"..         ", nullptr}, {".          ", nullptr}, {"           ", nullptr},
        {"A/B     TXT", "A_B.TXT"}, {"A\\B        ", "A_B"},   {"OK      TXT", "OK.TXT"},
    };
    for (const Case& c : cases) {
        DirEntry e;
        std::memcpy(e.raw, c.raw, 11);
        std::optional<std::string> name = SafeHostName(e);
        if (c.expected)
            EXPECT_EQ(name.value_or("<none>"), c.expected);
        else
            EXPECT_FALSE(name) << *name;
    }
    DirEntry withNul;
    // memcpy with a fixed length gets past the zero byte in the middle, where a string copy would
    // stop.
    std::memcpy(withNul.raw, "A\0B     TXT", 11);
    EXPECT_EQ(SafeHostName(withNul).value_or(""), "A_B.TXT");

    // A file entry named ".." in an image is never written outside the folder.
    TempDir dir;
    std::filesystem::create_directories(dir / "out");
    std::string image = dir / "v.img";
    MakeVolume(image, VolumeKind::Floppy144);
    ScriptedUi ui;
    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    ASSERT_EQ(ctx.CreateFile("X", nullptr, 0, 0, 0, 0), kOk);
    // A copy of a valid entry with the name alone changed, so the name must be what gets it
    // refused.
    DirEntry evil = *ctx.FindEntry("X");
    std::memcpy(evil.raw, "..         ", 11);
    EXPECT_EQ(ctx.ExtractEntryToFolder(evil, dir / "out"), kBadName);
    // A link planted in the folder is not followed.
    std::filesystem::create_symlink(dir / "target", dir / "out/X");
    // The link points to a file that does not exist, so writing through it would create `target`.
    EXPECT_EQ(ctx.ExtractEntryToFolder(*ctx.FindEntry("X"), dir / "out"), kIoError);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
}

// Boot sectors whose values the engine cannot use are refused, not misread.
TEST(BrokenVolumes, BadBootSectorsAreInvalidFormat) {
    struct Case {
        const char* what;
        // A position in the boot sector, where words are stored low byte first: {0, 0x10} at 11 is
        // 0x1000, or 4096.
        size_t offset;
        // Each row breaks one rule. 20 total sectors are fewer than the 33 in front of the data;
        // one FAT sector holds 341 entries of 12 bits, far below the volume's 2847 clusters.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"bytes per sector 0", 11, {0, 0}},
        {"bytes per sector 4096", 11, {0, 0x10}},
        {"sectors per cluster 0", 13, {0}},
        {"sectors per cluster 3", 13, {3}},
        {"sectors per cluster 128", 13, {128}},
        {"two reserved sectors", 14, {2, 0}},
        {"one FAT", 16, {1}},
        {"no root entries", 17, {0, 0}},
        {"root entries not whole sectors", 17, {1, 0}},
        {"total sectors 0", 19, {0, 0}},
        {"total sectors below the overhead", 19, {20, 0}},
        {"sectors per FAT 0", 22, {0, 0}},
        {"FAT too small for the clusters", 22, {1, 0}},
        {"FAT larger than the work buffers", 22, {0xFF, 0xFF}},
        {"more clusters than FAT12 holds", 19, {0xFF, 0xFF}},
    };
    TempDir dir;
    std::string good = dir / "good.img";
    MakeVolume(good, VolumeKind::Floppy144);
    std::vector<uint8_t> base = ReadFile(good);
    for (const Case& c : cases) {
        std::vector<uint8_t> data = base;
        std::copy(c.bytes.begin(), c.bytes.end(), data.begin() + long(c.offset));
        WriteFile(dir / "bad.img", data);
        ScriptedUi ui;
        ImageContext ctx(&ui);
        EXPECT_EQ(ctx.OpenImage(dir / "bad.img"), kNotUsable) << c.what;
        EXPECT_FALSE(ctx.IsOpen());
        ASSERT_EQ(ui.messages.size(), 1u) << c.what;
        EXPECT_EQ(ui.messages[0], "Edit Image|Error:\nInvalid image file format.");
        EXPECT_EQ(ReadFile(dir / "bad.img"), data) << c.what;
    }
}

TEST(BrokenVolumes, DamagedDirectoriesAndChainsAreWalkedSafely) {
    TempDir dir;
    std::string image = dir / "v.img";
    MakeVolume(image, VolumeKind::Floppy144);
    ScriptedUi ui;
    {
        // The inner scope ends this context before the bytes are changed, and the second one below
        // opens the damaged file afresh.
        ImageContext ctx(&ui);
        ASSERT_EQ(ctx.OpenImage(image), kOk);
        std::vector<uint8_t> d = Pattern(2000, 1);
        ASSERT_EQ(ctx.CreateFile("LOOP.BIN", d.data(), d.size(), 0, 0, 0), kOk);
        ASSERT_EQ(ctx.MakeDirectory("SELF"), kOk);
        ASSERT_EQ(ctx.CreateFile("HUGE.BIN", d.data(), 10, 0, 0, 0), kOk);
        ASSERT_TRUE(ctx.FlushImage());
    }
    // Damage it: LOOP.BIN's chain loops, SELF's chain points past the volume,
    // HUGE.BIN claims 4 GB.
    std::vector<uint8_t> data = ReadFile(image);
    auto setFat = [&](uint32_t n, uint16_t v) {
        for (uint32_t copy = 0; copy < 2; ++copy) {
            // The first FAT starts at sector 1 and each copy has 9 sectors. Two 12-bit entries
            // share three bytes, so entry n begins at byte n * 3 / 2; both copies are changed
            // alike.
            uint8_t* p = data.data() + 512 + copy * 9 * 512 + n * 3 / 2;
            if (n & 1) {
                // An odd entry has the upper half of its first byte and all of the next: entry 5
                // with value 2 puts 0x20 in byte 7 and 0 in byte 8, and the lower half, part of
                // entry 4, is kept.
                p[0] = uint8_t((p[0] & 0x0F) | (v << 4));
                p[1] = uint8_t(v >> 4);
            } else {
                p[0] = uint8_t(v);
                p[1] = uint8_t((p[1] & 0xF0) | (v >> 8));
            }
        }
    };
    setFat(5, 2);                 // LOOP.BIN is 2,3,4,5 -> back to 2
    // The root follows the boot sector and both FATs: 1 + 2 * 9 = 19. Its 32-byte entries stand in
    // the order of creation, so SELF is at 32 and HUGE.BIN at 64.
    uint8_t* root = data.data() + 19 * 512;
    root[32 + 26] = 0xF0;         // SELF starts at cluster 0xFF0, beyond the volume
    root[32 + 27] = 0x0F;
    // The size field is the last four bytes of the entry; 0xFFFFFFFF is the 4 GB.
    std::memset(root + 64 + 28, 0xFF, 4);
    WriteFile(image, data);

    ImageContext ctx(&ui);
    ASSERT_EQ(ctx.OpenImage(image), kOk);
    std::optional<DirEntry> loop = ctx.FindEntry("LOOP.BIN");
    ASSERT_TRUE(loop);
    // 2, 3, 4, 5 once each; the link back to 2 ends the walk.
    EXPECT_EQ(ctx.ChainOf(loop->firstCluster).size(), 4u);
    std::filesystem::create_directories(dir / "out");
    EXPECT_EQ(ctx.ExtractEntryToFolder(*loop, dir / "out"), kOk);
    EXPECT_EQ(std::filesystem::file_size(dir / "out/LOOP.BIN"), 2000u);
    EXPECT_EQ(ctx.ExtractEntryToFolder(*ctx.FindEntry("HUGE.BIN"), dir / "out"), kOk);
    EXPECT_EQ(std::filesystem::file_size(dir / "out/HUGE.BIN"), 512u);  // what its chain holds
    // A folder that cannot be read is not entered, and the current folder stays as it was.
    EXPECT_EQ(ctx.ChangeDirectory("SELF"), 0);
    EXPECT_EQ(ctx.GetCurrentPath(), "\\");
    uint64_t size = std::filesystem::file_size(image);
    EXPECT_EQ(ctx.DeleteEntry("LOOP.BIN"), kOk);
    // Deleting frees the looped chain as well, from its first cluster on.
    EXPECT_EQ(ctx.FindFreeCluster(), 2u);
    EXPECT_EQ(std::filesystem::file_size(image), size);
}

}  // namespace
}  // namespace imagelib::test
