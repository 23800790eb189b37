// The program's windows offscreen: start-up order, the first-run wizard and
// what it writes, the main dialog's buttons, and the program viewing a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWizard>
#include <filesystem>

#include "dialogs.h"
#include "editor_app.h"
#include "fake_library.h"
#include "imageeditor/settings.h"
#include "platform/proc.h"
#include "platform/reg.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/testing/offscreen.h"
#include "temp_home.h"
#include "unprivileged.h"

namespace imageeditor {
namespace {

using qtk::testing::ClickButton;
using qtk::testing::WhenModal;
using testing::FakeLibrary;
using testing::ReadText;
using testing::RunTool;
using testing::TempHome;
using testing::WriteText;

// One start of the program with its surroundings replaced: a test sets the fields, calls Run and
// then reads what the doubles recorded. home must stay the first member, since programPath is
// built from it and members are initialised in order; it is also destroyed last, after the
// doubles.
struct Program {
    TempHome home;
    FakeLibrary library;
    qtk::FakeMessageBoxes boxes, driveBoxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    bool removable = false;
    // The folder name holds a space on purpose of the launch test below, where the desktop entry
    // has to start a program at this path.
    std::string programPath = home / "Boot Tools/imagewright";
    // Closes the main dialog as soon as it is shown, so that Run comes back. A test that replaces
    // this must see to the closing itself.
    std::function<void(QWidget*)> mainShown = [](QWidget* w) { static_cast<QDialog*>(w)->reject(); };
    bool mainWasShown = false;

