// The multicast transfer without a network: pools, request parse, option
// acknowledgements, and one transfer driven by acknowledgements and ticks
// with its packets recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"
#include "tftp/multicast.h"

namespace tftp {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A request: opcode 1, then each string with its NUL.
std::vector<uint8_t> Rrq(std::initializer_list<std::string> strings) {
    // The caller gives the file name first, then the mode, then option names and values in turn.
    // An empty string still adds its NUL, so a trailing "" makes an option value that is present
    // but empty.
    std::vector<uint8_t> d = {0, 1};
    for (const auto& s : strings) {
        d.insert(d.end(), s.begin(), s.end());
        d.push_back(0);
    }
    return d;
}

// The block number goes high byte first: block 258 becomes 0, 4, 1, 2.
std::vector<uint8_t> Ack(uint16_t block) { return {0, 4, uint8_t(block >> 8), uint8_t(block)}; }

// Records the two file failures so that tests can count them; the other events are dropped. The
// fixture keeps one Host for the whole test, so the lists add up over the transfers made in it.
struct Host final : EngineHost {
    std::vector<std::string> notFound, accessViolations;
    TransferSettings SettingsForNewConnection() override { return {}; }
    void FileNotFound(const std::string& p) override { notFound.push_back(p); }
    void AccessViolation(const std::string& p) override { accessViolations.push_back(p); }
    void NoMemory() override {}
    void TransferStarted(Direction, uint32_t, const std::string&) override {}
    void TransferEnded(Direction, uint8_t, uint32_t, const std::string&) override {}
    void TransferAbortedAtStop(Direction, uint32_t, const std::string&) override {}
};

struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t address;
    uint16_t port;
};

const uint32_t kGroup = net::Ipv4(224, 0, 0, 2);
const uint32_t kClientA = net::Ipv4(10, 1, 0, 2);
const uint32_t kClientB = net::Ipv4(10, 1, 0, 3);

// Gives each test its own folder, a recording host and a list of the packets sent. Tests drive a
// transfer by calling OnAck and Tick themselves, so time passes tick by tick and no socket or
// clock is involved.
class MulticastTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running at the same time out of
        // each other's files.
        dir_ = fs::temp_directory_path() / ("ovmc-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& content) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a transfer can open the path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), content.size());
        return path;
    }

    // Client A is the first client, and 0xFFFF stands for a request without blksize. The send
    // callback keeps a pointer to the fixture and copies each packet into sent_, so the transfer
    // must not outlive the fixture.
    std::unique_ptr<CMulticastConnection> Make(const std::string& path, uint16_t blockSize = 0xFFFF) {
        RequestOptions o;
        o.blockSize = blockSize;
        return std::make_unique<CMulticastConnection>(
            path, kClientA, o, kGroup, 6900, host_,
            [this](const uint8_t* d, size_t n, uint32_t a, uint16_t p) { sent_.push_back({{d, d + n}, a, p}); });
    }

    // Acknowledges every block as it comes; returns the file as the group saw it.
    std::vector<uint8_t> RunToEnd(CMulticastConnection& c, int maxBlocks = 1000) {
        std::vector<uint8_t> got;
        // ACK 0 answers the option acknowledgement and brings out block 1, so the loop below finds
        // a packet at the back of sent_.
        c.OnAck(Ack(0).data(), 4);
        // The bound turns a transfer that never ends into a failed comparison instead of a hanging
        // test.
        for (int i = 0; i < maxBlocks && c.EndStatus() == 0; ++i) {
            // This reference is good until the next packet is recorded, because push_back may move
            // the elements. The OnAck below reads the block number from it first, and nothing uses
            // it afterwards.
            const Sent& s = sent_.back();
            EXPECT_EQ(s.address, kGroup);
            // Blocks go to port 1759 of the group, not to the 6900 given to the constructor and
            // announced in the option acknowledgement.
            EXPECT_EQ(s.port, 1759);
            EXPECT_EQ(s.bytes[1], DATA);
            // The four bytes skipped are the opcode and the block number.
            got.insert(got.end(), s.bytes.begin() + 4, s.bytes.end());
            c.OnAck(Ack(ReadBE16(s.bytes.data() + 2)).data(), 4);
        }
        return got;
    }

    fs::path dir_;
    Host host_;
    std::vector<Sent> sent_;
};

