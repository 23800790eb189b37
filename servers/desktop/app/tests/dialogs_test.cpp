// Offscreen tests of the Log File and Network Adapters dialogs and of the
// start-up refusal: no socket is opened, so they need no namespace. The
// adapters are names no kernel knows; their sockets fail and the choice is
// what the dialog shows.
#include "dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "ovtest/read_only.h"
#include "platform/paths.h"
#include "qtk/testing/offscreen.h"
#include "window_fixture.h"

namespace servers::desktop {
namespace {

using qtk::testing::ClickButton;

// Each test builds a window through the fixture's Make, then drives a dialog by its object names
// and button clicks, as a user would. Results are read in three places: the fake boxes, choosers
// and help, which record what was shown, the settings store, and the server's adapter entries. The
// dialog tests follow one pattern: a refused OK leaves the dialog open and the stored state
// unchanged, and a later accepted OK closes it and changes that state. Probes and the service
// state have to be set before Make, which hands the probes to the window.
class DialogsTest : public test::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Assigned after the base SetUp, which replaces the whole of probes_ and would drop this
        // list if it ran later.
        probes_.interfaces = [] {
            std::vector<net::Interface> list(2);
            list[0].name = "ovnone1";
            list[0].index = 901;
            list[0].address = net::Ipv4(10, 0, 0, 1);
            list[1].name = "ovnone2";
            list[1].index = 902;
            list[1].address = net::Ipv4(10, 0, 0, 2);
            return list;
        };
    }
};

TEST_F(DialogsTest, StartUpIsRefusedWhileTheServiceRuns) {
    // The probes were built with the address of service_, so setting the field is enough to change
    // their answer.
    service_ = ServiceState::Running;
    Make(kPxeDesktop);
    EXPECT_FALSE(window_->StartUp());
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_TRUE(LastBox().startsWith("The service version of the Varnel PXE server is currently running."));
    // An empty list shows that the refusal comes before the first activity line is written.
    EXPECT_EQ(window_->list()->count(), 0);
}

TEST_F(DialogsTest, RightClickMenuHoldsEveryCommand) {
    const struct { const DesktopTraits* traits; QStringList names; } cases[] = {
        {&kBootpDesktop, {"actionEditBootptab", "actionCopyAddress", "actionOpenBootFile", "actionStartServing",
                          "actionStopServing", "actionExit", "actionBroadcast", "actionLogFile", "actionAdapters",
                          "actionHelp", "actionAbout"}},
        {&kPxeDesktop, {"actionEditBootptab", "actionCopyAddress", "actionOpenBootFile", "actionStartServing",
                        "actionStopServing", "actionExit", "actionProxy", "actionLogFile", "actionAdapters",
                        "actionHelp", "actionAbout"}},
    };
    for (const auto& c : cases) {
        Make(*c.traits);
        // The menu lives for one pass only, so it is gone before the next Make replaces the window
        // it came from.
        const std::unique_ptr<QMenu> menu = window_->ContextMenu();
        QStringList names;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) names << a->objectName();
        // List equality also compares positions, so a command that moves within the menu fails
        // here just as a missing one does.
        EXPECT_EQ(names, c.names) << c.traits->program;
    }
}

