// Host files and folders added to an image, judged by mdir, mtype and
// fsck.fat; the replace question, the capacity tests and full volumes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "bytes.h"
#include "disk_fixtures.h"
#include "imagelib/sources.h"

namespace imagelib::test {
namespace {

namespace fs = std::filesystem;

// Folders and files come out alike. The loop strips the trailing slash that marks a folder, then
// the part after the last slash is kept, so "::/A/B/MANY/" is stored as "MANY". The result is a
// set, so the order in which mdir lists entries does not matter to a comparison.
std::set<std::string> Names(const std::string& image, const std::string& folder) {
    std::set<std::string> out;
    // -a asks mdir for hidden files too, so an entry added with the hidden attribute would still
    // show up here.
    for (std::string line : ToolLines({"mdir", "-b", "-a", "-i", image, "::" + folder})) {
        while (!line.empty() && line.back() == '/') line.pop_back();
        size_t slash = line.find_last_of('/');
        if (slash != std::string::npos) line = line.substr(slash + 1);
        // An empty line, or one made of slashes alone, has no name left by now and is skipped.
        if (!line.empty()) out.insert(line);
    }
    return out;
}

// Missing parent folders are made first, so a test can write "many/deeper/leaf.txt" in one call.
// create_directories does not mind folders that already exist, which lets a test put a second
// version over an earlier file.
void Put(const std::string& path, const std::vector<uint8_t>& data) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, data);
}

// Every test gets its own empty floppy volume, opened in ctx, with a host folder next to it in the
// same temporary directory. The members are public because the set-up lambdas of the edge cases
// are not members and still need host, source and LeaveFree.
class AddTest : public ::testing::Test {
public:
    void SetUp() override {
        image = dir / "v.img";
        MakeVolume(image, VolumeKind::Floppy144);
        ASSERT_EQ(ctx.OpenImage(image), 0);
        host = dir / "host";
        fs::create_directory(host);
    }

    // Leaves free clusters on the volume by adding one file that takes the rest.
    void LeaveFree(uint32_t clusters) {
        // The subtraction is unsigned, so the volume must have at least this many clusters free
        // beforehand; asking for more would wrap to a huge number.
        uint32_t take = ctx.CountFreeClusters() - clusters;
        // A cluster of this volume is one 512-byte sector. The filler is a whole number of
        // clusters, so the free count afterwards is exact and not off by a partly used one.
        std::vector<uint8_t> fill = Pattern(size_t(take) * 512, 99);
        // A failed ASSERT in here leaves only this helper, not the test that called it. The file
        // goes in through CreateFile and not AddFileList, whose rule of one spare cluster would
        // get in the way of an exact count.
        ASSERT_EQ(ctx.CreateFile("FILL.BIN", fill.data(), fill.size(), 0, 0, 0), 0);
        // mtools and fsck.fat read the image file and not the context's memory, so the filler has
        // to be written out before they run.
        ASSERT_TRUE(ctx.FlushImage());
        ASSERT_EQ(ctx.CountFreeClusters(), clusters);
    }

    // An empty target is the root. Otherwise the folders are separated by backslashes, as in
    // "A\B", and missing ones are created on the way.
    int Add(const std::vector<std::string>& list, const std::string& target = "") {
        int r = ctx.AddFileList(source, target, list);
        return r;
    }

    TempDir dir;
    std::string image, host;
    ButtonUi ui;
    RecordedProgress progress;
    // ctx is given the addresses of ui and progress, so it is declared after them: members are
    // built in this order and destroyed in reverse, and both outlive it.
    ImageContext ctx{&ui, &progress};
    HostSource source;
};

