#include "tabeditor/editor_doc.h"
#include "test_ui.h"
#include "ovtest/acl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tabeditor;
using tabeditor::test::RecordingUi;
namespace fs = std::filesystem;

namespace {

class DocFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tabdoc.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = (dir / "bootptab").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void Put(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir;
    std::string file;
    RecordingUi ui;
    EditorSettings settings;
    CEditorDoc doc{&ui, &settings};
};

}  // namespace

TEST_F(DocFiles, OpenFailuresLeaveTheDocumentAlone) {
    Put(file, "# mine\n\nh:ha=1\n");
    ASSERT_TRUE(doc.OnOpenDocument(file));
    EXPECT_EQ(ui.remembered, std::vector<std::string>{file});
    EXPECT_EQ(doc.title(), file);

    std::string missing = (dir / "nope").string();
    EXPECT_FALSE(doc.OnOpenDocument(missing));
    EXPECT_EQ(ui.messages.back().text, "File not found:\n" + missing);

    std::string binary = (dir / "bin").string();
    Put(binary, std::string("\0\1\2", 3));
    EXPECT_FALSE(doc.OnOpenDocument(binary));
    EXPECT_EQ(ui.messages.back().text, "File error:\nThe file " + binary + " does not appear to be a text file.");
    EXPECT_EQ(doc.hosts.count(), 1);
    EXPECT_EQ(doc.path(), file);
    EXPECT_EQ(ui.remembered.size(), 1u);

    for (const char* empty : {"", "\r\n\r\n\n"}) {
        Put(binary, empty);
        ui.messages.clear();
        EXPECT_TRUE(doc.OnOpenDocument(binary));
        EXPECT_EQ(doc.hosts.count() + doc.templates.count(), 0);
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(doc.path(), binary);
    }
}

TEST_F(DocFiles, AFifoOrDeviceIsRefusedWithoutWaiting) {
    // A FIFO with no writer would block a plain open() for ever.
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [path, kind] : {std::pair<std::string, std::string>{fifo, "a named pipe (FIFO)"},
                                     {"/dev/null", "a device"}, {dir.string(), "a folder"}}) {
        EXPECT_FALSE(doc.OnOpenDocument(path)) << path;
        EXPECT_EQ(ui.messages.back().text, "File error:\n" + path + ": is " + kind + ", not a regular file");
    }
}

TEST_F(DocFiles, HeaderEditIsCommentFormAndAModification) {
    Put(file, "# old\n\nh:ha=1\n");
    ASSERT_TRUE(doc.OnOpenDocument(file));
    doc.SetHeaderFromEdit("# old");
    EXPECT_FALSE(doc.IsModified());  // unchanged text is no change

    doc.SetHeaderFromEdit("first\r\n\r\n# kept\r\nh2:ha=2\r\n");
    EXPECT_EQ(doc.header, "#first\r\n#\r\n# kept\r\n#h2:ha=2");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.title(), file + " [modified]");

    ASSERT_TRUE(doc.OnSaveDocument(file));
    EXPECT_FALSE(doc.IsModified());
    ASSERT_TRUE(doc.OnOpenDocument(file));
    EXPECT_EQ(doc.header, "#first\r\n#\r\n# kept\r\n#h2:ha=2");
    EXPECT_EQ(doc.hosts.count(), 1);  // no header line became an entry
}

TEST_F(DocFiles, SaveReplacesTheFileInOneStep) {
    Put(file, "h:ha=1:ip=10.0.0.1\r\n");
    ::chmod(file.c_str(), 0640);
    ASSERT_TRUE(doc.OnOpenDocument(file));
    struct stat before {};
    ::stat(file.c_str(), &before);

    BootRecord r;
    r.name = "h2";
    r.node = "2";
    doc.hosts.Append(r);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.title(), file + " [modified]");
    ASSERT_TRUE(doc.OnSaveDocument(file));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.title(), file);
    EXPECT_EQ(Get(file), "h:ha=1:ip=10.0.0.1:\r\nh2:ha=2:\r\n");

    struct stat after {};
    ::stat(file.c_str(), &after);
    // A new file took the old one's place (a reader holding the old file
    // never sees a half-written one), with the old permissions.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    doc.SetLineEnd(true);  // Preferences: LF from the next save on, for every line
    ASSERT_TRUE(doc.OnSaveDocument(file));
    EXPECT_EQ(Get(file), "h:ha=1:ip=10.0.0.1:\nh2:ha=2:\n");
}

