// The image view's commands on volumes made by mkfs.fat and mcopy; after
// every command fsck.fat -n must find the volume clean, and mdir and mtype
// must see what the command did.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include "disk_fixtures.h"
#include "imagelib/image_view.h"

namespace imagelib::test {
namespace {

namespace fs = std::filesystem;

// Runs the image view's commands against a real 1440K FAT volume, with scripted answers in place
// of a user. The fixture builds a fresh volume for each test and opens it; a test then queues its
// answers, runs a command on rows looked up by name, and compares the recorded questions and
// messages. Answers must be queued before the command that uses them, since the fakes reply at
// once. Results are read back through separate tools as well as through the view and its context,
// so a mistake shared by the view's reading and writing still shows. The ImageViewRules tests
// cover plain functions and need no volume.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Plays back queued answers from the front, with a separate queue for names, folders and texts. An
// empty queue answers as a cancelled dialog does, so a test that forgets an answer does not hang.
class FakeDialogs : public ViewDialogs {
public:
    std::optional<std::string> AskName(NameDialogKind kind, const std::string& initial) override {
        // Recorded before the answer is taken, so a cancelled dialog still counts as shown and an
        // empty list proves that a command was refused earlier.
        nameDialogs.push_back({kind, initial});
        return Next(names);
    }
    std::optional<std::string> ChooseFolder(const std::string&) override { return Next(folders); }
    std::optional<std::string> EditText(const std::string& caption, const std::string& text) override {
        editCaptions.push_back(caption);
        editedFrom.push_back(text);
        return Next(texts);
    }

    // The elements are optional so that a cancel can be queued between real answers.
    std::deque<std::optional<std::string>> names, folders, texts;
    std::vector<std::pair<NameDialogKind, std::string>> nameDialogs;
    std::vector<std::string> editCaptions, editedFrom;

private:
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& q) {
        if (q.empty()) return std::nullopt;
        // Copied out before the pop, which destroys the element in the queue.
        auto v = q.front();
        q.pop_front();
        return v;
    }
};

class ImageViewTest : public ::testing::Test {
public:
    void SetUp() override {
        image = dir / "v.img";
        // The contents serve particular cases: !X sorts before the parent row, BIG.BIN spans
        // several clusters, and DOS holds a file so that it cannot be removed as empty.
        MakeDiskette(image, 1440,
                     {{"README.TXT", Bytes("hello\r\n"), ""},
                      {"CONFIG.SYS", Bytes("DEVICE=HIMEM.SYS\r\n"), ""},
                      {"BIG.BIN", Pattern(3000, 1), ""},
                      {"DOS/EDIT.COM", Pattern(700, 2), ""},
                      {"!X/A.TXT", Bytes("a"), ""}});
        // The empty folder is made separately, as the list above creates folders through the files
        // in them. This has to happen before the image is opened, so that the context sees it.
        Must({"mmd", "-i", image, "::EMPTY"});
        Open();
    }

