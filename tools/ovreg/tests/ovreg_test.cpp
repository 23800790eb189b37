// ovreg's commands and exit codes, over a settings folder of the test's own.
#include "ovreg.h"

#include "platform/reg.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Gives each test a settings tree of its own and runs ovreg inside the test process. Run leaves
// the command's exit code as its result and its text in out_ and err_.
class Ovreg : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/ovreg-tool-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Set before a test asks for a path or runs a command. The final 1 replaces a value
        // inherited from the caller's environment.
        setenv("OVALGATE_ROOT", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir_ + "/userrun").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    int Run(std::vector<std::string> args) {
        // Emptied before each command, so a check sees the text of the last Run only.
        out_.str("");
        err_.str("");
        return ovreg::Run(args, out_, err_);
    }

    std::string dir_;
    std::ostringstream out_, err_;
};

const std::string kKey = "HKLM\\Software\\Varnel\\Ovalgate\\BOOTP";

// Read as binary, so the comparison is byte for byte. A file that cannot be opened gives an empty
// string.
std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// The steps build on each other: the values set first are read, listed, exported and deleted
// further down, so their order matters.
TEST_F(Ovreg, SetGetListExportDelete) {
    EXPECT_EQ(Run({"set", kKey, "Data file", "sz", "/srv/bootptab"}), 0);
    // Hex input: 0x1f4 is 500, which get prints in decimal and list prints as dword:000001f4.
    EXPECT_EQ(Run({"set", kKey, "Log size", "dword", "0x1f4"}), 0);
    // Between commas a single digit is a whole byte, so 0 and 1 come back as 00 and 01. The next
    // value has no commas and is read in pairs.
    EXPECT_EQ(Run({"set", kKey, "Adapter0", "binary", "c0,a8,0,1"}), 0);
    EXPECT_EQ(Run({"set", kKey, "Adapter1", "binary", "0a000001"}), 0);
    EXPECT_EQ(Run({"set", "--volatile", "HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\TFTP", "wPort", "dword", "69"}),
              0);

    // Key and value name are both in another case than when they were set, and the root is in its
    // short form.
    EXPECT_EQ(Run({"get", "hklm\\software\\varnel\\ovalgate\\bootp", "data FILE"}), 0);
    EXPECT_EQ(out_.str(), "/srv/bootptab\n");
    EXPECT_EQ(Run({"get", kKey, "Log size"}), 0);
    EXPECT_EQ(out_.str(), "500\n");
    EXPECT_EQ(Run({"get", kKey, "Adapter0"}), 0);
    EXPECT_EQ(out_.str(), "c0,a8,00,01\n");

    // TFTP was set with --volatile, yet it is listed beside BOOTP: list shows both kinds of key
    // together.
    EXPECT_EQ(Run({"list", "HKLM\\Software\\Varnel\\Ovalgate"}), 0);
    EXPECT_EQ(out_.str(), "[BOOTP]\n[TFTP]\n");
    EXPECT_EQ(Run({"list", kKey}), 0);
    EXPECT_EQ(out_.str(),
              "\"Data file\"=\"/srv/bootptab\"\n\"Log size\"=dword:000001f4\n"
              "\"Adapter0\"=hex:c0,a8,00,01\n\"Adapter1\"=hex:0a,00,00,01\n");
    // Export writes the root's long name, and 69 as eight hex digits: 4 * 16 + 5, so 00000045.
    EXPECT_EQ(Run({"export", "HKLM\\Software\\Varnel\\Ovalgate\\TFTP"}), 0);
    EXPECT_EQ(out_.str(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\TFTP]\n\"wPort\"=dword:00000045\n\n");

    EXPECT_EQ(Run({"delete", kKey, "Adapter1"}), 0);
    EXPECT_EQ(Run({"get", kKey, "Adapter1"}), 1);
    EXPECT_NE(err_.str().find("not found"), std::string::npos);
    EXPECT_EQ(Run({"delete", kKey}), 0);
    EXPECT_EQ(Run({"list", kKey}), 1);
}

