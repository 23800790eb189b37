#include "servers/settings.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "ovtest/long_path.h"
#include "platform/reg.h"
#include "test_support.h"

namespace servers {
namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::TempDir();
        setenv("OVALGATE_ROOT", root.c_str(), 1);
    }
    void TearDown() override { unsetenv("OVALGATE_ROOT"); }
    // The test's own root is always writable: a store that cannot hold
    // values there is a fault, not a reason to skip.
    void Store(ServerKind kind, reg::Key& key) {
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, KeyPath(kind), key), reg::ERROR_SUCCESS) << reg::LastError();
    }
    // A store that can be read.
    void Read(ServerKind kind, ServerSettings& s, std::vector<std::string>* problems = nullptr) {
        std::string unreadable;
        EXPECT_TRUE(ReadServerSettings(kind, s, unreadable, problems)) << unreadable;
    }
    std::string root;
};

TEST_F(SettingsTest, MissingKeyGivesDefaults) {
    ServerSettings s;
    Read(ServerKind::Pxe, s);
    EXPECT_EQ(s.logFile, root + "/var/log/ovalgate/Varnel-PXE.log");
    EXPECT_EQ(s.logSizeKb, 10u);
    EXPECT_FALSE(s.logging);
    EXPECT_FALSE(s.proxy);
    EXPECT_EQ(s.dataFile, "");
}

TEST_F(SettingsTest, ValuesAndTheYesNoRule) {
    reg::Key key;
    ASSERT_NO_FATAL_FAILURE(Store(ServerKind::Bootp, key));
    key.SetString("Broadcast", "Yes");
    key.SetString("Logging", "yes");
    key.SetString("Log file", "/var/tmp/b.log");
    key.SetString("Data file", "/srv/bootptab");
    ServerSettings s;
    Read(ServerKind::Bootp, s);
    EXPECT_TRUE(s.broadcast);
    EXPECT_FALSE(s.logging);               // only exactly "Yes" is on
    EXPECT_EQ(s.logFile, "/var/tmp/b.log");
    EXPECT_EQ(s.logSizeKb, 0u);             // a log file without a size: limit 0
    EXPECT_EQ(s.dataFile, "/srv/bootptab");

    s.logging = true;
    s.logSizeKb = 25;
    ASSERT_EQ(WriteServerSettings(ServerKind::Bootp, s), reg::ERROR_SUCCESS);
    ServerSettings again;
    Read(ServerKind::Bootp, again);
    EXPECT_TRUE(again.logging);
    EXPECT_EQ(again.logSizeKb, 25u);
    std::string text;
    key.GetString("Logging", text);
    EXPECT_EQ(text, "Yes");
}