TEST(MulticastPools, GroupsCarryAndReuseReleasedFirst) {
    GroupAddressPool g;
    g.Reset(net::Ipv4(224, 0, 0, 254));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(224, 0, 0, 254));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(224, 0, 0, 255));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(224, 0, 1, 0));
    g.ReleaseGroupAddress(net::Ipv4(224, 0, 0, 255));
    g.ReleaseGroupAddress(net::Ipv4(230, 0, 0, 1));  // not listed: ignored
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(224, 0, 0, 255));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(224, 0, 1, 1));

    // The last group is followed by none, while released ones still serve.
    g.Reset(net::Ipv4(239, 255, 255, 255));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(239, 255, 255, 255));
    EXPECT_EQ(g.AllocateGroupAddress(), 0u);
    g.ReleaseGroupAddress(net::Ipv4(239, 255, 255, 255));
    EXPECT_EQ(g.AllocateGroupAddress(), net::Ipv4(239, 255, 255, 255));
}

TEST(MulticastPools, PortsReuseReleasedFirstAndWrap) {
    TransferPortPool p;
    p.Reset();
    EXPECT_EQ(p.AllocateTransferPort(), 6900);
    EXPECT_EQ(p.AllocateTransferPort(), 6901);
    // With 6900 free again, the next call returns it without moving next_, so the call after that
    // continues at 6902.
    p.ReleaseTransferPort(6900);
    EXPECT_EQ(p.AllocateTransferPort(), 6900);
    EXPECT_EQ(p.AllocateTransferPort(), 6902);
    // The pool never reaches the ports of system services.
    p.Reset(65535);
    // Handing out 65535 sets the next port to 1024 rather than letting the 16-bit value wrap to 0.
    // A Reset to 0 is likewise raised to 1024.
    EXPECT_EQ(p.AllocateTransferPort(), 65535);
    EXPECT_EQ(p.AllocateTransferPort(), 1024);
    p.Reset(0);
    EXPECT_EQ(p.AllocateTransferPort(), 1024);
}

TEST(MulticastPackets, RequestParse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool taken;
        std::string name;
        uint16_t blockSize;
    };
    // An expected size of 0xFFFF means that no blksize was given, which skips the limits; 10000 is
    // cut to 8192 and 4 becomes 512. The refused datagrams each break one step of the parse:
    // "opcode only", for example, leaves zero bytes in which to look for the name's NUL.
    std::vector<Case> cases = {
        {"plain", Rrq({"boot.img", "octet", "multicast", ""}), true, "boot.img", 0xFFFF},
        {"case of the option", Rrq({"a", "octet", "MultiCast", "x"}), true, "a", 0xFFFF},
        {"blksize held to 8192", Rrq({"a", "octet", "blksize", "10000", "multicast", ""}), true, "a", 8192},
        {"blksize 4 falls back", Rrq({"a", "octet", "multicast", "", "blksize", "4"}), true, "a", 512},
        {"blksize 1428", Rrq({"a", "octet", "blksize", "1428", "multicast", ""}), true, "a", 1428},
        {"no multicast option", Rrq({"a", "octet", "blksize", "1024"}), false, "", 0},
        {"multicast without a value", Rrq({"a", "octet", "multicast"}), false, "", 0},
        {"write request", {0, 2, 'a', 0, 'o', 0, 'm', 'u', 'l', 't', 'i', 'c', 'a', 's', 't', 0, 0}, false, "", 0},
        {"first byte not 0", {1, 1, 'a', 0}, false, "", 0},
        {"name without NUL", {0, 1, 'a', 'b'}, false, "", 0},
        {"empty name", Rrq({"", "octet", "multicast", ""}), false, "", 0},
        {"opcode only", {0, 1}, false, "", 0},
    };
    for (const auto& c : cases) {
        auto r = ParseMulticastRequest(c.datagram.data(), c.datagram.size());
        ASSERT_EQ(r.has_value(), c.taken) << c.what;
        // A refused request has no fields to compare.
        if (!r) continue;
        EXPECT_EQ(r->fileName, c.name) << c.what;
        EXPECT_EQ(r->blockSize, c.blockSize) << c.what;
    }
}