TEST_F(Ovreg, ExitCodes) {
    // Code 2 is for a command line that is itself wrong, 1 for a well-formed one whose key is
    // missing. 4294967296 is 2^32, one more than a dword holds; c0a has an odd digit count, and
    // c0,,01 an empty byte.
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{}, 2},
        {{"get"}, 2},
        {{"frob", "HKLM\\A"}, 2},
        {{"get", "HKXX\\A", "v"}, 2},
        {{"get", "HKLM\\A"}, 2},
        {{"set", "HKLM\\A", "v", "qword", "1"}, 2},
        {{"set", "HKLM\\A", "v", "dword", "4294967296"}, 2},
        {{"set", "HKLM\\A", "v", "dword", "-1"}, 2},
        {{"set", "HKLM\\A", "v", "binary", "c0a"}, 2},
        {{"set", "HKLM\\A", "v", "binary", "c0,,01"}, 2},
        {{"list", "--volatile", "HKLM\\A"}, 2},
        {{"delete", "HKLM"}, 2},
        {{"get", "HKLM\\Missing", "v"}, 1},
        {{"delete", "HKCU\\Missing"}, 1},
        {{"export", "HKLM\\Missing"}, 1},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(Run(c.args), c.code) << joined;
        EXPECT_FALSE(err_.str().empty()) << joined;
    }
    // A settings file that does not parse: code 3, and the message names the line.
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    // No command has stored anything in this test, so the hive's folder may not exist yet.
    std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
    FILE* f = fopen(hive.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=oops\n", f);
    fclose(f);
    // The bad value is on the fourth line, after the header, a blank line and the key. Even a set,
    // which would replace that value, has to read the file first.
    EXPECT_EQ(Run({"set", "HKLM\\A", "v", "sz", "x"}), 3);
    EXPECT_NE(err_.str().find("machine.reg:4: unknown value type"), std::string::npos) << err_.str();
}

// What someone may plant at a hive's or a lock's name: a FIFO (opened
// blocking, it would hang the command for good, so this test ending is the
// proof that it does not), a link to a file of someone else's, a link to
// nothing. Each is an error naming what was found; nothing is followed.
TEST_F(Ovreg, AFifoOrLinkAtAHiveOrLockIsAnErrorAtOnce) {
    namespace fs = std::filesystem;
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    const std::string victim = dir_ + "/victim", nowhere = dir_ + "/nowhere";
    // A valid hive holding the very value that get asks for: if the link were followed, get would
    // succeed instead of failing on a parse error.
    const std::string victimText = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=dword:00000001\n";
    enum Kind { Fifo, Link, Dangling };
    struct Case {
        std::string at;
        Kind kind;
        const char* says;
    } const cases[] = {
        {hive, Fifo, "is a named pipe (FIFO), not a regular file"},
        {hive, Link, "is a symbolic link"},
        {hive, Dangling, "is a symbolic link"},
        {hive + ".lock", Fifo, "is a named pipe (FIFO), not a regular file"},
        {hive + ".lock", Link, "is a symbolic link"},
        {hive + ".lock", Dangling, "is a symbolic link"},
        {reg::HivePath(reg::HKEY_LOCAL_MACHINE, true), Fifo, "is a named pipe (FIFO), not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at + " " + std::to_string(c.kind));
        // The previous case's plant has to go first, since neither mkfifo nor create_symlink
        // replaces an existing name.
        fs::remove_all(dir_ + "/etc");
        fs::remove_all(dir_ + "/run");
        fs::create_directories(fs::path(hive).parent_path());
        fs::create_directories(fs::path(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true)).parent_path());
        std::ofstream(victim) << victimText;
        // A known mode, so that a chmod through the link would show in the permissions check
        // below.
        chmod(victim.c_str(), 0600);
        if (c.kind == Fifo) ASSERT_EQ(mkfifo(c.at.c_str(), 0664), 0);
        if (c.kind != Fifo) fs::create_symlink(c.kind == Link ? victim : nowhere, c.at);

        // Two readers and one writer, as both ways of opening the hive and its lock have to refuse
        // the plant.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"get", "HKLM\\A", "v"}, {"list", "HKLM\\A"}, {"set", "HKLM\\A", "v", "sz", "x"}}) {
            EXPECT_EQ(Run(args), 3) << args[0] << ": " << err_.str();
            EXPECT_NE(err_.str().find(c.at + ": " + c.says), std::string::npos) << args[0] << ": " << err_.str();
        }
        EXPECT_EQ(Slurp(victim), victimText);
        // A write through the dangling link would have created its target.
        EXPECT_FALSE(fs::exists(nowhere));
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
}
