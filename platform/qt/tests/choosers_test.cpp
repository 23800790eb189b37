/*
 * Checks the suffix derived from a file filter, and drives a real save chooser through naming a
 * new file and declining to replace an old one. SaveFile blocks while its dialog is open, so each
 * WhenModal callback is registered before the call and closes the dialog from inside.
 */
#include "qtk/choosers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include "qtk/testing/offscreen.h"

namespace {

using qtk::testing::WhenModal;

// Only a first filter with a single "*.ext" pattern gives a suffix; several patterns, "*" or
// "bootptab*" give an empty one.
TEST(Choosers, DefaultSuffixComesFromTheFirstFilter) {
    const std::pair<const char*, const char*> cases[] = {
        {"Log files (*.log);;All Files (*)", "log"},
        {"TFTP Log files (*.log)", "log"},
        {"All Files (*)", ""},
        {"Menu files (*.mnu *.mlt *.pxe);;All Files (*)", ""},
        {"BOOTPTAB files (bootptab*);;All Files (*)", ""},
        {"", ""},
    };
    for (const auto& [filter, suffix] : cases) EXPECT_EQ(qtk::DefaultSuffixOf(filter), suffix) << filter;
}

// The save chooser names a new file (".log" added to a bare name) and asks
// before it replaces one that exists.
TEST(Choosers, SaveNamesANewFileAndAsksBeforeReplacing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qtk::QtFileChoosers choosers;
    const QString filter = "Log files (*.log);;All Files (*)";
    auto type = [](QFileDialog* d, const QString& name) {
        auto* edit = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(edit);
        edit->setText(name);
    };
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        type(d, "new");
        // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // chooser's own version still runs.
        static_cast<QDialog*>(d)->accept();
    });
    EXPECT_EQ(choosers.SaveFile(nullptr, "Select log file...", dir.path(), filter), dir.filePath("new.log"));

    QFile old(dir.filePath("old.log"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    bool asked = false;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        type(d, "old.log");
        // Must be registered before accept(), which does not return until the question is
        // answered.
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            asked = true;
            box->button(QMessageBox::No)->click();
        });
        static_cast<QDialog*>(d)->accept();   // the question comes first; No keeps the chooser open
        EXPECT_TRUE(d->isVisible());
        // After No the chooser is still open; without this SaveFile would not return. Cancelling
        // gives the empty result expected below.
        d->reject();
    });
    EXPECT_FALSE(choosers.SaveFile(nullptr, "Select log file...", dir.path(), filter));
    EXPECT_TRUE(asked);
}

}  // namespace
