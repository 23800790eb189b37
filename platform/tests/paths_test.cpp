/*
 * Checks that a root set in the environment is put before machine paths, without its trailing
 * slashes, and that a fake clock adds up its advances.
 */
#include "platform/clock.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Paths, RootPrefixesMachinePaths) {
    setenv("OVALGATE_ROOT", "/tmp/ovg-root//", 1);
    EXPECT_EQ(paths::Root(), "/tmp/ovg-root");
    EXPECT_EQ(paths::Machine("/srv/tftp"), "/tmp/ovg-root/srv/tftp");
    EXPECT_EQ(paths::LogDir(), "/tmp/ovg-root/var/log/ovalgate");
    EXPECT_EQ(paths::AdminDir(), "/tmp/ovg-root/etc/ovalgate/admin");
    unsetenv("OVALGATE_ROOT");
    // The variable is looked up again after unsetenv, so the prefix is gone.
    EXPECT_EQ(paths::RunDir(), "/run/ovalgate");
    EXPECT_EQ(paths::RunAdminDir(), "/run/ovalgate/admin");
}

TEST(Clock, FakeClockAdvances) {
    clk::FakeClock c;
    c.Advance(250);
    c.Advance(50);
    EXPECT_EQ(c.MonotonicMs(), 300u);
}