// A new file is left to the umask and to its folder's default ACL, as every
// file the administrators share: in the administrators' folder (a default
// ACL giving the group write) another administrator may edit it in place.
TEST_F(DocFiles, ANewFileIsWritableAsItsFolderSays) {
    namespace acl = ovtest::acl;
    const fs::path shared = dir / "admin";
    fs::create_directory(shared);
    const std::string def =
        acl::Text({{acl::UserObj, 7}, {acl::GroupObj, 7}, {acl::Mask, 7}, {acl::Other, 5}});
    ASSERT_EQ(::setxattr(shared.c_str(), "system.posix_acl_default", def.data(), def.size(), 0), 0);
    const mode_t mask = ::umask(022);
    for (const auto& [path, mode] : {std::pair{file, 0644u}, std::pair{(shared / "bootptab").string(), 0664u}}) {
        CEditorDoc fresh{&ui, &settings};
        fresh.OnNewDocument();
        BootRecord r;
        r.name = "h";
        r.node = "1";
        fresh.hosts.Append(r);
        ASSERT_TRUE(fresh.OnSaveDocument(path));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    ::umask(mask);
}

TEST_F(DocFiles, SaveAsksWhenTheFileChangedOnDisk) {
    Put(file, "h:ha=1\n");
    ASSERT_TRUE(doc.OnOpenDocument(file));
    // Another editor saved meanwhile.
    CEditorDoc other;
    ASSERT_TRUE(other.OnOpenDocument(file));
    BootRecord r;
    r.name = "theirs";
    r.node = "9";
    other.hosts.Append(r);
    ASSERT_TRUE(other.OnSaveDocument(file));

    doc.hosts.Delete(0);
    ui.overwrite = false;
    EXPECT_FALSE(doc.OnSaveDocument(file));
    EXPECT_EQ(ui.overwriteAsked, 1);
    EXPECT_NE(Get(file).find("theirs"), std::string::npos);
    EXPECT_TRUE(doc.IsModified());

    ui.overwrite = true;
    EXPECT_TRUE(doc.OnSaveDocument(file));
    EXPECT_EQ(Get(file).find("theirs"), std::string::npos);
    // Our own save is no change on disk.
    EXPECT_TRUE(doc.OnSaveDocument(file));
    EXPECT_EQ(ui.overwriteAsked, 2);
}

// In a folder only this user (and root) may write, a link is the user's own:
// the file it names is read and written, and the link stays.
TEST_F(DocFiles, SaveThroughOnesOwnSymlinkAndFailures) {
    std::string real = (dir / "real").string();
    Put(real, "h:ha=1\n");
    fs::create_symlink("real", file);
    ASSERT_TRUE(doc.OnOpenDocument(file));
    ASSERT_TRUE(doc.OnSaveDocument(file));
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(Get(real), "h:ha=1:\n");
    ASSERT_TRUE(doc.OnSaveDocument(file));  // the file it names saved before is no change on disk
    EXPECT_EQ(ui.overwriteAsked, 0);

    // A dangling link of one's own names the file to make.
    std::string dangling = (dir / "dangling").string();
    fs::create_symlink(dir / "sub" / "made", dangling);
    fs::create_directory(dir / "sub");
    ASSERT_TRUE(doc.OnSaveDocument(dangling));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(Get((dir / "sub" / "made").string()), "h:ha=1:\n");

    std::string nowhere = (dir / "no" / "such" / "bootptab").string();
    EXPECT_FALSE(doc.OnSaveDocument(nowhere));
    // Why, naming the folder that is missing.
    EXPECT_EQ(ui.messages.back().text, "Unable to save file.\n" + (dir / "no").string() + "/: " + std::strerror(ENOENT));
}

// The administrators' folder: the group may write it, and root edits the
// file there. What a member puts at the name (or in place of the folder)
// between root's open and save must not choose the file that is written.
TEST_F(DocFiles, SaveInAFolderOthersMayWriteFollowsNoLink) {
    // Installed, the folder is root:ovalgate 2775; a user other than root
    // stands for it with a folder everyone may write.
    const bool root = ::geteuid() == 0;
    auto openToOthers = [&](const fs::path& folder) {
        if (root) return ::chown(folder.c_str(), 0, 65534) == 0 && ::chmod(folder.c_str(), 02775) == 0;
        return ::chmod(folder.c_str(), 0777) == 0;
    };
    const fs::path admin = dir / "admin", elsewhere = dir / "elsewhere";
    const std::string canary = (elsewhere / "canary").string();
    const std::string notFollowed = ": is a symbolic link in a folder others may write; not followed. Open the file it "
                                    "points to by its own path if that is the file you mean";
    struct Case {
        const char* what;
        std::function<void(const fs::path& sub, const std::string& name)> plant;
        std::string said;  // after the path; empty: saved
        std::string at;    // the path the message names, when not the file
    };
    const std::vector<Case> cases = {
        {"the file as opened", [](auto&, auto&) {}, ""},
        {"nothing (removed meanwhile)", [](auto&, auto& name) { fs::remove(name); }, ""},
        {"a link to another file",
         [&](auto&, auto& name) {
             fs::rename(name, name + ".mine");
             fs::create_symlink(canary, name);
         },
         notFollowed},
        {"a dangling link",
         [&](auto&, auto& name) {
             fs::remove(name);
             fs::create_symlink(elsewhere / "made", name);
         },
         notFollowed},
        {"a FIFO",
         [](auto&, auto& name) {
             fs::remove(name);
             ::mkfifo(name.c_str(), 0666);
         },
         ": is a named pipe (FIFO), not a regular file"},
        {"its folder swapped for a link",
         [&](const fs::path& sub, auto&) {
             fs::rename(sub, sub.string() + ".old");
             fs::create_symlink(elsewhere, sub);
             fs::copy_file(canary, elsewhere / "bootptab");
         },
         notFollowed, "sub"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(admin);
        fs::remove_all(elsewhere);
        fs::create_directories(admin / "sub");
        fs::create_directory(elsewhere);
        ASSERT_TRUE(openToOthers(admin) && openToOthers(admin / "sub"));
        Put(canary, "root's own\n");
        ::chmod(canary.c_str(), 0600);
        const std::string name = (admin / "sub" / "bootptab").string();
        Put(name, "h:ha=1:\n");
        ::chmod(name.c_str(), 0640);
        ASSERT_TRUE(!root || ::chown(name.c_str(), 65534, 65534) == 0);
        ASSERT_TRUE(doc.OnOpenDocument(name));
        c.plant(admin / "sub", name);

        BootRecord r;
        r.name = "added";
        r.node = "2";
        doc.hosts.Append(r);
        ui.overwrite = true;
        ui.messages.clear();
        const bool saved = doc.OnSaveDocument(name);
        if (c.said.empty()) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(Get(name), "h:ha=1:\nadded:ha=2:\n");
            struct stat st {};
            ASSERT_EQ(::lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            const bool kept = std::string(c.what) == "the file as opened";
            const mode_t mask = ::umask(0);
            ::umask(mask);
            EXPECT_EQ(st.st_mode & 07777, kept ? 0640u : 0666u & ~mask);
            if (root && kept) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(admin / "sub"), fs::directory_iterator{}), 1);
        } else {
            EXPECT_FALSE(saved);
            ASSERT_FALSE(ui.messages.empty());
            const std::string at = c.at.empty() ? name : (admin / c.at).string();
            EXPECT_EQ(ui.messages.back().text, "Unable to save file.\n" + at + c.said);
            EXPECT_TRUE(doc.IsModified());
            EXPECT_EQ(ui.overwriteAsked, 0);  // refused before anything is asked
        }
        // Nothing reached the other folder: the file a link names is unchanged.
        EXPECT_EQ(Get(canary), "root's own\n");
        struct stat st {};
        ASSERT_EQ(::stat(canary.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists(elsewhere / "made"));
        const bool copied = fs::exists(elsewhere / "bootptab");
        if (copied) {
            EXPECT_EQ(Get((elsewhere / "bootptab").string()), "root's own\n");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator{}), copied ? 2 : 1);
    }

    // Opening such a link is refused alike; one's own link (test above) is read.
    const std::string name = (admin / "sub" / "bootptab").string();
    ASSERT_TRUE(fs::is_symlink(admin / "sub"));
    EXPECT_FALSE(doc.OnOpenDocument(name));
    EXPECT_EQ(ui.messages.back().text, "File error:\n" + (admin / "sub").string() + notFollowed);
}

