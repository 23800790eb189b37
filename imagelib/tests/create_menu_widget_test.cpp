// The create-image dialog and the menu editor offscreen, driven through
// libimagewright.so's KSCreateImage, KSCreateMulti and KSViewMulti.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "create_dialogs.h"
#include "disk_fixtures.h"
#include "imagelib/diskette.h"
#include "imagewright.h"
#include "menu_sheets.h"
#include "platform/reg.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/testing/offscreen.h"
#include "unprivileged.h"

namespace imagelib::test {
namespace {

using qtk::testing::ClickButton;
using qtk::testing::WhenModal;

// The search covers all levels below w. When there is no such widget, the failure is recorded with
// the name and null is returned.
template <class T>
T* Child(QWidget* w, const char* name) {
    T* child = w->findChild<T*>(name);
    EXPECT_TRUE(child) << name;
    return child;
}

void Click(QWidget* w, const char* name) { EXPECT_TRUE(ClickButton(w, name)) << name; }

// Names that begin with a dot are left out, "." and ".." among them. A folder that cannot be
// opened gives an empty list. The order is that of readdir, so the tests use only the count.
std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A menu record of a type for the path, copied into name (256 bytes).
MultiRecord MenuRecord(char* name, const std::string& path, uint32_t type) {
    std::snprintf(name, 256, "%s", path.c_str());
    MultiRecord record{};
    record.cbSize = sizeof record;
    record.menuType = type;
    // The record points at the caller's buffer and does not own it. The buffer must outlive the
    // record, and the path chosen in the sheet comes back through it.
    record.fileName = name;
    return record;
}

// A TCP/IP record whose name buffer (256 bytes) holds a folder: the dialog opens.
CreateImageRecord FolderRecord(char* name, const std::string& folder) {
    // The trailing slash makes this a folder and not a file name, and that is what brings up the
    // dialog.
    std::snprintf(name, 256, "%s/", folder.c_str());
    CreateImageRecord record{};
    record.cbSize = sizeof record;
    record.fileName = name;
    record.system = 1;
    return record;
}

TEST(CreateImageDialog, AFolderOpensTheDialogAndOkCreatesACleanImage) {
    DriveSettings settings;
    std::string source = settings.dir() / "source.img";
    MakeDiskette(source, 1440, BootDisketteFiles());
    settings.SetDrive(0, source);
    // Nothing exists at this path, so the B: button must be disabled.
    settings.SetDrive(1, settings.dir() / "no-drive-b");

    char name[256] = {};
    CreateImageRecord record = FolderRecord(name, settings.dir().path());
    std::string target = settings.dir() / "boot.img";
    // KSCreateImage does not return while its dialog is open. What the user would do is therefore
    // registered beforehand and runs once a dialog of the given name is up; the same goes for the
    // handlers nested inside.
    WhenModal<QDialog>(
        [&](QDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Create TCP/IP Image File");
            EXPECT_EQ(Child<QLineEdit>(dialog, "fileNameEdit")->text(), QString(name));
            EXPECT_FALSE(Child<QRadioButton>(dialog, "driveB")->isEnabled());
            EXPECT_TRUE(Child<QRadioButton>(dialog, "driveA")->isChecked());
            EXPECT_FALSE(Child<QComboBox>(dialog, "sizeList")->isEnabled());
            // A folder is refused; the dialog stays for the next try.
            WhenModal<QDialog>(
                [&](QDialog* box) {
                    EXPECT_EQ(box->findChild<QLabel*>("buttonText")->text(),
                              "Please enter a file name for this image.");
                    // The message box is closed first, then the name is corrected and OK clicked
                    // again. All of this happens while the first click on OK, further down, has
                    // not yet returned.
                    Click(box, "button1");
                    Child<QLineEdit>(dialog, "fileNameEdit")->setText(QString::fromStdString(target));
                    Child<QCheckBox>(dialog, "writableCheck")->setChecked(true);
                    Click(dialog, "okButton");
                },
                "dialog44");
            Click(dialog, "okButton");
        },
        "dialog17");
    EXPECT_EQ(KSCreateImage(&record), 0);
    // The name typed into the dialog has been copied back into the caller's buffer.
    EXPECT_EQ(std::string(name), target);
    EXPECT_EQ(record.imageOptions, kOptWritable);
    EXPECT_EQ(record.capacityMB, 0u);
    // The volume does not start at the beginning of the file but after a header, so the tools are
    // given its size as an offset.
    ExpectFsckClean(target, kHeaderSize);

    // Cancel: -4, nothing new.
    std::snprintf(name, sizeof name, "%s/", settings.dir().path().c_str());
    record.system = 2;
    size_t before = Files(settings.dir().path()).size();
    WhenModal<QDialog>([](QDialog* dialog) { Click(dialog, "cancelButton"); }, "dialog93");
    EXPECT_EQ(KSCreateImage(&record), -4);
    EXPECT_EQ(Files(settings.dir().path()).size(), before);
}

// A machine without a diskette drive: OK says what A: stands for and how to
// use a diskette image file; the file chosen in the dialog becomes drive A:'s
// value and the image is made from it, label and all.
TEST(CreateImageDialog, ADisketteImageFileChosenInTheDialogIsTheSource) {
    DriveSettings settings;
    std::string source = settings.dir() / "dos622.img";
    MakeDiskette(source, 1440, BootDisketteFiles(), "DOS622");
    // No such file exists, which is what makes the label add "(not found)" and the first OK fail.
    std::string noDrive = settings.dir() / "fd0";
    settings.SetDrive(0, noDrive);
    settings.SetDrive(1, settings.dir() / "fd1");

    std::string target = settings.dir() / "boot.img";
    char name[256] = {};
    CreateImageRecord record = FolderRecord(name, settings.dir().path());
    // The text is kept for the checks after the call, since the box is gone by then.
    QString failure;
    WhenModal<QDialog>(
        [&](QDialog* dialog) {
            EXPECT_EQ(Child<QLabel>(dialog, "driveAValue")->text(), QString::fromStdString(noDrive + " (not found)"));
            Child<QLineEdit>(dialog, "fileNameEdit")->setText(QString::fromStdString(target));
            WhenModal<QDialog>(
                [&](QDialog* box) {
                    failure = box->findChild<QLabel*>("buttonText")->text();
                    Click(box, "button1");
                    // Registered before the click that opens the chooser, because that click
                    // returns only when the chooser has closed.
                    WhenModal<QFileDialog>([&](QFileDialog* chooser) {
                        EXPECT_EQ(chooser->windowTitle(), "Select diskette image file...");
                        qtk::testing::AcceptFileDialog(chooser, QString::fromStdString(source));
                    });
                    Click(dialog, "disketteFileButton");
                    EXPECT_EQ(Child<QLabel>(dialog, "driveAValue")->text(), QString::fromStdString(source));
                    Click(dialog, "okButton");
                },
                "dialog44");
            Click(dialog, "okButton");
        },
        "dialog17");
    EXPECT_EQ(KSCreateImage(&record), 0);
    EXPECT_TRUE(failure.contains("Unable to read boot")) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QString::fromStdString("Drive A: is " + noDrive + " (not found)")))
        << failure.toStdString();
    EXPECT_TRUE(failure.contains("\"Diskette file...\"")) << failure.toStdString();
    // The choice is stored as the drive's value in the settings, not just held by the dialog, so
    // it remains after the dialog has closed.
    EXPECT_EQ(DriveDevicePath(0), source);
    ExpectFsckClean(target, kHeaderSize);
    EXPECT_EQ(Mtype(target, kHeaderSize, "COMMAND.COM"), BootDisketteFiles()[2].data);
    // The label belongs to the source diskette, so it shows that the volume came from the chosen
    // file.
    EXPECT_EQ(VolumeLabel(target, kHeaderSize), "DOS622");
}

