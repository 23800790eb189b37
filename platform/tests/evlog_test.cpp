/*
 * Checks how evlog fills message texts, reads a severity from an event id and writes reports to
 * the file named by OVALGATE_EVENTLOG.
 */
#include "platform/evlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

TEST(Evlog, FormatFillsInsertsAndEscapesControls) {
    EXPECT_EQ(evlog::Format("File %1 sent to %2.", {"boot.img", "10.0.0.2"}), "File boot.img sent to 10.0.0.2.");
    EXPECT_EQ(evlog::Format("%1|%3", {"a"}), "a|");
    EXPECT_EQ(evlog::Format("%1", {"x\ny"}), "x\\x0ay");
    EXPECT_EQ(evlog::Format("100%", {}), "100%");
}

TEST(Evlog, SeverityFromId) {
    EXPECT_EQ(evlog::TypeOfId(0x40000001), evlog::Type::Information);
    EXPECT_EQ(evlog::TypeOfId(0x80000005), evlog::Type::Warning);
    EXPECT_EQ(evlog::TypeOfId(0xC000000A), evlog::Type::Error);
}

TEST(Evlog, EventFileGetsOneLinePerReport) {
    std::string file = testing::TempDir() + "/events.log";
    // Lines left by an earlier run would come before the two read back below.
    std::remove(file.c_str());
    setenv("OVALGATE_EVENTLOG", file.c_str(), 1);
    std::vector<evlog::Message> table = {{0xC000000A, "Socket error %1 on %2.\r\n"}};
    evlog::Report("TestSource", table, 0xC000000A, {"98", "eth0"});
    // This id is not in the table, yet it still gets a line, with its severity.
    evlog::Report("TestSource", table, 0x40000001, {});
    unsetenv("OVALGATE_EVENTLOG");
    std::ifstream in(file);
    std::string l1, l2, l3;
    ASSERT_TRUE(std::getline(in, l1));
    ASSERT_TRUE(std::getline(in, l2));
    EXPECT_FALSE(std::getline(in, l3));
    // The message's closing \r\n arrives as two spaces, which keeps the report on one line.
    EXPECT_NE(l1.find("\tTestSource\terror\t0xC000000A\tSocket error 98 on eth0.  "), std::string::npos) << l1;
    EXPECT_NE(l2.find("\tinformation\t0x40000001\t"), std::string::npos) << l2;
}
