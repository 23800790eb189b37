#include "qtk/message_boxes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTextBrowser>

#include "qtk/help.h"
#include "qtk/testing/offscreen.h"

namespace {

using qtk::Answer;
using qtk::Buttons;
using qtk::testing::WhenModal;

// The buttons a box shows, by object name.
QStringList ButtonNames(QDialog* box) {
    QStringList names;
    for (auto* b : box->findChildren<QPushButton*>())
        if (b->isVisible()) names << b->objectName();
    names.sort();
    return names;
}

TEST(MessageBoxes, EachButtonAndEscapeGiveTheirAnswer) {
    struct Case {
        Buttons buttons;
        const char* press;  // a button's object name, or "Escape"
        Answer expected;
        QStringList shown;
    };
    const Case cases[] = {
        {Buttons::Ok, "okButton", Answer::Ok, {"okButton"}},
        {Buttons::Ok, "Escape", Answer::Ok, {"okButton"}},
        {Buttons::OkCancel, "okButton", Answer::Ok, {"cancelButton", "okButton"}},
        {Buttons::OkCancel, "Escape", Answer::Cancel, {"cancelButton", "okButton"}},
        {Buttons::YesNo, "noButton", Answer::No, {"noButton", "yesButton"}},
        {Buttons::YesNoCancel, "yesButton", Answer::Yes, {"cancelButton", "noButton", "yesButton"}},
        {Buttons::YesNoCancel, "Escape", Answer::Cancel, {"cancelButton", "noButton", "yesButton"}},
    };
    qtk::QtMessageBoxes boxes("Kit", nullptr);
    for (const Case& c : cases) {
        bool answered = false;
        WhenModal<QDialog>(
            [&](QDialog* box) {
                answered = true;
                EXPECT_EQ(box->windowTitle(), "Kit");
                EXPECT_EQ(box->findChild<QLabel*>("messageText")->text(), "Go on?");
                EXPECT_EQ(ButtonNames(box), c.shown);  // no Help button without a context
                if (QLatin1String(c.press) == QLatin1String("Escape"))
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    QTest::mouseClick(box->findChild<QPushButton*>(c.press), Qt::LeftButton);
            },
            "messageBox");
        EXPECT_EQ(boxes.Show(nullptr, qtk::Message{qtk::Icon::Question, "Go on?", c.buttons, 0, {}}), c.expected)
            << c.press;
        EXPECT_TRUE(answered) << c.press;
    }
}

// A box is at least as wide as its caption needs in the title bar, however
// short its text ("View Menu File" over "Illegal menu file format.").
TEST(MessageBoxes, ABoxIsWideEnoughForItsTitle) {
    for (const QString caption : {QString("View Menu File"), QString("A caption far longer than the text below it, as some are")}) {
        qtk::QtMessageBoxes boxes(caption, nullptr);
        WhenModal<QDialog>(
            [&](QDialog* box) {
                QFont bold = box->font();
                bold.setBold(true);
                const int title = QFontMetrics(bold).horizontalAdvance(caption);
                const int buttons = 3 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
                EXPECT_GE(box->width(), title + buttons) << caption.toStdString();
                QTest::keyClick(box, Qt::Key_Escape);
            },
            "messageBox");
        boxes.Show(nullptr, qtk::Message{qtk::Icon::Error, "Illegal menu file format.", Buttons::Ok, 0, {}});
    }
}

TEST(MessageBoxes, EscapeDoesNotEndAYesNoBoxAndEnterTakesTheDefault) {
    qtk::QtMessageBoxes boxes("Kit", nullptr);
    WhenModal<QDialog>([](QDialog* box) {
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(box->isVisible());
        QTest::keyClick(box, Qt::Key_Return);  // the default: No, as asked
    });
    qtk::Message m{qtk::Icon::Question, "Delete it?", Buttons::YesNo, 0, Answer::No};
    EXPECT_EQ(boxes.Show(nullptr, m), Answer::No);
}

TEST(MessageBoxes, HelpOpensTheContextAndLeavesTheBoxOpen) {
    qtk::HelpWindow help("qtk_test", "Kit");
    qtk::QtMessageBoxes boxes("Kit", &help);
    bool answered = false;
    WhenModal<QDialog>([&](QDialog* box) {
        QTest::mouseClick(box->findChild<QPushButton*>("helpButton"), Qt::LeftButton);
        EXPECT_TRUE(help.isVisible());
        EXPECT_EQ(help.browser()->source().fragment(), "ctx-51");
        EXPECT_TRUE(box->isVisible());
        help.ShowContext(50);
        // The help window may have taken the activation; F1 is a shortcut of
        // the active window, so give it back to the box first.
        box->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(box));
        QTest::keyClick(box, Qt::Key_F1);  // F1 in the box: its context again
        EXPECT_EQ(help.browser()->source().fragment(), "ctx-51");
        answered = true;
        QTest::mouseClick(box->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    });
    EXPECT_FALSE(boxes.OkCancel(nullptr, "Log file is missing.", qtk::Icon::Warning, 51));
    EXPECT_TRUE(answered);
}

TEST(MessageBoxes, ABoxBlocksItsWindowAndLeavesTheHelpWindowUsable) {
    // A box with a parent blocks that window only; one without blocks all.
    for (bool withParent : {true, false}) {
        QPushButton main("Start"), helpWindow("Next topic");
        for (QPushButton* w : {&main, &helpWindow}) {
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        int mainClicks = 0, helpClicks = 0;
        QObject::connect(&main, &QPushButton::clicked, [&] { ++mainClicks; });
        QObject::connect(&helpWindow, &QPushButton::clicked, [&] { ++helpClicks; });
        qtk::QtMessageBoxes boxes("Kit", nullptr);
        WhenModal<QDialog>([&](QDialog* box) {
            // Through the window, as the platform delivers a click (a
            // widget-level click would skip the modality check).
            for (QPushButton* w : {&main, &helpWindow})
                QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, w->rect().center());
            QTest::mouseClick(box->findChild<QPushButton*>("okButton"), Qt::LeftButton);
        });
        boxes.Info(withParent ? &main : nullptr, "Serving stopped.");
        EXPECT_EQ(mainClicks, 0) << withParent;
        EXPECT_EQ(helpClicks, withParent ? 1 : 0) << withParent;
    }
}

}  // namespace

namespace {

// The helper every widget test leans on: a box that never comes fails the
// test and ends the one that did come, instead of hanging.
TEST(TestHelpers, AnAwaitedBoxThatNeverComesFailsAndFreesTheTest) {
    QDialog other;
    other.setObjectName("otherDialog");
    bool acted = false;
    EXPECT_NONFATAL_FAILURE(
        {
            WhenModal<QDialog>([&](QDialog*) { acted = true; }, "messageBox", 100);
            other.exec();
        },
        "no modal QDialog \"messageBox\" came up");
    EXPECT_FALSE(acted);
    EXPECT_FALSE(other.isVisible());
}

}  // namespace