TEST(MulticastPackets, AcknowledgementBytes) {
    using namespace std::string_literals;
    auto str = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // The expected text is split after \0 because an octal escape takes up to three digits:
    // "\0224" would be read as \022 followed by 4. The s suffix keeps the embedded NULs, which a
    // plain C string would stop at.
    EXPECT_EQ(str(BuildMulticastOack(0xFFFF, "224.0.0.2", "6900", true, "")),
              "\0\6multicast\0"s "224.0.0.2,6900,1\0\0"s);
    EXPECT_EQ(str(BuildMulticastOack(8192, "224.0.0.2", "6900", true, "")),
              "\0\6blksize\0"s "8192\0multicast\0"s "224.0.0.2,6900,1\0\0"s);
    // A client that is not master gets ",0", and the image information with its own NUL takes the
    // place of the lone extra NUL.
    EXPECT_EQ(str(BuildMulticastOack(0xFFFF, "224.0.1.0", "6901", false, "KSNOAPI0,0")),
              "\0\6multicast\0"s "224.0.1.0,6901,0\0KSNOAPI0,0\0"s);
    auto handOver = BuildMasterHandOver();
    // Two opcode bytes, ten for "multicast" with its NUL, four for ",,1" with its NUL and two
    // closing NULs make 18.
    EXPECT_EQ(handOver.size(), 18u);
    EXPECT_EQ(str(handOver), "\0\6multicast\0,,1\0\0\0"s);
}

TEST_F(MulticastTransfer, FilesArriveWholeAndEndOnlyWhenTheLastBlockIsAcknowledged) {
    struct Case {
        size_t size;
        uint16_t blockSize;
        size_t blocks;  // DATA blocks on the group, the final short or empty one included
    };
    // The count is size / block size + 1, with 512 where none was asked for. So 1300 bytes make
    // 512 + 512 + 276, and 512 bytes need a second, empty block, since a full block never marks
    // the end.
    for (const Case& c : {Case{0, 0xFFFF, 1}, Case{512, 0xFFFF, 2}, Case{1300, 0xFFFF, 3}, Case{2048, 1024, 3},
                          Case{100, 8, 13}}) {
        std::vector<uint8_t> content(c.size);
        for (size_t i = 0; i < c.size; ++i) content[i] = static_cast<uint8_t>(i * 7 + c.size);
        std::string path = WriteFile("f" + std::to_string(c.size), content);
        // The counts below are for one transfer, so packets of the previous case must go first.
        sent_.clear();
        auto t = Make(path, c.blockSize);
        std::vector<uint8_t> got;
        t->OnAck(Ack(0).data(), 4);
        for (size_t b = 1; b <= c.blocks; ++b) {
            ASSERT_EQ(t->EndStatus(), 0u) << c.size << ": ended before the ACK of block " << b;
            ASSERT_EQ(sent_.size(), b) << c.size;
            ASSERT_EQ(ReadBE16(sent_.back().bytes.data() + 2), b);
            got.insert(got.end(), sent_.back().bytes.begin() + 4, sent_.back().bytes.end());
            // Each ACK releases the next block, except the last one, which ends the transfer
            // without sending anything; that is why the total is still c.blocks afterwards.
            t->OnAck(Ack(static_cast<uint16_t>(b)).data(), 4);
        }
        EXPECT_EQ(t->EndStatus(), kMcDone) << c.size;
        EXPECT_EQ(sent_.size(), c.blocks) << c.size;
        EXPECT_EQ(got, content) << c.size;
        EXPECT_TRUE(t->Clients().empty());
    }
}

TEST_F(MulticastTransfer, OnlyTheCurrentBlocksAckCounts) {
    auto t = Make(WriteFile("f", std::vector<uint8_t>(1000, 'x')));
    t->OnAck(Ack(0).data(), 4);
    ASSERT_EQ(sent_.size(), 1u);
    // Block 1 is outstanding here. The entries are a repeated ACK 0, an ACK ahead of the transfer,
    // one cut to three bytes, one with a wrong first byte, and opcodes 3 and 5 carrying the right
    // block number.
    std::vector<std::vector<uint8_t>> ignored = {Ack(0), Ack(2), {0, 4, 0}, {1, 4, 0, 1}, {0, 3, 0, 1}, {0, 5, 0, 1}};
    for (const auto& d : ignored) t->OnAck(d.data(), d.size());
    EXPECT_EQ(sent_.size(), 1u);
    // The rest of the datagram is not read.
    std::vector<uint8_t> longAck = {0, 4, 0, 1, 'j', 'u', 'n', 'k'};
    t->OnAck(longAck.data(), longAck.size());
    EXPECT_EQ(sent_.size(), 2u);
    EXPECT_EQ(t->Block(), 2);
}