// A user who may not change the machine settings: the choice is refused in
// words, nothing is stored and the dialog stays open.
TEST(CreateImageDialog, ADriveValueThatCannotBeStoredIsSaid) {
    DriveSettings settings;
    std::string before = settings.dir() / "fd0";
    settings.SetDrive(0, before);
    std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    // Both the folder and the settings file in it are made read-only, so the value can be stored
    // neither in place nor through a new file.
    ovtest::MakeReadOnly(settings.dir().path(), hive);
    ScriptedUi ui;
    qtk::FakeFileChoosers choosers;
    // The fake chooser returns this path at once without a window, so the click on the button goes
    // straight on to storing it.
    choosers.answers = {QString::fromStdString(settings.dir() / "dos.img")};
    qtk::FakeHelp help;
    CreateForm form(kSystemTcpip, "/srv/", 0, false);
    ui::CreateImageDialog dialog(nullptr, form, ui, choosers, help, [](const CreateChoice&) { return 0; });
    dialog.show();
    {
        // Root may write to read-only files, so the click runs without privileges. The scope ends
        // before the checks, which use the test's own rights again.
        ovtest::Unprivileged user;
        Click(&dialog, "disketteFileButton");
    }
    ASSERT_EQ(ui.messages.size(), 1u);
    // rfind with position 0 looks for the text at the very start only, so this asks whether the
    // message begins with it; the system's reason follows later in the message.
    EXPECT_EQ(ui.messages[0].rfind("Create Image|Error:\nThe drive value \"Diskette A\" could not be stored in " + hive, 0),
              0u)
        << ui.messages[0];
    EXPECT_NE(ui.messages[0].find("Permission denied"), std::string::npos) << ui.messages[0];
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(DriveDevicePath(0), before);
}

