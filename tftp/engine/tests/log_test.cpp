/*
 * Checks how transfer lines and time stamps are formatted, when the log file is emptied or
 * refused, and which happenings reach the log, the event log or the desktop window. The plain
 * tests call the formatters directly. The fixture tests share a temporary folder, a fixed clock
 * and an event log redirected into that folder through an environment variable. They drive a
 * LogFile or one of the two hosts, then read the written files, or the lines collected by a
 * callback, and compare the text exactly or by fragment. Settings are given to a service host
 * before its log is opened, because the switches decide which events appear.
 */
#include "tftp/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_support.h"
#include "tftp/host.h"

using namespace tftp;
using namespace tftp::testing;

namespace {

// Reads in binary so that CR LF pairs reach the comparison unchanged; a file that cannot be opened
// gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The weekday is stored as given and not derived from the date. It counts from Sunday as 0, so 2
// prints as "Tue" and 6 as "Sat".
clk::LocalTime At(int year, int month, int day, int weekday, int h, int m, int s) {
    clk::LocalTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.weekday = weekday;
    t.hour = h;
    t.minute = m;
    t.second = s;
    return t;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tftp-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        events = dir + "/events.log";
        // Set before a test builds its reporter, so that its events land in the file that
        // EventLines reads.
        setenv("OVALGATE_EVENTLOG", events.c_str(), 1);
        // Saturday 5 December 2026, 09:03:07. Service lines show it as "Sat Dec  5 09:03:07" and
        // desktop lines as "12/5/26 09:03".
        clock.SetLocal(At(2026, 12, 5, 6, 9, 3, 7));
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the variable must go before another
        // test could inherit a path into the removed folder.
        unsetenv("OVALGATE_EVENTLOG");
        std::filesystem::remove_all(dir);
    }
    // Gives one element per event, without the line feed. If no event file exists, the result is
    // empty and not an error.
    std::vector<std::string> EventLines() {
        std::vector<std::string> out;
        std::ifstream in(events);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::string dir, events;
    clk::FakeClock clock;
};

// The service form pads a one-digit day with a blank, keeping its width constant. The desktop form
// pads neither month nor day, cuts the year to two digits and drops the seconds. The second case
// pairs 5 December with weekday 1 and expects "Mon", so the formatter must trust the weekday
// field.
TEST(TimeStamps, ServiceAndDesktopForms) {
    EXPECT_EQ(FormatServiceTimeStamp(At(2026, 12, 15, 2, 1, 17, 32)), "Tue Dec 15 01:17:32");
    EXPECT_EQ(FormatServiceTimeStamp(At(2026, 12, 5, 1, 9, 3, 7)), "Mon Dec  5 09:03:07");
    EXPECT_EQ(FormatDesktopTimeStamp(At(2026, 3, 5, 4, 9, 3, 7)), "3/5/26 09:03");
}

TEST(TransferLines, ServiceAndDesktopForms) {
    const std::string st = "Tue Dec 15 01:17:32";
    // An end value of 0 stands for a transfer that has just started. The third row sets both the
    // done and the aborted bit and expects DONE, so done takes precedence. UPLOAD is followed by
    // three blanks to line up with DOWNLOAD.
    struct {
        Direction d;
        uint8_t end;
        std::string service, desktop;
    } cases[] = {
        {Direction::Download, 0, "DOWNLOAD " + st + " 10.0.0.2 START /b.img\n", "T - TFTP Read /b.img from 10.0.0.2\n"},
        {Direction::Upload, 0, "UPLOAD   " + st + " 10.0.0.2 START /b.img\n", "T - TFTP Write /b.img from 10.0.0.2\n"},
        {Direction::Download, kEndDone | kEndAborted, "DOWNLOAD " + st + " 10.0.0.2 DONE /b.img\n",
         "T - TFTP Read /b.img from 10.0.0.2 Done\n"},
        {Direction::Upload, kEndTimedOut, "UPLOAD   " + st + " 10.0.0.2 TIMEOUT /b.img\n",
         "T - TFTP Write /b.img from 10.0.0.2 TimeOut\n"},
        {Direction::Download, kEndAborted, "DOWNLOAD " + st + " 10.0.0.2 ABORT /b.img\n",
         "T - TFTP Read /b.img from 10.0.0.2 Abort\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServiceTransferLine(c.d, c.end, st, "10.0.0.2", "/b.img"), c.service);
        EXPECT_EQ(DesktopTransferLine(c.d, c.end, "T", "10.0.0.2", "/b.img"), c.desktop);
    }
    // A client's file name cannot add a line of its own.
    EXPECT_EQ(ServiceTransferLine(Direction::Download, 0, st, "1.2.3.4", "a\nDOWNLOAD x"),
              "DOWNLOAD " + st + " 1.2.3.4 START a\\x0aDOWNLOAD x\n");
}

TEST_F(LogTest, SizeLimit) {
    const std::string path = dir + "/t.log";
    // A limit of 40 KB is 40960 bytes. A file of exactly that size is kept and one byte more
    // empties it on opening. The line feed is stored as CR LF, so "line\n" adds 6 bytes: 40960
    // becomes 40966, while the emptied file ends at 6.
    for (size_t size : {size_t{40960}, size_t{40961}}) {
        // The temporary stream closes at the end of this statement, so the full size is on disk
        // before Open looks at it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'o');
        LogFile log;
        std::string reason;
        ASSERT_TRUE(log.Open(path, 40, reason));
        EXPECT_EQ(std::filesystem::file_size(path), size == 40960 ? 40960u : 0u) << size;
        ASSERT_TRUE(log.Write("line\n", reason));
        EXPECT_EQ(std::filesystem::file_size(path), size == 40960 ? 40966u : 6u) << size;
    }
    // Grown past the limit while open: emptied before the next line.
    LogFile log;
    std::string reason;
    ASSERT_TRUE(log.Open(path, 1, reason));
    // The file still holds the 6 bytes of "line\r\n" and each write adds 12. After 85 writes it
    // has 6 + 1020 = 1026 bytes, above 1024, so the next write empties it first.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(log.Write("0123456789\n", reason));
    // The size is tested before a line is added, so the file may pass the limit by up to one line
    // of 12 bytes.
    EXPECT_LE(std::filesystem::file_size(path), 1024u + 12u);
    // Finding a digit line at the very start shows that the older "line" text was dropped.
    EXPECT_EQ(ReadAll(path).substr(0, 12), "0123456789\r\n");
}

// Whoever may write the log folder must not make the service append to, or
// empty, another file through a link, nor hang it with a FIFO.
TEST_F(LogTest, LogFileThatIsALinkOrAFifoIsNotOpened) {
    std::ofstream(dir + "/target") << "kept";
    // The link leads to an existing regular file, so following it would succeed; the refusal must
    // come from the link itself.
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link.log").c_str()), 0);
    // Opening a FIFO for writing normally blocks until a reader appears. There is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo((dir + "/fifo.log").c_str(), 0644), 0);
    for (const char* name : {"/link.log", "/fifo.log"}) {
        LogFile log;
        std::string reason;
        EXPECT_FALSE(log.Open(dir + name, 0, reason)) << name;  // a limit of 0 would empty it
        EXPECT_EQ(reason, "the log file will not be used because its path is invalid") << name;
    }
    EXPECT_EQ(ReadAll(dir + "/target"), "kept");
}

TEST_F(LogTest, ServiceLinesAndSwitches) {
    MemoryKey key;
    CEventLogReporter reporter;
    ServiceHost host(clock, OpenerFor(&key), reporter);
    TftpSettings s;
    s.logSizeKB = 40;
    // With this switch off, the start must still give a log line but no event.
    s.events.startService = false;
    host.Configure(s);
    const std::string path = dir + "/Varnel-TFTPS.LOG";
    // The path is given with a backslash, yet the file is read back below under a forward slash,
    // so the host has to translate the separator.
    ASSERT_TRUE(host.OpenLogFile(dir + "\\Varnel-TFTPS.LOG"));
    host.NoteServiceStarted();  // line, no event
    // The address is in network byte order as a little-endian machine holds it: the bytes 0A 00 00
    // 02 print as 10.0.0.2.
    host.TransferStarted(Direction::Upload, 0x0200000A, "\\up\\x.bin");
    host.TransferEnded(Direction::Upload, kEndTimedOut, 0x0200000A, "\\up\\x.bin");
    host.FileRefused(Direction::Download, 0x0200000A, "\\tx\\dev", "it is not a regular file");
    host.UploadFailed(0x0200000A, "\\up\\big", "cannot write file: No space left on device");
    // An engine thread that cannot wait as it should: a line and a warning,
    // whatever the switches.
    host.EngineFault("worker 2 cannot set its timer (Invalid argument); it looks every 100 ms");
    host.NoteServiceStopped();
    // The whole file is compared, which fixes the order of the lines as well as their text.
    // Backslashes in client file names stay as they are, unlike the one in the log path.
    EXPECT_EQ(ReadAll(path),
              "Sat Dec  5 09:03:07 - Service started\r\n"
              "UPLOAD   Sat Dec  5 09:03:07 10.0.0.2 START \\up\\x.bin\r\n"
              "UPLOAD   Sat Dec  5 09:03:07 10.0.0.2 TIMEOUT \\up\\x.bin\r\n"
              "DOWNLOAD Sat Dec  5 09:03:07 10.0.0.2 REFUSED \\tx\\dev because it is not a regular file\r\n"
              "UPLOAD   Sat Dec  5 09:03:07 10.0.0.2 FAILED \\up\\big because cannot write file: No space left on device\r\n"
              "Sat Dec  5 09:03:07 - Varnel TFTP Service worker 2 cannot set its timer (Invalid argument); it looks "
              "every 100 ms.\r\n"
              "Sat Dec  5 09:03:07 - Service stopped\r\n");
    auto ev = EventLines();
    // Seven log lines but two events: the engine fault and the stop. The start was switched off,
    // and the transfers, the refusal and the failed upload go to the log alone.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[0].find("\tVarnel TFTP\twarning\t0x80000009\tVarnel TFTP Service worker 2 cannot set its timer "
                         "(Invalid argument); it looks every 100 ms."),
              std::string::npos)
        << ev[0];
    EXPECT_NE(ev[1].find("\tVarnel TFTP\tinformation\t0x40000002\tVarnel TFTP Service was STOPPED."), std::string::npos)
        << ev[1];
}