// A user outside the administrators' group whose save is refused is told
// who may write there and how to join (the child drops to nobody).
TEST_F(DocFiles, ARefusedSaveTellsANonMemberHowToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Put(file, "h:ha=1:\n");
    ASSERT_TRUE(doc.OnOpenDocument(file));
    ::chmod(dir.c_str(), 0755);
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            const bool refused = !doc.OnSaveDocument(file);
            const std::string& text = ui.messages.back().text;
            const bool said = text.rfind("Unable to save file.\n" + dir.string() + "/: " + std::strerror(EACCES), 0) == 0;
            const bool hint = text.find("\nadduser nobody ovalgate\nThe membership counts from your next login.") !=
                              std::string::npos;
            std::_Exit(refused && said && hint ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DocFiles, NothingAfterTheLastEntryIsLost) {
    std::string text = "# head\n\nh:ha=1\n# about nothing\n";
    text += '\0';
    text += "tail text";
    Put(file, text);
    ASSERT_TRUE(doc.OnOpenDocument(file));
    EXPECT_EQ(ui.messages.size(), 1u);  // the NUL byte is reported
    ASSERT_TRUE(doc.OnSaveDocument(file));
    std::string saved = Get(file);
    EXPECT_NE(saved.find("# about nothing"), std::string::npos);
    EXPECT_EQ(saved.substr(saved.size() - 10), std::string("\0tail text", 10));

    // No entry before the NUL: the saved file still opens, with its tail.
    text = "no colon here\n";
    text += '\0';
    text += "tail text";
    Put(file, text);
    ASSERT_TRUE(doc.OnOpenDocument(file));
    ASSERT_TRUE(doc.OnSaveDocument(file));
    ASSERT_TRUE(doc.OnOpenDocument(file)) << "the saved file does not open again";
    ASSERT_TRUE(doc.OnSaveDocument(file));
    saved = Get(file);
    EXPECT_EQ(saved.substr(saved.size() - 10), std::string("\0tail text", 10));
}

TEST_F(DocFiles, NewDocument) {
    Put(file, "h:ha=1\n");
    ASSERT_TRUE(doc.OnOpenDocument(file));
    doc.hosts.Delete(0);
    EXPECT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.IsModified());
    EXPECT_EQ(doc.path(), "");
    EXPECT_EQ(doc.title(), "");
    EXPECT_EQ(doc.WriteText(), "");  // a new file holds nothing, not even empty lines
}