TEST(CreateImageDialog, ClicksFollowTheRulesAndHelpAndAdvancedAreWired) {
    ScriptedUi ui;
    qtk::FakeFileChoosers choosers;
    choosers.answers = {QString("/srv/images/dos.img")};
    qtk::FakeHelp help;
    std::vector<CreateChoice> made;
    CreateForm form(kSystemTcpip, "/srv/", 0, true);
    ui::CreateImageDialog dialog(nullptr, form, ui, choosers, help, [&](const CreateChoice& c) {
        made.push_back(c);
        return 0;
    });
    dialog.show();
    // Real mouse events are sent below, and they need a window that is on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Click(&dialog, "browseButton");
    EXPECT_EQ(choosers.calls.at(0).title, "Select image file...");
    EXPECT_EQ(choosers.calls.at(0).start, "/srv/");
    EXPECT_EQ(Child<QLineEdit>(&dialog, "fileNameEdit")->text(), "/srv/images/dos.img");

    auto* track = Child<QCheckBox>(&dialog, "trackCopyCheck");
    // The box is ticked before extended capacity disables it. The tick must not reach the record:
    // the options checked at the end do not contain track copy.
    track->setChecked(true);
    QTest::mouseClick(Child<QRadioButton>(&dialog, "extendedCapacity"), Qt::LeftButton);
    EXPECT_FALSE(track->isEnabled());
    EXPECT_TRUE(Child<QComboBox>(&dialog, "sizeList")->isEnabled());
    // Index 3 of the list is the 8 MB found in the record below.
    Child<QComboBox>(&dialog, "sizeList")->setCurrentIndex(3);
    auto* banner = Child<QCheckBox>(&dialog, "noBannerCheck");
    EXPECT_FALSE(banner->isEnabled());
    QTest::mouseClick(Child<QCheckBox>(&dialog, "preOSCheck"), Qt::LeftButton);
    EXPECT_TRUE(banner->isEnabled());

    WhenModal<QDialog>(
        [&](QDialog* advanced) {
            QTest::mouseClick(Child<QCheckBox>(advanced, "keepBaseCheck"), Qt::LeftButton);
            EXPECT_TRUE(Child<QCheckBox>(advanced, "keepUndiCheck")->isChecked());
            Click(advanced, "helpButton");
            Click(advanced, "okButton");
        },
        "dialog1001");
    Click(&dialog, "advancedButton");
    Click(&dialog, "helpButton");
    // The contexts appear in the order of the clicks: 8 from Advanced Options, which was open
    // first, then 7 from the create dialog itself.
    EXPECT_EQ(help.shown, (std::vector<int>{8, 7}));

    Click(&dialog, "okButton");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].capacityMB, 8u);
    EXPECT_EQ(made[0].imageOptions, kOptPreOS | kOptKeepUndi | kOptKeepBaseCode);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// Two entries through the entry dialog, the second made the default, then Save.