// Settings that exist but cannot be read are never replaced by the
// built-in values: the read fails, names the file and the reason, and what
// was in use stays.
TEST_F(SettingsTest, AStoreThatCannotBeReadIsSaidAndChangesNothing) {
    reg::Key key;
    ASSERT_NO_FATAL_FAILURE(Store(ServerKind::Pxe, key));
    ASSERT_EQ(key.SetString("Proxy", "Yes"), reg::ERROR_SUCCESS);
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    } cases[] = {
        {"a file that does not parse", [&] { test::WriteFile(hive, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\nnonsense\n"); },
         ":4: "},
        {"a folder in its place", [&] { ::unlink(hive.c_str()); ::mkdir(hive.c_str(), 0755); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        c.damage();
        ServerSettings s;
        s.dataFile = "/srv/in-use";
        s.proxy = true;
        std::string unreadable;
        EXPECT_FALSE(ReadServerSettings(ServerKind::Pxe, s, unreadable)) << c.what;
        EXPECT_EQ(unreadable.find(hive), 0u) << c.what << ": " << unreadable;
        EXPECT_NE(unreadable.find(c.reason), std::string::npos) << c.what << ": " << unreadable;
        EXPECT_EQ(s.dataFile, "/srv/in-use") << c.what;
        EXPECT_TRUE(s.proxy) << c.what;
        EXPECT_EQ(s.logFile, "") << c.what;
        ::rmdir(hive.c_str());
    }
}

// A 272-character path whose first 255 characters name another file that
// exists: cutting it would load and store that other file.
TEST_F(SettingsTest, OverLongPathsAreRefusedNotCut) {
    const ovtest::LongPath made = ovtest::MakeLongPath(root);
    const std::string& longPath = made.path;
    const std::string& shortPath = made.prefix;
    ASSERT_EQ(shortPath.size(), 255u);
    ASSERT_EQ(longPath.size(), 272u);

    reg::Key key;
    ASSERT_NO_FATAL_FAILURE(Store(ServerKind::Bootp, key));
    key.SetString("Data file", longPath);
    key.SetString("Log file", longPath + ".log");
    ServerSettings s;
    s.dataFile = "/srv/in-use";
    std::vector<std::string> problems;
    Read(ServerKind::Bootp, s, &problems);
    EXPECT_EQ(s.dataFile, "/srv/in-use");   // as if absent: what was in use stays
    EXPECT_EQ(s.logFile, root + "/var/log/ovalgate/Varnel-BOOTP.log");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "The Data file path is longer than 255 characters (272) and is not used: " + longPath);
    EXPECT_EQ(problems[1].find("The Log file path is longer than 255 characters (276)"), 0u) << problems[1];

    // Exactly 255 is fine; longer is not written, and nothing is cut.
    s.dataFile = shortPath;
    ASSERT_EQ(WriteServerSettings(ServerKind::Bootp, s), reg::ERROR_SUCCESS);
    ServerSettings again;
    Read(ServerKind::Bootp, again);
    EXPECT_EQ(again.dataFile, shortPath);
    s.dataFile = longPath;
    EXPECT_EQ(WriteServerSettings(ServerKind::Bootp, s), reg::ERROR_INVALID_PARAMETER);
    Read(ServerKind::Bootp, again);
    EXPECT_EQ(again.dataFile, shortPath);
}

// The watch reloads on any change of the file's time and keeps the table in
// use while the file is missing or unreadable.
TEST_F(SettingsTest, DataFileWatch) {
    const std::string path = root + "/bootptab";
    ActivityLog log;
    DataFileWatch watch;
    std::unique_ptr<BootpTable> table;
    auto setTime = [&](time_t t) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };

    EXPECT_FALSE(watch.Tick(path, table, log));   // no file yet
    EXPECT_EQ(table, nullptr);

    test::WriteFile(path, "a:ha=1\n");
    setTime(1000000);
    ASSERT_TRUE(watch.Tick(path, table, log));
    EXPECT_EQ(table->hostCount(), 1u);
    EXPECT_FALSE(watch.Tick(path, table, log));   // unchanged

    setTime(2000000);                              // touched, same text
    EXPECT_TRUE(watch.Tick(path, table, log));
    test::WriteFile(path, "a:ha=1\nb:ha=2\n");
    setTime(500000);                               // older time also reloads
    EXPECT_TRUE(watch.Tick(path, table, log));
    EXPECT_EQ(table->hostCount(), 2u);

    const BootpTable* inUse = table.get();
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(watch.Tick(path, table, log));
    EXPECT_EQ(table.get(), inUse);

    // A path that cannot be loaded is tried again on every tick.
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_FALSE(watch.Tick(path, table, log));
    EXPECT_FALSE(watch.Tick(path, table, log));
    EXPECT_EQ(table.get(), inUse);
    ASSERT_EQ(rmdir(path.c_str()), 0);
    test::WriteFile(path, "c:ha=3\n");
    EXPECT_TRUE(watch.Tick(path, table, log));
    EXPECT_EQ(table->hostCount(), 1u);

    watch.Reset();
    EXPECT_TRUE(watch.Tick(path, table, log));
}

}  // namespace
}  // namespace servers
