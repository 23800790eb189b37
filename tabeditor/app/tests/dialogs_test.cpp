/*
 * Drives the first-run, preferences and header dialogs through their widgets, as a user would, and
 * compares what the dialogs then report. Fake choosers, message boxes and help stand in for the
 * real ones: they supply prepared answers and record what was asked or shown. Widgets are found by
 * object name, so renaming one in a dialog breaks these tests. The fakes are created before the
 * dialogs that receive them and so outlive them. Steps that depend on keys, visibility or layout
 * show the dialog first.
 */
#include "dialogs.h"
#include "user_hive.h"

#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/testing/offscreen.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <fstream>

using namespace tabeditor;

namespace {

// The name must belong to a radio button inside the dialog: findChild gives null otherwise, and
// the result is used at once.
bool Checked(QWidget* dialog, const char* name) { return dialog->findChild<QRadioButton*>(name)->isChecked(); }

TEST(FirstRunDialog, OpensOnPxeAndTheProposedFile) {
    test::ScopedUserHive hive;
    qtk::FakeFileChoosers choosers;
    qtk::FakeMessageBoxes boxes;
    // A file that is there is proposed for opening; on a fresh installation
    // there is none yet, and a new file is proposed.
    const std::string existing = hive.path() + "/bootptab";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the dialog looks for it.
    std::ofstream(existing) << "pc:ha=1:\n";
    FirstRunDialog there(choosers, boxes, existing, {});
    EXPECT_TRUE(Checked(&there, "radio1045"));
    EXPECT_EQ(there.choice().file, existing);

    // Nothing exists at this path, so the new-file button is the one checked and choice().file is
    // empty. The path is still kept, and appears in the choice once radio1045 is clicked.
    FirstRunDialog dialog(choosers, boxes, "/opt/ovalgate/bin/bootptab", {});
    EXPECT_EQ(dialog.windowTitle(), "Varnel Tabwright");
    EXPECT_TRUE(Checked(&dialog, "radio1039"));
    EXPECT_TRUE(Checked(&dialog, "radio1044"));
    EXPECT_EQ(dialog.choice().application, kPxe);
    EXPECT_EQ(dialog.choice().file, "");
    dialog.findChild<QRadioButton*>("radio1045")->click();
    EXPECT_EQ(dialog.choice().file, "/opt/ovalgate/bin/bootptab");

    // "..." starts at the typed path; Cancel there keeps it.
    choosers.answers = {std::nullopt, QString("/srv/tftp/bootptab")};
    // Takes the first prepared answer, the cancelled one; the second click gets the path. The
    // start recorded for that second call shows that the text survived the cancel.
    ASSERT_TRUE(qtk::testing::ClickButton(&dialog, "button1002"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>("edit1046")->text(), "/opt/ovalgate/bin/bootptab");
    ASSERT_TRUE(qtk::testing::ClickButton(&dialog, "button1002"));
    EXPECT_EQ(choosers.calls.back().start, "/opt/ovalgate/bin/bootptab");
    EXPECT_EQ(dialog.choice().file, "/srv/tftp/bootptab");

    // The accelerators of the labels choose.
    dialog.show();
    dialog.activateWindow();
    // Qt delivers accelerators to the active window, so keys sent before this wait succeeds could
    // be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(&dialog, Qt::Key_C, Qt::AltModifier);
    // A button's accelerator clicks it after a short press animation.
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return Checked(&dialog, "radio1044"); }));
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("edit1046")->isEnabled());  // stays usable
    EXPECT_EQ(dialog.choice().application, kBootp);
    // The field still holds a path, but the choice follows the radio button and reports no file.
    EXPECT_EQ(dialog.choice().file, "");  // a new file
}

TEST(FirstRunDialog, OkStoresTheChoiceOrStaysOpenWithTheReason) {
    qtk::FakeFileChoosers choosers;
    qtk::FakeMessageBoxes boxes;
    std::vector<FirstRunChoice> stored;
    std::string verdict = "Error:\nThe setting \"Application\" could not be stored in /x/user.reg.\nRead-only";
    // Captures by reference: each attempt is recorded, and the answer is whatever verdict holds at
    // the moment of the click.
    FirstRunDialog dialog(choosers, boxes, "/nowhere/bootptab", [&](const FirstRunChoice& choice) {
        stored.push_back(choice);
        return verdict;
    });
    dialog.show();
    ASSERT_TRUE(qtk::testing::ClickButton(&dialog, "okButton"));
    EXPECT_TRUE(dialog.isVisible());
    // Must hold before shown[0] is read; it also proves that one failed attempt gives one message.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), verdict);
    EXPECT_EQ(boxes.shown[0].icon, qtk::Icon::Error);
    // An empty verdict means stored, so the same open dialog accepts on the next click. Both
    // attempts end up in `stored`, the refused one first.
    verdict.clear();
    ASSERT_TRUE(qtk::testing::ClickButton(&dialog, "okButton"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].application, kPxe);
}