void BuildTwoEntryMenu(QDialog* sheet, const std::string& saveAs) {
    auto* files = Child<QWidget>(sheet, "dialog91");
    // The handler is registered first, then the action opens the entry dialog and returns after
    // its OK. The two calls below therefore add their entries strictly one after the other.
    auto add = [&](const char* image, const char* text, bool keepBase) {
        WhenModal<QDialog>(
            [&](QDialog* entry) {
                auto* base = Child<QCheckBox>(entry, "keepBaseCheck");
                // Checked for the second entry too: the boxes it starts with do not come from the
                // first one, which had base code kept.
                EXPECT_FALSE(base->isChecked());
                // The box is clicked only where the dialog shows it, since a hidden widget cannot
                // be clicked like a visible one.
                if (keepBase && base->isVisible()) {
                    QTest::mouseClick(base, Qt::LeftButton);
                    EXPECT_TRUE(Child<QCheckBox>(entry, "keepUndiCheck")->isChecked());
                }
                QTest::keyClicks(Child<QLineEdit>(entry, "imageEdit"), image);
                QTest::keyClicks(Child<QLineEdit>(entry, "descriptionEdit"), text);
                Click(entry, "okButton");
            },
            "dialog51");
        files->findChild<QAction*>("addAction")->trigger();
    };
    add("dos.img", "DOS 6.22", true);
    add("linux.img", "Linux rescue", false);
    auto* list = Child<QTreeWidget>(files, "entryList");
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The second row, counted from 0, so the saved file must name entry 1 as its default.
    list->setCurrentItem(list->topLevelItem(1));
    files->findChild<QAction*>("defaultAction")->trigger();
    // The menu has no file name yet, so Save asks for one; the handler has to be in place before
    // that click.
    WhenModal<QFileDialog>(
        [saveAs](QFileDialog* save) {
            EXPECT_EQ(save->windowTitle(), "Save menu file");
            qtk::testing::AcceptFileDialog(save, QString::fromStdString(saveAs));  // as the Save button does
        });
    Click(sheet, "okButton");
}

// The record names a folder and has no entries, so the sheet opens on an untitled menu. The saved
// file is then checked twice, through KSReadMulti and byte by byte.
TEST(MenuSheets, CreateMultiBuildsAFileThroughTheCreateSheet) {
    TempDir dir;
    std::string path = dir / "boot.pxe";
    char name[256] = {};
    MultiRecord record = MenuRecord(name, dir.path() + "/", kMenuPxe);

    // Cancel writes nothing.
    WhenModal<QDialog>([](QDialog* sheet) { Click(sheet, "cancelButton"); }, "createMenuSheet");
    EXPECT_EQ(KSCreateMulti(&record), -4);
    EXPECT_TRUE(Files(dir.path()).empty());

    WhenModal<QDialog>(
        [&](QDialog* sheet) {
            EXPECT_EQ(sheet->windowTitle(), "Create Menu File - [untitled]");
            EXPECT_EQ(Child<QPushButton>(sheet, "okButton")->text(), "Save");
            // Save with no entries goes back to the sheet.
            WhenModal<QDialog>(
                [&](QDialog* box) {
                    EXPECT_EQ(box->findChild<QLabel*>("buttonText")->text(), "This file has no menu items.");
                    Click(box, "button1");
                    // The entries are made from within the handler of the refusal, so the sheet is
                    // saved while the first click on Save is still under way.
                    BuildTwoEntryMenu(sheet, path);
                },
                "dialog44");
            Click(sheet, "okButton");
        },
        "createMenuSheet");
    EXPECT_EQ(KSCreateMulti(&record), 0);
    EXPECT_EQ(std::string(name), path);

    std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 4650u);
    // The menu block starts at offset 2182, and its bytes must add up to 0 for the checksum to
    // hold.
    EXPECT_EQ(MenuBlockSum(file.data() + 2182), 0);

    // A buffer of its own, so reading the file back does not depend on what the first call left in
    // name.
    char readName[256] = {};
    std::snprintf(readName, sizeof readName, "%s", path.c_str());
    MultiRecord read{};
    read.cbSize = sizeof read;
    read.fileName = readName;
    ASSERT_EQ(KSReadMulti(&read), 0);
    EXPECT_EQ(read.menuType, kMenuPxe);
    EXPECT_EQ(read.entryCount, 2u);
    EXPECT_EQ(read.defaultEntry, 1u);
    // Neither the wait nor the title was touched in the sheet, so these are the values a new menu
    // starts with.
    EXPECT_EQ(read.waitSeconds, 30u);
    EXPECT_STREQ(read.title, "Select an item");
    EXPECT_STREQ(read.imageNames[0], "dos.img");
    EXPECT_STREQ(read.descriptions[0], "DOS 6.22");
    EXPECT_STREQ(read.imageNames[1], "linux.img");
    EXPECT_STREQ(read.descriptions[1], "Linux rescue");
    // The first entry keeps base code and UNDI, the second nothing.
    EXPECT_EQ(file[2182 + 2193 + 1], 0xC0);
    // The entries have two bytes of flags each from 2193 on in the block. Offset 1 is the upper
    // byte of the first entry, where 0xC0 is the two keep bits, and offset 3 is that of the
    // second.
    EXPECT_EQ(file[2182 + 2193 + 3], 0x00);
}

