// The menu editor's rules on menus made from the built-in templates: the
// Files page's commands, the Options page, the entry dialog and Save.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fixtures.h"
#include "imagelib/menu_editor.h"

namespace imagelib::test {
namespace {

using namespace menu_block;

// Drives MenuEditor without a window. Menu loads a built-in template into a MenuContext and wires
// an editor to it; FakeEditorDialogs and ScriptedUi stand for the user, handing out answers queued
// beforehand and logging what was asked or shown. A typical test queues its answers, calls the
// editor, then compares the block, the logs and the messages. The editor and the tests work on one
// block, so a test can also write bytes at menu_block offsets to set up a state and read the
// effect through the editor.
class FakeEditorDialogs : public MenuEditorDialogs {
public:
    bool EditEntry(size_t index) override {
        // The index is logged before the callback runs, so a cancelled edit still shows in
        // `edited`. With no callback set the dialog acts as cancelled.
        edited.push_back(index);
        return entry ? entry(index) : false;
    }
    std::optional<std::string> SaveMenuFile(const std::string& folder, const std::string& name) override {
        saves.push_back(folder + "|" + name);
        return Next();
    }
    std::optional<std::string> ChooseImageFile(const std::string& folder) override {
        opens.push_back(folder);
        return Next();
    }
    std::optional<std::string> ChooseFolder(const std::string& start) override {
        opens.push_back(start);
        return Next();
    }
    int ViewImage(const std::string& path) override {
        viewed.push_back(path);
        return viewResult;
    }
    // Takes the next queued answer for the three file and folder dialogs. An empty queue and a
    // queued nullopt look alike to the editor: both are a cancelled dialog.
    std::optional<std::string> Next() {
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }

    std::function<bool(size_t)> entry;
    std::deque<std::optional<std::string>> answers;
    std::vector<size_t> edited;
    std::vector<std::string> saves, opens, viewed;
    int viewResult = 0;
};

// A new menu of a type, as CreateMenu starts it, in folder /m/.
struct Menu {
    explicit Menu(uint32_t type) {
        size_t size = 0;
        const uint8_t* t = MenuTemplate(type, &size);
        // ASSERT_EQ returns from the function, which a constructor does not allow, so a failed
        // load is noted and the test runs on.
        EXPECT_EQ(context.LoadMenuBytes(t, size), 0);
        context.SetPath("/m/x.mnu");
    }
    // Entries "d0".."dN" with images "i0.img".., the given default.
    void Fill(size_t n, size_t def) {
        for (size_t i = 0; i < n; ++i) {
            // Every entry keeps UNDI and the even ones keep base code too, so in a PXE menu the
            // flag word's high byte is 0xC0 for even i and 0x40 for odd i.
            ASSERT_TRUE(editor.StoreEntry(i, {"i" + std::to_string(i) + ".img", "d" + std::to_string(i), false,
                                              true, i % 2 == 0}));
            // Low byte of the 16-bit word, written after StoreEntry has set the high one: entry 2
            // then reads 0xC002. Other types are skipped because a TCP/IP menu holds its local
            // boot method in these bytes.
            if (context.type() == kMenuPxe) block()[kEntryFlags + 2 * i] = uint8_t(i);  // tell flag words apart
        }
        block()[kCount] = uint8_t(n);
        block()[kDefault] = uint8_t(def);
    }
    uint8_t* block() { return context.block(); }
    std::vector<std::string> Descriptions() {
        std::vector<std::string> out;
        for (const MenuRow& r : editor.Rows()) out.push_back(r.description);
        return out;
    }

