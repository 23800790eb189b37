/*
 * Checks the bootptab reader from text to reply: entries are compiled into a BootpTable, a
 * client's hardware address picks a host record, and that record is applied to a request packet
 * whose rendered form is compared with the expected text. Most tests go through one helper that
 * holds a table together with the log lines its compilation gave. The parameterized rows each fix
 * one rule of the tags or the syntax. The remaining tests cover option space in the packet, lookup
 * by pattern, rejected lines, address values, control bytes and loading from disk with its log
 * lines.
 */
#include "servers/bootptab.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "test_support.h"

namespace servers {
namespace {

using test::MakeRequest;
using test::Render;
using test::RequestSpec;

// A table compiled from text, with the lines shown while compiling. The display callback holds
// this object's address, so it must not be copied or moved once built.
struct Compiled {
    BootpTable table;
    std::vector<std::string> lines;
    ActivityLog log;
    explicit Compiled(std::string_view text) {
        // Set before Compile, because bad lines are reported during compilation and would
        // otherwise be missing from lines.
        log.SetDisplay([this](const std::string& l) { lines.push_back(l); });
        table.Compile(text, &log);
    }
    // The reply that the entry found for mac gives, rendered; "none" when no host.
    std::string Apply(const std::array<uint8_t, 6>& mac, RequestSpec spec = {}) {
        // The mac argument replaces whatever address the caller's spec holds, so one spec can be
        // reused for several clients. spec is taken by value and the caller's own stays unchanged.
        std::copy(mac.begin(), mac.end(), spec.mac.begin());
        const auto request = MakeRequest(spec);
        Packet p(request.data(), request.size());
        // The lookup reads the address from the packet, at chaddr, so it goes by the bytes a
        // server would receive rather than by the mac argument.
        const uint8_t* host = table.FindHost(p.bytes() + off::chaddr);
        if (!host) return "none";
        // ApplyRecord changes the packet in place and returns the reply's length, which can be
        // greater than the request's. Rendering must therefore use p and this length, not request.
        // The op field is left alone, which is why the expected texts say op=1.
        const size_t length = table.ApplyRecord(p, host);
        return std::string(BootpTable::RecordName(host)) + " " +
               Render(std::vector<uint8_t>(p.bytes(), p.bytes() + length));
    }
};

// The client of the format tests. Their entries spell it ha=00a0c9123456, in lower case, so a
// match also shows that the case of the digits does not matter.
const std::array<uint8_t, 6> kMac = {0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};

// Entries of the file and what the reply for kMac looks like; each row shows
// one rule of the format.
struct ApplyCase {
    // The rule under test, used both as the failure message and as the printed name of the
    // parameter.
    const char* what;
    const char* text;
    // A std::string and not a pointer, since one row builds its text with Repeat.
    std::string expected;
};

// The piece brings its own trailing blank, so the result can be followed directly by the closing
// 255.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// googletest finds this overload by the argument's namespace and prints the rule. Without it the
// parameter would be shown as raw bytes.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.what; }

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTest, ReplyFromEntry) {
    Compiled c(GetParam().text);
    EXPECT_EQ(c.Apply(kMac), GetParam().expected) << GetParam().what;
}

// Numbers to check by hand: to=-3600 is stored as 32-bit two's complement, fffff1f0. A
// self-including template is applied 16 times. In the doubling chain, 64 records are visited depth
// first: t1 to t4 make 4, the first t5 subtree 31 with 16 leaves, and the remaining 29 hold 14
// more leaves, giving 30. The host's bf=x is still applied after that cut. In the long path, hd
// takes 72 characters, which leaves 55 of the 78 in bf.
INSTANTIATE_TEST_SUITE_P(
    Tags, ApplyTest,
    ::testing::Values(
        ApplyCase{"every tag in file order",
                  "pc1.lab:ha=00a0c9123456:ip=10.0.0.5:gw=10.0.0.254:bs=10.0.0.1:hd=/tftp/:bf=boot.img:"
                  "sm=255.255.255.0:to=-3600:ts=1.1.1.1:ds=2.2.2.2:lg=3.3.3.3:lp=4.4.4.4:im=5.5.5.5:"
                  "cs=6.6.6.6:dn=lab:hn",
                  "pc1.lab op=1 yi=10.0.0.5 si=10.0.0.1 gi=10.0.0.254 file=/tftp/boot.img opts=1:ffffff00 "
                  "2:fffff1f0 4:01010101 6:02020202 7:03030303 9:04040404 10:05050505 8:06060606 "
                  "15:6c6162 12:706331 255"},
        ApplyCase{"generic options: byte list, quoted text, 0x prefix, empty pieces",
                  "a:ha=00a0c9123456:T043=01,02,0a:T012=\"name\":t200=0x1f,,ff", 
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=43:01020a 12:6e616d65 200:1fff 255"},
        ApplyCase{"options 0, 255 and 256 would write PAD/END with a length: ignored",
                  "a:ha=00a0c9123456:T000=01:T255=01:T256=01:T044=02",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=44:02 255"},
        ApplyCase{"zero-length options stay and later options follow them",
                  "a:ha=00a0c9123456:T043=\"\":T044=\":T045=07",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=43: 44: 45:07 255"},
        ApplyCase{"unknown and upper-case tags, ha= in a field, blanks before fields",
                  "a:ha=00a0c9123456:ht=1:IP=9.9.9.9:   ip=10.0.0.9:vm=rfc1048:xx",
                  "a op=1 yi=10.0.0.9 si=0.0.0.0 gi=0.0.0.0 file= opts=255"},
        ApplyCase{"a bad address compiles to 0.0.0.0 and is applied",
                  "a:ha=00a0c9123456:ip=10.0.0.1:ip=1.2.3.256",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=255"},
        ApplyCase{"a template's items at the place of its tc=; host's bf over template's",
                  "t:hd=/tftp/:bf=b:sm=255.0.0.0\na:ha=00a0c9123456:bf=a:T043=01:tc=T:T044=02",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=/tftp/a opts=43:01 1:ff000000 44:02 255"},
        ApplyCase{"nested templates: the including template's bf wins, last hd wins",
                  "inner:hd=/i/:bf=inner\nouter:tc=inner:bf=outer:hd=/o/\n"
                  "a:ha=00a0c9123456:tc=outer:tc=missing",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=/o/outer opts=255"},
        ApplyCase{"hn in a template names the answered host, up to its first '.'",
                  "t:hn\npc7.lab.example:ha=00a0c9123456:tc=t",
                  "pc7.lab.example op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=12:706337 255"},
        ApplyCase{"a template that includes itself is cut, not followed for ever",
                  "loop:T043=01:tc=loop\na:ha=00a0c9123456:tc=loop",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=43:01 43:01 43:01 43:01 43:01 43:01 "
                  "43:01 43:01 43:01 43:01 43:01 43:01 43:01 43:01 43:01 43:01 255"},
        ApplyCase{"templates that each include the next twice are cut after a bounded number of includes",
                  "t9:T043=01\nt8:tc=t9:tc=t9\nt7:tc=t8:tc=t8\nt6:tc=t7:tc=t7\nt5:tc=t6:tc=t6\n"
                  "t4:tc=t5:tc=t5\nt3:tc=t4:tc=t4\nt2:tc=t3:tc=t3\nt1:tc=t2:tc=t2\n"
                  "a:ha=00a0c9123456:tc=t1:bf=x",
                  // 64 template records in all, 30 of them the leaf t9.
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=x opts=" + Repeat("43:01 ", 30) + "255"},
        ApplyCase{"home directory and boot file cut to the 127 characters of the file field",
                  "a:ha=00a0c9123456:hd=/0123456789012345678901234567890123456789012345678901234567890123456789/:"
                  "bf=abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=/0123456789012345678901234567890123456789"
                  "012345678901234567890123456789/abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabc opts=255"}));

INSTANTIATE_TEST_SUITE_P(
    Syntax, ApplyTest,
    ::testing::Values(
        ApplyCase{"continuation with '\\': blanks and ':' after it are skipped",
                  "a:\\\n  :bf=x:ha=00a0c9123456", "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=x opts=255"},
        ApplyCase{"the field separator must stand in front of the '\\'",
                  "a:ha=00a0c9123456:ip=10.0.0.5\\\n:bf=x",
                  "a op=1 yi=10.0.0.5 si=0.0.0.0 gi=0.0.0.0 file= opts=255"},
        ApplyCase{"a line going on with ':' after blank lines",
                  "a:ha=00a0c9123456:ip=10.0.0.5\n\n   \t:bf=x",
                  "a op=1 yi=10.0.0.5 si=0.0.0.0 gi=0.0.0.0 file=x opts=255"},
        ApplyCase{"a trailing ':' and a leading ':' give no empty field",
                  "a:ha=00a0c9123456:ip=10.0.0.5:\n:bf=x",
                  "a op=1 yi=10.0.0.5 si=0.0.0.0 gi=0.0.0.0 file=x opts=255"},
        ApplyCase{"TABs vanish everywhere inside an entry; '#' inside an entry is text",
                  "\t# comment\n\ta:ha=00a0\tc9123456:bf=x\t#y",
                  "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=x#y opts=255"},
        ApplyCase{"a blank after '\\' stops the continuation",
                  "a:ha=00a0c9123456:bf=x\\ \n:ip=1.2.3.4",
                  "a op=1 yi=1.2.3.4 si=0.0.0.0 gi=0.0.0.0 file=x\\  opts=255"},
        ApplyCase{"blanks in the name and a trailing blank in a value stay",
                  "my pc :ha=00a0c9123456:bf=x ", "my pc  op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=x  opts=255"}));

// The request's closing 255 is overwritten by the first appended option and a new 255 is written
// at the end, so the reply has just one.
TEST(BootptabRequestTest, OptionsGoAfterTheRequestsOwnAndLengthIsAtLeast300) {
    Compiled c("a:ha=00a0c9123456:sm=255.255.255.0");
    RequestSpec spec;
    spec.options = {55, 2, 1, 3, 255};
    EXPECT_EQ(c.Apply(kMac, spec),
              "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= opts=55:0103 1:ffffff00 255");
    // With nothing to append, options after a zero-length one stay as sent.
    Compiled plain("a:ha=00a0c9123456:bf=x");
    spec.options = {80, 0, 12, 1, 'a', 255};
    EXPECT_EQ(plain.Apply(kMac, spec), "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=x opts=80: 12:61 255");
    // A request without the magic cookie gets no options at all.
    spec.cookie = false;
    // The entry has a subnet mask to append, but without the cookie there is no option area to put
    // it in. The fixed fields are still filled.
    EXPECT_EQ(c.Apply(kMac, spec), "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file= nocookie");

    const auto request = MakeRequest({});
    Packet p(request.data(), request.size());
    // The mask needs only 240 + 6 + 1 = 247 bytes, so the 300 comes from the minimum length. The
    // record is looked up by kMac directly, so the request's own address plays no part.
    EXPECT_EQ(c.table.ApplyRecord(p, c.table.FindHost(kMac.data())), 300u);
}

TEST(BootptabRequestTest, HostileRequestOptionsAreNotReadPastTheDatagram) {
    Compiled c("a:ha=00a0c9123456:T043=01");
    // The last option claims 200 bytes but the datagram ends after 2.
    RequestSpec spec;
    // The code and length bytes sit at 240 and 241, so the claimed data runs from 242 to 441
    // although the datagram stops at 244.
    spec.options = {12, 200, 'x', 'y'};
    spec.length = 244;
    const auto request = MakeRequest(spec);
    Packet p(request.data(), request.size());
    const size_t length = c.table.ApplyRecord(p, c.table.FindHost(kMac.data()));
    // Appended after the (zero-filled) claimed data.
    EXPECT_EQ(length, 240u + 2 + 200 + 3 + 1);
    // 240 + 2 + 200 = 442 is the first byte after the claimed data, where option 43 has to start.
    EXPECT_EQ(p.bytes()[442], 43);
}

// Space is checked for each option separately, so one that does not fit is skipped and the rest of
// the entry is still tried. Four big options end at 240 + 4 * 257 = 1268. A fifth would end at
// 1525, while the 3 bytes of option 44 and the closing 255 bring the total to 1272.
TEST(BootptabRequestTest, AppendsThatWouldPassTheBufferAreDropped) {
    std::string entry = "a:ha=00a0c9123456";
    const std::string big = ":T043=\"" + std::string(255, 'x') + "\"";
    for (int i = 0; i < 8; ++i) entry += big;
    entry += ":T044=01";
    Compiled c(entry);
    const auto request = MakeRequest({});
    Packet p(request.data(), request.size());
    const size_t length = c.table.ApplyRecord(p, c.table.FindHost(kMac.data()));
    // Four options of 257 bytes fit, the fifth would not; the small one still does.
    EXPECT_EQ(length, 240u + 4 * 257 + 3 + 1);
    EXPECT_LE(length, kPacketSize);
    EXPECT_EQ(p.bytes()[length - 1], 255);
}

// Which entry answers which client: patterns, wildcards, first match.
TEST(BootptabLookupTest, PatternsAndWildcards) {
    // The wildcard entry stands before the exact one, yet the exact one must win for 00A0C9123456,
    // so file order does not decide between them. A short pattern is filled with zeros on the left
    // and a long one is cut to its first 12 digits. The odd pattern counts as a host even though
    // its zz does not match the zero byte of the client ending in 01. An empty ha= makes a
    // template.
    Compiled c(
        "wild:ha=00A0C9??????:ip=1.1.1.1\n"
        "exact:ha=00a0c9123456:ip=2.2.2.2\n"
        "short:ha=a0c9:ip=3.3.3.3\n"
        "long:ha=0011223344556677:ip=4.4.4.4\n"
        "under:ha=0000000000_7\n"
        "odd:ha=00000000zz01\n"
        "tmpl:ha=:ip=5.5.5.5\n");
    EXPECT_EQ(c.table.hostCount(), 6u);
    EXPECT_EQ(c.table.templateCount(), 1u);
    struct { std::vector<uint8_t> mac; const char* name; } cases[] = {
        {{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}, "exact"},
        {{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x01}, "wild"},
        {{0x00, 0x00, 0x00, 0x00, 0xA0, 0xC9}, "short"},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "long"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}, "under"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, nullptr},
        {{0x00, 0xA0, 0xC8, 0x12, 0x34, 0x56}, nullptr},
    };
    for (const auto& k : cases) {
        const uint8_t* host = c.table.FindHost(k.mac.data());
        if (k.name == nullptr) {
            EXPECT_EQ(host, nullptr) << test::Hex(k.mac.data(), 6);
        } else {
            // ASSERT and not EXPECT, because RecordName on the next line needs a record.
            ASSERT_NE(host, nullptr) << k.name;
            EXPECT_EQ(BootpTable::RecordName(host), k.name);
        }
    }
    // The stored pattern is the filled, upper-case form of ha=a0c9.
    EXPECT_EQ(BootpTable::RecordPattern(c.table.FindHost(cases[2].mac.data())), "00000000A0C9");
    // Template names are found whatever their case, and a host's name is not found among them.
    EXPECT_NE(c.table.FindTemplate("TMPL"), nullptr);
    EXPECT_EQ(c.table.FindTemplate("exact"), nullptr);
}

TEST(BootptabLookupTest, SortedIndexHoldsManyHostsInOrder) {
    // Hosts written in descending order: each one must still be found, and the
    // sort must cope with a run of equal patterns.
    std::string text;
    for (int i = 999; i >= 0; --i) {
        char line[64];
        // Seven zeros and five decimal digits give a full 12-digit pattern, so nothing is filled
        // or cut. Splitting i over two octets keeps the address valid: 999 becomes 10.0.3.231.
        std::snprintf(line, sizeof line, "h%d:ha=0000000%05d:ip=10.0.%d.%d\n", i, i, i / 256, i % 256);
        text += line;
    }
    for (int i = 0; i < 300; ++i) text += "same" + std::to_string(i) + ":ha=FFFFFFFFFFFF\n";
    Compiled c(text);
    ASSERT_EQ(c.table.hostCount(), 1300u);
    for (int i : {0, 1, 500, 998, 999}) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05d", i);
        // The decimal digits are packed as hex digits, two to a byte. For i = 500 the text 00500
        // gives the last three bytes 00, 05, 00, which matches the pattern 000000000500.
        const uint8_t mac[6] = {0, 0, 0, uint8_t((digits[0] - '0')),
                                uint8_t(((digits[1] - '0') << 4) | (digits[2] - '0')),
                                uint8_t(((digits[3] - '0') << 4) | (digits[4] - '0'))};
        const uint8_t* host = c.table.FindHost(mac);
        ASSERT_NE(host, nullptr) << i;
        EXPECT_EQ(BootpTable::RecordName(host), "h" + std::to_string(i));
    }
    const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // All 300 entries with this pattern are equally good answers, so the test asks only that one
    // is found, not which.
    EXPECT_NE(c.table.FindHost(ff), nullptr);
}

struct CountCase {
    const char* what;
    // Null stands for the 120 generated templates, which the test loop writes itself.
    const char* text;
    uint32_t hosts, templates;
    std::vector<std::string> lines;
};

// A line is bad when its name is empty or holds a '='. The '#' line in the second case separates
// :bf=x from the line before, so that it is reported by itself. The report quotes at most 20
// characters: xx= and 17 digits. A name without fields is neither counted nor reported.
TEST(BootptabSyntaxTest, EntriesCountedAndBadLinesLogged) {
    const CountCase cases[] = {
        {"only comments", "# one\n   # two\n\n", 0, 0, {}},
        {"no name", "ip=10.0.0.5\n#\n:bf=x\nab=c:d\n", 0, 0,
         {"Error, bad line format: \"ip=10.0.0.5\"", "Error, bad line format: \":bf=x\"",
          "Error, bad line format: \"ab=c:d\""}},
        {"long bad line shows 20 characters", "xx=0123456789012345678901234", 0, 0,
         {"Error, bad line format: \"xx=01234567890123456\""}},
        {"name without fields is dropped silently", "lonely:\nalone\n", 0, 0, {}},
        {"empty ha= makes a template", "t:ha=:bf=x\nh:ha=1", 1, 1, {}},
        {"a following line without ':' is a new entry", "a:bf=x\nb:bf=y\n", 0, 2, {}},
        {"more than 50 templates", nullptr, 0, 120, {}},
    };
    for (const auto& k : cases) {
        std::string text = k.text ? k.text : "";
        if (!k.text)
            for (int i = 0; i < 120; ++i) text += "t" + std::to_string(i) + ":bf=x\n";
        Compiled c(text);
        EXPECT_EQ(c.table.hostCount(), k.hosts) << k.what;
        EXPECT_EQ(c.table.templateCount(), k.templates) << k.what;
        EXPECT_EQ(c.lines, k.lines) << k.what;
    }
}

TEST(BootptabSyntaxTest, TagAddressValues) {
    const struct { const char* text; const char* dotted; } cases[] = {
        {"1.2.3.4.5", "1.2.3.4"},         {"1.2.3.256", "0.0.0.0"},
        {"1.2.3", "0.0.0.0"},             {"255.255.255.255", "255.255.255.255"},
        {"0255.255.255.255", "0.0.0.0"},  {"10..0.0.5", "10.0.0.5"},
        {"10.0.0.5bf=x", "10.0.0.5"},     {"-1.0.0.0", "0.0.0.0"},
        {"99999999999.1.1", "0.0.0.0"},   {"", "0.0.0.0"},
    };
    for (const auto& k : cases) EXPECT_EQ(DottedText(ParseTagAddress(k.text)), k.dotted) << k.text;
}

// Line ends, Ctrl-Z and NUL, as the file holds them.
TEST(BootptabFileTest, LineEndsControlBytesAndLongLines) {
    // The NUL case gives its length, 38, because a string built from the literal alone would end
    // at the NUL. The text before it is 30 bytes with two hosts, so a count of 3 would mean that
    // reading went on past it.
    const struct { const char* what; std::string text; uint32_t hosts; std::string file; } cases[] = {
        {"CR LF", "a:ha=00a0c9123456:\\\r\n  bf=x\r\nb:ha=1\r\n", 2, "x"},
        {"lone CR", "a:ha=00a0c9123456:\\\r  bf=x\rb:ha=1\r", 2, "x"},
        {"Ctrl-Z at the end", std::string("a:ha=00a0c9123456:bf=x\n\x1a"), 1, "x"},
        {"NUL ends the text", std::string("a:ha=00a0c9123456:bf=x\nb:ha=1\n\0c:ha=2\n", 38), 2, "x"},
        {"a logical line of 30000 bytes",
         "a:ha=00a0c9123456:" + std::string(30000, ' ') + "\\\n:bf=x", 1, "x"},
    };
    for (const auto& k : cases) {
        Compiled c(k.text);
        EXPECT_EQ(c.table.hostCount(), k.hosts) << k.what;
        EXPECT_EQ(c.Apply(kMac), "a op=1 yi=0.0.0.0 si=0.0.0.0 gi=0.0.0.0 file=" + k.file + " opts=255")
            << k.what;
    }
}

TEST(BootptabFileTest, LoadWritesTheTwoLoadLines) {
    const std::string dir = test::TempDir();
    const std::string path = dir + "/bootptab";
    test::WriteFile(path, "# hosts\nt:hd=/x/\na:ha=1:tc=t\nb:ha=2\nxx=1\n");
    // UTIME_OMIT leaves the access time alone; only the modification time is set, as that is the
    // one shown in the log.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1781431200, 0}};   // 2026-06-14 10:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // The file's time is written as local time, so the zone is fixed to make the expected 10:00
    // hold on any machine. tzset puts the change into effect.
    setenv("TZ", "UTC", 1);
    tzset();

    clk::FakeClock clock;
    clock.SetLocal({2026, 12, 14, 1, 10, 15, 0, 0});
    std::vector<std::string> lines;
    ActivityLog log;
    log.SetClock(&clock);
    log.SetDisplay([&](const std::string& l) { lines.push_back(l); });
    BootpTable table;
    ASSERT_TRUE(table.Load(path, log));
    // The bad line comes first, since it is reported while the text is compiled, and it has no
    // time stamp. The two load lines carry the fake clock's time, and the rejected line is in
    // neither count.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Error, bad line format: \"xx=1\"",
                         "12/14/26 10:15 - Data file: " + path + " (06/14/26 10:00)",
                         "12/14/26 10:15 - Data read: 2 hosts, 1 templates"}));

    // Cleared so that the last check sees only what the failed loads write. They return false and
    // log nothing.
    lines.clear();
    EXPECT_FALSE(table.Load(dir + "/missing", log));
    EXPECT_FALSE(table.Load(dir, log));   // a folder is no data file
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace servers