    void Open() { ASSERT_EQ(ctx.OpenImage(image), 0); }
    // Returns void because the fatal gtest assertions can only be used in void functions. The
    // tool's output goes into the failure text.
    void Must(const std::vector<std::string>& argv) {
        RunResult r = RunTool(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // Matches the bare name, not the displayed text, so folders are found without their brackets.
    // A missing row fails the test but still returns an empty row. The result is a copy and stays
    // usable after a command changes the listing.
    ViewRow Row(const std::string& name) {
        for (const ViewRow& r : view.Rows())
            if (r.name == name) return r;
        ADD_FAILURE() << "no row " << name;
        return {};
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const ViewRow& r : view.Rows()) out.push_back(r.text);
        return out;
    }
    // Names mdir lists in one folder of the volume.
    std::vector<std::string> Mdir(const std::string& folder = "") {
        std::vector<std::string> out;
        // Folders come with a trailing slash, which has to go before the last path part is cut
        // out: "::/DOS/" becomes "::/DOS" and then "DOS".
        for (std::string line : ToolLines({"mdir", "-b", "-a", "-i", image, "::" + folder})) {
            while (!line.empty() && line.back() == '/') line.pop_back();
            out.push_back(line.substr(line.find_last_of('/') + 1));
        }
        // Sorted so that the comparisons do not depend on the order of entries in the directory.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string HostFile(const std::string& name, const std::string& content) {
        std::string p = dir / name;
        WriteFile(p, Bytes(content));
        return p;
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the view goes before the context and fakes it refers to, and the temporary
    // folder goes last.
    TempDir dir;
    std::string image;
    // Answers to its button questions are queued as numbers: 0 is Yes, 1 is Yes to all, 2 is No
    // and 3 is Cancel.
    ButtonUi ui;
    FakeDialogs dialogs;
    HostSource source;
    ImageContext ctx{&ui};
    ImageView view{ctx, ui, dialogs, source};
};

TEST(ImageViewRules, CaptionShortensLongPaths) {
    EXPECT_EQ(ViewCaption("/srv/boot/a.img"), "View Image File - /srv/boot/a.img");
    std::string path29(29, 'p'), path40 = "/0123456789abcdefghijklmnopqrstuvwxyz.img";
    // A path of 29 characters is still shown whole.
    EXPECT_EQ(ViewCaption(path29), "View Image File - " + path29);
    // The literal has 41 characters, so substr drops its final g. Of the 40 left, the first 10 and
    // the last 25 are kept and the five between them, "9abcd", become three dots.
    EXPECT_EQ(ViewCaption(path40.substr(0, 40)),
              "View Image File - /012345678...efghijklmnopqrstuvwxyz.im");
}

TEST(ImageViewRules, NameDialogCheck) {
    // An empty message means the name is accepted. The limits are eight characters before the dot
    // and three after it; lower case and a missing extension are fine.
    const std::pair<const char*, const char*> cases[] = {
        {"longname.txt", ""},
        {"readme", ""},
        {"12345678.abc", ""},
        {"readme.text", "Illegal extension length."},
        {"123456789.a", "Illegal file name length."},
        {"toolongname", "Illegal file name length."},
        {"", "Illegal file name."},
        {".", "Illegal file name."},
        {"..", "Illegal file name."},
        {"a.b.c", "Illegal file name."},
        {"a*b", "Illegal file name."},
        {"a b", "Illegal file name."},
    };
    for (auto [typed, message] : cases) EXPECT_EQ(CheckDialogName(typed), message) << typed;
}

TEST(ImageViewRules, TextTest) {
    // The lengths are given explicitly because a string built from a plain literal would stop at
    // its first zero byte. Zeros after a closing 0x1A are accepted, while a zero in the middle or
    // a byte of 0x80 makes the data not text.
    const std::pair<std::string, bool> cases[] = {
        {"plain\ttext\r\n", true},
        {std::string("trailing\r\n\x1A\0\0", 13), true},
        {std::string("nul\0inside", 10), false},
        {"\x80high", false},
        {"", true},
    };
    for (const auto& [data, text] : cases)
        EXPECT_EQ(LooksLikeText(reinterpret_cast<const uint8_t*>(data.data()), data.size()), text);
}

TEST_F(ImageViewTest, ListsParentFirstAndDirectoriesBracketed) {
    EXPECT_EQ(Texts(), (std::vector<std::string>{" <!X>", " <DOS>", " <EMPTY>", "BIG.BIN", "CONFIG.SYS",
                                                 "README.TXT"}));
    ViewRow big = Row("BIG.BIN");
    // Sizes are padded on the left to six characters; folders have an empty size.
    EXPECT_EQ(big.size, "  3000");
    EXPECT_FALSE(big.date.empty());
    EXPECT_EQ(Row("DOS").size, "");
    EXPECT_EQ(view.PathLabel(), "\\");
    EXPECT_EQ(view.CapacityLabel(), "1440K");

    // Open reports whether a folder was entered, so a file row gives false and the listing stays
    // where it is.
    ASSERT_TRUE(view.Open({Row("!X")}));
    // "." is not listed; ".." comes first although '!' sorts before '.'.
    EXPECT_EQ(Texts(), (std::vector<std::string>{" <..>", "A.TXT"}));
    EXPECT_EQ(view.PathLabel(), "\\!X\\");
    EXPECT_FALSE(view.Open({Row("A.TXT")}));
    ASSERT_TRUE(view.Open({Row("..")}));
    EXPECT_EQ(view.PathLabel(), "\\");
    EXPECT_FALSE(view.Up());  // nothing above the root
    // The refused Up leaves the root listing as it was: three folders and three files.
    EXPECT_EQ(view.Rows().size(), 6u);
}

TEST_F(ImageViewTest, AddsAndAsksBeforeReplacing) {
    std::vector<std::string> paths;
    // Each host file contains its own name, which makes a replaced file easy to tell from the
    // original.
    for (const char* n : {"readme.txt", "config.sys", "big.bin", "new.txt"}) paths.push_back(HostFile(n, n));
    // Yes for README.TXT, No for CONFIG.SYS, Yes to all for BIG.BIN (no box for NEW.TXT).
    ui.buttons = {0, 2, 1};
    // README.TXT, BIG.BIN and NEW.TXT count; CONFIG.SYS was declined and does not. The lower-case
    // host names clash with the upper-case entries.
    EXPECT_EQ(view.AddFiles(paths), 3);
    EXPECT_EQ(ui.buttonQuestions,
              (std::vector<std::string>{"Add file|File \"README.TXT\" exists, replace it?",
                                        "Add file|File \"CONFIG.SYS\" exists, replace it?",
                                        "Add file|File \"BIG.BIN\" exists, replace it?"}));
    // The diskette image is a bare volume, so it starts at offset 0.
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "README.TXT"), Bytes("readme.txt"));
    EXPECT_EQ(Mtype(image, 0, "CONFIG.SYS"), Bytes("DEVICE=HIMEM.SYS\r\n"));
    EXPECT_EQ(Mtype(image, 0, "BIG.BIN"), Bytes("big.bin"));
    EXPECT_EQ(Mtype(image, 0, "NEW.TXT"), Bytes("new.txt"));

