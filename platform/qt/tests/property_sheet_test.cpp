/*
 * Drives a three-page property sheet by mouse and keys and checks which page hooks it calls, and
 * in what order. The pages write their hook calls to one log owned by the fixture, while fake
 * message boxes and a fake help record what would have been shown. Tests clear the log before the
 * step they look at, so a comparison covers just the calls since then.
 */
#include "qtk/property_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/testing/offscreen.h"

namespace {

// A page with one field that must not be empty, which records what the
// sheet asked of it.
class FieldPage : public qtk::PropertyPage {
public:
    // The field starts as "x", so the leave check passes until a test empties it.
    FieldPage(const QString& title, int help, qtk::MessageBoxes& boxes, std::vector<QString>& log)
        : PropertyPage(title, help), boxes_(boxes), log_(log), field(new QLineEdit("x", this)) {
        field->setObjectName(title + "Field");
        (new QVBoxLayout(this))->addWidget(field);
        // textEdited comes from typing and not from setText(), so a test that wants the page
        // marked as modified has to send keys.
        connect(field, &QLineEdit::textEdited, this, [this] { SetModified(); });
    }
    void OnSetActive() override { log_.push_back("enter " + title()); }
    bool OnKillActive() override {
        // Logged before the check, so a refused leave shows up in the log as well.
        log_.push_back("leave " + title());
        if (!field->text().isEmpty()) return true;
        boxes_.Error(this, "Enter a name.");
        field->setFocus();
        return false;
    }
    bool OnApply() override {
        log_.push_back("apply " + title());
        return true;
    }
    void OnCancel() override { log_.push_back("cancel " + title()); }

private:
    qtk::MessageBoxes& boxes_;
    std::vector<QString>& log_;

public:
    QLineEdit* field;
};

class PropertySheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto [title, ctx] : {std::pair{"General", 30}, {"Files", 31}, {"Log", 32}}) {
            pages.push_back(new FieldPage(title, ctx, boxes, log));
            sheet.AddPage(pages.back());
        }
        sheet.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Drops whatever was logged while the sheet was built and shown, so expectations start at
        // the test's own first action.
        log.clear();
    }
    void ClickTab(int index) {
        QTabBar* bar = sheet.findChild<QTabWidget*>("pages")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
    QPushButton* Button(const char* name) { return sheet.findChild<QPushButton*>(name); }

    qtk::FakeMessageBoxes boxes;
    qtk::FakeHelp help;
    std::vector<QString> log;
    // Declared after boxes, help and log, and so destroyed before them: the sheet is given the
    // help pointer, and the pages hold references to the other two.
    qtk::PropertySheet sheet{"Settings", &help};
    std::vector<FieldPage*> pages;
};

TEST_F(PropertySheetTest, OpensWithTheFocusInThePagesFirstField) {
    QApplication::setActiveWindow(&sheet);
    EXPECT_EQ(sheet.focusWidget(), pages[0]->field);
}

TEST_F(PropertySheetTest, AFailedLeaveCheckKeepsThePageAndItsInput) {
    pages[0]->field->clear();
    ClickTab(1);
    EXPECT_EQ(sheet.currentIndex(), 0);
    EXPECT_EQ(sheet.findChild<QTabWidget*>("pages")->currentIndex(), 0);
    // No "enter Files" follows: the refused leave ends the switch before the next page hears of
    // it.
    EXPECT_EQ(log, (std::vector<QString>{"leave General"}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Enter a name.");

    QTest::keyClicks(pages[0]->field, "srv1");
    ClickTab(2);
    EXPECT_EQ(sheet.currentIndex(), 2);
    EXPECT_EQ(pages[0]->field->text(), "srv1");
    // The first "leave General" is the refused try, the second the one that went through.
    EXPECT_EQ(log, (std::vector<QString>{"leave General", "leave General", "enter Log"}));
}

TEST_F(PropertySheetTest, OkChecksTheCurrentPageThenAppliesTheVisitedPages) {
    ASSERT_TRUE(sheet.SetCurrentPage(2));
    pages[2]->field->clear();
    log.clear();
    QTest::mouseClick(Button("okButton"), Qt::LeftButton);
    EXPECT_TRUE(sheet.isVisible());
    // The leave check failed, so no page was applied, not even General, which had nothing wrong.
    EXPECT_EQ(log, (std::vector<QString>{"leave Log"}));

    pages[2]->field->setText("on");
    log.clear();
    QTest::mouseClick(Button("okButton"), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // "Files" was never shown: it has nothing to take.
    EXPECT_EQ(log, (std::vector<QString>{"leave Log", "apply General", "apply Log"}));
}

TEST_F(PropertySheetTest, ApplyFollowsChangesAndCancelReachesVisitedPages) {
    QPushButton* apply = Button("applyButton");
    EXPECT_FALSE(apply->isEnabled());
    QTest::keyClicks(pages[0]->field, "y");
    EXPECT_TRUE(apply->isEnabled());
    int applied = 0;
    QObject::connect(&sheet, &qtk::PropertySheet::applied, [&] { ++applied; });
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_TRUE(sheet.isVisible());

    // Files is visited now but Log is not, which is why Log is absent from the cancel calls below.
    ClickTab(1);
    log.clear();
    QTest::mouseClick(Button("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_EQ(log, (std::vector<QString>{"cancel General", "cancel Files"}));
}

TEST_F(PropertySheetTest, HelpAndF1OpenTheCurrentPagesContext) {
    QTest::mouseClick(Button("helpButton"), Qt::LeftButton);
    ClickTab(2);
    QTest::keyClick(pages[2]->field, Qt::Key_F1);
    // 30 and 32 are the contexts SetUp() gave to General and Log.
    EXPECT_EQ(help.shown, (std::vector<int>{30, 32}));
}

}  // namespace
