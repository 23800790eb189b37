// The main of every widget test: a QApplication on the offscreen platform
// (unless the environment names another, as under xvfb-run) and a private
// runtime folder, then GoogleTest.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <string>

#include "qtk/testing/offscreen.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QT_STYLE_OVERRIDE", "Fusion", 0);
    // Qt wants a 0700 folder of our own there; a fresh one, also when the
    // environment names the user's, keeps the single-instance sockets apart
    // from tests that run side by side and from the user's own programs.
    std::string runtime = QDir::tempPath().toStdString() + "/ovalgate-qt-test-XXXXXX";
    if (mkdtemp(runtime.data())) {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    } else {
        std::fprintf(stderr, "cannot make a runtime folder in %s\n", qUtf8Printable(QDir::tempPath()));
        return 1;
    }
    int rc;
    {
        QApplication app(argc, argv);
        qtk::testing::InstallOffscreenMessageFilter();
        qtk::testing::InstallModalWatchdog(20000);
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    QDir(QString::fromStdString(runtime)).removeRecursively();
    return rc;
}