TEST_F(MulticastTransfer, SilentMasterIsResentThenHandedOverThenTimesOutAndCloses) {
    auto t = Make(WriteFile("f", std::vector<uint8_t>(2000, 'x')));
    // B has to be listed before A falls silent, otherwise there would be nobody to hand the
    // transfer to.
    ASSERT_TRUE(t->Join(kClientB, 0xFFFF).has_value());
    t->OnAck(Ack(0).data(), 4);
    ASSERT_EQ(sent_.size(), 1u);
    std::vector<int> sendTicks;
    int tick = 0;
    // Takes an absolute tick number, not a count, and notes each tick at which a packet went out.
    // The first block was sent before tick 1, so it is not in sendTicks.
    auto runTo = [&](int last) {
        while (tick < last) {
            size_t before = sent_.size();
            t->Tick();
            ++tick;
            if (sent_.size() != before) sendTicks.push_back(tick);
        }
    };
    runTo(44);
    // Resends 1.1, 2.2 and 3.3 s after the block; at 4.4 s the hand-over.
    EXPECT_EQ(sendTicks, (std::vector<int>{11, 22, 33, 44}));
    EXPECT_EQ(sent_[1].bytes, sent_[0].bytes);
    EXPECT_EQ(sent_[3].bytes, sent_[0].bytes);
    // sent_ holds the block at index 0 and its three resends at 1 to 3, so index 4 is the
    // hand-over. It goes to B's own address instead of the group, and the silent A is dropped from
    // the list.
    EXPECT_EQ(sent_[4].bytes, BuildMasterHandOver());
    EXPECT_EQ(sent_[4].address, kClientB);
    EXPECT_EQ(sent_[4].port, 1759);
    EXPECT_EQ(t->MasterAddress(), "10.1.0.3");
    EXPECT_EQ(t->Clients(), std::vector<std::string>{"10.1.0.3"});

    // The new master is awaited: nothing is resent until it acknowledges,
    // and when it stays silent too the transfer times out.
    runTo(88);
    EXPECT_EQ(sendTicks.size(), 4u);
    EXPECT_EQ(t->EndStatus(), kMcTimedOut);
    EXPECT_TRUE(t->Clients().empty());
    // The linger: 100 ticks more, then closed.
    runTo(187);
    EXPECT_EQ(t->EndStatus(), kMcTimedOut);
    runTo(188);
    EXPECT_EQ(t->EndStatus(), kMcTimedOut | kMcClosed);
}

TEST_F(MulticastTransfer, NewMasterAcknowledgingTheCurrentBlockCarriesOn) {
    auto t = Make(WriteFile("f", std::vector<uint8_t>(700, 'x')));
    t->Join(kClientB, 0xFFFF);
    t->OnAck(Ack(0).data(), 4);
    // 44 ticks reach the hand-over, so B is master when it acknowledges block 1. That block was
    // already sent to the group, so the transfer moves on to block 2, the last 188 of the 700
    // bytes, without starting again.
    for (int i = 0; i < 44; ++i) t->Tick();
    t->OnAck(Ack(1).data(), 4);
    EXPECT_EQ(t->Block(), 2);
    EXPECT_EQ(ReadBE16(sent_.back().bytes.data() + 2), 2);
    t->OnAck(Ack(2).data(), 4);
    EXPECT_EQ(t->EndStatus(), kMcDone);
}

TEST_F(MulticastTransfer, JoinsAndLateRestart) {
    using namespace std::string_literals;
    auto str = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    std::vector<uint8_t> content(1500);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i);
    // 1500 bytes at block size 1024 make two blocks, 1024 and 476 bytes, so ACK 1 below leaves the
    // last block outstanding while B joins.
    auto t = Make(WriteFile("f", content), 1024);
    EXPECT_EQ(str(t->FirstAck()), "\0\6blksize\0"s "1024\0multicast\0"s "224.0.0.2,6900,1\0\0"s);
    t->OnAck(Ack(0).data(), 4);
    t->OnAck(Ack(1).data(), 4);

    // A joiner of a running transfer is not master; it is told the group's
    // block size whatever it asked for.
    auto join = t->Join(kClientB, 512);
    ASSERT_TRUE(join);
    EXPECT_EQ(str(*join), "\0\6blksize\0"s "1024\0multicast\0"s "224.0.0.2,6900,0\0KSNOAPI0,0\0"s);
    EXPECT_FALSE(t->Join(kClientB, 512)) << "a listed client gets no answer";
    EXPECT_FALSE(t->Join(kClientA, 0xFFFF));
    // Positions count from 0 in order of joining: A is 0 and B is 1.
    EXPECT_EQ(t->FindClient("10.1.0.3"), 1u);

    t->OnAck(Ack(2).data(), 4);
    ASSERT_EQ(t->EndStatus(), kMcDone);
    for (int i = 0; i < 30; ++i) t->Tick();

    // Ended and lingering: the joiner is master, its ACK 0 restarts from
    // block 1, and the linger goes on where it stood.
    auto late = t->Join(kClientB, 0xFFFF);
    ASSERT_TRUE(late);
    EXPECT_EQ(str(*late), "\0\6multicast\0"s "224.0.0.2,6900,1\0\0"s);
    sent_.clear();
    // RunToEnd loops while the status is 0, so getting the whole content back also shows that ACK
    // 0 cleared the done status.
    std::vector<uint8_t> got = RunToEnd(*t);
    EXPECT_EQ(got, content);
    EXPECT_EQ(t->EndStatus(), kMcDone);
    // 100 ticks less the 30 already spent; RunToEnd itself does not tick.
    EXPECT_EQ(t->LingerTicks(), 70);
}