    MenuContext context;
    ScriptedUi ui;
    FakeEditorDialogs dialogs;
    // Must stay last: members are built in order of declaration, and the editor is given the three
    // above, which also have to outlive it.
    MenuEditor editor{context, ui, dialogs};
};

TEST(MenuEditor, AddOpensTheEntryDialogOnTheNextSlotAndCountsOnlyAfterOk) {
    Menu m(kMenuTcpip);
    m.Fill(2, 0);
    std::memcpy(m.block() + kDescriptions + 2 * kMenuText, "stale", 6);
    m.dialogs.entry = [&](size_t i) {
        EXPECT_EQ(m.editor.LoadEntry(i).description, "");  // the slot was cleared
        return false;
    };
    EXPECT_FALSE(m.editor.Add());
    EXPECT_EQ(m.editor.count(), 2u);
    m.dialogs.entry = [&](size_t i) { return m.editor.StoreEntry(i, {"", "Hard disk", true}); };
    EXPECT_TRUE(m.editor.Add());
    // Slot 2 both times: the cancelled Add did not use it up.
    EXPECT_EQ(m.dialogs.edited, (std::vector<size_t>{2, 2}));
    ASSERT_EQ(m.editor.count(), 3u);
    MenuRow row = m.editor.Rows()[2];
    EXPECT_EQ(row.image, "{hard drive}");
    EXPECT_EQ(row.description, "Hard disk");
    EXPECT_TRUE(m.editor.Rows()[0].isDefault);
    EXPECT_FALSE(row.isDefault);
}

TEST(MenuEditor, SixteenEntriesAreTheLimit) {
    Menu m(kMenuPxe);
    m.Fill(16, 0);
    EXPECT_FALSE(m.editor.Add());
    EXPECT_TRUE(m.dialogs.edited.empty());
    EXPECT_EQ(m.ui.messages,
              std::vector<std::string>{"Add entry|Menu-boot image files are limited to 16 entries, this file is full."});
    EXPECT_EQ(m.editor.count(), 16u);
}

TEST(MenuEditor, DeleteKeepsTheDefaultEntryTheSame) {
    struct Case {
        size_t index, def;
        // Left empty for the two deletes that must fail whatever the user says: the default entry
        // itself, and index 7 in a menu of five.
        std::deque<Answer> answers;
        bool removed;
        // Removing an entry below the default shifts it down by one: deleting 1 with default 3
        // gives 2, still d3. Deleting 4, above it, leaves 3.
        size_t newDefault;
        std::vector<std::string> left;
    } cases[] = {
        {1, 3, {Answer::Yes}, true, 2, {"d0", "d2", "d3", "d4"}},
        {4, 3, {Answer::Yes}, true, 3, {"d0", "d1", "d2", "d3"}},
        {1, 3, {Answer::No}, false, 3, {"d0", "d1", "d2", "d3", "d4"}},
        {3, 3, {}, false, 3, {"d0", "d1", "d2", "d3", "d4"}},
        {7, 3, {}, false, 3, {"d0", "d1", "d2", "d3", "d4"}},
    };
    for (const Case& c : cases) {
        Menu m(kMenuTcpip);
        m.Fill(5, c.def);
        m.ui.answers = c.answers;
        EXPECT_EQ(m.editor.Delete(c.index), c.removed) << c.index;
        EXPECT_EQ(m.editor.defaultEntry(), c.newDefault) << c.index;
        EXPECT_EQ(m.Descriptions(), c.left) << c.index;
    }
    Menu m(kMenuTcpip);
    m.Fill(5, 3);
    m.editor.Delete(3);
    EXPECT_EQ(m.ui.messages, std::vector<std::string>{"Delete entry|You can not delete the default entry."});
}

TEST(MenuEditor, PxeFlagWordsMoveWithTheirEntries) {
    Menu m(kMenuPxe);
    m.Fill(4, 0);
    m.ui.answers = {Answer::Yes};
    ASSERT_TRUE(m.editor.Delete(1));
    // The former entry 2 now sits in slot 1 with its whole word, keep bits 0xC000 and low byte 2;
    // a delete that moved only the texts would leave 0x4001 here.
    EXPECT_EQ(m.editor.EntryFlags(1), 0xC000 | 2);
    EXPECT_EQ(m.editor.EntryFlags(2), 0x4000 | 3);
    EXPECT_EQ(m.editor.ImageName(2), "i3.img");

    // In a TCP/IP menu the same words are the local boot method, which stays.
    Menu t(kMenuTcpip);
    t.block()[kLocalBoot] = 2;
    t.Fill(3, 0);
    t.ui.answers = {Answer::Yes};
    ASSERT_TRUE(t.editor.Delete(1));
    EXPECT_EQ(t.editor.LoadOptions().localBoot, 2);
}

TEST(MenuEditor, TheEntryDialogChecksBeforeItChangesTheEntry) {
    Menu m(kMenuTcpip);
    m.Fill(2, 0);
    // No image name and no hard drive: the whole change is refused, so the new description must
    // not be stored either.
    EXPECT_FALSE(m.editor.StoreEntry(1, {"", "new text", false}));
    EXPECT_EQ(m.ui.messages, std::vector<std::string>{"Edit entry|You have not selected an image file."});
    EXPECT_EQ(m.editor.Description(1), "d1");
    EXPECT_EQ(m.editor.ImageName(1), "i1.img");

    // Boot from the hard drive clears the image name; texts stop at 63.
    std::string longText(80, 'x');
    EXPECT_TRUE(m.editor.StoreEntry(1, {"ignored.img", longText, true}));
    EXPECT_EQ(m.editor.ImageName(1), "");
    EXPECT_EQ(m.editor.Description(1), std::string(63, 'x'));
    EXPECT_TRUE(m.editor.LoadEntry(1).hardDrive);
    EXPECT_FALSE(m.editor.LoadEntry(0).hardDrive);
    EXPECT_EQ(m.block()[kLocalBoot], 0);  // TCP/IP: nothing else written

}

// A PXE entry's keep boxes decide its flag word's high byte, whatever it
// held; the low byte stays.
TEST(MenuEditor, PxeEntryKeepBoxesDecideItsFlags) {
    struct Case {
        const char* name;
        bool undi, base;
        // Bit 0x4000 keeps UNDI, and keep base sets 0x8000 together with it. "both clear" takes
        // the two bits away and turns 0xC001 into 0x0001.
        uint16_t before, after;
    } cases[] = {
        {"both clear", false, false, 0xC001, 0x0001},
        {"UNDI", true, false, 0x0000, 0x4000},
        {"base code keeps UNDI too", false, true, 0x0000, 0xC000},
        {"both", true, true, 0x4000, 0xC000},
    };
    for (const Case& c : cases) {
        Menu p(kMenuPxe);
        p.Fill(1, 0);
        p.block()[kEntryFlags] = uint8_t(c.before);
        p.block()[kEntryFlags + 1] = uint8_t(c.before >> 8);
        MenuEntryFields f{"a.img", "A", false, c.undi, c.base};
        EXPECT_TRUE(p.editor.StoreEntry(0, f)) << c.name;
        EXPECT_EQ(p.editor.EntryFlags(0), c.after) << c.name;
        MenuEntryFields back = p.editor.LoadEntry(0);
        // A clear UNDI box comes back ticked when base code is kept, as its bit is set too.
        EXPECT_EQ(back.keepUndi, c.undi || c.base) << c.name;
        EXPECT_EQ(back.keepBase, c.base) << c.name;
    }
}

TEST(MenuEditor, OptionsPageStoresWaitPathAndLocalBoot) {
    struct Case {
        MenuOptions typed;
        // A path without a closing separator gets a backslash, "images" to "images\"; "/tftp/" and
        // the empty path stay as typed. The backslash counts towards the 63 characters, so 63 p's
        // lose one to make room.
        std::string title, path;
        // Four digits are kept, so "123456" gives 1234, and an empty field gives 0.
        unsigned wait;
        int localBoot;
    } cases[] = {
        {{"Boot", "123456", "images", 1}, "Boot", "images\\", 1234, 1},
        {{"Boot", "", "/tftp/", 2}, "Boot", "/tftp/", 0, 2},
        {{"Boot", "45", "", 0}, "Boot", "", 45, 0},
        {{std::string(70, 't'), "9", std::string(63, 'p'), -1}, std::string(63, 't'), std::string(62, 'p') + "\\", 9, 0},
    };
    for (const Case& c : cases) {
        Menu m(kMenuTcpip);
        m.editor.StoreOptions(c.typed);
        MenuOptions o = m.editor.LoadOptions();
        EXPECT_EQ(o.title, c.title);
        EXPECT_EQ(o.path, c.path);
        EXPECT_EQ(o.wait, std::to_string(c.wait));
        EXPECT_EQ(o.localBoot, c.localBoot);
    }
    // A NetWare menu has no path; a PXE menu no local boot (its words are flags).
    Menu n(kMenuNetWare);
    EXPECT_FALSE(n.editor.PathShown());
    n.editor.StoreOptions({"t", "5", "images", 0});
    EXPECT_EQ(n.editor.LoadOptions().path, "");
    Menu p(kMenuPxe);
    EXPECT_FALSE(p.editor.LocalBootShown());
    p.editor.StoreOptions({"t", "5", "x", 2});
    // Entry 0's flag word lies where a TCP/IP menu keeps local boot, so a stored 2 would show
    // here.
    EXPECT_EQ(p.editor.EntryFlags(0), 0);
}

TEST(MenuEditor, VersionLineAndCaptions) {
    EXPECT_EQ(Menu(kMenuTcpip).editor.VersionLine(), "System: TCP/IP v1.20 (build 1)");
    EXPECT_EQ(Menu(kMenuNetWare).editor.VersionLine(), "System: NetWare v2.10 (build 1)");
    EXPECT_EQ(Menu(kMenuPxe).editor.VersionLine(), "System: PXE v1.20 (build 1)");
    EXPECT_EQ(ViewMenuCaption("/srv/tftp/a.mnu"), "View Menu File - /srv/tftp/a.mnu");
    // This 26-character path is shown as its first 10 characters, "..." and its last 15, which
    // keeps the file name in sight; the 15-character path above stays whole.
    EXPECT_EQ(ViewMenuCaption("/srv/tftpboot/menus/x1.pxe"), "View Menu File - /srv/tftpb...ot/menus/x1.pxe");
}

TEST(MenuEditor, CountsAndTextsStayInTheirFieldsWhateverTheBlockSays) {
    Menu m(kMenuTcpip);
    m.block()[kCount] = 200;
    m.block()[kDefault] = 40;
    std::memset(m.block() + kDescriptions, 'd', 16 * kMenuText);  // no terminators
    std::memset(m.block() + kTitle, 'T', kMenuText);
    // Limited on reading: the block still says 200, yet Rows() stops at 16 slots and Add finds the
    // menu full.
    EXPECT_EQ(m.editor.count(), 16u);
    ASSERT_EQ(m.editor.Rows().size(), 16u);
    EXPECT_EQ(m.editor.Rows()[15].description.size(), 63u);
    EXPECT_EQ(m.editor.LoadOptions().title.size(), 63u);
    EXPECT_FALSE(m.editor.Add());
    m.ui.answers = {Answer::Yes};
    EXPECT_TRUE(m.editor.Delete(15));
    EXPECT_EQ(m.editor.count(), 15u);
    EXPECT_EQ(m.editor.defaultEntry(), 39u);  // still past the entries: no row is marked
}

TEST(MenuEditor, ViewingAnEntryImageLooksInTheMenuFolder) {
    Menu m(kMenuTcpip);
    m.dialogs.viewResult = -5;
    m.editor.ViewEntryImage("");
    EXPECT_EQ(m.dialogs.viewed, std::vector<std::string>{"/m/"});
    EXPECT_EQ(m.ui.messages, std::vector<std::string>{"View image|Error: Image file not found."});
    // An absolute menu path replaces the menu's own folder, and folder and name are joined by a
    // single slash.
    m.editor.StoreOptions({"t", "1", "/srv/images", 0});
    m.dialogs.viewResult = 0;
    m.editor.ViewEntryImage("dos.img");
    EXPECT_EQ(m.dialogs.viewed.back(), "/srv/images/dos.img");
    EXPECT_EQ(m.ui.messages.size(), 1u);
}

TEST(MenuEditor, BrowseGivesTheNameAndMovesTheFolder) {
    Menu m(kMenuTcpip);
    m.dialogs.answers = {std::string("/srv/img/dos.img"), std::nullopt};
    EXPECT_EQ(m.editor.BrowseImage(), "dos.img");
    // The chosen image's folder becomes the context's folder, so the second dialog opens in
    // /srv/img/.
    EXPECT_EQ(m.context.folder(), "/srv/img/");
    EXPECT_EQ(m.editor.BrowseImage(), std::nullopt);
    EXPECT_EQ(m.dialogs.opens, (std::vector<std::string>{"/m/", "/srv/img/"}));
    m.dialogs.answers = {std::string("/srv/menus/")};
    EXPECT_EQ(m.editor.ChoosePath(""), "/srv/menus");
}

TEST(MenuEditor, SaveNeedsEntriesAndAsksBeforeReplacingAFile) {
    TempDir dir;
    WriteFile(dir / "old.pxe", {1});
    Menu m(kMenuPxe);
    m.context.SetPath(dir / "x");
    EXPECT_FALSE(m.editor.Save());
    EXPECT_EQ(m.ui.messages, std::vector<std::string>{"Create Menu File - [untitled]|This file has no menu items."});
    EXPECT_TRUE(m.dialogs.saves.empty());

    m.Fill(1, 0);
    // One answer for each of the four Save calls that reach the dialog: cancel, an existing file,
    // the same file without extension, a new name. The menu type's .pxe is added before the check
    // for an existing file, so "old" asks as well.
    m.dialogs.answers = {std::nullopt, dir / "old.pxe", dir / "old", dir / "new"};
    m.ui.answers = {Answer::No, Answer::Yes};
    EXPECT_FALSE(m.editor.Save());  // the save dialog was cancelled
    EXPECT_FALSE(m.editor.Save());  // No to replacing
    EXPECT_EQ(m.context.path(), dir / "x");
    EXPECT_TRUE(m.editor.Save());  // "old" is "old.pxe": Yes
    EXPECT_EQ(m.context.path(), dir / "old.pxe");
    EXPECT_EQ(m.ui.questions, (std::vector<std::string>{"Save menu file|Overwrite existing file?",
                                                        "Save menu file|Overwrite existing file?"}));
    EXPECT_TRUE(m.editor.Save());  // a new name: no question
    EXPECT_EQ(m.context.path(), dir / "new.pxe");
    EXPECT_EQ(m.ui.questions.size(), 2u);
    EXPECT_EQ(m.dialogs.saves.front(), dir.path() + "/|nlx.pxe");
}

}  // namespace
}  // namespace imagelib::test