TEST(MenuSheets, ViewMultiShowsTheEntriesAndSavesAfterOk) {
    TempDir dir;
    std::string path = dir / "menu.mnu";
    char name[256] = {};
    MultiRecord record = MenuRecord(name, path, kMenuTcpip);
    // With a file name and entries filled in, KSCreateMulti writes the menu directly and shows no
    // sheet.
    record.entryCount = 2;
    std::strcpy(record.imageNames[0], "dos.img");
    std::strcpy(record.descriptions[0], "DOS");
    // The image name of this entry stays empty, and an entry without an image boots from the hard
    // drive; the list shows it as "{hard drive}".
    std::strcpy(record.descriptions[1], "Hard disk");
    std::strcpy(record.title, "Boot");
    ASSERT_EQ(KSCreateMulti(&record), 0);
    // The menu holds the bare name dos.img, so the diskette has to lie in the menu's own folder to
    // be found.
    MakeDiskette(dir / "dos.img", 1440, {{"README.TXT", {'h', 'i'}, ""}});

    WhenModal<QDialog>(
        [&](QDialog* sheet) {
            EXPECT_TRUE(sheet->windowTitle().startsWith("View Menu File - "));
            auto* list = Child<QTreeWidget>(sheet, "entryList");
            ASSERT_EQ(list->topLevelItemCount(), 2);
            EXPECT_EQ(list->topLevelItem(0)->text(0), "dos.img");
            EXPECT_EQ(list->topLevelItem(1)->text(0), "{hard drive}");
            EXPECT_EQ(list->topLevelItem(1)->text(1), "Hard disk");
            // View opens the image view on the entry's image in the menu's folder.
            bool viewed = false;
            WhenModal<QDialog>(
                [&](QDialog* view) {
                    viewed = true;
                    view->reject();
                },
                "dialog90");
            list->setCurrentItem(list->topLevelItem(0));
            // The trigger returns only after the view has closed, so viewed is already settled on
            // the next line.
            Child<QWidget>(sheet, "dialog91")->findChild<QAction*>("viewAction")->trigger();
            EXPECT_TRUE(viewed);
            auto* pages = static_cast<qtk::PropertySheet*>(sheet);
            // The title and path fields are on the second page, which has to be shown before the
            // user could edit them.
            ASSERT_TRUE(pages->SetCurrentPage(1));
            EXPECT_EQ(Child<QLabel>(sheet, "versionLine")->text(), "System: TCP/IP v1.20 (build 1)");
            auto* title = Child<QLineEdit>(sheet, "titleEdit");
            EXPECT_EQ(title->text(), "Boot");
            title->setText("Choose");
            Child<QLineEdit>(sheet, "pathEdit")->setText("images");
            Click(sheet, "okButton");
        },
        "viewMenuSheet");
    EXPECT_EQ(KSViewMulti(name), 0);

    MultiRecord read{};
    read.cbSize = sizeof read;
    read.fileName = name;
    ASSERT_EQ(KSReadMulti(&read), 0);
    EXPECT_STREQ(read.title, "Choose");
    // The path was typed as "images" and is stored with a closing backslash, so that an image name
    // can follow it directly.
    EXPECT_STREQ(read.path, "images\\");
    EXPECT_EQ(read.entryCount, 2u);

    // A small file given to KSViewImage is a menu too; Cancel saves nothing.
    std::vector<uint8_t> saved = ReadFile(path);
    WhenModal<QDialog>(
        [](QDialog* sheet) {
            // Looking up the field is itself the check: it fails if the window that came up is not
            // the menu sheet.
            Child<QLineEdit>(sheet, "titleEdit");
            Click(sheet, "cancelButton");
        },
        "viewMenuSheet");
    // name still holds the path of the menu, not of a disk image; the contents decide which window
    // opens.
    ViewImageRecord view{sizeof(ViewImageRecord), nullptr, name, 0};
    EXPECT_EQ(KSViewImage(&view), 0);
    EXPECT_EQ(ReadFile(path), saved);
}

