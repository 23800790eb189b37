#include "qtk/help.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "qtk/testing/offscreen.h"

namespace {

TEST(HelpPage, FoundInTheNearestShareFolderAbove) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    ASSERT_TRUE(top.mkpath("usr/bin") && top.mkpath("usr/share/ovalgate/help") && top.mkpath("build/a/b/c") &&
                top.mkpath("build/share/ovalgate/help") && top.mkpath("build/a/share/ovalgate/help"));
    for (const char* page : {"usr/share/ovalgate/help/bootp.html", "build/share/ovalgate/help/bootp.html",
                             "build/a/share/ovalgate/help/other.html"}) {
        QFile f(top.filePath(page));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* program;
        const char* start;
        const char* expected;  // relative to the root; "" for none
    };
    const Case cases[] = {
        {"bootp", "usr/bin", "usr/share/ovalgate/help/bootp.html"},        // installed
        {"bootp", "build/a/b/c", "build/share/ovalgate/help/bootp.html"},  // build tree, skips a/share
        {"bootp", "build", "build/share/ovalgate/help/bootp.html"},
        {"other", "build/a/b/c", "build/a/share/ovalgate/help/other.html"},
        {"missing", "usr/bin", ""},
        {"../bootp", "usr/bin", ""},  // a program name is never a path
        {"", "usr/bin", ""},
    };
    for (const Case& c : cases) {
        const QString expected = *c.expected ? top.filePath(c.expected) : QString();
        EXPECT_EQ(qtk::FindHelpPage(c.program, top.filePath(c.start)), expected) << c.program << " from " << c.start;
    }
}

TEST(HelpPage, TheBuildTreeCopyIsFoundFromATestProgram) {
    EXPECT_TRUE(qtk::FindHelpPage("qtk_test").endsWith("/share/ovalgate/help/qtk_test.html"));
}

TEST(HelpWindow, OpensAtTheContextsAnchor) {
    qtk::HelpWindow help("qtk_test", "Kit");
    ASSERT_FALSE(help.pagePath().isEmpty());
    EXPECT_EQ(help.windowTitle(), "Kit Help");
    help.ShowContext(51);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    QTextBrowser* browser = help.findChild<QTextBrowser*>("helpBrowser");
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->source().fragment(), "ctx-51");
    EXPECT_TRUE(browser->toPlainText().contains("The second topic"));
    // Far down the page: the view moved to it, and back up for the other one.
    QScrollBar* bar = browser->verticalScrollBar();
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return bar->value() > 0; }));
    const int far = bar->value();
    help.ShowContext(50);
    EXPECT_EQ(browser->source().fragment(), "ctx-50");
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return bar->value() < far; }));
}

TEST(HelpWindow, SaysSoWhenThereIsNoPage) {
    qtk::HelpWindow help("no-such-program", "Kit");
    help.ShowContext(50);
    EXPECT_TRUE(help.pagePath().isEmpty());
    EXPECT_TRUE(help.browser()->toPlainText().contains("No help page for no-such-program"));
}

TEST(HelpWindow, F1AsksForTheContextOfTheMoment) {
    qtk::FakeHelp help;
    QWidget window;
    auto* edit = new QLineEdit(&window);
    int context = 50;
    qtk::InstallF1(&window, &help, [&] { return context; });
    window.show();
    window.activateWindow();  // a window shortcut needs an active window
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);  // from a child: the window's shortcut
    context = 57;
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(help.shown, (std::vector<int>{50, 57}));
}

// Help asked for from a modal dialog (and a help window already open when
// one comes up) takes keys and scrolls while the dialog stays up; Escape and
// Ctrl+W close it; one window at a time per program.
// Whether a window is blocked by a modal one, as the events it got say.
class BlockWatch : public QObject {
public:
    explicit BlockWatch(QObject* window) { window->installEventFilter(this); }
    bool blocked = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::WindowBlocked) blocked = true;
        if (event->type() == QEvent::WindowUnblocked) blocked = false;
        return false;
    }
};

TEST(HelpWindow, UsableBesideAModalDialogAndClosedByItsKeys) {
    qtk::HelpWindow help("qtk_test", "Kit");
    BlockWatch watch(&help);
    qtk::HelpWindow other("no-such-program", "Other");
    help.ShowContext(50);   // already open when the dialog comes up
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
    QWidget main;
    main.show();
    QDialog dialog(&main);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_FALSE(watch.blocked);
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            help.ShowContext(51);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
            EXPECT_FALSE(watch.blocked);
            help.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&help));
            // The page scrolls by keys while the dialog is up.
            QScrollBar* bar = help.browser()->verticalScrollBar();
            bar->setValue(0);
            QTest::keyClick(help.browser(), Qt::Key_End);
            EXPECT_GT(bar->value(), 0);
            QTest::keySequence(&help, keys);
            EXPECT_FALSE(help.isVisible()) << keys.toString().toStdString();
        }
        // Another help window of the process closes when this one opens.
        other.ShowContext(0);
        help.ShowContext(50);
        EXPECT_FALSE(other.isVisible());
        EXPECT_TRUE(dialog.isVisible());
        checked = true;
        dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(checked);
}

}  // namespace
