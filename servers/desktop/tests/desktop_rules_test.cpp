/*
 * Tests the rules behind the desktop program's dialogs, mostly by comparing the exact text a user
 * would see. Tests on the fixture have a settings store in a temporary folder, and a recording
 * spawner stands in for real programs, so argument vectors can be compared and start errors chosen
 * at will. The child watch test is the exception: it starts real processes and turns a reactor
 * until their ends arrive. Refusals are checked from two sides, by their message and by the state
 * that must not have changed.
 */
#include "desktop/desktop_rules.h"
#include "desktop/desktop_server.h"
#include "platform/svc.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "desktop_fixture.h"
#include "ovtest/long_path.h"
#include "platform/paths.h"
#include "platform/reactor.h"

namespace servers::desktop {
namespace {

using test::RecordingSpawner;

// The fixture makes a new root folder for each test, so a registry value set in one is absent in
// the next.
class DesktopRules : public test::StoreFixture {};

// Each row is a path, a size and the expected message, where an empty message means accepted.
TEST_F(DesktopRules, LogFileFormRefusalsLeaveTheSettingsAlone) {
    const std::string text = File("text.log", "line\r\n");
    // The length is given because the data ends in a zero byte, which a plain C string would lose.
    // The literal is split after \x7f since the E of ELF is a hexadecimal digit and would be read
    // as part of the escape.
    const std::string binary = File("binary.log", std::string("\x7f" "ELF\x02\x01\x01\0", 8));
    // Opening a FIFO for reading blocks until a writer comes, so a check that tried to read it
    // would hang here instead of failing.
    ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0644), 0);
    const std::string range = kLogSizeRangeText;
    const std::string notText = "Error:\nThe selected log file does not appear to be a text file.";
    const ovtest::LongPath longPath = ovtest::MakeLongPath(dir_, "line\r\n", "line\r\n");
    // Makes sure the path really is over the limit; a shorter one would pass the length check and
    // the last case would test something else.
    ASSERT_EQ(longPath.path.size(), 272u);
    // The sizes 1 and 500 pass while 0 and 501 do not, which pins both ends of the range as
    // inclusive. The 14-digit size is refused by its length, before any arithmetic could overflow.
    const struct { std::string path, size, message; } cases[] = {
        {text, "1", ""},
        {text, "500", ""},
        {dir_ + "/new.log", " 20 ", ""},
        {text, "0", range},
        {text, "501", range},
        {text, "", range},
        {text, "12a", range},
        {text, "-5", range},
        {text, "99999999999999", range},
        {binary, "10", notText},
        {dir_ + "/fifo.log", "10", notText},   // refused at once, never read
        {dir_ + "/missing/x.log", "10", "Error:\nInvalid log file path."},
        {dir_ + "/missing/x.log", "0", "Error:\nInvalid log file path."},   // the path is checked first
        {longPath.path, "10", kLongLogPathText},   // refused, not cut to the other file
    };
    for (const auto& c : cases) {
        ServerSettings s;
        // Neither this path nor the size 7 occurs in the table, so any write to the settings shows
        // up below.
        s.logFile = "/old.log";
        s.logSizeKb = 7;
        EXPECT_EQ(AcceptLogFileForm({true, c.path, c.size}, s), c.message) << c.path << " " << c.size;
        if (c.message.empty()) {
            EXPECT_TRUE(s.logging);
            EXPECT_EQ(s.logFile, c.path);
            // Parsed again because the form's text may carry spaces: " 20 " has to be stored as
            // 20.
            EXPECT_EQ(s.logSizeKb, ParseLogSize(c.size));
        } else {
            // Rests on a fresh ServerSettings having logging off; a refusal must not switch it on.
            EXPECT_FALSE(s.logging);
            EXPECT_EQ(s.logFile, "/old.log");
            EXPECT_EQ(s.logSizeKb, 7u);
        }
    }
}