    // Yes to all holds for the rest of one add only; Cancel ends the add.
    ui.buttonQuestions.clear();
    ui.buttons = {3};
    EXPECT_EQ(view.AddFiles({paths[0], paths[1], HostFile("later.txt", "x")}), 0);
    // Being asked at all shows that the earlier Yes to all was forgotten, and the single question
    // shows that Cancel stopped the add before CONFIG.SYS.
    EXPECT_EQ(ui.buttonQuestions.size(), 1u);
    EXPECT_EQ(Mtype(image, 0, "README.TXT"), Bytes("readme.txt"));
    EXPECT_EQ(Mdir(), (std::vector<std::string>{"!X", "BIG.BIN", "CONFIG.SYS", "DOS", "EMPTY", "NEW.TXT",
                                                "README.TXT"}));
}

TEST_F(ImageViewTest, AddStoresLongNamesUnderShortNamesInTheCurrentFolder) {
    ASSERT_TRUE(view.Open({Row("DOS")}));
    // A source that cannot be found is reported and left out of the count, without undoing the
    // file added before it.
    EXPECT_EQ(view.AddFiles({HostFile("My Document.txt", "doc"), dir / "missing.txt"}), 1);
    EXPECT_EQ(ui.messages.back(), "Error|Error: Source file not found\n" + (dir / "missing.txt"));
    ExpectFsckClean(image, 0);
    // The space is dropped, the base is cut to six letters and ~1 is added: "My Document.txt" is
    // stored as MYDOCU~1.TXT.
    EXPECT_EQ(Mtype(image, 0, "DOS/MYDOCU~1.TXT"), Bytes("doc"));
}

TEST_F(ImageViewTest, ReplacementThatDoesNotFitKeepsTheOldFile) {
    // Leaves two clusters of 512 bytes free. BIG.BIN holds six for its 3000 bytes, so even giving
    // those back would make eight, while the 20000 new bytes need forty.
    std::vector<uint8_t> fill = Pattern(size_t(ctx.CountFreeClusters() - 2) * 512, 9);
    ASSERT_EQ(ctx.CreateFile("FILL.BIN", fill.data(), fill.size(), 0, 0, 0), 0);
    // The file was made through the context and not by a view command, so the test has to flush it
    // itself.
    ASSERT_TRUE(ctx.FlushImage());
    std::string big = HostFile("big.bin", std::string(20000, 'b'));
    ui.buttons = {0};
    // Yes was answered, yet nothing counts as added, and the old contents must still be there. The
    // old file may therefore not be lost before the new one is known to fit.
    EXPECT_EQ(view.AddFiles({big}), 0);
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "BIG.BIN"), Pattern(3000, 1));
}