// The entry list shows its columns without a horizontal scroll bar, with a
// few entries and with a full menu that needs the vertical one.
TEST(MenuSheets, TheEntryListNeedsNoHorizontalScrolling) {
    // The cast gives both values the same type, which the list in the loop needs. Two entries fit
    // without scrolling, while the full number does not.
    for (uint32_t count : {2u, uint32_t(KS_MENU_ENTRIES)}) {
        SCOPED_TRACE(count);
        TempDir dir;
        std::string path = dir / "menu.mnu";
        char name[256] = {};
        MultiRecord record = MenuRecord(name, path, kMenuPxe);
        record.entryCount = count;
        for (uint32_t i = 0; i < count; ++i) {
            std::snprintf(record.imageNames[i], KS_MENU_TEXT, "image%u.img", i);
            std::snprintf(record.descriptions[i], KS_MENU_TEXT, "Entry %u", i);
        }
        ASSERT_EQ(KSCreateMulti(&record), 0);
        WhenModal<QDialog>(
            [&](QDialog* sheet) {
                auto* list = Child<QTreeWidget>(sheet, "entryList");
                // The scroll bars are settled during layout, so pending events are processed
                // before their visibility is read.
                QCoreApplication::processEvents();
                EXPECT_EQ(list->verticalScrollBar()->isVisible(), count > 2);
                EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
                // Cancel only closes the sheet; without it KSViewMulti would not return.
                Click(sheet, "cancelButton");
            },
            "viewMenuSheet");
        EXPECT_EQ(KSViewMulti(name), 0);
    }
}

// A new menu of a type with the editor over it, its boxes and help recorded.
class EditorTest : public ::testing::Test {
public:
    // Fills the menu from the built-in template of the type. A test calls it first, because the
    // editor works directly on this menu.
    void Load(uint32_t type) {
        size_t size = 0;
        const uint8_t* t = MenuTemplate(type, &size);
        ASSERT_EQ(menu.LoadMenuBytes(t, size), 0);
    }
    MenuContext menu;
    ScriptedUi ui;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    ui::QtMenuEditorDialogs dialogs{choosers, help, nullptr};
    // The editor refers to menu, ui and dialogs, so it comes last here: they are built before it
    // and destroyed after it.
    MenuEditor editor{menu, ui, dialogs};
};

TEST_F(EditorTest, EntryDialogCancelAfterARefusalLeavesTheEntry) {
    Load(kMenuTcpip);
    ASSERT_TRUE(editor.StoreEntry(0, {"a.img", "A", false}));
    // The count is set directly in the block, so that entry 0 is one that the menu really has.
    menu.block()[menu_block::kCount] = 1;

    ui::EntryDialog dialog(nullptr, editor, 0, help);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* image = Child<QLineEdit>(&dialog, "imageEdit");
    EXPECT_EQ(image->text(), "a.img");
    image->clear();
    Child<QLineEdit>(&dialog, "descriptionEdit")->setText("changed");
    // OK is refused because an entry that does not boot from the hard drive needs an image. The
    // changed description must not have been stored either.
    Click(&dialog, "okButton");
    EXPECT_EQ(ui.messages, std::vector<std::string>{"Edit entry|You have not selected an image file."});
    EXPECT_TRUE(dialog.isVisible());
    Click(&dialog, "cancelButton");
    // The dialog works on its own fields and writes the entry only when OK goes through, so after
    // Cancel both texts are the old ones.
    EXPECT_EQ(editor.Description(0), "A");
    EXPECT_EQ(editor.ImageName(0), "a.img");

    // Boot from the hard drive disables the image controls.
    ui::EntryDialog again(nullptr, editor, 0, help);
    // click() works on a dialog that was never shown, and isEnabled does not depend on visibility.
    Child<QCheckBox>(&again, "hardDriveCheck")->click();
    EXPECT_FALSE(Child<QLineEdit>(&again, "imageEdit")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(&again, "browseButton")->isEnabled());
}

TEST_F(EditorTest, HelpOpensThePageOrDialogContext) {
    Load(kMenuNetWare);
    ui::MenuSheet sheet(editor, dialogs, false, help, nullptr);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    Click(&sheet, "helpButton");
    // The page is changed before Help is clicked again, so the same button now gives another
    // context. The visibility checks below need this page in front too, since widgets on a hidden
    // page count as not visible.
    ASSERT_TRUE(sheet.SetCurrentPage(1));
    Click(&sheet, "helpButton");
    // NetWare menus have no path.
    EXPECT_FALSE(Child<QLineEdit>(&sheet, "pathEdit")->isVisible());
    EXPECT_TRUE(Child<QComboBox>(&sheet, "localBootCombo")->isVisible());
    ui::EntryDialog entry(&sheet, editor, 0, help);
    entry.show();
    entry.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Help)->click();
    // 42 is from the first page, 77 from the second and 30 from the entry dialog, in the order of
    // the clicks.
    EXPECT_EQ(help.shown, (std::vector<int>{42, 77, 30}));
}

}  // namespace
}  // namespace imagelib::test