TEST_F(DesktopRules, UntickedLogFileTurnsLoggingOffAndKeepsPathAndSize) {
    ServerSettings s;
    s.logging = true;
    s.logFile = "/var/x.log";
    s.logSizeKb = 30;
    // Both the folder and the size would be refused if the box were ticked. The empty answer shows
    // that they are not looked at.
    EXPECT_EQ(AcceptLogFileForm({false, "/nowhere/y.log", "0"}, s), "");
    EXPECT_FALSE(s.logging);
    EXPECT_EQ(s.logFile, "/var/x.log");
    EXPECT_EQ(s.logSizeKb, 30u);
    // The dialog opened again must show the kept values, not the ones typed before it was
    // unticked.
    const LogFileForm form = LogFileFormFor(s);
    EXPECT_EQ(form.size, "30");
    EXPECT_EQ(form.path, "/var/x.log");
}

TEST_F(DesktopRules, ViewLogFileChecksThenStartsTheViewerWithOneArgument) {
    // The space, the semicolon and the $(x) would each change a shell command line. Here the name
    // has to arrive whole, as one argument.
    const std::string log = File("a b;$(x).log", "x\n");
    RecordingSpawner spawn;
    EXPECT_EQ(ViewLogFile(dir_ + "/none.log", spawn.Get()), "Log file not found.");
    EXPECT_EQ(ViewLogFile(dir_ + "/none/x.log", spawn.Get()), "Invalid log file path.");
    // Both refusals must come before the spawner is reached.
    EXPECT_TRUE(spawn.calls.empty());

    EXPECT_EQ(ViewLogFile(log, spawn.Get()), "");
    // The value is set between two calls, which shows that it is read again for each one.
    SetString(reg::HKEY_CURRENT_USER, kViewerKey, kViewerValue, "/usr/bin/mousepad");
    EXPECT_EQ(ViewLogFile(log, spawn.Get()), "");
    ASSERT_EQ(spawn.calls.size(), 2u);
    EXPECT_EQ(spawn.calls[0], (std::vector<std::string>{"xdg-open", log}));
    EXPECT_EQ(spawn.calls[1], (std::vector<std::string>{"/usr/bin/mousepad", log}));

    // A viewer that is not there: the set one is named; xdg-open missing
    // is no program set for text files, and the package and command are named.
    spawn.result = -ENOENT;
    EXPECT_EQ(ViewLogFile(log, spawn.Get()),
              "The log viewer \"/usr/bin/mousepad\" could not be started: " + std::string(std::strerror(ENOENT)));
    // An empty value must act like no value, so the next failure is that of the default viewer and
    // has its own text.
    SetString(reg::HKEY_CURRENT_USER, kViewerKey, kViewerValue, "");
    const std::string missing = ViewLogFile(log, spawn.Get());
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(missing.rfind("No program is set to show text files", 0), 0u) << missing;
    for (const char* part : {"xdg-utils", "xdg-mime default org.gnome.TextEditor.desktop text/plain"})
        EXPECT_NE(missing.find(part), std::string::npos) << part;
}