TEST_F(MulticastTransfer, ClosingTransferTakesNoAck) {
    auto t = Make(WriteFile("f", {1, 2, 3}));
    RunToEnd(*t);
    ASSERT_EQ(t->EndStatus(), kMcDone);
    // More than the 100 ticks of the linger, so the transfer is closed and not merely ended. ACK 0
    // would restart a lingering transfer, but here it changes nothing.
    for (int i = 0; i < 101; ++i) t->Tick();
    ASSERT_EQ(t->EndStatus(), kMcDone | kMcClosed);
    size_t before = sent_.size();
    t->OnAck(Ack(0).data(), 4);
    EXPECT_EQ(t->EndStatus(), kMcDone | kMcClosed);
    EXPECT_EQ(sent_.size(), before);
}

TEST_F(MulticastTransfer, CodeHeaderProbe) {
    using namespace std::string_literals;
    // Returns the image information from the reply to a second client. ACK 0 comes first so that
    // the start of the file has been read. A is still master, so the reply has ",0"; skipping
    // three bytes passes the comma, the digit and the NUL, and the information's own NUL stays in
    // the result.
    auto info = [&](const std::vector<uint8_t>& first) {
        sent_.clear();
        auto t = Make(WriteFile("img", first));
        t->OnAck(Ack(0).data(), 4);
        auto join = t->Join(kClientB, 0xFFFF);
        std::string s(join->begin(), join->end());
        return s.substr(s.find(",0") + 3);
    };
    // A code header as the image library writes it: "KSAPI" then version
    // 0x0500 little-endian, "ExTx" directly followed by the type label.
    std::vector<uint8_t> header(600, 0);
    // The signature sits at offset 2 and byte 7 after it is 0. At offset 14 the marker runs
    // straight into the label, with no NUL at byte 18, so both values stay 0.
    std::memcpy(header.data() + 2, "KSAPI\0\5", 7);
    std::memcpy(header.data() + 14, "ExTxTCP/IP image", 16);
    EXPECT_EQ(info(header), "KSAPI0,0\0"s);
    // The marker is left in place, which shows that the signature alone decides between KSAPI and
    // KSNOAPI.
    std::memcpy(header.data() + 2, "TCPIP", 5);
    EXPECT_EQ(info(header), "KSNOAPI0,0\0"s);
    // A marker followed by NUL gives both values, big-endian.
    std::vector<uint8_t> marked(32, 0);
    // Six bytes copy the NUL of the string too, as do the five bytes for "ExTx" below.
    std::memcpy(marked.data() + 2, "KSAPI", 6);
    // Bytes 10 and 11 give 1 * 256 + 2 = 258, bytes 12 and 13 give 3 * 256 + 4 = 772.
    marked[10] = 1, marked[11] = 2, marked[12] = 3, marked[13] = 4;
    std::memcpy(marked.data() + 14, "ExTx", 5);
    EXPECT_EQ(info(marked), "KSAPI258,772\0"s);
    // Only the bytes that were read count: a file that stops inside the
    // signature or the marker carries neither.
    EXPECT_EQ(info(Bytes("\0\0KSAPI"s)), "KSNOAPI0,0\0"s);
    // Bytes 0 to 17 end right after "ExTx". The NUL at byte 18 is missing from the file, so the
    // values at 10 to 13 are not reported even though they were read.
    std::vector<uint8_t> cut(marked.begin(), marked.begin() + 18);
    EXPECT_EQ(info(cut), "KSAPI0,0\0"s);
}