    int Run(std::vector<std::string> args = {"imagewright"}) {
        // The services are put together at each Run, so they take the fields as the test left
        // them, and the XDG folders are read from the environment after TempHome has changed it.
        // removable is looked up only when the program asks.
        AppServices s{boxes, driveBoxes, choosers, help, programPath, [this] { return removable; },
                      XdgDirs::FromEnvironment()};
        s.mainShown = [this](QWidget* w) {
            mainWasShown = true;
            mainShown(w);
        };
        return RunEditor(library, args, s);
    }
    // The hive lies below the temporary XDG_CONFIG_HOME, so its absence shows that no user setting
    // was written during the test.
    bool HiveExists() const { return std::filesystem::exists(home / "config/ovalgate/user.reg"); }
};

// A failed ASSERT leaves only this function, not the wizard handler that called it, so the
// handler's later steps still run.
void Next(QWizard* w) { ASSERT_TRUE(ClickButton(w, "nextButton")); }

TEST(EditorStartup, ALibraryOfAnotherVersionIsRefused) {
    for (uint32_t version : {0x01300002u, 0x01100002u}) {
        Program p;
        p.library.version = version;
        // A file is named on the command line, so the empty call list below shows that the version
        // check comes before the viewing.
        EXPECT_EQ(p.Run({"imagewright", "/srv/a.img"}), 1);
        ASSERT_EQ(p.boxes.shown.size(), 1u);
        EXPECT_EQ(p.boxes.shown[0].icon, qtk::Icon::Error);
        EXPECT_EQ(p.boxes.shown[0].text, "This program is not compatible with the version of the library libimagewright.so");
        EXPECT_TRUE(p.library.calls.empty());
        EXPECT_FALSE(p.HiveExists());  // it ended before the settings
    }
}

// Run as root while others may write the machine settings, the program ends
// with 1 before anything else: the box says why and what to do, the library
// is not asked to open the file, and nothing is written.
TEST(EditorStartup, AsRootOnSettingsOthersMayWriteItEndsWithOne) {
    // Changing the hive's owner and group below takes root's rights, and the rule under test
    // concerns a program run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    Program p;
    // With a Path stored this is not a first run, so without the refusal the program would go on
    // to view the file.
    ASSERT_EQ(WriteSetting("Path", "/srv/boot/"), "");
    reg::Key machine;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\TFTP", machine), reg::ERROR_SUCCESS);
    // Storing a value gives the machine hive content before its group and mode are loosened. It
    // lies under the temporary OVALGATE_ROOT, not in the machine's real settings.
    ASSERT_EQ(machine.SetString("Base Directory", "/srv/tftp"), reg::ERROR_SUCCESS);
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(::chown(hive.c_str(), 0, 4242), 0);  // a group other than root's
    ASSERT_EQ(::chmod(hive.c_str(), 0664), 0);
    const std::string userHive = p.home / "config/ovalgate/user.reg";
    // Taken just before the run: the user hive already exists here, so only a comparison of its
    // text can show that it was left alone.
    const std::string before = ReadText(userHive);

    EXPECT_EQ(p.Run({"imagewright", "/srv/boot/a.img"}), 1);
    ASSERT_EQ(p.boxes.shown.size(), 1u);
    EXPECT_EQ(p.boxes.shown[0].icon, qtk::Icon::Error);
    const std::string text = p.boxes.shown[0].text.toStdString();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // beginning of the text; what follows it may vary.
    EXPECT_EQ(text.rfind("imagewright does not run as root while others than root may change the machine settings: " +
                             hive + " can be written by others than root (group 4242 may write it)",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("adduser USER ovalgate"), std::string::npos) << text;
    EXPECT_TRUE(p.library.calls.empty());
    EXPECT_FALSE(p.mainWasShown);
    EXPECT_EQ(ReadText(userHive), before);
    EXPECT_TRUE(std::filesystem::is_empty(p.home / "data"));
}

TEST(EditorStartup, RemovableDriveAsksAndNoEnds) {
    // Both answers end with status 0, so the exit code cannot tell them apart. The library call
    // does: No stops before the file is viewed, Yes goes on to view it.
    for (bool yes : {false, true}) {
        Program p;
        p.removable = true;
        WriteSetting("Path", "/srv/boot/");
        // The drive question has its own box double, apart from the one that takes the error
        // messages, so this answer cannot be used up by another box.
        p.driveBoxes.answers = {yes ? qtk::Answer::Yes : qtk::Answer::No};
        EXPECT_EQ(p.Run({"imagewright", "/srv/boot/a.img"}), 0);
        ASSERT_EQ(p.driveBoxes.shown.size(), 1u);
        EXPECT_EQ(p.driveBoxes.shown[0].buttons, qtk::Buttons::YesNo);
        EXPECT_EQ(p.driveBoxes.shown[0].icon, qtk::Icon::Error);
        EXPECT_TRUE(p.driveBoxes.shown[0].text.startsWith("If you are running this program from a floppy disk"));
        EXPECT_EQ(p.library.calls.size(), yes ? 1u : 0u);
    }
}

TEST(EditorStartup, CommandLineFileIsViewedWithoutOwnerAndTheProgramEnds) {
    Program p;
    WriteSetting("Path", "/srv/boot/");
    p.library.results = {-5};  // not shown by the program
    // Two arguments make one name, joined by a space. The library's -5 changes neither the exit
    // status of 0 nor the empty list of boxes.
    EXPECT_EQ(p.Run({"imagewright", "/srv/x", "y.mnu"}), 0);
    ASSERT_EQ(p.library.calls.size(), 1u);
    EXPECT_EQ(p.library.calls[0].function, "KSViewImage");
    EXPECT_EQ(p.library.calls[0].fileName, "/srv/x y.mnu");
    EXPECT_EQ(p.library.calls[0].owner, nullptr);
    EXPECT_FALSE(p.mainWasShown);
    EXPECT_TRUE(p.boxes.shown.empty());
}

TEST(FirstRunWizard, CancelWritesNothingAndEnds) {
    Program p;
    // The handler has to be in place before Run, which does not return while the wizard is open.
    WhenModal<QWizard>([](QWizard* w) {
        EXPECT_EQ(w->windowTitle(), "Varnel Imagewright - Welcome");
        // Leaving the first page first shows that turning pages stores nothing either.
        Next(w);
        ASSERT_TRUE(ClickButton(w, "cancelButton"));
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_FALSE(p.mainWasShown);
    EXPECT_FALSE(p.HiveExists());
    EXPECT_TRUE(std::filesystem::is_empty(p.home / "data"));
    EXPECT_TRUE(std::filesystem::is_empty(p.home / "config"));
}

TEST(FirstRunWizard, ThirdPageListFollowsTheSecondAndHelpFollowsThePage) {
    Program p;
    WhenModal<QWizard>([&](QWizard* w) {
        ASSERT_TRUE(ClickButton(w, "helpButton"));
        Next(w);
        EXPECT_EQ(w->windowTitle(), "Varnel Imagewright - Network Selection");
        ASSERT_TRUE(ClickButton(w, "helpButton"));
        // Without NetWare the list on the next page loses .sys and .mlt and keeps the other three.
        w->currentPage()->findChild<QCheckBox*>("netwareCheck")->setChecked(false);
        Next(w);
        auto* list = w->currentPage()->findChild<QLineEdit*>("extensionsEdit");
        EXPECT_EQ(list->text(), ".img .mnu .pxe ");
        ASSERT_TRUE(ClickButton(w, "helpButton"));
        // An edit is lost when the page is left and entered again.
        list->setText(".xyz ");
        ASSERT_TRUE(ClickButton(w, "backButton"));
        // The list is built anew on entry: with PXE off as well, .pxe goes too, and the text typed
        // above is gone.
        w->currentPage()->findChild<QCheckBox*>("pxeCheck")->setChecked(false);
        Next(w);
        EXPECT_EQ(list->text(), ".img .mnu ");
        auto* enable = w->currentPage()->findChild<QCheckBox*>("associateCheck");
        // Without the association the list has no use, so it can no longer be edited.
        enable->setChecked(false);
        EXPECT_FALSE(list->isEnabled());
        ASSERT_TRUE(ClickButton(w, "cancelButton"));
    });
    p.Run();
    // One help number for each of the three pages, in the order the pages were visited.
    EXPECT_EQ(p.help.shown, (std::vector<int>{4, 57, 59}));
}

// A desktop where another program opens .img files.
TEST(FirstRunWizard, FinishWritesSettingsAndAssociationsTheDesktopUses) {
    Program p;
    // Must come before Run: the wizard asks its question about .img only if it finds another
    // program for it.
    testing::InstallMimeTypeOnlyProgram(p.home);
    // The desktop entry starts this recorder in place of the program: it
    // writes how many arguments it got, and each.
    const std::string record = p.home / "arguments";
    WriteText(p.programPath, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + "'\n");
    // The file is written without the execute right, and the desktop could not start it without
    // this.
    std::filesystem::permissions(p.programPath, std::filesystem::perms::owner_all);
    int questions = 0;
    WhenModal<QWizard>([&](QWizard* w) {
        Next(w);
        Next(w);
        // Set up before Finish is pressed, because the question opens while that click is still
        // being handled.
        WhenModal<QDialog>(
            [&](QDialog* d) {
                ++questions;
                EXPECT_EQ(d->windowTitle(), "File Associations");
                EXPECT_EQ(d->findChild<QLabel*>("questionText")->text().toStdString(), ReplaceQuestionText(".img"));
                ASSERT_TRUE(ClickButton(d, "replaceButton"));
            },
            "dialog135");
        ASSERT_TRUE(ClickButton(w, "finishButton"));
    });
    EXPECT_EQ(p.Run(), 0);
    EXPECT_TRUE(p.mainWasShown);
    // Five extensions are claimed, but only .img belongs to another program here, so there is one
    // question and not five.
    EXPECT_EQ(questions, 1);

    EXPECT_EQ(ReadSetting("Path"), p.home.path() + "/");  // the user's home, not the program's folder
    for (const char* name : {"TCP/IP", "PXE", "NetWare"}) EXPECT_EQ(ReadSetting(name), "Yes") << name;

    const std::string entry = p.home / "data/applications/varnel-imagewright.desktop";
    int status;
    // The validator's status judges the whole entry; its output is shown only if the check fails.
    std::string out = RunTool({"desktop-file-validate", entry}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(PackageExtensions(ReadText(p.home / "data/mime/packages/varnel-imagewright.xml")),
              (std::vector<std::string>{".img", ".mnu", ".sys", ".mlt", ".pxe"}));

    const std::string image = p.home / "boot.img", pxe = p.home / "menu.pxe", menu = p.home / "x y.mnu";
    WriteText(image, std::string(20000, '\xF6'));
    WriteText(pxe, std::string(2225, '\x01'));
    WriteText(menu, std::string(2225, '\x01'));
    // The .img file is the contested one, since the other program's type claims *.img too; .pxe
    // stands for an extension without a rival.
    for (const std::string& file : {image, pxe}) {
        out = RunTool({"gio", "info", "-a", "standard::content-type", file});
        EXPECT_NE(out.find("standard::content-type: application/x-varnel-imagewright"), std::string::npos) << out;
    }
    out = RunTool({"gio", "mime", "application/x-varnel-imagewright"});
    EXPECT_NE(out.find("Default application for “application/x-varnel-imagewright”: varnel-imagewright.desktop"),
              std::string::npos)
        << out;

    // Opening the file as a file manager does hands the program one argument.
    out = RunTool({"gio", "open", menu}, &status);
    EXPECT_EQ(status, 0) << out;
    // gio open does not wait for the program it starts, so the record is polled. The count and its
    // newline take two bytes, and only a longer text holds the argument as well.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return ReadText(record).size() > 2; }));
    EXPECT_EQ(ReadText(record), "1\n" + menu + "\n");
}

TEST(EditorMainDialog, ButtonsFollowTheNetworksDialogAtOnce) {
    FakeLibrary lib;
    std::vector<std::pair<std::string, std::string>> written;
    // Starts with NetWare alone, so that the change to PXE below has to add buttons to the column.
    Editor editor(lib, {"/srv/boot/", {false, false, true}}, [&](std::string_view n, std::string_view v) {
        written.emplace_back(n, v);
        return std::string();
    });
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    qtk::FakeMessageBoxes boxes;
    MainDialog dialog(editor, "v1.20 build 1 (library: v1.20 build 2)", choosers, help, boxes);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto visible = [&] {
        std::vector<int> ids;
        // Listed in the column's order from top to bottom, so the expected lists read like the
        // dialog.
        for (int id : {kCreateImage, kCreateTcpipMenu, kCreatePxeMenu, kCreateNetWareImage, kCreateNetWareMenu,
                       kEditExisting})
            if (dialog.button(id)->isVisible()) ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(visible(), (std::vector<int>{kCreateNetWareImage, kCreateNetWareMenu, kEditExisting}));
    EXPECT_LT(dialog.button(kCreateNetWareImage)->y(), dialog.button(kCreateNetWareMenu)->y());
    EXPECT_LT(dialog.button(kEditExisting)->y(), dialog.button(kHelp)->y());
    // Kept for comparison after the networks change, when the dialog has to grow.
    const int height = dialog.height();

    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_EQ(d->windowTitle(), "Network Selection");
            d->findChild<QCheckBox*>("pxeCheck")->setChecked(true);
            ASSERT_TRUE(ClickButton(d, "okButton"));
        },
        "dialog132");
    // The dialog is modal, so OnNetworks returns only after the handler above has pressed OK; the
    // checks below see the finished change.
    dialog.OnNetworks();
    // PXE brings its own menu button and the image button it shares with TCP/IP. Five buttons
    // instead of three put the last one at 100, not 60, so by the layout rules the bottom row
    // moves from 90 to 120.
    EXPECT_EQ(visible(), (std::vector<int>{kCreateImage, kCreatePxeMenu, kCreateNetWareImage, kCreateNetWareMenu,
                                           kEditExisting}));
    EXPECT_GT(dialog.height(), height);
    // One OK writes all four values, also the unchanged ones, in the order NetWare, TCP/IP, PXE,
    // Path; index 2 is therefore PXE.
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2], (std::pair<std::string, std::string>{"PXE", "Yes"}));

    // Cancel writes nothing.
    WhenModal<QDialog>([](QDialog* d) { ASSERT_TRUE(ClickButton(d, "cancelButton")); }, "dialog132");
    dialog.OnNetworks();
    EXPECT_EQ(written.size(), 4u);

    WhenModal<QDialog>(
        [](QDialog* d) {
            EXPECT_EQ(d->findChild<QLabel*>("programText")->text(), "Varnel Imagewright");
            EXPECT_EQ(d->findChild<QLabel*>("versionText")->text(), "v1.20 build 1 (library: v1.20 build 2)");
            ASSERT_TRUE(ClickButton(d, "okButton"));
        },
        "dialog100");
    dialog.OnAbout();

    // This button was hidden until PXE was ticked above. The kinds checked below tell the buttons
    // apart: 4 for the PXE menu, 2 for the NetWare image.
    QTest::mouseClick(dialog.button(kCreatePxeMenu), Qt::LeftButton);
    QTest::mouseClick(dialog.button(kCreateNetWareImage), Qt::LeftButton);
    QTest::mouseClick(dialog.button(kHelp), Qt::LeftButton);
    ASSERT_EQ(lib.calls.size(), 2u);
    EXPECT_EQ(lib.calls[0].function, "KSCreateMulti");
    EXPECT_EQ(lib.calls[0].kind, 4u);
    // The library receives the main dialog as owner, unlike a file from the command line, which is
    // viewed without one.
    EXPECT_EQ(lib.calls[0].owner, static_cast<QWidget*>(&dialog));
    EXPECT_EQ(lib.calls[1].function, "KSCreateImage");
    EXPECT_EQ(lib.calls[1].kind, 2u);
    // The help button goes to the help double and leaves no library call, hence only two above.
    EXPECT_EQ(help.shown, (std::vector<int>{5}));

    // The library refuses the first pick with 1, so the chooser opens again; the empty second
    // answer is a cancel and ends the loop.
    choosers.answers = {QString("/tmp/refused.img"), std::nullopt};
    lib.results = {1};
    QTest::mouseClick(dialog.button(kEditExisting), Qt::LeftButton);
    ASSERT_EQ(choosers.calls.size(), 2u);
    // Both creations above succeeded, but the double had no createdFile and left the name buffer
    // as it was, so the folder is still the first one.
    EXPECT_EQ(choosers.calls[0].start, "/srv/boot/");
    EXPECT_TRUE(choosers.calls[0].filter.contains("*.pxe"));
}

// Alt+P is the PXE menu button's; the window menu has another letter.
TEST(EditorMainDialog, AltPPressesThePxeMenuButton) {
    FakeLibrary lib;
    Editor editor(lib, {"/srv/boot/", {true, true, true}}, [](std::string_view, std::string_view) { return std::string(); });
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    qtk::FakeMessageBoxes boxes;
    MainDialog dialog(editor, "v", choosers, help, boxes);
    dialog.show();
    dialog.activateWindow();
    // The shortcut is handled only in the active window, so the key must not be sent before
    // activation is confirmed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_P, Qt::AltModifier);
    // A button's accelerator clicks it after a short press animation.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return !lib.calls.empty(); }));
    // Waiting stops at the first call; the count then shows that one key press pressed one button
    // once.
    ASSERT_EQ(lib.calls.size(), 1u);
    EXPECT_EQ(lib.calls[0].function, "KSCreateMulti");
    EXPECT_EQ(lib.calls[0].kind, 4u);
}

// Settings that cannot be stored: Network Selection says why and stays
// open; a Path that a creation could not store is said too.
TEST(EditorMainDialog, SettingsThatCannotBeStoredAreSaid) {
    FakeLibrary lib;
    // Lies in another folder than the stored path, so the creation at the end has a new Path to
    // write.
    lib.createdFile = "/srv/new/a.img";
    const std::string refusal = "Error:\nThe setting \"NetWare\" could not be stored in /x/user.reg.\n\nno room";
    // Refuses each value and holds the text by reference, so refusal has to outlive the editor.
    Editor editor(lib, {"/srv/boot/", {true, false, false}}, [&](std::string_view, std::string_view) { return refusal; });
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    qtk::FakeMessageBoxes boxes;
    MainDialog dialog(editor, "v", choosers, help, boxes);
    dialog.show();
    bool stayed = false;
    WhenModal<QDialog>(
        [&](QDialog* d) {
            d->findChild<QCheckBox*>("pxeCheck")->setChecked(true);
            ASSERT_TRUE(ClickButton(d, "okButton"));
            // Read inside the handler, because the dialog is closed by the time OnNetworks
            // returns. The Cancel after it is needed, or OnNetworks would not return at all.
            stayed = d->isVisible();
            ASSERT_TRUE(ClickButton(d, "cancelButton"));
        },
        "dialog132");
    dialog.OnNetworks();
    EXPECT_TRUE(stayed);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), refusal);
    // Neither the editor nor the buttons take over a choice that was not stored.
    EXPECT_FALSE(editor.settings().networks.pxe);
    EXPECT_FALSE(dialog.button(kCreatePxeMenu)->isVisible());