TEST_F(ImageViewTest, DeleteTakesFilesAndLeavesDirectories) {
    ui.answers = {Answer::No};
    view.DeleteFiles({Row("BIG.BIN")});
    EXPECT_EQ(ui.questions.back(), "Delete file from image|Are you sure you want to delete this file from the image?");
    EXPECT_EQ(Row("BIG.BIN").name, "BIG.BIN");

    view.DeleteFiles({Row("BIG.BIN"), Row("README.TXT"), Row("DOS")});
    // The question counts the selected rows, including the folder that is then left in place.
    EXPECT_EQ(ui.questions.back(), "Delete file from image|Are you sure you want to delete 3 files from the image file?");
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mdir(), (std::vector<std::string>{"!X", "CONFIG.SYS", "DOS", "EMPTY"}));
    EXPECT_EQ(Mdir("DOS"), (std::vector<std::string>{"EDIT.COM"}));
}

TEST_F(ImageViewTest, RenameFollowsTheNameRules) {
    // These three calls cover no row, two rows and the parent row. They are refused before a name
    // is asked for, so no dialog may be recorded.
    view.Rename({});
    view.Rename({Row("BIG.BIN"), Row("README.TXT")});
    ASSERT_TRUE(view.Open({Row("DOS")}));
    view.Rename({Row("..")});
    EXPECT_EQ(ui.messages, (std::vector<std::string>{
                               "Rename file|Please select the file or directory you wish to rename.",
                               "Rename file|You can only rename one file at a time.",
                               "Rename file|You can not rename this file."}));
    EXPECT_TRUE(dialogs.nameDialogs.empty());
    ASSERT_TRUE(view.Up());

    ui.messages.clear();
    // One answer for each of the three renames below. The typed names are stored in upper case,
    // which is why readme.txt clashes with README.TXT.
    dialogs.names = {"longname.txt", "readme.txt", "system"};
    view.Rename({Row("BIG.BIN")});
    view.Rename({Row("CONFIG.SYS")});  // the name of another file: refused
    view.Rename({Row("DOS")});
    EXPECT_EQ(dialogs.nameDialogs[0], std::make_pair(NameDialogKind::RenameFile, std::string("BIG.BIN")));
    // Index 2 is the third rename; the refused one in between also opened its dialog, because the
    // clash can be found only after a name is typed.
    EXPECT_EQ(dialogs.nameDialogs[2], std::make_pair(NameDialogKind::RenameDirectory, std::string("DOS")));
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Rename file|The name \"README.TXT\" is already in use."}));
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mdir(), (std::vector<std::string>{"!X", "CONFIG.SYS", "EMPTY", "LONGNAME.TXT", "README.TXT", "SYSTEM"}));
    // Reading a file through the new path shows that the renamed folder kept its contents.
    EXPECT_EQ(Mtype(image, 0, "SYSTEM/EDIT.COM"), Pattern(700, 2));
}

TEST_F(ImageViewTest, MakesAndRemovesFolders) {
    // The first name makes a folder, the second clashes with a file, as files and folders share
    // one set of names, and the third is a cancel that leaves no message.
    dialogs.names = {"tools", "readme.txt", std::nullopt};
    view.MakeFolder();
    view.MakeFolder();
    view.MakeFolder();
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Create Directory|The name \"README.TXT\" is already in use."}));
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mdir("TOOLS"), std::vector<std::string>{});

    ui.messages.clear();
    view.RemoveFolder({Row("README.TXT")});  // a file row: nothing
    view.RemoveFolder({Row("DOS")});
    // Removed without a message, so the four calls in this test leave just two messages.
    view.RemoveFolder({Row("EMPTY")});
    ASSERT_TRUE(view.Open({Row("TOOLS")}));
    view.RemoveFolder({Row("..")});
    ASSERT_TRUE(view.Up());
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Remove directory|Directory is not empty",
                                                     "Remove directory|You can not remove this directory."}));
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mdir(), (std::vector<std::string>{"!X", "BIG.BIN", "CONFIG.SYS", "DOS", "README.TXT", "TOOLS"}));
}

