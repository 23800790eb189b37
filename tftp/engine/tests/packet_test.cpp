/*
 * Checks the parsing of request datagrams, the scanners and number conversion beneath it, the
 * classification of datagrams and the building of OACK and ERROR packets. Most tests walk a table
 * of raw bytes and expected results, so a new case is usually a new row. The largest table goes
 * through ParseRequest as a whole, while the smaller tests call the helpers directly for edge
 * cases such as a missing NUL or a number out of range.
 */
#include "tftp/packet.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace tftp;
using tftp::testing::Bytes;
using tftp::testing::Request;

namespace {

// One request and what parsing must give. When ok is false, the fields after it are fillers that
// are not compared.
struct ParseCase {
    const char* label;
    std::vector<uint8_t> datagram;
    // 7 allows all three options, 0 allows none, and 5 leaves out timeout, whose bit is therefore
    // 2. An option that is not allowed is treated as if it had not been sent.
    uint32_t allowedBits;  // fTFTPOptions
    bool ok;
    // The name is never searched for options. For a file called "blksize" followed by "octet", a
    // careless scan would find an option with a value lacking digits and return 512.
    const char* fileName;
    // The word is matched in either case and anywhere after the name, so "octet" followed by
    // "netascii" still counts as netascii; "mail" does not.
    bool netascii;
    // 0xFFFF means not requested. The number is converted to 32 bits, then cut to its low 16:
    // 70000 becomes 70000 - 65536 = 4464, and "-1" becomes 0xFFFF, which reads as absent. A huge
    // number saturates at 0x7FFFFFFF, whose low half is also 0xFFFF. Of the rest, 0 and 4 become
    // 512, 8 is kept and 10000 is lowered to 8192.
    uint16_t blksize;
    // -1 means not requested, so a client that sends "-1" is treated as having sent nothing.
    // Otherwise 0 becomes 10, while 300 and -5 both become 255.
    int32_t timeout;
    // -1 means not requested. There is no clamping to a smaller range, but 5000000000 does not fit
    // 32 bits and saturates at INT32_MAX.
    int32_t tsize;
};

template <size_t N>
std::string Lit(const char (&s)[N]) {
    // N counts the NUL that ends the literal. Passing the length keeps the NULs inside, where a
    // plain conversion would stop at the first one.
    return std::string(s, N - 1);
}

// Works on its own copy and needs at least one byte, since pop_back on an empty vector is
// undefined.
std::vector<uint8_t> NoFinalNul(std::vector<uint8_t> d) {
    d.pop_back();
    return d;
}

const ParseCase kParseCases[] = {
    {"plain octet read", Request(RRQ, {"boot.img", "octet"}), 7, true, "boot.img", false, 0xFFFF, -1, -1},
    {"write request", Request(WRQ, {"up.bin", "octet"}), 7, true, "up.bin", false, 0xFFFF, -1, -1},
    {"all options", Request(RRQ, {"f", "octet", "tsize", "0", "timeout", "5", "blksize", "1024"}), 7, true, "f", false,
     1024, 5, 0},
    {"option names in capitals", Request(RRQ, {"f", "octet", "BLKSIZE", "1428", "TimeOut", "3"}), 7, true, "f", false,
     1428, 3, -1},
    {"blksize 4 -> 512", Request(RRQ, {"f", "octet", "blksize", "4"}), 7, true, "f", false, 512, -1, -1},
    {"blksize 0 -> 512", Request(RRQ, {"f", "octet", "blksize", "0"}), 7, true, "f", false, 512, -1, -1},
    {"blksize 8 stays", Request(RRQ, {"f", "octet", "blksize", "8"}), 7, true, "f", false, 8, -1, -1},
    {"blksize 10000 -> 8192", Request(RRQ, {"f", "octet", "blksize", "10000"}), 7, true, "f", false, 8192, -1, -1},
    {"blksize 65535 not requested", Request(RRQ, {"f", "octet", "blksize", "65535"}), 7, true, "f", false, 0xFFFF, -1,
     -1},
    {"blksize 70000 keeps low 16 bits", Request(RRQ, {"f", "octet", "blksize", "70000"}), 7, true, "f", false, 4464,
     -1, -1},
    {"blksize without digits -> 512", Request(RRQ, {"f", "octet", "blksize", "abc"}), 7, true, "f", false, 512, -1,
     -1},
    {"blksize -1 not requested", Request(RRQ, {"f", "octet", "blksize", "-1"}), 7, true, "f", false, 0xFFFF, -1, -1},
    {"blksize blanks and sign", Request(RRQ, {"f", "octet", "blksize", "  +1024x"}), 7, true, "f", false, 1024, -1,
     -1},
    {"blksize huge saturates", Request(RRQ, {"f", "octet", "blksize", "99999999999999999999"}), 7, true, "f", false,
     0xFFFF, -1, -1},
    {"timeout 0 -> 10", Request(RRQ, {"f", "octet", "timeout", "0"}), 7, true, "f", false, 0xFFFF, 10, -1},
    {"timeout 300 -> 255", Request(RRQ, {"f", "octet", "timeout", "300"}), 7, true, "f", false, 0xFFFF, 255, -1},
    {"timeout -5 -> 255", Request(RRQ, {"f", "octet", "timeout", "-5"}), 7, true, "f", false, 0xFFFF, 255, -1},
    {"timeout -1 not requested", Request(RRQ, {"f", "octet", "timeout", "-1"}), 7, true, "f", false, 0xFFFF, -1, -1},
    {"tsize not clamped", Request(WRQ, {"f", "octet", "tsize", "5000"}), 7, true, "f", false, 0xFFFF, -1, 5000},
    {"tsize beyond 32 bits saturates", Request(WRQ, {"f", "octet", "tsize", "5000000000"}), 7, true, "f", false, 0xFFFF,
     -1, INT32_MAX},
    {"option last without value", Request(RRQ, {"f", "octet", "blksize"}), 7, true, "f", false, 0xFFFF, -1, -1},
    {"duplicated option: first wins", Request(RRQ, {"f", "octet", "blksize", "1024", "blksize", "2048"}), 7, true, "f",
     false, 1024, -1, -1},
    {"value without final NUL", NoFinalNul(Request(RRQ, {"f", "octet", "blksize", "1024"})), 7, true, "f", false, 1024,
     -1, -1},
    {"file name is never an option", Request(RRQ, {"blksize", "octet"}), 7, true, "blksize", false, 0xFFFF, -1, -1},
    {"netascii mode", Request(RRQ, {"f", "NetASCII"}), 7, true, "f", true, 0xFFFF, -1, -1},
    {"octet and a later netascii", Request(RRQ, {"f", "octet", "netascii"}), 7, true, "f", true, 0xFFFF, -1, -1},
    {"mail is an octet transfer", Request(RRQ, {"f", "mail"}), 7, true, "f", false, 0xFFFF, -1, -1},
    {"fTFTPOptions 5 ignores timeout", Request(RRQ, {"f", "octet", "tsize", "0", "timeout", "5", "blksize", "1024"}), 5,
     true, "f", false, 1024, -1, 0},
    {"fTFTPOptions 0 ignores all", Request(RRQ, {"f", "octet", "tsize", "0", "timeout", "5", "blksize", "1024"}), 0,
     true, "f", false, 0xFFFF, -1, -1},
    {"name without NUL", Bytes({0, 1, 'a', 'b'}), 7, false, "", false, 0, 0, 0},
    {"empty name", Request(RRQ, {"", "octet"}), 7, false, "", false, 0, 0, 0},
    {"first byte not 0", Bytes({1, 1, 'a', 0, 'o', 0}), 7, false, "", false, 0, 0, 0},
    {"DATA is not a request", Bytes({0, 3, 0, 1}), 7, false, "", false, 0, 0, 0},
    {"OACK from a client", Request(OACK, {"f", "octet"}), 7, false, "", false, 0, 0, 0},
    {"opcode 7", Request(7, {"f", "octet"}), 7, false, "", false, 0, 0, 0},
    {"too short", Bytes({0, 1}), 7, false, "", false, 0, 0, 0},
};

}  // namespace

