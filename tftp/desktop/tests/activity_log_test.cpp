/*
 * Tests the desktop's log from the inside out: the lines held in memory, the file on disk with its
 * size limit, and the activity log that feeds both. Text printed to the activity log goes to the
 * document and, while a file is open, to that file as well. The wish to log is kept apart from the
 * open file, so a close and a later reopen resume logging, whereas a failed open withdraws the
 * wish and records that in the settings key. The file tests work in temporary folders and compare
 * the bytes on disk.
 */
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "desk_support.h"
#include "tftp/desk/activity_log.h"

namespace tftp::desk {
namespace {

using testing::DeskKey;
using testing::OpenerFor;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

// A line breaks only when a 133rd character arrives, so 132 characters and a line feed give one
// break, not two. 300 characters split into 132, 132 and 36.
TEST(LogDocument, WrapsAfter132CharactersAndDropsCarriageReturns) {
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // lines 0..current
    };
    const std::string l132(132, 'a');
    const Case cases[] = {
        {l132 + "\n", {l132, ""}},
        {l132 + "b", {l132, "b"}},
        {"ab\r\ncd\r", {"ab", "cd"}},
        {std::string(300, 'x'), {std::string(132, 'x'), std::string(132, 'x'), std::string(36, 'x')}},
    };
    for (const auto& c : cases) {
        LogDocument d;
        d.Print(c.text);
        // currentLine() is an index, so one more than it is the number of lines. The assertion
        // stops the test before the loop reads lines that were not filled.
        ASSERT_EQ(d.currentLine() + 1, static_cast<int>(c.lines.size())) << c.text;
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(d.line(static_cast<int>(i)), c.lines[i]) << c.text;
    }
}

TEST(LogDocument, KeepsTheLast500LinesAndWrapsAtTheLastSlotLikeALineFeed) {
    LogDocument d;
    for (int i = 0; i < 600; ++i) d.Print("line " + std::to_string(i) + "\n");
    EXPECT_EQ(d.currentLine(), kStoreLines - 1);
    EXPECT_EQ(d.line(0), "line 101");
    EXPECT_EQ(d.line(498), "line 599");
    EXPECT_EQ(d.line(499), "");
    d.Print(std::string(133, 'z'));
    EXPECT_EQ(d.line(0), "line 102");
    EXPECT_EQ(d.line(498), std::string(132, 'z'));
    EXPECT_EQ(d.line(499), "z");
}

// The limit is given in KB, so 1 means 1024 bytes: a file of exactly that size survives the open,
// one of 1025 is emptied.
TEST(DesktopLogFile, WritesCrLfAndEmptiesOnlyAFilePastItsLimit) {
    TempFolder dir;
    const std::string exact = dir / "exact.log", over = dir / "over.log";
    WriteAll(exact, std::string(1024, 'e'));
    WriteAll(over, std::string(1025, 'o'));
    DesktopLogFile f;
    std::string message;
    ASSERT_TRUE(f.Open(exact, 1, message));
    EXPECT_EQ(ReadAll(exact).size(), 1024u);
    // Past the limit now: the next line starts the file again.
    ASSERT_TRUE(f.Write("a\n", message));
    // The size is compared before the line is added. The write of "a" found 1024 bytes and
    // appended three; this one finds 1027 and begins anew.
    ASSERT_TRUE(f.Write("b\n", message));
    EXPECT_EQ(ReadAll(exact), "b\r\n");
    // Opening a second path on the same object switches it over, with no close in between.
    ASSERT_TRUE(f.Open(over, 1, message));
    EXPECT_EQ(ReadAll(over), "");
    ASSERT_TRUE(f.Write("x\n", message));
    EXPECT_EQ(ReadAll(over), "x\r\n");
    EXPECT_EQ(f.path(), over);
}

TEST(DesktopLogFile, RefusesWhatCannotBeALogWithItsMessage) {
    TempFolder dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string locked = dir / "locked.log";
    int holder = ::open(locked.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    // A flock lock belongs to the open file description, so this one blocks a second open of the
    // file even within the same process.
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::string otherFailure = logtext::kOpenFailed;
    otherFailure.replace(otherFailure.find("%s"), 2, locked);
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {dir / "missing/tftp.log", logtext::kInvalidPath},
        {dir.path(), logtext::kInvalidPath},
        {dir / "fifo", logtext::kInvalidPath},  // refused without blocking
        {"/dev/null", logtext::kInvalidPath},
        {locked, otherFailure},
    };
    for (const auto& c : cases) {
        DesktopLogFile f;
        std::string message;
        EXPECT_FALSE(f.Open(c.path, 10, message)) << c.path;
        EXPECT_EQ(message, c.message) << c.path;
        EXPECT_FALSE(f.IsOpen());
    }
    ::close(holder);
}

// A log a user outside the administrators' group may not write: the
// message says why, who may, and how to join (the child drops to nobody).
TEST(DesktopLogFile, ARefusedOpenTellsANonMemberHowToJoin) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    TempFolder dir;
    const std::string log = dir / "tftp.log";
    // close fails on the -1 of a failed open, so this one check covers both calls.
    ASSERT_EQ(::close(::open(log.c_str(), O_RDWR | O_CREAT, 0644)), 0);
    // The identity is given up in a forked child, which leaves the other tests running as root.
    // Groups go before the user id, since setuid takes away the right to change them. Exit code 3
    // means the drop failed, 1 that the message was wrong.
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            DesktopLogFile f;
            std::string message;
            const bool refused = !f.Open(log, 10, message);
            std::string head = logtext::kOpenFailed;
            head.replace(head.find("%s"), 2, log);
            const bool said = message.rfind(head + "\n\n" + log + ": " + std::strerror(EACCES), 0) == 0;
            const bool hint = message.find("\nadduser nobody ovalgate\n") != std::string::npos;
            std::_Exit(refused && said && hint ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ActivityLog, AFileThatCannotBeOpenedTurnsLoggingOffInTheKey) {
    TempFolder dir;
    DeskKey key;
    key.SetDword("fLogToFile", 1);
    std::vector<std::string> boxes;
    ActivityLog log(AsKeyOpener(OpenerFor(&key)), [&](const std::string& m) { boxes.push_back(m); });
    // The folder does not exist, so the failure comes from Reopen, which acts on the path and the
    // wish set before it.
    log.Configure(dir / "nowhere/", "tftp.log", 10);
    log.SetLogWanted(true);
    log.Reopen();
    EXPECT_FALSE(log.logWanted());
    EXPECT_EQ(key.Dword("fLogToFile"), 0u);
    EXPECT_EQ(boxes, std::vector<std::string>{logtext::kInvalidPath});
    log.Print("still shown\n");
    EXPECT_EQ(log.document().line(0), "still shown");
}

// "two" is printed between the close and the reopen, so the file must lack it. "three" must follow
// "one", which shows that reopening appends.
TEST(ActivityLog, PrintsToScreenAndFileWhileOpenAndKeepsTheWishAcrossAClose) {
    TempFolder dir;
    ActivityLog log(nullptr, nullptr);
    log.Configure(dir.path() + "\\", "tftp.log", 10);  // a folder stored the Windows way
    log.LogFileOn();
    ASSERT_TRUE(log.file().IsOpen());
    log.Print("one\n");
    log.CloseFile();
    log.Print("two\n");
    EXPECT_TRUE(log.logWanted());
    log.Reopen();
    log.Print("three\n");
    EXPECT_EQ(ReadAll(dir / "tftp.log"), "one\r\nthree\r\n");
    log.LogFileOff();
    EXPECT_FALSE(log.file().IsOpen());
    EXPECT_FALSE(log.logWanted());
}

}  // namespace
}  // namespace tftp::desk