TEST_F(ImageViewTest, ExtractAsksBeforeOverwriting) {
    view.Extract({});
    EXPECT_EQ(ui.messages.back(), "Extract file|Please select the file, or files, you wish to extract.");
    std::string out = dir / "out";
    fs::create_directory(out);
    WriteFile(out + "/README.TXT", Bytes("old"));
    WriteFile(out + "/CONFIG.SYS", Bytes("old"));

    // No for README.TXT, Cancel at CONFIG.SYS: BIG.BIN is never reached.
    dialogs.folders = {out + "/"};
    ui.buttons = {2, 3};
    // The folder row uses up no answer: No goes to README.TXT and Cancel to CONFIG.SYS.
    view.Extract({Row("README.TXT"), Row("DOS"), Row("CONFIG.SYS"), Row("BIG.BIN")});
    EXPECT_EQ(ui.buttonQuestions.front(), "Extract file|The file:\n" + out + "/README.TXT\nalready exists, overwrite it?");
    EXPECT_EQ(ReadFile(out + "/README.TXT"), Bytes("old"));
    EXPECT_FALSE(fs::exists(out + "/BIG.BIN"));

    // Yes to all at the first question overwrites the rest without asking.
    ui.buttonQuestions.clear();
    dialogs.folders = {out};
    ui.buttons = {1};
    view.Extract({Row("README.TXT"), Row("CONFIG.SYS"), Row("BIG.BIN")});
    // BIG.BIN does not exist in the folder yet, so the one question is for README.TXT, and
    // CONFIG.SYS is overwritten under the same answer.
    EXPECT_EQ(ui.buttonQuestions.size(), 1u);
    EXPECT_EQ(ReadFile(out + "/README.TXT"), Bytes("hello\r\n"));
    EXPECT_EQ(ReadFile(out + "/CONFIG.SYS"), Bytes("DEVICE=HIMEM.SYS\r\n"));
    EXPECT_EQ(ReadFile(out + "/BIG.BIN"), Pattern(3000, 1));
    EXPECT_FALSE(fs::exists(out + "/DOS"));
}

TEST_F(ImageViewTest, ExtractedNamesStayInTheChosenFolder) {
    // An entry whose stored name holds a '/' (as a hostile image may).
    ctx.CloseImage();
    std::vector<uint8_t> bytes = ReadFile(image);
    // A directory entry stores a name as eight characters padded with spaces plus three for the
    // extension, without the dot.
    const std::string stored = "BIG     BIN";
    auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    ASSERT_NE(at, bytes.end());
    // Replaces BIG with three other characters, so the entry keeps its length and still points to
    // the same data.
    std::copy_n("A/B", 3, at);
    WriteFile(image, bytes);
    // Reopened so that the context reads the changed directory.
    Open();
    // The extra level lets the last check count what lies beside the chosen folder: out must stay
    // the one entry in deep.
    std::string out = dir / "deep/out";
    fs::create_directories(out);
    dialogs.folders = {out};
    view.Extract({Row("A/B.BIN")});
    // The slash in the stored name becomes an underscore, so no subfolder named A is needed or
    // made.
    EXPECT_EQ(ReadFile(out + "/A_B.BIN"), Pattern(3000, 1));
    EXPECT_FALSE(fs::exists(out + "/A"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "deep"), fs::directory_iterator()), 1);
}

TEST_F(ImageViewTest, EditWritesSizeAndChainTogether) {
    // Grow a one-cluster file over several clusters; the date stays.
    std::optional<DirEntry> before = ctx.FindEntry("README.TXT");
    // The file goes from 7 bytes in one cluster to 5002 bytes, which need ten clusters of 512
    // bytes.
    dialogs.texts = {std::string(5000, 'x') + "\r\n"};
    view.Edit({Row("README.TXT")});
    EXPECT_EQ(dialogs.editCaptions.back(), "Edit Text File [README.TXT]");
    EXPECT_EQ(dialogs.editedFrom.back(), "hello\r\n");
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "README.TXT"), Bytes(std::string(5000, 'x') + "\r\n"));
    std::optional<DirEntry> after = ctx.FindEntry("README.TXT");
    // An edit keeps the entry's old date and time instead of stamping it anew.
    EXPECT_EQ(after->date, before->date);
    EXPECT_EQ(after->time, before->time);

    // Shrinking frees the clusters it no longer needs.
    uint32_t freeBefore = ctx.CountFreeClusters();
    dialogs.texts = {"short"};
    view.Edit({Row("README.TXT")});
    // Five bytes need one cluster of the ten held, so nine come back.
    EXPECT_EQ(ctx.CountFreeClusters(), freeBefore + 9);
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "README.TXT"), Bytes("short"));
}