TEST_F(MulticastTransfer, FileFailuresGoToTheGroupAndFailTheTransfer) {
    fs::create_directories(dir_ / "folder");
    struct Case {
        std::string path;
        uint16_t code;
        // Running totals, since both cases share host_: the folder adds an access violation and
        // leaves the one file-not-found entry from the case before.
        size_t notFound, violations;
    };
    for (const Case& c : {Case{(dir_ / "missing").string(), kErrFileNotFound, 1, 0},
                          Case{(dir_ / "folder").string(), kErrAccessViolation, 1, 1}}) {
        sent_.clear();
        auto t = Make(c.path);
        t->OnAck(Ack(0).data(), 4);
        ASSERT_EQ(sent_.size(), 1u) << c.path;
        EXPECT_EQ(sent_[0].address, kGroup);
        EXPECT_EQ(sent_[0].bytes[1], ERROR);
        // The error code stands in bytes 2 and 3, where a DATA packet has its block number.
        EXPECT_EQ(ReadBE16(sent_[0].bytes.data() + 2), c.code);
        EXPECT_EQ(t->EndStatus(), kMcFailed);
        EXPECT_EQ(host_.notFound.size(), c.notFound);
        EXPECT_EQ(host_.accessViolations.size(), c.violations);
    }
}

TEST_F(MulticastTransfer, CloseEndsWhateverTheState) {
    auto t = Make(WriteFile("f", std::vector<uint8_t>(2000, 'x')));
    t->OnAck(Ack(0).data(), 4);
    t->Close();
    // The closed bit stands alone, because the file was neither finished nor failed. ACK 1 would
    // otherwise have brought out block 2.
    EXPECT_EQ(t->EndStatus(), kMcClosed);
    t->OnAck(Ack(1).data(), 4);
    EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace
}  // namespace tftp

namespace tftp {
namespace {

// A key held in memory. A name that is not in the map gives ERROR_FILE_NOT_FOUND and leaves out
// untouched, which lets a test check what the configuration falls back to.
struct MemoryKey final : TftpKey {
    std::map<std::string, uint32_t> dwords;
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override {
        auto it = dwords.find(std::string(name));
        if (it == dwords.end()) return reg::ERROR_FILE_NOT_FOUND;
        out = it->second;
        return 0;
    }
    reg::LONG ReadString(std::string_view, std::string&) override { return reg::ERROR_FILE_NOT_FOUND; }
    reg::LONG ReadBinary(std::string_view, uint8_t*, uint32_t&) override { return reg::ERROR_FILE_NOT_FOUND; }
    reg::LONG WriteDword(std::string_view, uint32_t) override { return 0; }
};

TEST(MulticastConfig, RequestPortFromTheKey) {
    TftpSettings s;
    s.port = 0x10045;  // the low 16 bits count: 69
    // Without a key, and below with a key that lacks the value, the request port is 1758.
    EXPECT_EQ(MulticastConfig::FromSettings(s, nullptr).requestPort, 1758);
    MemoryKey key;
    EXPECT_EQ(MulticastConfig::FromSettings(s, &key).requestPort, 1758);
    // As with the port above, the low 16 bits count, so 0x20000 drops out and 4011 remains.
    key.dwords["wMulticastPort"] = 0x20000 + 4011;
    MulticastConfig c = MulticastConfig::FromSettings(s, &key);
    EXPECT_EQ(c.requestPort, 4011);
    EXPECT_EQ(c.unicastPort, 69);
    EXPECT_EQ(c.firstGroup, s.firstMulticastGroup);
}

// Refused before any socket is made, so this runs without a network.
TEST(MulticastConfig, StartRefusesWhatWouldMisdirectTraffic) {
    Host host;
    MulticastEngine engine(host);
    std::string reason;
    MulticastConfig c;
    c.firstGroup = net::Ipv4(192, 168, 1, 1);
    EXPECT_FALSE(engine.Start(c, reason));
    EXPECT_EQ(reason, "the first multicast group address 192.168.1.1 is not a multicast address (224.0.0.0 to "
                      "239.255.255.255)");
    c.firstGroup = net::Ipv4(240, 0, 0, 1);
    EXPECT_FALSE(engine.Start(c, reason));
    // Back to the defaults, so that the refusal comes from the request port and not from the bad
    // group set above.
    c = MulticastConfig{};
    c.requestPort = 69;
    EXPECT_FALSE(engine.Start(c, reason));
    EXPECT_EQ(reason, "the multicast request port 69 is the TFTP port");
}

}  // namespace
}  // namespace tftp