// The viewer's end is seen on the loop without waiting for it, with its
// exit code; one that fails gets a box naming the value that picks another.
TEST(ChildWatchesTest, ExitCodesArriveOnTheLoop) {
    clk::FakeClock clock;
    ev::Reactor reactor{clock};
    ChildWatches children(reactor);
    std::vector<int> codes;
    auto record = [&](int code) { codes.push_back(code); };
    // The slower child is started first, so a wait for each child in turn would be noticed: no
    // code may have arrived when the starts are done.
    ASSERT_GT(children.Start({"/bin/sh", "-c", "sleep 0.2; exit 3"}, record), 0);
    ASSERT_GT(children.Start({"/bin/true"}, record), 0);
    // The failed start is reported by the return value alone. Its callback never runs, which is
    // why only two codes are expected.
    EXPECT_EQ(children.Start({"/no/such/viewer"}, record), -ENOENT);
    EXPECT_TRUE(codes.empty());   // nothing waited for at the start
    // Bounded at a minute: on a loaded machine either child may end first.
    for (int i = 0; i < 3000 && codes.size() < 2; ++i) reactor.RunOnce(20);
    // The order in which the children end is not fixed, so the codes are sorted before the
    // comparison.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<int>{0, 3}));
    // An entry that stayed behind would keep its descriptor open and watched.
    EXPECT_EQ(children.watching(), 0u);

    // xdg-open found no program for the file: that is said, with the command that sets one.
    std::string text = ViewerFailedText("xdg-open", 3);
    EXPECT_EQ(text.rfind("No program is set to show text files.\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("xdg-mime default "), std::string::npos);
    EXPECT_NE(text.find("ovreg set 'HKCU\\Software\\Varnel\\Ovalgate' \"Log viewer\" sz "), std::string::npos);
    // Any other viewer or exit code takes the general text, which must name the viewer and its
    // code and still say how to choose another.
    text = ViewerFailedText("/usr/bin/mousepad", 1);
    EXPECT_EQ(text.rfind("The log file could not be shown: the viewer \"/usr/bin/mousepad\" ended with exit code 1.", 0), 0u);
    EXPECT_NE(text.find("ovreg set 'HKCU\\Software\\Varnel\\Ovalgate' \"Log viewer\" sz "), std::string::npos);
}

// The folder beside the data file is taken from the path's text, so /srv/boot need not exist.
TEST_F(DesktopRules, OpenBootFileStartsBesideTheDataFile) {
    EXPECT_EQ(BootFileStartFolder("/srv/boot/bootptab"), "/srv/boot");
    // The tests run in the build tree: the program's folder, as before.
    EXPECT_FALSE(paths::Installed());
    // Holds only for a program that is not installed, which the check above makes certain; an
    // installed one starts in its settings folder.
    EXPECT_EQ(BootFileStartFolder(""), paths::ProgramDir());
}

TEST_F(DesktopRules, AdapterRowsNeedOneTick) {
    AdapterSet set;
    net::Interface a, b;
    a.name = "ovnone1"; a.index = 901; a.address = net::Ipv4(10, 0, 0, 1);
    b.name = "ovnone2"; b.index = 902; b.address = net::Ipv4(10, 0, 0, 2);
    // The source hands out made-up adapters, so the result does not depend on the machine the test
    // runs on.
    set.SetInterfaceSource([&] { return std::vector<net::Interface>{a, b}; });
    ev::Reactor reactor;
    set.Start(reactor);   // no such interfaces: the sockets fail, the choice stays
    auto rows = AdapterRowsOf(set);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, "10.0.0.1");
    // With no stored choice, starting the set selects the first adapter alone.
    EXPECT_TRUE(rows[0].checked);
    EXPECT_FALSE(rows[1].checked);

    // The refusal must come before the first entry is written, otherwise the set would be left
    // with no adapter selected.
    EXPECT_EQ(AcceptAdapterRows({false, false}, set), kNoAdapterText);
    EXPECT_TRUE(set.entries()[0].selected);   // unchanged
    // Moves the tick from one adapter to the other, so both setting and clearing are seen in one
    // call.
    EXPECT_EQ(AcceptAdapterRows({false, true}, set), "");
    EXPECT_FALSE(set.entries()[0].selected);
    EXPECT_TRUE(set.entries()[1].selected);
}

TEST(ActivityLinesTest, KeepsTheNewest101AndSelectsTheNewest) {
    ActivityLines lines;
    EXPECT_EQ(lines.SelectedLine(), nullptr);
    for (int i = 0; i < 102; ++i) lines.Add("line " + std::to_string(i));
    EXPECT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines.at(0), "line 1");
    EXPECT_EQ(lines.selected(), 100);
    EXPECT_EQ(*lines.SelectedLine(), "line 101");
    lines.Select(3);
    EXPECT_EQ(*lines.SelectedLine(), "line 4");
    // Row 101 is one past the last index, 100, the nearest value that has to clear the selection.
    lines.Select(101);
    EXPECT_EQ(lines.SelectedLine(), nullptr);
}