    // The creation itself succeeds, as no result is queued; only storing /srv/new/ as the Path
    // fails, and that gives the second box.
    QTest::mouseClick(dialog.button(kCreateNetWareImage), Qt::LeftButton);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text.toStdString(), refusal);
}

// A user hive that may not be written (XDG_CONFIG_HOME read-only): Finish
// says why, with the settings file, and the wizard stays open.
TEST(FirstRunWizard, FinishThatCannotStoreTheSettingsSaysSoAndStays) {
    Program p;
    std::filesystem::create_directories(p.home / "config/ovalgate");
    ovtest::MakeReadOnly(p.home.path(), p.home / "config/ovalgate/user.reg");
    bool stayed = false;
    WhenModal<QWizard>([&](QWizard* w) {
        Next(w);
        Next(w);
        // With the associations off, Finish has just the settings to store, so the box can only
        // come from them.
        w->findChild<QCheckBox*>("associateCheck")->setChecked(false);
        ASSERT_TRUE(ClickButton(w, "finishButton"));
        stayed = w->isVisible();
        ASSERT_TRUE(ClickButton(w, "cancelButton"));
    });
    {
        // The guard covers just this block: Run works under it, and it is gone again before the
        // checks and the removal of the temporary home.
        ovtest::Unprivileged user;
        EXPECT_EQ(p.Run(), 0);
    }
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(p.mainWasShown);
    // A single box although four values were to be written: the first failure ends the storing.
    // NetWare is written first, so its name is in the text.
    ASSERT_EQ(p.boxes.shown.size(), 1u);
    const std::string text = p.boxes.shown[0].text.toStdString();
    EXPECT_EQ(text.rfind("Error:\nThe setting \"NetWare\" could not be stored in " + (p.home / "config/ovalgate/user.reg"), 0),
              0u)
        << text;
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    // No Path was stored, so the next start would be a first run again.
    EXPECT_EQ(ReadSetting("Path"), "");
}