TEST_F(LogTest, LogFileThatCannotOpenTurnsLoggingOff) {
    MemoryKey key;
    // Starts at 1, so the 0 read back below can only come from the host switching logging off in
    // the stored settings too.
    key.SetDword("fLogToFile", 1);
    CEventLogReporter reporter;
    ServiceHost host(clock, OpenerFor(&key), reporter);
    host.Configure(TftpSettings{});
    // The parent folders do not exist, and opening the log must fail instead of creating them.
    EXPECT_FALSE(host.OpenLogFile(dir + "/no/such/folder/x.log"));
    EXPECT_FALSE(host.LogToFile());
    // Preset to a value that is neither 0 nor 1, so a read that left it untouched would be
    // noticed.
    uint32_t v = 9;
    ASSERT_EQ(key.ReadDword("fLogToFile", v), 0);
    EXPECT_EQ(v, 0u);
    host.NoteServiceStarted();  // no line anywhere, the event still goes
    auto ev = EventLines();
    // The failed opening reports its warning first, then the start adds its own event; the order
    // of the two is checked.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_NE(ev[0].find("\twarning\t0x80000005\tVarnel TFTP Service was STARTED, but the log file will not be used "
                         "because its path is invalid."),
              std::string::npos)
        << ev[0];
    EXPECT_NE(ev[1].find("\t0x40000001\t"), std::string::npos);
}