TEST(RequestParse, Table) {
    for (const auto& c : kParseCases) {
        // Adds the row's label to a failure, which otherwise would name only the shared line of
        // the loop.
        SCOPED_TRACE(c.label);
        auto r = ParseRequest(c.datagram.data(), c.datagram.size(), AllowedOptions::FromBits(c.allowedBits));
        // A mismatch here leaves the test at once, so later rows are not run; the field checks
        // below let the loop go on.
        ASSERT_EQ(r.has_value(), c.ok);
        if (!r) continue;
        EXPECT_EQ(r->fileName, c.fileName);
        EXPECT_EQ(r->netascii, c.netascii);
        // The opcode is two bytes with the high one 0, so the expected kind is taken from the
        // second byte of the datagram and needs no column.
        EXPECT_EQ(r->options.requestKind, c.datagram[1]);
        EXPECT_EQ(r->options.blockSize, c.blksize);
        EXPECT_EQ(r->options.timeout, c.timeout);
        EXPECT_EQ(r->options.transferSize, c.tsize);
    }
}

TEST(RequestParse, ScannersNeverReadPastTheArea) {
    // "blksize" right at the end of a buffer with no NUL: absent value.
    std::vector<uint8_t> d = {0, 1, 'f', 0, 'b', 'l', 'k', 's', 'i', 'z', 'e'};
    // The area starts at the low opcode byte, so its first string is the byte 1 joined to the file
    // name. The word ends where the area ends, and the scanner has to stop there without looking
    // for a NUL.
    EXPECT_EQ(ScanWordOption(d.data() + 1, d.size() - 1, "blksize"), 0xFFFF);
    EXPECT_TRUE(ScanKeyword(d.data() + 1, d.size() - 1, "blksize"));
    // The keyword alone is enough for ScanKeyword, but a flag needs a value behind it, and here
    // there is none.
    EXPECT_FALSE(ScanFlagOption(d.data() + 1, d.size() - 1, "blksize"));
    // Now the word has its NUL and a value "1", which again ends at the edge of the area without a
    // NUL. The pointer is taken anew in each call because push_back may move the bytes.
    d.push_back(0);
    d.push_back('1');
    EXPECT_TRUE(ScanFlagOption(d.data() + 1, d.size() - 1, "blksize"));
    EXPECT_EQ(ScanLongOption(d.data() + 1, d.size() - 1, "blksize"), 1);
    // An empty area may come with a null pointer; the answer is the same -1 as for an option that
    // is absent.
    EXPECT_EQ(ScanLongOption(nullptr, 0, "tsize"), -1);
}