// Each refused line breaks the pattern in its own way. With 11 digits the x stands where the
// bracket should be, and with 13 a digit does. The "rm" line has exactly 12 characters between its
// brackets, so only the digit check stops it. The line without a closing bracket ends just where
// the bracket would be read, so the length check has to catch it.
TEST(HardwareAddressTest, TwelveHexDigitsInBrackets) {
    const struct { const char* line; const char* address; } cases[] = {
        {"12/17/26 10:00  [00A0C9123456]  10.0.0.5 (pc1)", "00A0C9123456"},
        {"12/17/26 10:00 - PXE: [00a0c912345f] (not found)", "00a0c912345f"},
        {"12/17/26 10:00 - Program started", nullptr},
        {"[00A0C912345]x", nullptr},          // 11 digits
        {"[00A0C91234567]", nullptr},         // 13 digits
        {"[00A0C912345G]", nullptr},          // not hexadecimal
        {"[00A0 C9123456]", nullptr},
        {"[00;rm -rf /#]", nullptr},
        {"[00A0C9123456", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = HardwareAddressOfLine(c.line);
        // value_or turns a missing address into readable text, so a failure prints something
        // useful instead of reading an empty optional.
        if (c.address) EXPECT_EQ(got.value_or("(none)"), c.address) << c.line;
        else EXPECT_FALSE(got.has_value()) << c.line;
    }
}

// A settings write refused: an administrator is told only why; a user
// outside the group also who may write and how to join (the child drops to
// nobody). Other failures get no such hint.
TEST_F(DesktopRules, RefusedSettingsWritesTellANonMemberHowToJoin) {
    // The name nobody comes from user id 65534, which the child below switches to.
    const std::string hint = "\nadduser nobody ovalgate\nThe membership counts from your next login.";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    EXPECT_EQ(SettingsWriteFailure(reg::ERROR_ACCESS_DENIED).find("adduser"), std::string::npos);
    // The exit test runs its block in a child process, so the test program itself stays root. The
    // groups and the group id are dropped before the user id, because afterwards the right to
    // change them is gone. Exit code 3 means that the switch failed and 1 that a text was wrong.
    EXPECT_EXIT(
        {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            const std::string denied = SettingsWriteFailure(reg::ERROR_ACCESS_DENIED);
            const std::string other = SettingsWriteFailure(reg::ERROR_READ_FAULT);
            std::_Exit(denied.rfind("Error:\nThe settings could not be stored.\n", 0) == 0 &&
                               denied.find(hint) != std::string::npos && other.find("adduser") == std::string::npos
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopRules, EditBootptabHandsTheAddressAndTheServedFile) {
    const std::string line = "12/17/26 10:00  [00A0C9123456]  10.0.0.5 (pc1)";
    const std::string started = "12/17/26 10:00 - Program started";
    RecordingSpawner spawn;
    // No selected line and a selected line without an address get the same answer, since in both
    // cases there is no host to edit.
    EXPECT_EQ(EditBootptabEntry(nullptr, ServerKind::Bootp, "", spawn.Get()), kSelectHostText);
    EXPECT_EQ(EditBootptabEntry(&started, ServerKind::Bootp, "", spawn.Get()), kSelectHostText);
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Bootp, "", spawn.Get()), "Unable to find Varnel Tabwright in registry.");
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Pxe, "", spawn.Get()),
              "Unable to find Varnel Tabwright in registry.\n"
              "Please run Tabwright once from the applications menu to update the registry.");
    // Now the value exists but its file does not, which has to give a different message from a
    // missing value.
    SetString(reg::HKEY_CURRENT_USER, kEditorKey, "Program", dir_ + "/no-such-editor");
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Bootp, "", spawn.Get()), "Varnel Tabwright was not found.");
    EXPECT_TRUE(spawn.calls.empty());

    // An empty file that cannot be executed is enough: the rule asks only for a regular file, and
    // the recording spawner runs nothing. The space in its name shows that the program path is not
    // split.
    const std::string editor = File("tab wright", "");
    SetString(reg::HKEY_CURRENT_USER, kEditorKey, "Program", editor);
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Pxe, "", spawn.Get()), "");
    ASSERT_EQ(spawn.calls.size(), 1u);
    // An empty data file name adds no fourth argument.
    EXPECT_EQ(spawn.calls[0], (std::vector<std::string>{editor, "--mode=pxe", "/00A0C9123456"}));
    // The file the server serves goes along, as one argument whatever it holds.
    const std::string served = dir_ + "/boot tab;$(x)";
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Bootp, served, spawn.Get()), "");
    ASSERT_EQ(spawn.calls.size(), 2u);
    EXPECT_EQ(spawn.calls[1], (std::vector<std::string>{editor, "--mode=bootp", "/00A0C9123456", served}));

    // Spawners report failure as a negated errno; the message must turn it back into the system's
    // text.
    spawn.result = -EACCES;
    EXPECT_EQ(EditBootptabEntry(&line, ServerKind::Bootp, "", spawn.Get()),
              "Varnel Tabwright could not be started:\n" + std::string(std::strerror(EACCES)));
}

