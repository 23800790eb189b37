/*
 * Checks that work handed to WhenExposed() runs a single time once the window is exposed, or after
 * a time limit if it is never shown.
 */
#include "qtk/when_exposed.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include "qtk/testing/offscreen.h"

namespace {

TEST(WhenExposed, RunsOnceTheWindowIsOnTheScreen) {
    QWidget window;
    bool exposedAtRun = false;
    int runs = 0;
    qtk::WhenExposed(&window, [&] {
        ++runs;
        exposedAtRun = window.windowHandle() && window.windowHandle()->isExposed();
    });
    window.show();
    ASSERT_TRUE(qtk::testing::WaitUntil([&] { return runs > 0; }));
    EXPECT_TRUE(exposedAtRun);
    // Gives a second run 100 ms to turn up and expects the wait to fail.
    EXPECT_FALSE(qtk::testing::WaitUntil([&] { return runs > 1; }, 100));

    // A window that is never shown: the work still runs, after the limit.
    QWidget hidden;
    bool ran = false;
    qtk::WhenExposed(&hidden, [&] { ran = true; }, 50);
    EXPECT_TRUE(qtk::testing::WaitUntil([&] { return ran; }));
}

}  // namespace
