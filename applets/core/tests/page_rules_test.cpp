/*
 * Drives the page rules as plain functions, with no dialog and no application object. A rule that
 * objects hands back a title and a text for a message box; an empty result means the input is
 * accepted. The path rules look at the real file system, so the fixture makes its files in a
 * scratch directory. Starting the log viewer goes through a callable given by the caller, which
 * lets a test record the argument vector or play a failed start.
 */
#include "applets/page_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ovtest/long_path.h"
#include "ovtest/process.h"

namespace applets {
namespace {

class PageRulesTest : public ::testing::Test {
protected:
    // Binary mode keeps CR LF and NUL bytes as given. The temporary stream closes at the end of
    // its statement, so the bytes are on disk before chmod runs; setting the mode last lets a 0444
    // file be filled first and makes the mode independent of the umask.
    std::string File(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const std::string path = dir_.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        chmod(path.c_str(), mode);
        return path;
    }
    ovtest::ScopedDir dir_{"ovapplets"};
};

// Each row pairs a path with the box text it must give. The binary row passes an explicit length
// of 6, since a plain literal would end at its NUL and leave the harmless text "ok".
TEST_F(PageRulesTest, LogFilePathChecks) {
    const std::string d = dir_.path();
    struct Case {
        std::string path;
        const char* box;  // nullptr: valid
    } cases[] = {
        {d + "/new.log", nullptr},
        {File("text.log", "12/17 line one\r\nline two\n"), nullptr},
        {File("empty.log", ""), nullptr},
        {d + "/missing/new.log", "Error:\nInvalid log file path."},
        {File("afile", "x") + "/new.log", "Error:\nInvalid log file path."},
        {"", "Error:\nInvalid log file path."},
        {File("ro.log", "text\n", 0444), "Error:\nThe selected log file is write protected."},
        {File("bin.log", std::string("ok\0bad", 6)), "Error:\nThe selected log file does not appear to be a text file."},
        // What the servers write themselves: a TAB, a path in UTF-8.
        {File("tab.log", "a\tb\n"), nullptr},
        {File("utf8.log", "12/17 /srv/b\xc3\xbcro/boot.img\r\n"), nullptr},
        // Not a file: refused before anything is opened or read.
        {"/dev/null", "Error:\nThe selected log file does not appear to be a text file."},
        {d, "Error:\nThe selected log file does not appear to be a text file."},
        // Only the first 1024 bytes are looked at.
        {File("late.log", std::string(1024, 'a') + "\x01"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto problem = CheckLogFilePath(c.path);
        if (!c.box) {
            EXPECT_FALSE(problem) << problem->text;
            continue;
        }
        // Stops the test on an empty result, which the next lines would dereference.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title, "Log File");
        EXPECT_EQ(problem->text, c.box);
    }
    // A FIFO would block a read: refused by its type, at once.
    const std::string fifo = d + "/fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const auto problem = CheckLogFilePath(fifo);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, "Error:\nThe selected log file does not appear to be a text file.");
}

// An empty result is mapped to -1 so that one table holds both outcomes. It covers both ends of
// the range (1 and 500 pass, 0 and 501 do not), a sign, a unit, a leading space and a number too
// large for 32 bits.
TEST(PageRules, LogSize) {
    const std::pair<const char*, int> cases[] = {{"1", 1}, {"500", 500}, {"42", 42}, {"0", -1},  {"501", -1},
                                                 {"", -1}, {"-5", -1},   {"5k", -1}, {" 5", -1}, {"99999999999", -1}};
    for (const auto& [text, want] : cases) {
        const auto got = ParseLogSize(text);
        EXPECT_EQ(got ? static_cast<int>(*got) : -1, want) << text;
    }
}

// The same v runs through all the forms, so each expectation depends on what the calls before it
// left there.
TEST_F(PageRulesTest, LoggingFormTakesValuesOrSaysWhy) {
    const std::string good = dir_.path() + "/a.log";
    LoggingValues v{true, "/old.log", 7, false, false};
    // Off: path and size are neither checked nor taken; the event boxes are.
    EXPECT_FALSE(AcceptLoggingForm({false, "/no/such/dir/x", "0", true, true}, v));
    EXPECT_EQ((std::tuple{v.logging, v.logFile, v.logSizeKb, v.logFound, v.logMissing}),
              (std::tuple{false, std::string("/old.log"), 7u, true, true}));

    // The path is taken before the size is judged: these forms are refused, yet they leave `good`
    // in v.logFile, and the over-long path check below counts on that. A caller that must not see
    // half a form has to pass a copy.
    for (const char* size : {"0", "501"}) {
        auto problem = AcceptLoggingForm({true, good, size, false, false}, v);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title, "Log File");
        EXPECT_EQ(problem->text, "Invalid maximum log file size.  Value must be between 1 and 500K.");
    }
    auto problem = AcceptLoggingForm({true, dir_.path() + "/no/x.log", "5", false, false}, v);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, "Error:\nInvalid log file path.");

    // An over-long path is refused, not cut to the other file it begins with.
    const ovtest::LongPath longPath = ovtest::MakeLongPath(dir_.path());
    // 272 characters is past the limit of 255, so the length alone must refuse the path.
    ASSERT_EQ(longPath.path.size(), 272u);
    problem = AcceptLoggingForm({true, longPath.path, "5", false, false}, v);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->title, "Log File");
    EXPECT_EQ(problem->text, "Error:\nThe log file path is longer than 255 characters.");
    EXPECT_EQ(v.logFile, good);   // as the earlier form left it