TEST_F(ImageViewTest, EditingAnEmptyFileGivesItAFirstCluster) {
    ASSERT_EQ(ctx.CreateFile("EMPTY.TXT", nullptr, 0, 0, 0, 0), 0);
    ASSERT_TRUE(ctx.FlushImage());
    dialogs.texts = {"now text"};
    view.Edit({Row("EMPTY.TXT")});
    // An empty file has no chain and its entry holds cluster 0. The edit must allocate a first
    // cluster and store its number in the entry, or the new text could not be reached.
    EXPECT_NE(ctx.FindEntry("EMPTY.TXT")->firstCluster, 0);
    ExpectFsckClean(image, 0);
    EXPECT_EQ(Mtype(image, 0, "EMPTY.TXT"), Bytes("now text"));
}

TEST_F(ImageViewTest, EditRefusals) {
    // The largest size that can be edited is 64000 bytes; one byte more is refused, although the
    // message speaks of 64K.
    HostFile("limit.txt", std::string(64000, 'l'));
    HostFile("over.txt", std::string(64001, 'o'));
    HostFile("nul.txt", std::string("a\0b", 3));
    EXPECT_EQ(view.AddFiles({dir / "limit.txt", dir / "over.txt", dir / "nul.txt"}), 3);

    view.Edit({});
    view.Edit({Row("BIG.BIN"), Row("README.TXT")});
    // A folder row is answered as a file that was not found.
    view.Edit({Row("DOS")});
    view.Edit({Row("OVER.TXT")});
    EXPECT_EQ(ui.messages, (std::vector<std::string>{"Edit file|Please select the file you wish to edit.",
                                                     "Edit file|You can only edit one file at a time.",
                                                     "Edit file|File not found.",
                                                     "Edit file|File too large. You can only edit files smaller than 64K"}));
    // All four refusals come before the editor opens.
    EXPECT_TRUE(dialogs.editCaptions.empty());

    dialogs.texts = {std::nullopt};
    view.Edit({Row("LIMIT.TXT")});  // opens; cancelled
    EXPECT_EQ(dialogs.editedFrom.back().size(), 64000u);
    // Plain text opens directly, without the question that the next file brings up.
    EXPECT_TRUE(ui.questions.empty());

    ui.answers = {Answer::No};
    view.Edit({Row("NUL.TXT")});
    EXPECT_EQ(ui.questions, (std::vector<std::string>{
                                "Edit image text file|This file does not appear to be a text file.\nEdit it anyway?"}));
    // Still the one caption from LIMIT.TXT: answering No keeps the editor closed.
    EXPECT_EQ(dialogs.editCaptions.size(), 1u);
    ExpectFsckClean(image, 0);
}

TEST_F(ImageViewTest, EditOnAFullVolumeKeepsSizeInStepWithItsChain) {
    // Leaves exactly one cluster free beside the one that README.TXT already holds.
    std::vector<uint8_t> fill = Pattern(size_t(ctx.CountFreeClusters() - 1) * 512, 9);
    ASSERT_EQ(ctx.CreateFile("FILL.BIN", fill.data(), fill.size(), 0, 0, 0), 0);
    ASSERT_TRUE(ctx.FlushImage());
    dialogs.texts = {std::string(3000, 'y')};
    view.Edit({Row("README.TXT")});  // one cluster held, one free: 1024 bytes fit
    EXPECT_EQ(ui.messages.back(), "Error|Image full");
    // The size must match what was stored, 2 * 512 = 1024, and not the 3000 bytes asked for; a
    // larger size than the chain holds would fail the fsck check.
    EXPECT_EQ(ctx.FindEntry("README.TXT")->size, 1024u);
    ExpectFsckClean(image, 0);
    // The part that fits is new text: the old contents are not restored when the volume runs full
    // during an edit.
    EXPECT_EQ(Mtype(image, 0, "README.TXT"), Bytes(std::string(1024, 'y')));
}

}  // namespace
}  // namespace imagelib::test