TEST_F(DesktopRules, ServiceStateFromTheServiceLayer) {
    // The test's own store holds no services at first, so Absent is told apart from Unknown, the
    // answer when the list cannot be read.
    EXPECT_EQ(QueryServiceState("VarnelBOOTP"), ServiceState::Absent);
    svc::ServiceConfig config;
    config.name = "VarnelBOOTP";
    config.displayName = "Varnel BOOTP";
    config.binaryPath = "/bin/true";
    ASSERT_EQ(svc::CreateService(config), svc::NO_ERROR);
    EXPECT_EQ(QueryServiceState("VarnelBOOTP"), ServiceState::Present);   // installed, not running
    EXPECT_EQ(QueryServiceState("varnelbootp"), ServiceState::Absent);    // names compare exactly
}

// Rows 100 and 102 are on port 67, written 0043. Row 101 is port 68, row 103 is 0x1043, or 4163,
// which only ends in the same digits, and row 104 has too few fields. The heading must not be
// taken for a socket.
TEST(DhcpProbeTest, Port67SocketsFromProcNetUdp) {
    const std::string text =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        "  100: 00000000:0043 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 51234 2 0000 0\n"
        "  101: 0100007F:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 51235 2 0000 0\n"
        "  102: 0100007F:0043 00000000:0000 07 00000000:00000000 00:00000000 00000000   104        0 777 2 0000 0\n"
        "  103: 00000000:1043 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 888 2 0000 0\n"
        "  104: garbage\n";
    // The local address plays no part: the loopback socket counts like the one on all addresses.
    EXPECT_EQ(Port67Inodes(text), (std::vector<uint64_t>{51234, 777}));
    EXPECT_TRUE(Port67Inodes("").empty());
}

TEST(DhcpProbeTest, OwnSocketsAreNotAnotherServer) {
    // The socket needs no port, because OwnSocketInodes lists every socket of the process and
    // leaves the port to Port67Inodes.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    // For a socket, fstat gives the same inode number that its link under /proc/self/fd shows.
    ASSERT_EQ(fstat(fd, &st), 0);
    const auto own = OwnSocketInodes();
    EXPECT_NE(std::find(own.begin(), own.end(), st.st_ino), own.end());
    ::close(fd);
}

}  // namespace
}  // namespace servers::desktop