    ASSERT_FALSE(AcceptLoggingForm({true, good, "250", false, true}, v));
    EXPECT_EQ((std::tuple{v.logging, v.logFile, v.logSizeKb, v.logFound, v.logMissing}),
              (std::tuple{true, good, 250u, false, true}));
}

TEST_F(PageRulesTest, ViewLogFileStartsTheViewerWithAnArgumentVector) {
    std::vector<std::vector<std::string>> started;
    // A positive process id tells ViewLogFile that the start worked.
    auto recorder = [&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return pid_t{1234};
    };
    // A shell would act on the quote, the semicolon and the $( ) in this name. Passed as one
    // element of a vector, it must arrive unchanged.
    const std::string log = File("it's; $(x).log", "line\n");
    EXPECT_FALSE(ViewLogFile(log, "xdg-open", recorder));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", log}));

    const std::pair<std::string, const char*> missing[] = {
        {dir_.path() + "/none.log", "Error:\nLog file not found."},
        {dir_.path() + "/none/x.log", "Error:\nInvalid log file path."},
    };
    for (const auto& [path, text] : missing) {
        auto problem = ViewLogFile(path, "xdg-open", recorder);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title, "View Log File");
        EXPECT_EQ(problem->text, text);
    }
    // Still the one start from above: a missing file or folder is refused before the viewer is
    // run.
    EXPECT_EQ(started.size(), 1u);

    // A viewer that cannot be started is reported, with the real spawner too.
    auto problem = ViewLogFile(log, dir_.path() + "/no-viewer", DetachedSpawner());
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->text, std::string("Error:\n") + std::strerror(ENOENT));
    // xdg-open missing: no program is set for text files; the package and the command are named.
    problem = ViewLogFile(log, "xdg-open", [](const std::vector<std::string>&) { return pid_t{-ENOENT}; });
    ASSERT_TRUE(problem);
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(problem->text.rfind("No program is set to show text files", 0), 0u) << problem->text;
    EXPECT_NE(problem->text.find("apt install xdg-utils"), std::string::npos);
}

TEST(PageRules, Adapters) {
    // The arguments are the number of rows, the row, its old tick and its new tick. With one row,
    // going from ticked to unticked is held back; with two rows, or when the tick is being set,
    // the change stands.
    EXPECT_TRUE(KeepOnlyAdapterChecked(1, 0, true, false));
    EXPECT_FALSE(KeepOnlyAdapterChecked(2, 0, true, false));
    EXPECT_FALSE(KeepOnlyAdapterChecked(1, 0, false, true));

    EXPECT_FALSE(CheckAdapterTicks({}));  // nothing to choose from
    EXPECT_FALSE(CheckAdapterTicks({false, true}));
    auto problem = CheckAdapterTicks({false, false});
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->title, "Network Adapters");
    EXPECT_EQ(problem->text, "You must select at least one network adapter.");
}

}  // namespace
}  // namespace applets