TEST(PreferencesDialog, OpeningStatesAndTheAddressField) {
    qtk::FakeHelp help;
    struct Case {
        PreferencesValues values;
        const char* app;
        const char* format;
        const char* eol;
        bool ipEnabled;
    };
    // The second row turns every flag over, so each radio choice is seen in both states. The
    // address can be edited in the BOOTP row only.
    const Case cases[] = {
        {{false, false, false, "192.168.10.1"}, "radio1038", "radio1017", "radio1016", true},
        {{true, true, true, ""}, "radio1039", "radio1014", "radio1015", false},
    };
    for (const Case& c : cases) {
        PreferencesDialog dialog(c.values, help);
        EXPECT_TRUE(Checked(&dialog, c.app));
        EXPECT_TRUE(Checked(&dialog, c.format));
        EXPECT_TRUE(Checked(&dialog, c.eol));
        auto* ip = dialog.findChild<QLineEdit*>("ip110");
        EXPECT_EQ(ip->isEnabled(), c.ipEnabled);
        EXPECT_EQ(ip->text().toStdString(), c.values.ip);
        EXPECT_EQ(dialog.values().pxe, c.values.pxe);
    }

    PreferencesDialog dialog({true, false, false, ""}, help);
    auto* ip = dialog.findChild<QLineEdit*>("ip110");
    dialog.findChild<QRadioButton*>("radio1038")->click();
    EXPECT_TRUE(ip->isEnabled());
    // After "10.1.30" another 0 would make 300, above the 255 an address part can hold, so that
    // key is dropped and ".4" carries on from 30.
    QTest::keyClicks(ip, "10.1.300.4");  // the field takes addresses only
    EXPECT_EQ(ip->text(), "10.1.30.4");
    ip->clear();
    QTest::keyClicks(ip, "10.1.2.4");
    dialog.findChild<QRadioButton*>("radio1039")->click();
    EXPECT_FALSE(ip->isEnabled());
    EXPECT_EQ(dialog.values().ip, "10.1.2.4");  // read also when disabled
    ASSERT_TRUE(qtk::testing::ClickButton(&dialog, "helpButton"));
    // Comparing the whole list also shows that help was opened exactly once.
    EXPECT_EQ(help.shown, std::vector<int>{21});
}

TEST(EditHeaderDialog, GrowsFromItsDesignedSizeOnly) {
    qtk::FakeHelp help;
    // Goes in with CR LF, but the edit control hands its text back with plain LF between lines.
    EditHeaderDialog dialog("# a\r\n# b", help);
    EXPECT_EQ(dialog.edit()->toPlainText(), "# a\n# b");
    dialog.show();
    // Sizes and positions are read only after the window is exposed, when the layout has been
    // applied.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QSize designed = dialog.size();
    EXPECT_EQ(designed, dialog.minimumSize());
    const QRect edit = dialog.edit()->geometry();
    QWidget* okButton = dialog.findChild<QWidget*>("okButton");
    // Mapped to dialog coordinates, so the comparison holds even if the button sits inside a
    // nested widget.
    const QPoint ok = okButton->mapTo(&dialog, QPoint());
    dialog.resize(designed + QSize(100, 50));
    // Lets the layout react to the new size before geometry is read again. The edit field takes
    // the whole 100 by 50 of growth, and the OK button moves by the same amount without leaving
    // its corner.
    QApplication::processEvents();
    EXPECT_EQ(dialog.edit()->geometry().size(), edit.size() + QSize(100, 50));
    EXPECT_EQ(okButton->mapTo(&dialog, QPoint()), ok + QPoint(100, 50));
    // Asks for less than the minimum size; Qt holds the dialog at the minimum, which equals the
    // designed size.
    dialog.resize(designed - QSize(50, 50));
    EXPECT_EQ(dialog.size(), designed);
}

}  // namespace