TEST_F(LogTest, ClientFileEventsFollowTheirSwitches) {
    CEventLogReporter reporter;
    ServiceHost host(clock, nullptr, reporter);
    TftpSettings s;
    // Drops the event for the access violation alone, so the four calls below leave three events.
    s.events.noAccess = false;
    host.Configure(s);
    host.FileNotFound("/tftp/missing.img");
    host.AccessViolation("/tftp/locked.img");
    host.NoMemory();
    host.ReportStartFailure("error binding windows socket, WSAGetLastError() returns 98.");
    auto ev = EventLines();
    ASSERT_EQ(ev.size(), 3u);
    // Warning severity in the table, but reported as an error.
    EXPECT_NE(ev[0].find("\terror\t0x80000007\tVarnel TFTP Service Client could not find file /tftp/missing.img."),
              std::string::npos)
        << ev[0];
    EXPECT_NE(ev[1].find("\twarning\t0x80000009\tVarnel TFTP Service does NOT have enough memory"), std::string::npos);
    // The two full stops are expected: the reason ends with one and the message text adds another
    // after it.
    EXPECT_NE(ev[2].find("\terror\t0xC000000C\tVarnel TFTP Service was UNABLE to start due to error binding windows "
                         "socket, WSAGetLastError() returns 98.."),
              std::string::npos)
        << ev[2];
}