TEST(EditorProgram, ViewsTheFileOnItsCommandLineAndEndsWhenTheViewCloses) {
    TempHome home;
    // Here the real program runs as its own process; the stored Path keeps it from opening the
    // first-run wizard, which would wait for a user.
    WriteSetting("Path", home.path() + "/");
    const std::string image = home / "my boot.img";
    int status;
    // Makes the image as a new file of 1440 blocks of 1024 bytes, 1474560 bytes in all, the size
    // of a 1.44 MB floppy disk.
    std::string out = RunTool({"mkfs.fat", "-C", image, "1440"}, &status);
    ASSERT_EQ(status, 0) << out;
    // The closer, preloaded, closes the view as a user would; in sanitizer
    // builds it comes before the sanitizer's runtime. What Qt keeps until
    // the process ends (fontconfig's caches, registered resources) and the
    // closer's own watching thread count as leaks there.
    WriteText(home / "lsan.supp", "leak:libfontconfig.so\nleak:qRegisterResourceData\nleak:view_closer\n");
    proc::SpawnOptions options;
    options.stderrToOutput = true;
    options.environment = {std::string("LD_PRELOAD=") + VIEW_CLOSER, "ASAN_OPTIONS=verify_asan_link_order=0",
                           "LSAN_OPTIONS=suppressions=" + (home / "lsan.supp")};
    // If the view stays open, timeout ends the program after 60 seconds and returns 124, so the
    // status check fails instead of the test hanging. The image's name holds a space and is passed
    // as one argument.
    proc::Result r = proc::SpawnAndWait({"timeout", "60", PROGRAM, image}, true, options);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Status 0 alone would not show that a window appeared; this line in the output does.
    EXPECT_NE(r.output.find("view: View Image File - "), std::string::npos) << r.output;
}

}  // namespace
}  // namespace imageeditor