TEST(ShortNameFor, GivesDeterministicShortNames) {
    // Upper-casing alone needs no number, but any other change does, even when the result is
    // short: "x+y=z" becomes X_Y_Z, five characters, and still gets ~1. "a.html" gets it because
    // its extension is cut to three. Spaces and extra dots are dropped, the last dot starts the
    // extension, and the two-byte UTF-8 letters give two underscores each.
    const std::pair<const char*, const char*> cases[] = {
        {"readme.txt", "README.TXT"},
        {"UPPER.TXT", "UPPER.TXT"},
        {"readme", "README"},
        {"My Document.txt", "MYDOCU~1.TXT"},
        {"x+y=z.dat", "X_Y_Z~1.DAT"},
        {"name.with.dots.tar.gz", "NAMEWI~1.GZ"},
        {"\xC3\xBCn\xC3\xAF.txt", "__N__~1.TXT"},
        {"a.html", "A~1.HTM"},
        {"archive.tar", "ARCHIVE.TAR"},
        {"eightchr.txt", "EIGHTCHR.TXT"},
        {"ninechars.txt", "NINECH~1.TXT"},
        {" .txt", "~1.TXT"},
        {".hidden", "HIDDEN~1"},
        {".config.ini", "CONFIG~1.INI"},
    };
    for (const auto& [host, expected] : cases) EXPECT_EQ(ShortNameFor(host), expected) << host;
}

// The host folder holds 14 entries, of which ten must arrive. The folder .git, the link out of the
// tree, the link to a folder and the fifo are passed over without a question and without spoiling
// the result of 0.
TEST_F(AddTest, HostTreeWithOddNamesLinksAndSpecialFiles) {
    Put(host + "/My Document.txt", Pattern(1000, 1));
    Put(host + "/readme", Pattern(10, 2));
    Put(host + "/x+y=z.dat", Pattern(600, 3));
    Put(host + "/name.with.dots.tar.gz", Pattern(5, 4));
    Put(host + "/\xC3\xBCn\xC3\xAF.txt", Pattern(7, 5));
    Put(host + "/.hidden", Pattern(7, 6));
    Put(host + "/.git/config", Pattern(8, 8));  // folders of such names are left out
    Put(host + "/many/.profile", Pattern(9, 9));
    Put(host + "/zero", {});
    fs::create_directory(host + "/empty");
    // File i has 50 + i bytes and seed 10 + i, so f19 must read back as Pattern(69, 29). Different
    // sizes and seeds would expose contents that ended up under the wrong name.
    for (int i = 0; i < 20; ++i) Put(host + "/many/f" + std::to_string(i), Pattern(50 + i, 10 + i));
    Put(host + "/many/deeper/leaf.txt", Pattern(2000, 40));
    Put(dir / "outside.txt", Pattern(9, 7));
    // This link stays inside the tree and leads to a file, so it is added as an ordinary file with
    // the bytes of readme. The next two break one of those conditions each.
    fs::create_symlink("readme", host + "/link_in");
    fs::create_symlink(dir / "outside.txt", host + "/link_out");
    fs::create_symlink("many", host + "/link_dir");
    ASSERT_EQ(mkfifo((host + "/fifo").c_str(), 0644), 0);

    ASSERT_EQ(Add({host + "/*"}, "A\\B"), 0) << ::testing::PrintToString(ui.messages);
    EXPECT_TRUE(ui.buttonQuestions.empty());
    EXPECT_EQ(ctx.currentCluster(), 0u);  // the root is current again
    ExpectFsckClean(image, 0);
    // The whole set is compared, not just the presence of names, so an entry that should have been
    // left out fails the test as well.
    EXPECT_EQ(Names(image, "A/B"), (std::set<std::string>{"MYDOCU~1.TXT", "README", "X_Y_Z~1.DAT", "NAMEWI~1.GZ",
                                                          "__N__~1.TXT", "HIDDEN~1", "ZERO", "EMPTY", "MANY",
                                                          "LINK_IN"}));
    EXPECT_EQ(Mtype(image, 0, "A/B/HIDDEN~1"), Pattern(7, 6));
    EXPECT_EQ(Mtype(image, 0, "A/B/MANY/PROFIL~1"), Pattern(9, 9));
    EXPECT_EQ(Mtype(image, 0, "A/B/MYDOCU~1.TXT"), Pattern(1000, 1));
    EXPECT_EQ(Mtype(image, 0, "A/B/LINK_IN"), Pattern(10, 2));
    EXPECT_EQ(Mtype(image, 0, "A/B/MANY/F19"), Pattern(69, 29));
    EXPECT_EQ(Mtype(image, 0, "A/B/MANY/DEEPER/LEAF.TXT"), Pattern(2000, 40));
    EXPECT_TRUE(Names(image, "A/B/EMPTY").empty());

    // 21 files, a folder, "." and ".." take two 512-byte clusters.
    ASSERT_EQ(ctx.ChangeDirectory("A"), 1);
    // The folders are entered one at a time because FindEntry is then asked for a bare name.
    // ChangeDirectory reports success with 1, unlike the calls here that return 0.
    ASSERT_EQ(ctx.ChangeDirectory("B"), 1);
    std::optional<DirEntry> many = ctx.FindEntry("MANY");
    ASSERT_TRUE(many);
    // That is 24 directory entries of 32 bytes, 768 bytes in all, where one cluster holds 16
    // entries. The folder therefore had to grow while it was being filled.
    EXPECT_EQ(ctx.ChainOf(many->firstCluster).size(), 2u);
    std::optional<DirEntry> zero = ctx.FindEntry("ZERO");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->size, 0u);
    // On a FAT volume an empty file owns no cluster and its entry says 0; a cluster allocated for
    // it would be reported by fsck.
    EXPECT_EQ(zero->firstCluster, 0u);

    EXPECT_EQ(progress.lines.front(), "Verifying files...");
    EXPECT_EQ(progress.percents.back(), 100u);
}

