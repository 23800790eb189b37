/*
 * Checks how the grab file name is read from the arguments and which widget ends up in the saved
 * picture. Each grab reports through a callback that sets one flag and raises one counter, so the
 * test waits on the counter before it looks at the flag or the file.
 */
#include "qtk/grab.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "qtk/testing/offscreen.h"

namespace {

TEST(Grab, TheFileComesFromEitherForm) {
    EXPECT_EQ(qtk::GrabFileArgument({"bootp", "--grab", "a.png"}), "a.png");
    EXPECT_EQ(qtk::GrabFileArgument({"bootp", "-x", "--grab=b.png"}), "b.png");
    EXPECT_EQ(qtk::GrabFileArgument({"bootp", "--grab"}), "");
    EXPECT_EQ(qtk::GrabFileArgument({"--grab", "c.png"}), "");  // the program's own name
}

TEST(Grab, SavesTheOpenDialogElseTheWindow) {
    QTemporaryDir dir;
    QWidget window;
    window.resize(300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    int calls = 0;
    bool written = false;
    const QString plain = dir.filePath("window.png");
    qtk::GrabLater(&window, plain, 0, [&](bool ok) { written = ok, ++calls; });
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return calls == 1; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(QImage(plain).size(), window.size());

    QDialog dialog(&window);
    (new QVBoxLayout(&dialog))->addWidget(new QLabel("a dialog", &dialog));
    dialog.setFixedSize(120, 80);
    const QString modal = dir.filePath("dialog.png");
    // Queued before exec(), which blocks: the callback runs inside the dialog's own event loop and
    // has to accept the dialog, or exec() would not return.
    qtk::GrabLater(&window, modal, 0, [&](bool ok) {
        written = ok, ++calls;
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(written);
    EXPECT_EQ(QImage(modal).size(), QSize(120, 80));

    // The folder does not exist, so the callback must still come, with false.
    qtk::GrabLater(&window, dir.filePath("no/such/folder/x.png"), 0, [&](bool ok) { written = ok, ++calls; });
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return calls == 3; }));
    EXPECT_FALSE(written);
}

}  // namespace