TEST(RequestParse, DecimalConversionIsBounded) {
    // Leading blanks and tabs are skipped, one sign is accepted, and the digits end at the first
    // other character. Without digits the result is 0. Values outside the range stick to the
    // nearer end, so 2147483648, one too many, gives INT32_MAX. Leading zeros do not mean octal:
    // "0012" is 12.
    struct {
        const char* text;
        int32_t value;
    } cases[] = {{"", 0},           {"  42", 42},          {"\t-7z", -7},         {"+", 0},
                 {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"-2147483648", INT32_MIN},
                 {"-99999999999999999999999", INT32_MIN}, {"0012", 12}};
    for (const auto& c : cases) EXPECT_EQ(DecimalToInt32(c.text), c.value) << c.text;
}

TEST(Datagram, Classify) {
    // 0 stands for a datagram to be ignored. ACK and DATA need 4 bytes, so the 3-byte forms give
    // 0. The RRQ row has no mode string and is still classified as RRQ, because judging the
    // contents is left to ParseRequest.
    struct {
        std::vector<uint8_t> d;
        uint8_t op;
    } cases[] = {
        {Bytes({0, 4, 0, 1}), ACK},    {Bytes({0, 4, 0}), 0},          {Bytes({0, 3, 0, 1}), DATA},
        {Bytes({0, 3, 0}), 0},         {Bytes({0, 5, 0, 1, 0}), ERROR}, {Bytes({0, 6, 0, 0}), 0},
        {Bytes({0, 7, 0, 0}), 0},      {Bytes({1, 4, 0, 1}), 0},       {Bytes({0, 0, 0, 0}), 0},
        {Bytes({0, 1, 'a', 0}), RRQ},  {Bytes({0}), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyDatagram(c.d.data(), c.d.size()), c.op);
}

TEST(Packets, OackListsOptionsInFixedOrder) {
    auto oack = BuildOack(int64_t{3000}, 255, uint16_t{1024});
    std::string s(oack.begin(), oack.end());
    // An octal escape takes at most three digits, so "\0003000" is a NUL followed by the text
    // 3000. A shorter escape would swallow digits of the value.
    EXPECT_EQ(s, Lit("\0\6tsize\0003000\0timeout\000255\0blksize\0001024\0"));
    auto onlyBlk = BuildOack(std::nullopt, std::nullopt, uint16_t{512});
    EXPECT_EQ(std::string(onlyBlk.begin(), onlyBlk.end()), Lit("\0\6blksize\000512\0"));
    // The builder writes the number as it is, sign included; any clamping has to happen before
    // this call.
    auto negativeTimeout = BuildOack(std::nullopt, -3, std::nullopt);
    EXPECT_EQ(std::string(negativeTimeout.begin(), negativeTimeout.end()), Lit("\0\6timeout\0-3\0"));
    // With no option to confirm, just the two opcode bytes remain.
    EXPECT_EQ(BuildOack(std::nullopt, std::nullopt, std::nullopt).size(), 2u);
}

TEST(Packets, ErrorLayout) {
    auto e = BuildError(kErrUndefined, kMsgOpenError);
    // Two bytes of opcode, two of error code and the closing NUL make up the 5.
    ASSERT_EQ(e.size(), 5 + std::strlen(kMsgOpenError));
    EXPECT_EQ(e[1], ERROR);
    EXPECT_EQ(e.back(), 0);
    EXPECT_EQ(BuildError(kErrFileExists, ""), Bytes({0, 5, 0, 6, 0}));
}