struct ReplaceCase {
    const char* name;
    // The answers are used up in order, one for each question asked, so the list is as long as the
    // expected number of questions.
    std::vector<int> buttons;  // 0 Yes, 1 Yes to all, 2 No, 3 Cancel
    int result;
    size_t questions;
    bool xReplaced, yReplaced;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in failures instead
// of its raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceTest : public AddTest, public ::testing::WithParamInterface<ReplaceCase> {};

// The files are added twice, first with 100 bytes and then with 900 bytes of another pattern, so
// the contents read back show which version survived.
TEST_P(ReplaceTest, AnswersDecide) {
    const ReplaceCase& c = GetParam();
    Put(host + "/X.TXT", Pattern(100, 1));
    Put(host + "/Y.TXT", Pattern(100, 2));
    ASSERT_EQ(Add({host + "/X.TXT", host + "/Y.TXT"}), 0);
    Put(host + "/X.TXT", Pattern(900, 3));
    Put(host + "/Y.TXT", Pattern(900, 4));
    // The answers are queued only now because the first round has nothing to replace and must not
    // use any of them.
    ui.buttons.assign(c.buttons.begin(), c.buttons.end());
    EXPECT_EQ(Add({host + "/X.TXT", host + "/Y.TXT"}), c.result);
    EXPECT_EQ(ui.buttonQuestions.size(), c.questions);
    // X.TXT is first in the list, so its question comes first whatever the answers are. front()
    // needs at least one question, which all the cases produce.
    EXPECT_EQ(ui.buttonQuestions.front(), "Add file|File \"X.TXT\" exists, replace it?");
    EXPECT_EQ(Mtype(image, 0, "X.TXT"), c.xReplaced ? Pattern(900, 3) : Pattern(100, 1));
    EXPECT_EQ(Mtype(image, 0, "Y.TXT"), c.yReplaced ? Pattern(900, 4) : Pattern(100, 2));
    ExpectFsckClean(image, 0);
}

// Cancel ends the list with -4 but does not undo what came before: with {0, 3} X.TXT has already
// been replaced and stays so, while Y.TXT keeps its 100 bytes. Yes to all answers for Y.TXT too,
// hence one question for two files.
INSTANTIATE_TEST_SUITE_P(Answers, ReplaceTest,
                         ::testing::Values(ReplaceCase{"YesThenNo", {0, 2}, 0, 2, true, false},
                                           ReplaceCase{"YesToAll", {1}, 0, 1, true, true},
                                           ReplaceCase{"NoThenYes", {2, 0}, 0, 2, false, true},
                                           ReplaceCase{"YesThenCancel", {0, 3}, -4, 2, true, false},
                                           ReplaceCase{"Cancel", {3}, -4, 1, false, false}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& p) { return std::string(p.param.name); });

// Host names that share their first six characters get the next free "~N"
// of the folder they go into, with the stem cut to five characters from ~10
// on; no question is asked, since none of them has the name of another.
TEST_F(AddTest, LongNamesSharingAStemGetDistinctShortNames) {
    // Position i is the name expected for part i. A stem, the tilde and the number fill eight
    // characters: six and one digit up to ~9, five and two digits for ~10.
    const std::vector<std::string> want = {"REPORT~1.TXT", "REPORT~2.TXT", "REPORT~3.TXT", "REPORT~4.TXT",
                                           "REPORT~5.TXT", "REPORT~6.TXT", "REPORT~7.TXT", "REPORT~8.TXT",
                                           "REPORT~9.TXT", "REPOR~10.TXT"};
    struct Where {
        const char* name;
        std::vector<std::string> list;  // relative to host
        std::string folder;             // in the image
    };
    // Both cases run on the same volume. The root already holds ~1 to ~10 when the folder is
    // added, and the names inside TOP still start at ~1, which shows that the numbers are counted
    // per folder.
    const Where cases[] = {{"files into the root", {"/top/*"}, ""}, {"a folder", {"/top"}, "TOP/"}};
    for (int i = 0; i < 10; ++i) Put(host + "/top/report-part" + std::to_string(i) + ".txt", Pattern(300 + i, i + 1));
    for (const Where& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> list;
        for (const std::string& p : c.list) list.push_back(host + p);
        ASSERT_EQ(Add(list), 0);
        EXPECT_TRUE(ui.buttonQuestions.empty());
        std::set<std::string> names = Names(image, c.folder);
        for (const std::string& name : want) EXPECT_TRUE(names.count(name)) << name;
        // Host files are added in name order: part0 is ~1, part9 is ~10.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(Mtype(image, 0, c.folder + want[size_t(i)]), Pattern(300 + i, i + 1));
        ExpectFsckClean(image, 0);
    }
    // Added again: ten more, after the first ten; nothing is replaced.
    ASSERT_EQ(Add({host + "/top/report-part0.txt"}), 0);
    EXPECT_TRUE(ui.buttonQuestions.empty());
    // In the root ~1 to ~10 are taken, so part0 gets 11. It has the same contents as REPORT~1.TXT,
    // which must still be there.
    EXPECT_EQ(Mtype(image, 0, "REPOR~11.TXT"), Pattern(300, 1));
    EXPECT_EQ(Mtype(image, 0, "REPORT~1.TXT"), Pattern(300, 1));
    ExpectFsckClean(image, 0);
}

// The number takes its room from the stem: with six digits and the tilde, one letter is left. A
// stem that is short enough stays whole, as "ab cd" shows: ABCD and ~12 are seven characters.
TEST(ShortNameFor, StemShrinksAsTheNumberGrows) {
    EXPECT_EQ(ShortNameFor("readme-second.txt", 2), "README~2.TXT");
    EXPECT_EQ(ShortNameFor("readme-second.txt", 10), "READM~10.TXT");
    EXPECT_EQ(ShortNameFor("readme-second.txt", 123456), "R~123456.TXT");
    EXPECT_EQ(ShortNameFor("ab cd", 12), "ABCD~12");
    std::set<std::string> taken = {"NETWOR~1.CON", "NETWOR~2.CON"};
    // The candidates are put to the callback from ~1 upwards, and the first one it does not report
    // as taken is returned.
    EXPECT_EQ(FreeAliasName("network-other.conf", [&](const std::string& n) { return taken.count(n) > 0; }),
              "NETWOR~3.CON");
}

// Deleting the old folder must not follow its subfolders for ever. The loop is written straight
// into the image file, since the ordinary calls build sound trees.
TEST_F(AddTest, ReplacingALoopingFolderEnds) {
    Put(host + "/d/f.txt", Pattern(700, 1));
    ASSERT_EQ(Add({host + "/d"}), 0);
    uint32_t freeAfterFirst = ctx.CountFreeClusters();
    // Inside D, two folders that are D again.
    uint16_t d = ctx.FindEntry("D")->firstCluster;
    std::vector<uint8_t> raw = ReadFile(image);
    // Cluster numbers on a FAT volume start at 2, so cluster d lies (d - 2) * 512 bytes into the
    // data area.
    uint8_t* entries = raw.data() + ctx.dataStart() + (d - 2) * 512;
    for (int i = 0; i < 2; ++i) {
        // Slots 0 to 2 hold ".", ".." and F.TXT, so the two false folders go into slots 3 and 4.
        uint8_t* e = entries + (3 + i) * 32;
        // A directory entry starts with 11 bytes of name padded with spaces, without a dot or a
        // terminating zero. The attribute follows at offset 11 and the first cluster at offset 26.
        std::memcpy(e, i ? "LOOPB      " : "LOOPA      ", 11);
        e[11] = kAttrDirectory;
        Put16(e + 26, d);
    }
    WriteFile(image, raw);
    // The file was changed behind the context's back, so it has to be opened again before the loop
    // is seen.
    ASSERT_EQ(ctx.OpenImage(image), 0);
    ui.buttons = {0};
    ASSERT_EQ(Add({host + "/d"}), 0);
    // The new folder is as large as the old one, so an equal count means that the old clusters
    // were freed, none lost and none counted twice.
    EXPECT_EQ(ctx.CountFreeClusters(), freeAfterFirst);
    EXPECT_EQ(Names(image, "D"), (std::set<std::string>{"F.TXT"}));
    ExpectFsckClean(image, 0);
}

// AddOneFile reports its failures in message boxes and asks a plain Yes or No question, which the
// script answers from ui.answers and not from ui.buttons as for a list.
TEST_F(AddTest, OneFileFromTheViewWithItsMessages) {
    Put(host + "/ONE.TXT", Pattern(600, 1));
    EXPECT_EQ(ctx.AddOneFile(source, host + "/ONE.TXT"), 0);
    EXPECT_EQ(Mtype(image, 0, "ONE.TXT"), Pattern(600, 1));
    EXPECT_EQ(ctx.AddOneFile(source, host + "/none"), -8);
    EXPECT_EQ(ui.messages.back(), "Error|Error: Source file not found\n" + host + "/none");
    // The same name again asks; No keeps the old file and needs no message.
    Put(host + "/ONE.TXT", Pattern(1500, 2));
    // The count is taken before the refusal, so a message added by answering No would show.
    size_t shown = ui.messages.size();
    ui.answers = {Answer::No};
    EXPECT_EQ(ctx.AddOneFile(source, host + "/ONE.TXT"), kCancelled);
    EXPECT_EQ(ui.questions.back(), "Add file|File \"ONE.TXT\" exists, replace it?");
    EXPECT_EQ(ui.messages.size(), shown);
    EXPECT_EQ(Mtype(image, 0, "ONE.TXT"), Pattern(600, 1));
    ui.answers = {Answer::Yes};
    EXPECT_EQ(ctx.AddOneFile(source, host + "/ONE.TXT"), 0);
    EXPECT_EQ(Mtype(image, 0, "ONE.TXT"), Pattern(1500, 2));
    // A folder of that name cannot be replaced by a file: said in words.
    ASSERT_EQ(ctx.MakeDirectory("DIR.TXT"), 0);
    ASSERT_TRUE(ctx.FlushImage());
    Put(host + "/dir.txt", Pattern(5, 5));
    size_t asked = ui.questions.size();
    // dir.txt becomes DIR.TXT, the name of the folder. There is nothing to agree to, so the
    // refusal comes without a question, as the unchanged count shows.
    EXPECT_EQ(ctx.AddOneFile(source, host + "/dir.txt"), kNameExists);
    EXPECT_EQ(ui.questions.size(), asked);
    EXPECT_EQ(ui.messages.back(),
              "Error|Error: The image already holds a folder \"DIR.TXT\"; the file was not added.\n" + host + "/dir.txt");
    // A replacement that does not fit leaves the old file.
    LeaveFree(1);
    // 5000 bytes need 10 clusters. The free one and the three of the old file make four, so even
    // giving up the old file would not be enough.
    Put(host + "/ONE.TXT", Pattern(5000, 3));
    EXPECT_EQ(ctx.AddOneFile(source, host + "/ONE.TXT"), -17);
    EXPECT_EQ(ui.messages.back(), "Error|Error: Not enough space in image to add file.\n" + host + "/ONE.TXT");
    EXPECT_EQ(Mtype(image, 0, "ONE.TXT"), Pattern(1500, 2));
    // A "(-" would be the start of a numeric code such as (-17); the user is to get words only.
    for (const std::string& message : ui.messages) EXPECT_EQ(message.find("(-"), std::string::npos) << message;
    ExpectFsckClean(image, 0);
}

// A list is not all or nothing. Files before the one that does not fit stay, and the list stops
// there: D.BIN needs one cluster and would have fitted, but is no longer tried.
TEST_F(AddTest, FullHalfWayKeepsWholeFilesOnly) {
    LeaveFree(10);
    Put(host + "/A.BIN", Pattern(1024, 1));  // 2 clusters, 3 needed free
    Put(host + "/B.BIN", Pattern(1000, 2));  // 2 clusters
    Put(host + "/C.BIN", Pattern(4000, 3));  // 8 clusters: does not fit
    Put(host + "/D.BIN", Pattern(10, 4));
    EXPECT_EQ(Add({host + "/A.BIN", host + "/B.BIN", host + "/C.BIN", host + "/D.BIN"}), -17);
    EXPECT_EQ(Mtype(image, 0, "A.BIN"), Pattern(1024, 1));
    EXPECT_EQ(Mtype(image, 0, "B.BIN"), Pattern(1000, 2));
    std::set<std::string> names = Names(image, "");
    EXPECT_EQ(names.count("C.BIN"), 0u);
    EXPECT_EQ(names.count("D.BIN"), 0u);
    // 10 free, less 2 for A.BIN and 2 for B.BIN. C.BIN wanted 8 of these 6 and must have given
    // back anything it took.
    EXPECT_EQ(ctx.CountFreeClusters(), 6u);
    ExpectFsckClean(image, 0);

    // A folder that runs full half-way leaves nothing of itself behind.
    Put(host + "/dir/1.BIN", Pattern(1000, 5));
    // The folder needs one cluster for itself, two for 1.BIN and six for this file: nine, with six
    // free. Unlike the plain list, 1.BIN does not stay although it fits.
    Put(host + "/dir/2.BIN", Pattern(3000, 6));
    EXPECT_EQ(Add({host + "/dir"}), -17);
    EXPECT_EQ(Names(image, "").count("DIR"), 0u);
    EXPECT_EQ(ctx.CountFreeClusters(), 6u);
    ExpectFsckClean(image, 0);
}

// The user says Yes, and the old file must still survive. It holds one cluster and three are free,
// while the new version needs ten; deleting first and checking later would lose both.
TEST_F(AddTest, ReplacementMustFitBeforeTheOldOneGoes) {
    Put(host + "/OLD.TXT", Pattern(500, 1));
    ASSERT_EQ(Add({host + "/OLD.TXT"}), 0);
    LeaveFree(3);
    Put(host + "/OLD.TXT", Pattern(5000, 2));
    ui.buttons = {0};
    EXPECT_EQ(Add({host + "/OLD.TXT"}), -17);
    EXPECT_EQ(Mtype(image, 0, "OLD.TXT"), Pattern(500, 1));
    ExpectFsckClean(image, 0);
}

struct EdgeCase {
    const char* name;
    // Fills in the list and, where needed, the target. It gets the fixture itself because the
    // paths are known only once the temporary directory exists.
    std::function<void(AddTest&, std::vector<std::string>*, std::string*)> setUp;
    int result;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class AddEdgeTest : public AddTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(AddEdgeTest, Result) {
    std::vector<std::string> list;
    std::string target;
    // This has to run before the free clusters are counted, since some cases add files to the
    // volume themselves.
    GetParam().setUp(*this, &list, &target);
    uint32_t freeBefore = ctx.CountFreeClusters();
    EXPECT_EQ(Add(list, target), GetParam().result);
    if (GetParam().result != 0) {
        // A failed call must not keep any clusters, including those of target folders it may have
        // made on the way.
        EXPECT_EQ(ctx.CountFreeClusters(), freeBefore);
    }
    ExpectFsckClean(image, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddEdgeTest,
    ::testing::Values(
        // One cluster more than the data needs must be free.
        EdgeCase{"ExactClusterWithOneFree",
                 [](AddTest& f, std::vector<std::string>* list, std::string*) {
                     f.LeaveFree(1);
                     // The file fills exactly one cluster and one is free, yet two are asked for,
                     // so the answer is -17.
                     Put(f.host + "/F.BIN", Pattern(512, 1));
                     list->push_back(f.host + "/F.BIN");
                 },
                 -17},
        EdgeCase{"OverCapacity",
                 [](AddTest& f, std::vector<std::string>* list, std::string*) {
                     std::string big = f.host + "/BIG";
                     Put(big, {});
                     // truncate gives the file its size without writing the data. 1442 * 1024 is
                     // 1476608 bytes, more than the 1474560 of a whole 1.44 MB diskette, which is
                     // reported as -13 and not as the -17 of a volume that is merely full.
                     ASSERT_EQ(truncate(big.c_str(), 1441 * 1024 + 1024), 0);
                     list->push_back(big);
                 },
                 -13},
        EdgeCase{"TargetElementIsAFile",
                 [](AddTest& f, std::vector<std::string>* list, std::string* target) {
                     std::string h = f.host;
                     Put(h + "/A", Pattern(5, 1));
                     // A becomes a file in the root, so the target "A\B" cannot be entered at its
                     // first element.
                     ASSERT_EQ(f.ctx.AddFileList(f.source,
                                                                            "", {h + "/A"}),
                               0);
                     Put(h + "/F", Pattern(5, 2));
                     list->push_back(h + "/F");
                     *target = "A\\B";
                 },
                 -22},
        EdgeCase{"MissingHostPath",
                 [](AddTest& f, std::vector<std::string>* list, std::string*) {
                     // A pattern that matches nothing is an error like a missing file, not an
                     // empty list that succeeds.
                     list->push_back(f.host + "/nothing*");
                 },
                 -8},
        EdgeCase{"FifoNamedDirectly",
                 [](AddTest& f, std::vector<std::string>* list, std::string*) {
                     // A fifo met through a wildcard is skipped silently, but one that is named
                     // outright counts as a source that was not found.
                     std::string fifo = f.host + "/fifo";
                     ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
                     list->push_back(fifo);
                 },
                 -8}),
    [](const ::testing::TestParamInfo<EdgeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace imagelib::test
