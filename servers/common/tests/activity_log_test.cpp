#include "servers/activity_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace servers {
namespace {

TEST(ActivityLogTest, TimeStamp) {
    const struct { clk::LocalTime t; const char* text; } cases[] = {
        {{2026, 12, 14, 1, 10, 15, 59, 999}, "12/14/26 10:15"},
        {{2000, 1, 2, 0, 0, 5, 0, 0}, "01/02/00 00:05"},
        {{1999, 7, 31, 6, 23, 59, 0, 0}, "07/31/99 23:59"},
    };
    for (const auto& k : cases) {
        clk::FakeClock clock;
        clock.SetLocal(k.t);
        EXPECT_EQ(LogTimeStamp(clock), k.text);
    }
}

TEST(ActivityLogTest, LinesGoToDisplayAndFileWithCrLf) {
    const std::string path = test::TempDir() + "/activity.log";
    std::vector<std::string> shown;
    ActivityLog log;
    log.SetDisplay([&](const std::string& l) { shown.push_back(l); });
    log.Write("before logging");
    EXPECT_EQ(test::ReadFile(path), "");

    log.Configure(true, path, 10);
    // An activity line has no length limit of its own.
    const std::string longLine(3000, 'x');
    log.Write("one");
    log.Write(longLine);
    EXPECT_EQ(test::ReadFile(path), "one\r\n" + longLine + "\r\n");
    EXPECT_EQ(shown, (std::vector<std::string>{"before logging", "one", longLine}));
}

TEST(ActivityLogTest, FileIsEmptiedAtTheSizeLimit) {
    const std::string path = test::TempDir() + "/limit.log";
    ActivityLog log;
    log.Configure(true, path, 1);
    const std::string line(100, 'a');   // 102 bytes a line with CR LF
    for (int i = 0; i < 11; ++i) log.Write(line);   // 1122 bytes: passed 1024 after the 11th
    EXPECT_EQ(test::ReadFile(path).size(), 11u * 102);
    log.Write("fresh");
    EXPECT_EQ(test::ReadFile(path), "fresh\r\n");

    // A limit of 0 keeps only the last line.
    log.Configure(true, path, 0);
    log.Write("first");
    log.Write("last");
    EXPECT_EQ(test::ReadFile(path), "last\r\n");

    // A limit whose byte count passes 32 bits is not wrapped to a small one.
    log.Configure(true, path, 0x00400000);   // 4 GiB
    log.Write("kept");
    EXPECT_EQ(test::ReadFile(path), "last\r\nkept\r\n");
}

// What cannot be a log file (a link would have the writer append to, or
// empty, the file it names; opening a FIFO would wait for a reader) drops the
// file's lines with one report, while the display keeps getting them.
TEST(ActivityLogTest, UnusableFileDropsLinesWithOneReport) {
    const std::string dir = test::TempDir();
    test::WriteFile(dir + "/target", "precious\n");
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link.log").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0644), 0);
    const struct { std::string path; std::string report; } cases[] = {
        {dir + "/link.log", "it is a symbolic link"},
        {dir + "/fifo.log", "it is not a regular file"},
        {dir, "it is not a regular file"},
        {dir + "/missing/x.log", "No such file or directory"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        std::vector<std::string> shown, reports;
        ActivityLog log;
        log.SetDisplay([&](const std::string& l) { shown.push_back(l); });
        log.Configure(true, k.path, 0);   // a limit of 0 would empty the file
        log.Write("one");
        log.Write("two");
        EXPECT_EQ(shown, (std::vector<std::string>{"one", "The log file " + k.path + " is not written: " + k.report +
                                                              ".", "two"}));
        // A report hook takes the report in place of the display.
        ActivityLog hooked;
        hooked.SetProblemReport([&](const std::string& r) { reports.push_back(r); });
        hooked.Configure(true, k.path, 0);
        hooked.Write("three");
        hooked.Write("four");
        EXPECT_EQ(reports.size(), 1u);
    }
    EXPECT_EQ(test::ReadFile(dir + "/target"), "precious\n");

    // Once the path works again, lines reach the file, and a new failure is
    // reported again.
    std::vector<std::string> reports;
    ActivityLog log;
    log.SetProblemReport([&](const std::string& r) { reports.push_back(r); });
    const std::string path = dir + "/later.log";
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    log.Configure(true, path, 10);
    log.Write("lost");
    ASSERT_EQ(unlink(path.c_str()), 0);
    log.Write("kept");
    ASSERT_EQ(mkfifo((path + ".x").c_str(), 0644), 0);
    ASSERT_EQ(rename((path + ".x").c_str(), path.c_str()), 0);
    log.Write("lost again");
    EXPECT_EQ(reports.size(), 2u);
    ASSERT_EQ(unlink(path.c_str()), 0);
}

TEST(ActivityLogTest, LogFilePathChecks) {
    const std::string dir = test::TempDir();
    test::WriteFile(dir + "/text.log", "line one\r\n\tindented \xe9t\xe9\n");
    test::WriteFile(dir + "/binary.log", std::string("MZ\x90\0\x03", 5));
    test::WriteFile(dir + "/readonly.log", "x\n");
    chmod((dir + "/readonly.log").c_str(), 0444);
    // A FIFO with no writer would block a read; it must be refused at once.
    ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0644), 0);
    // The writer never follows a final link, so a link is no log file either.
    ASSERT_EQ(symlink((dir + "/text.log").c_str(), (dir + "/link.log").c_str()), 0);
    const struct { std::string path; std::string message; } cases[] = {
        {dir + "/new.log", ""},
        {dir + "/text.log", ""},
        {dir + "/missing/new.log", "Error:\nInvalid log file path."},
        {dir + "/text.log/x", "Error:\nInvalid log file path."},
        {dir + "/binary.log", "Error:\nThe selected log file does not appear to be a text file."},
        {dir + "/readonly.log", "Error:\nThe selected log file is write protected."},
        {"", "Error:\nInvalid log file path."},
        {dir + "/fifo.log", "Error:\nThe selected log file does not appear to be a text file."},
        {dir + "/link.log", "Error:\nThe selected log file does not appear to be a text file."},
        {"/dev/zero", "Error:\nThe selected log file does not appear to be a text file."},
    };
    for (const auto& k : cases) EXPECT_EQ(CheckLogFilePath(k.path), k.message) << k.path;
    EXPECT_NE(CheckLogFilePath(dir), "");   // a folder is no log file
}

}  // namespace
}  // namespace servers