TEST_F(LogTest, DesktopRereadsOnlyWhenAsked) {
    MemoryKey key;
    key.SetDword("wTimeout", 4);
    std::vector<std::string> lines;
    // The callback collects what the desktop window would show, one string per line.
    DesktopHost host(clock, OpenerFor(&key), [&](const std::string& l) { lines.push_back(l); }, nullptr);
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 4u);
    key.SetDword("wTimeout", 9);
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 4u) << "no effect until the settings are confirmed";
    // Only marks the settings as stale as far as the caller can see; the new value 9 arrives with
    // the next request for settings.
    host.RequestReread();
    EXPECT_EQ(host.SettingsForNewConnection().timeout, 9u);
    host.TransferStarted(Direction::Download, 0x0200000A, "/b.img");
    host.TransferAbortedAtStop(Direction::Download, 0x0200000A, "/b.img");
    // The window says why an upload could not be stored.
    host.FileRefused(Direction::Upload, 0x0200000A, "/in/u.bin", "cannot create file: Permission denied");
    host.UploadFailed(0x0200000A, "/in/u.bin", "cannot write file: No space left on device");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "12/5/26 09:03 - TFTP Read /b.img from 10.0.0.2\n");
    // An abort at stop uses the layout of the service line, with direction and ABORT, but carries
    // the desktop time stamp.
    EXPECT_EQ(lines[1], "DOWNLOAD 12/5/26 09:03 10.0.0.2 ABORT /b.img\n");
    EXPECT_EQ(lines[2], "12/5/26 09:03 - TFTP Write /in/u.bin from 10.0.0.2 refused because cannot create file: "
                        "Permission denied\n");
    EXPECT_EQ(lines[3], "12/5/26 09:03 - TFTP Write /in/u.bin from 10.0.0.2 failed because cannot write file: No "
                        "space left on device\n");
}

TEST(EventTable, EveryIdHasItsText) {
    const auto& t = ServiceMessages();
    EXPECT_EQ(t.size(), 12u);
    // A text shorter than two characters would make substr throw, so it fails the test as well.
    for (const auto& m : t) EXPECT_EQ(std::string(m.text).substr(std::string(m.text).size() - 2), "\r\n");
    // Index 9 is the tenth entry. Its placeholder takes the reason, and the closing full stop and
    // line end come from the table.
    EXPECT_EQ(evlog::Format(t[9].text, {"error creating multicast working thread"}),
              "The multicast feature of Kestrave Multicast TFTP Service was DISABLE because error creating multicast "
              "working thread.\r\n");
}

}  // namespace