TEST_F(DialogsTest, LogFileDialogRefusesAndStaysOpen) {
    const std::string binary = File("binary.log", std::string("\x01\x02\x03", 3));
    // A plain blocking open of a FIFO waits for its other end, so a check that opened it that way
    // would hang here instead of refusing.
    ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0644), 0);
    Make(kBootpDesktop);
    LogFileDialog dialog(window_->server(), &choosers_, &help_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.objectName(), "dialog110");

    auto* enable = dialog.findChild<QCheckBox*>("enableBox");
    auto* path = dialog.findChild<QLineEdit*>("pathEdit");
    auto* size = dialog.findChild<QLineEdit*>("sizeEdit");
    // Nothing has stored a Logging value yet, so the box starts unticked and the fields it governs
    // start disabled.
    EXPECT_FALSE(enable->isChecked());
    EXPECT_FALSE(path->isEnabled() || size->isEnabled());
    enable->click();
    EXPECT_TRUE(path->isEnabled() && size->isEnabled());

    const std::string range = kLogSizeRangeText;
    const std::string notText = "Error:\nThe selected log file does not appear to be a text file.";
    // Each row has a single fault. The first two pair a usable path with a size just outside 1 to
    // 500; the others pair the valid size 10 with a bad path.
    const struct { std::string path, size, message; } refusals[] = {
        {dir_ + "/ok.log", "0", range},
        {dir_ + "/ok.log", "501", range},
        {binary, "10", notText},
        {dir_ + "/missing/x.log", "10", "Error:\nInvalid log file path."},
        {dir_ + "/fifo.log", "10", notText},
    };
    for (const auto& r : refusals) {
        path->setText(QString::fromStdString(r.path));
        size->setText(QString::fromStdString(r.size));
        EXPECT_TRUE(ClickButton(&dialog, "okButton"));
        EXPECT_EQ(LastBox().toStdString(), r.message) << r.path << " " << r.size;
        EXPECT_TRUE(dialog.isVisible());
    }
    // Five refused clicks have written nothing: the value is still missing, not merely set to No.
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Logging"), "(absent)");

    // Up and Down, and the arrows beside the field, step the size within 1 to 500.
    size->setText("500");
    QTest::keyClick(size, Qt::Key_Up);
    EXPECT_EQ(size->text(), "500");
    size->setText("0");
    QTest::keyClick(size, Qt::Key_Up);
    EXPECT_EQ(size->text(), "1");
    // Down from 0 gives 1, not a lower number: a value below the range is brought up to the
    // minimum whichever way it is stepped.
    size->setText("0");
    QTest::keyClick(size, Qt::Key_Down);
    EXPECT_EQ(size->text(), "1");
    size->setText("64");
    EXPECT_TRUE(ClickButton(&dialog, "upButton"));
    EXPECT_EQ(size->text(), "65");
    EXPECT_TRUE(ClickButton(&dialog, "downButton"));
    EXPECT_TRUE(ClickButton(&dialog, "downButton"));
    EXPECT_EQ(size->text(), "63");

    // The answer has to be queued before the click, because the chooser is asked while the click
    // is handled.
    choosers_.answers.push_back(QString::fromStdString(dir_ + "/chosen.log"));
    EXPECT_TRUE(ClickButton(&dialog, "browseButton"));
    EXPECT_EQ(choosers_.calls.back().title, "Select log file...");
    // A save chooser: a new log file may be named, ".log" is proposed.
    EXPECT_EQ(choosers_.calls.back().kind, qtk::FakeFileChoosers::Kind::Save);
    EXPECT_EQ(qtk::DefaultSuffixOf(choosers_.calls.back().filter), "log");
    EXPECT_EQ(path->text().toStdString(), dir_ + "/chosen.log");
    EXPECT_TRUE(ClickButton(&dialog, "helpButton"));
    EXPECT_EQ(help_.shown, std::vector<int>{51});

    size->setText("25");
    {
        // Settings nobody may write: "Error:" and why, and the dialog stays.
        SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", "");
        // The folder refuses writes only while this object lives. The closing brace ends that,
        // which lets the next OK succeed.
        ovtest::ReadOnlyFolder readOnly(paths::AdminDir());
        // Folder permissions do not hold back every process, root being the usual exception.
        // Without this check a successful store would look like a fault in the dialog.
        ASSERT_TRUE(readOnly.refusesWrites());
        EXPECT_TRUE(ClickButton(&dialog, "okButton"));
        EXPECT_TRUE(LastBox().startsWith("Error:\nThe settings could not be stored.\n")) << LastBox().toStdString();
        EXPECT_TRUE(dialog.isVisible());
    }
    // Nothing is typed again after the failed write, so the values stored below also show that the
    // form kept its contents.
    EXPECT_TRUE(ClickButton(&dialog, "okButton"));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Log file"), dir_ + "/chosen.log");
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Logging"), "Yes");
}

TEST_F(DialogsTest, NetworkAdaptersWithNothingTicked) {
    Make(kPxeDesktop);
    window_->server().set().Start(loop_);   // the sockets fail; the choice is made
    // Drops any box raised so far, so that LastBox below can only report what the dialog shows.
    boxes_.shown.clear();
    AdaptersDialog dialog(window_->server(), &help_);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.objectName(), "dialog108");
    auto* list = dialog.findChild<QListWidget*>("adapterList");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "10.0.0.1");
    // With no choice stored, the first adapter alone is ticked.
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);

    list->item(0)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(ClickButton(&dialog, "okButton"));
    EXPECT_EQ(LastBox(), "You must select at least one network adapter.");
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(ClickButton(&dialog, "helpButton"));
    EXPECT_EQ(help_.shown, std::vector<int>{57});
    EXPECT_TRUE(ClickButton(&dialog, "cancelButton"));
    // Row 0 was unticked when Cancel was pressed, yet its entry is still selected: ticks reach the
    // entries only through an accepted OK.
    EXPECT_TRUE(window_->server().set().entries()[0].selected);
    EXPECT_FALSE(window_->server().set().entries()[1].selected);

    AdaptersDialog again(window_->server(), &help_);
    again.show();
    auto* rows = again.findChild<QListWidget*>("adapterList");
    // Swapping the ticks leaves one adapter chosen, so the form itself is valid and the first OK
    // below can fail only on the write.
    rows->item(0)->setCheckState(Qt::Unchecked);
    rows->item(1)->setCheckState(Qt::Checked);
    {
        // Written before the folder becomes read-only, while the store still accepts it.
        SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", "");
        ovtest::ReadOnlyFolder readOnly(paths::AdminDir());
        ASSERT_TRUE(readOnly.refusesWrites());
        EXPECT_TRUE(ClickButton(&again, "okButton"));
        EXPECT_TRUE(LastBox().startsWith("Error:\nThe settings could not be stored.\n")) << LastBox().toStdString();
        EXPECT_TRUE(again.isVisible());
        EXPECT_TRUE(window_->server().set().entries()[0].selected);   // the choice as it was
    }
    EXPECT_TRUE(ClickButton(&again, "okButton"));
    EXPECT_FALSE(again.isVisible());
    // The entries change during the click itself, so there is no need to wait for the delayed
    // reopening of the sockets.
    EXPECT_FALSE(window_->server().set().entries()[0].selected);
    EXPECT_TRUE(window_->server().set().entries()[1].selected);
}

}  // namespace
}  // namespace servers::desktop
