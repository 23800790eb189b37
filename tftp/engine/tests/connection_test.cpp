#include "tftp/connection.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "test_support.h"

using namespace tftp;
using namespace tftp::testing;

namespace {

std::string Str(const std::vector<uint8_t>& v, size_t from = 0) {
    return from >= v.size() ? std::string() : std::string(v.begin() + static_cast<long>(from), v.end());
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tftp-conn-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<CTFTPConnection> Start(const std::vector<uint8_t>& request, std::string path = "") {
        auto r = ParseRequest(request.data(), request.size(), AllowedOptions{});
        EXPECT_TRUE(r.has_value());
        if (path.empty()) path = dir + "/" + r->fileName;
        // The test folder stands for a secure-mode folder unless a test says
        // otherwise.
        if (confined) r->options.folder = dir + "/";
        return std::make_unique<CTFTPConnection>(
            r->options, path, Client(), r->netascii, host,
            [this](const uint8_t* d, size_t n, const sockaddr_in&) { sent.emplace_back(d, d + n); });
    }
    void WriteFile(const std::string& name, const std::string& content) {
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
    }
    std::string ReadFile(const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The one packet sent since the last call.
    std::vector<uint8_t> Next() {
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        auto p = sent.front();
        sent.clear();
        return p;
    }
    static void Feed(CTFTPConnection& c, const std::vector<uint8_t>& d) { c.HandleDatagram(d.data(), d.size()); }

    // ACKs every DATA block until the transfer ends; returns the payload.
    std::string DownloadRest(CTFTPConnection& c, std::vector<uint8_t> first) {
        std::string got;
        auto p = std::move(first);
        for (int guard = 0; guard < 1000000 && c.EndStatus() == 0; ++guard) {
            EXPECT_EQ(p[1], DATA);
            got += Str(p, 4);
            Feed(c, Ack(ReadBE16(&p[2])));
            if (c.EndStatus()) break;
            p = Next();
        }
        return got;
    }

    std::string dir;
    bool confined = true;
    RecordingHost host;
    std::vector<std::vector<uint8_t>> sent;
};

TEST_F(ConnectionTest, DownloadShortLastBlockEndsOnItsAck) {
    WriteFile("f", std::string(1000, 'x'));
    auto c = Start(Request(RRQ, {"f", "octet"}));
    auto d1 = Next();
    EXPECT_EQ(d1.size(), 4u + 512);
    EXPECT_EQ(ReadBE16(&d1[2]), 1);
    Feed(*c, Ack(1));
    auto d2 = Next();
    EXPECT_EQ(ReadBE16(&d2[2]), 2);
    EXPECT_EQ(d2.size(), 4u + 488);
    EXPECT_EQ(c->EndStatus(), 0);
    Feed(*c, Ack(2));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(c->EndStatus(), kEndDone);
}

TEST_F(ConnectionTest, WholeBlocksEndOnlyWhenTheEmptyBlockIsAcknowledged) {
    WriteFile("f", std::string(1024, 'y'));
    auto c = Start(Request(RRQ, {"f", "octet"}));
    Next();
    Feed(*c, Ack(1));
    Next();
    Feed(*c, Ack(2));
    auto d3 = Next();
    EXPECT_EQ(d3, Bytes({0, 3, 0, 3}));
    EXPECT_EQ(c->EndStatus(), 0) << "not done before the client has the closing block";
    // A lost closing block is retransmitted like any other.
    for (uint32_t i = 0; i < c->RetransmitInterval(); ++i) c->Tick();
    EXPECT_EQ(Next(), d3);
    Feed(*c, Ack(3));
    EXPECT_EQ(c->EndStatus(), kEndDone);
}

TEST_F(ConnectionTest, UnacknowledgedClosingBlockTimesOut) {
    WriteFile("f", std::string(512, 'y'));
    auto c = Start(Request(RRQ, {"f", "octet"}));
    Next();
    Feed(*c, Ack(1));
    Next();
    for (int i = 0; i < 200 && !c->EndStatus(); ++i) c->Tick();
    EXPECT_EQ(c->EndStatus(), kEndTimedOut);
}

TEST_F(ConnectionTest, EmptyFileIsOneEmptyBlock) {
    WriteFile("empty", "");
    auto c = Start(Request(RRQ, {"empty", "octet"}));
    EXPECT_EQ(Next(), Bytes({0, 3, 0, 1}));
    EXPECT_EQ(c->EndStatus(), 0);
    Feed(*c, Ack(1));
    EXPECT_EQ(c->EndStatus(), kEndDone);
    // With options the empty block answers the OACK's ACK and is acknowledged too.
    auto o = Start(Request(RRQ, {"empty", "octet", "tsize", "0"}));
    EXPECT_EQ(Str(Next()), std::string("\0\6tsize\0" "0\0", 10));
    Feed(*o, Ack(0));
    EXPECT_EQ(Next(), Bytes({0, 3, 0, 1}));
    EXPECT_EQ(o->EndStatus(), 0);
    Feed(*o, Ack(1));
    EXPECT_EQ(o->EndStatus(), kEndDone);
}

TEST_F(ConnectionTest, LostDataLostAckAndDuplicateAck) {
    std::string content(512 * 3 + 10, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    WriteFile("f", content);
    auto c = Start(Request(RRQ, {"f", "octet"}));
    auto d1 = Next();
    // DATA 1 lost: the tick resends it unchanged when the interval comes round.
    for (uint32_t i = 0; i + 1 < c->RetransmitInterval(); ++i) c->Tick();
    EXPECT_TRUE(sent.empty());
    c->Tick();
    EXPECT_EQ(Next(), d1);
    Feed(*c, Ack(1));
    auto d2 = Next();
    // The client's ACK 1 arrives twice (its own retransmission): the second is
    // dropped, so DATA 2 is not sent twice and the doubling never starts.
    Feed(*c, Ack(1));
    EXPECT_TRUE(sent.empty());
    // ACK 2 lost: DATA 2 goes out again; the late ACK 2 and its duplicate
    // move the transfer one block only.
    while (sent.empty()) c->Tick();
    EXPECT_EQ(Next(), d2);
    Feed(*c, Ack(2));
    auto d3 = Next();
    Feed(*c, Ack(2));
    EXPECT_TRUE(sent.empty());
    std::string got = Str(d1, 4) + Str(d2, 4) + DownloadRest(*c, d3);
    EXPECT_EQ(got, content);
    EXPECT_EQ(c->EndStatus(), kEndDone);
}

TEST_F(ConnectionTest, SilentClientRetransmitsThenTimesOut) {
    WriteFile("f", "data");
    host.settings = {false, 3, 10};
    auto c = Start(Request(RRQ, {"f", "octet"}));
    auto d1 = Next();
    EXPECT_EQ(c->RemainingTicks(), 100u);
    EXPECT_EQ(c->RetransmitInterval(), 33u);
    int resends = 0;
    for (int tick = 1; tick <= 100; ++tick) {
        c->Tick();
        if (!sent.empty()) {
            EXPECT_EQ(Next(), d1);
            EXPECT_EQ(tick % 33, 0) << tick;
            ++resends;
        }
    }
    EXPECT_EQ(resends, 3);
    EXPECT_EQ(c->EndStatus(), 0);
    c->Tick();  // the 101st tick after the last new packet
    EXPECT_EQ(c->EndStatus(), kEndTimedOut);
    EXPECT_TRUE(sent.empty()) << "nothing is sent at the time-out";
    c->Tick();
    Feed(*c, Ack(1));
    EXPECT_TRUE(sent.empty()) << "an ended transfer takes nothing more";
}

// Each new block gets a whole interval before it goes out again: a block sent
// a moment before the interval of the one before would have ended is not
// resent at once. A PXE ROM's TFTP reads take any repeat of a block already
// read as a failed transfer, so such an early repeat ends a boot that is
// merely slow.
TEST_F(ConnectionTest, NewBlockWaitsAWholeIntervalBeforeItsResend) {
    WriteFile("f", std::string(512 * 3, 'x'));
    host.settings = {false, 3, 10};
    auto c = Start(Request(RRQ, {"f", "octet"}));
    Next();
    for (int i = 0; i < 30; ++i) c->Tick();
    Feed(*c, Ack(1));
    auto d2 = Next();
    for (int i = 1; i < 33; ++i) {
        c->Tick();
        ASSERT_TRUE(sent.empty()) << "block 2 resent " << i << " ticks after it was sent";
    }
    c->Tick();
    EXPECT_EQ(Next(), d2) << "the resend one interval after block 2";
    // The same with the clock the workers keep: block 3, sent on tick 1020,
    // is due again on tick 1053, not on 1033.
    c->StartClock(1000);
    auto ack2 = Ack(2);
    EXPECT_EQ(c->HandleDatagram(ack2.data(), ack2.size(), 1020), 1053u);
    Next();
}

TEST_F(ConnectionTest, TimerValues) {
    WriteFile("f", "data");
    struct {
        std::vector<uint8_t> request;
        uint32_t maxTransmits;
        uint32_t remaining, interval;
        size_t resends;
    } cases[] = {
        {Request(RRQ, {"f", "octet"}), 3, 100, 33, 3},
        {Request(RRQ, {"f", "octet"}), 0, 100, 100, 1},  // wMaxTransmits 0 counts as 1
        {Request(RRQ, {"f", "octet"}), 200, 100, 0, 0},  // no retransmission at all
        // The client's timeout is the wait before the first resend (at most
        // the ordinary interval), doubling after each; before the client
        // answers, the server's 10 seconds cap the whole.
        {Request(RRQ, {"f", "octet", "timeout", "2"}), 3, 100, 20, 2},   // at 20, 60
        {Request(RRQ, {"f", "octet", "timeout", "1"}), 1, 100, 10, 3},   // at 10, 30, 70
        {Request(RRQ, {"f", "octet", "timeout", "4"}), 3, 100, 33, 2},   // at 33, 99
    };
    for (auto& k : cases) {
        host.settings = {false, k.maxTransmits, 10};
        auto c = Start(k.request);
        sent.clear();
        EXPECT_EQ(c->RemainingTicks(), k.remaining);
        EXPECT_EQ(c->RetransmitInterval(), k.interval);
        for (int i = 0; i < 300 && !c->EndStatus(); ++i) c->Tick();
        EXPECT_EQ(c->EndStatus(), kEndTimedOut);
        EXPECT_EQ(sent.size(), k.resends) << k.maxTransmits << " " << k.remaining;
    }
}

// With the client's timeout each new packet starts a full wait of 1 s, which
// doubles after each resend (resends at 1, 3 and 7 s, the give-up at 15 s),
// and the transfer lasts as long as the client keeps answering.
TEST_F(ConnectionTest, ClientTimeOutCountsFromEachNewPacketAndBacksOff) {
    WriteFile("f", std::string(2048, 'q'));
    host.settings = {false, 3, 10};
    auto c = Start(Request(RRQ, {"f", "octet", "timeout", "1"}));
    Next();  // the OACK
    for (int i = 0; i < 7; ++i) c->Tick();
    Feed(*c, Ack(0));
    EXPECT_EQ(c->GiveUpTicks(), 150u);
    std::vector<uint8_t> block = Next();
    // Each block is lost three times and answered just before the give-up.
    for (uint16_t n = 1; n <= 3; ++n) {
        for (int tick = 1; tick <= 149; ++tick) {
            c->Tick();
            if (tick == 10 || tick == 30 || tick == 70) EXPECT_EQ(Next(), block) << "block " << n << " tick " << tick;
            else EXPECT_TRUE(sent.empty()) << "block " << n << " tick " << tick;
        }
        EXPECT_EQ(c->EndStatus(), 0);
        Feed(*c, Ack(n));
        block = Next();
    }
    // The client's own repeat of its previous ACK shows it is there: the
    // give-up counts from it, nothing answers the repeat, and the waits start
    // again from the first one, counted from the last resend (at 30).
    for (int tick = 1; tick <= 35; ++tick) c->Tick();
    EXPECT_EQ(sent.size(), 2u);
    sent.clear();
    Feed(*c, Ack(3));
    EXPECT_TRUE(sent.empty());
    for (int tick = 36; tick <= 184; ++tick) {
        c->Tick();
        if (tick == 40 || tick == 60 || tick == 100 || tick == 180) EXPECT_EQ(sent.size(), 1u) << "tick " << tick;
        else EXPECT_TRUE(sent.empty()) << "tick " << tick;
        sent.clear();
    }
    EXPECT_EQ(c->EndStatus(), 0);
    sent.clear();
    c->Tick();  // 150 ticks after the repeat
    EXPECT_EQ(c->EndStatus(), kEndTimedOut);
    EXPECT_TRUE(sent.empty());
}

// The engine's workers sleep until a transfer has something due and count
// the ticks that passed: a connection so driven sends the same packets on
// the same ticks as one ticked every 100 ms, whatever its client does (new
// ACKs, repeats of its last one, silences up to the give-up), with and
// without the client's timeout option.
TEST_F(ConnectionTest, ClockedTicksMatchOneTickEvery100ms) {
    WriteFile("f", std::string(512 * 400, 'c'));
    struct Case {
        TransferSettings settings;
        std::vector<uint8_t> request;
    } cases[] = {
        {{false, 10, 10}, Request(RRQ, {"f", "octet"})},
        {{false, 3, 10}, Request(RRQ, {"f", "octet"})},
        {{false, 10, 10}, Request(RRQ, {"f", "octet", "timeout", "1"})},
        {{false, 3, 10}, Request(RRQ, {"f", "octet", "timeout", "2"})},
        {{false, 0, 10}, Request(RRQ, {"f", "octet", "timeout", "255"})},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.settings.maxTransmits) + " " + std::to_string(k.request.size()));
        host.settings = k.settings;
        auto r = ParseRequest(k.request.data(), k.request.size(), AllowedOptions{});
        ASSERT_TRUE(r);
        r->options.folder = dir + "/";
        // What each sent, with the tick it was sent in.
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> everyTick, clocked;
        uint64_t now = 1000;  // the engine clock's tick
        CTFTPConnection a(r->options, dir + "/f", Client(), false, host,
                          [&](const uint8_t* d, size_t n, const sockaddr_in&) { everyTick.push_back({now, {d, d + n}}); });
        CTFTPConnection b(r->options, dir + "/f", Client(), false, host,
                          [&](const uint8_t* d, size_t n, const sockaddr_in&) { clocked.push_back({now, {d, d + n}}); });
        b.StartClock(now);
        uint64_t due = b.TickTo(now);
        std::mt19937 rng(7);
        uint16_t acked = 0;  // the last block the client has acknowledged
        bool first = true;
        for (int t = 1; t <= 5000 && !a.EndStatus(); ++t) {
            ++now;
            a.Tick();
            // The client: mostly quiet, now and then the ACK of the block it
            // has, at times its repeat of the previous ACK, silences of
            // 25 s, and at last silence until the give-up.
            const unsigned roll = rng() % 100;
            const bool silence = (t / 250) % 3 == 2 || t > 2000;
            std::vector<uint8_t> ack;
            if (!silence && roll < 8) ack = Ack(first ? 0 : ++acked);
            else if (!silence && roll < 11 && !first) ack = Ack(acked);
            if (!ack.empty()) {
                first = false;
                a.HandleDatagram(ack.data(), ack.size());
                due = b.HandleDatagram(ack.data(), ack.size(), now);
            } else if (now >= due) {
                due = b.TickTo(now);
            }
            ASSERT_EQ(b.EndStatus(), a.EndStatus()) << "tick " << t;
            if (a.EndStatus()) EXPECT_EQ(due, 0u);
            else EXPECT_GT(due, now);
        }
        EXPECT_NE(a.EndStatus(), 0) << "the case runs to its give-up";
        ASSERT_EQ(clocked.size(), everyTick.size());
        for (size_t i = 0; i < clocked.size(); ++i) {
            EXPECT_EQ(clocked[i].first, everyTick[i].first) << "packet " << i;
            EXPECT_EQ(clocked[i].second, everyTick[i].second) << "packet " << i;
        }
    }
}

// Ticks counted late (a worker that could not run) resend the packet in
// flight once, not once for each interval that passed.
TEST_F(ConnectionTest, LateTicksResendOnceAndStillGiveUpOnTime) {
    WriteFile("f", "data");
    host.settings = {false, 10, 10};
    auto c = Start(Request(RRQ, {"f", "octet"}));
    Next();
    c->StartClock(0);
    EXPECT_EQ(c->TickTo(0), 10u) << "the first resend after 1 s";
    EXPECT_EQ(c->TickTo(35), 40u);
    EXPECT_EQ(sent.size(), 1u);
    sent.clear();
    EXPECT_EQ(c->TickTo(100), 101u) << "the give-up on the 101st tick";
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(c->EndStatus(), 0);
    EXPECT_EQ(c->TickTo(101), 0u);
    EXPECT_EQ(c->EndStatus(), kEndTimedOut);
}

// A request's source may be forged: until the client has answered once, a
// longer time-out that it asked for does not hold yet (the server's own
// does); from its first answer on, it does.
TEST_F(ConnectionTest, AskedTimeOutHoldsOnlyOnceTheClientHasAnswered) {
    WriteFile("f", std::string(2000, 'f'));
    host.settings = {false, 3, 10};
    auto silent = Start(Request(RRQ, {"f", "octet", "timeout", "255"}));
    EXPECT_EQ(silent->RemainingTicks(), 100u);
    EXPECT_EQ(silent->RetransmitInterval(), 33u);
    for (int i = 0; i < 101; ++i) silent->Tick();
    EXPECT_EQ(silent->EndStatus(), kEndTimedOut) << "ten seconds, not the 255 asked for";

    auto answering = Start(Request(RRQ, {"f", "octet", "timeout", "255"}));
    EXPECT_FALSE(answering->Answered());
    Feed(*answering, Ack(0));  // accepts the OACK
    EXPECT_TRUE(answering->Answered());
    // The first wait is the ordinary interval at most: 33 + 66 + 132 + 264.
    EXPECT_EQ(answering->RemainingTicks(), 495u);
    EXPECT_EQ(answering->RetransmitInterval(), 33u);
    // A shorter time-out than the server's holds from the start.
    auto quick = Start(Request(RRQ, {"f", "octet", "timeout", "2"}));
    EXPECT_EQ(quick->RemainingTicks(), 100u);
    EXPECT_EQ(quick->RetransmitInterval(), 20u);
    // Only a transfer never answered gives way.
    EXPECT_FALSE(answering->AbortIfUnanswered());
    EXPECT_TRUE(quick->AbortIfUnanswered());
    EXPECT_EQ(quick->EndStatus(), kEndAborted);
    EXPECT_EQ(answering->EndStatus(), 0);
}

TEST_F(ConnectionTest, OptionAcknowledgement) {
    WriteFile("f3000", std::string(3000, 'a'));
    WriteFile("asc", "x\n");
    // tsize 0 and blksize 1024 for a 3000-byte file: the 26-byte OACK.
    auto c = Start(Request(RRQ, {"f3000", "octet", "blksize", "1024", "tsize", "0"}));
    auto oack = Next();
    EXPECT_EQ(Str(oack), std::string("\0\6tsize\0" "3000\0blksize\0" "1024\0", 26));
    EXPECT_EQ(c->State(), ConnectionState::OptionsPending);
    Feed(*c, Ack(1));  // not the answer to an OACK
    EXPECT_TRUE(sent.empty());
    Feed(*c, Ack(0));
    auto d1 = Next();
    EXPECT_EQ(d1.size(), 4u + 1024);
    EXPECT_EQ(ReadBE16(&d1[2]), 1);
    EXPECT_EQ(c->State(), ConnectionState::Sending);
    EXPECT_EQ(DownloadRest(*c, d1), std::string(3000, 'a'));

    // The OACK itself is retransmitted while unanswered.
    auto t = Start(Request(RRQ, {"f3000", "octet", "timeout", "300"}));
    auto o2 = Next();
    EXPECT_EQ(Str(o2), std::string("\0\6timeout\0" "255\0", 14));
    while (sent.empty()) t->Tick();
    EXPECT_EQ(Next(), o2);

    // netascii with tsize alone: no OACK, DATA 1 at once.
    auto a = Start(Request(RRQ, {"asc", "netascii", "tsize", "0"}));
    EXPECT_EQ(Str(Next()), std::string("\0\3\0\1x\r\n", 7));

    // A write request echoes the client's tsize; DATA 1 answers the OACK.
    auto w = Start(Request(WRQ, {"up", "octet", "tsize", "5000"}));
    EXPECT_EQ(Str(Next()), std::string("\0\6tsize\0" "5000\0", 13));
    EXPECT_EQ(w->State(), ConnectionState::OptionsPending);
    Feed(*w, Data(2, "zz"));
    EXPECT_TRUE(sent.empty());
    Feed(*w, Data(1, "hello"));
    EXPECT_EQ(Next(), Ack(1));
    EXPECT_EQ(w->EndStatus(), kEndDone);
    EXPECT_EQ(ReadFile("up"), "hello");
}

TEST_F(ConnectionTest, TsizeOfLargeFileIsItsRealSize) {
    int fd = ::open((dir + "/big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);  // sparse: takes no space
    ::close(fd);
    auto c = Start(Request(RRQ, {"big", "octet", "tsize", "0"}));
    EXPECT_EQ(Str(Next()), std::string("\0\6tsize\0" "3221225472\0", 19));
}

TEST_F(ConnectionTest, UploadBlockByBlock) {
    auto c = Start(Request(WRQ, {"up.bin", "octet"}));
    EXPECT_EQ(Next(), Ack(0));
    EXPECT_EQ(c->State(), ConnectionState::Receiving);
    std::string b1(512, 'p'), b2(100, 'q');
    Feed(*c, Data(1, b1));
    EXPECT_EQ(Next(), Ack(1));
    // A repeated DATA 1 gets no answer; the lost ACK 1 is covered by our
    // retransmission.
    Feed(*c, Data(1, b1));
    EXPECT_TRUE(sent.empty());
    while (sent.empty()) c->Tick();
    EXPECT_EQ(Next(), Ack(1));
    Feed(*c, Ack(1));  // an ACK to an upload is ignored
    Feed(*c, Data(3, "x"));
    EXPECT_TRUE(sent.empty());
    Feed(*c, Data(2, b2));
    EXPECT_EQ(Next(), Ack(2));
    EXPECT_EQ(c->EndStatus(), kEndDone);
    EXPECT_EQ(ReadFile("up.bin"), b1 + b2);
}

TEST_F(ConnectionTest, UploadOfWholeBlocksEndsWithEmptyBlock) {
    auto c = Start(Request(WRQ, {"w", "octet", "blksize", "8"}));
    EXPECT_EQ(Str(Next()), std::string("\0\6blksize\0" "8\0", 12));
    Feed(*c, Data(1, "12345678"));
    EXPECT_EQ(Next(), Ack(1));
    EXPECT_EQ(c->EndStatus(), 0);
    Feed(*c, Data(2, ""));
    EXPECT_EQ(Next(), Ack(2));
    EXPECT_EQ(c->EndStatus(), kEndDone);
    EXPECT_EQ(ReadFile("w"), "12345678");
}

TEST_F(ConnectionTest, DataToDownloadAndClientErrorAbort) {
    WriteFile("f", std::string(600, 'a'));
    auto c = Start(Request(RRQ, {"f", "octet"}));
    Next();
    Feed(*c, Data(1, "x"));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(c->EndStatus(), 0);
    Feed(*c, Bytes({0, 5, 0, 0, 'n', 'o', 0}));
    EXPECT_EQ(c->EndStatus(), kEndAborted);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ConnectionTest, BlockNumbersWrapPast65535) {
    // Download: 65536 full blocks of 8 bytes, then 3 bytes: ..., 65535, 0, 1.
    const size_t full = 65536;
    std::string content(full * 8 + 3, 'k');
    content[full * 8 - 1] = 'E';
    WriteFile("big", content);
    auto c = Start(Request(RRQ, {"big", "octet", "blksize", "8"}));
    Next();
    Feed(*c, Ack(0));
    std::vector<uint16_t> numbers;
    std::string got;
    while (!c->EndStatus()) {
        auto p = Next();
        ASSERT_EQ(p.size() >= 4, true);
        uint16_t n = ReadBE16(&p[2]);
        if (n < 3 || n > 65533) numbers.push_back(n);
        got += Str(p, 4);
        Feed(*c, Ack(n));
    }
    EXPECT_EQ(c->EndStatus(), kEndDone);
    EXPECT_EQ(got, content);
    std::vector<uint16_t> expect = {1, 2, 65534, 65535, 0, 1};
    EXPECT_EQ(numbers, expect);

    // Upload: clients number the block after 65535 as 0; it is taken.
    auto u = Start(Request(WRQ, {"upbig", "octet", "blksize", "8"}));
    Next();
    for (size_t i = 1; i <= full; ++i) {
        Feed(*u, Data(static_cast<uint16_t>(i), "12345678"));
        ASSERT_EQ(Next(), Ack(static_cast<uint16_t>(i)));
    }
    Feed(*u, Data(1, "end"));
    EXPECT_EQ(Next(), Ack(1));
    EXPECT_EQ(u->EndStatus(), kEndDone);
    struct stat st{};
    ASSERT_EQ(stat((dir + "/upbig").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(full * 8 + 3));
}

TEST_F(ConnectionTest, NetasciiDownloadEncodesAcrossBlockEdges) {
    struct {
        std::string file;
        uint16_t blksize;
        std::vector<std::string> blocks;
    } cases[] = {
        {"a\nb", 512, {"a\r\nb"}},
        {"\r", 512, {std::string("\r\0", 2)}},
        // LF on the last byte of a block: CR ends it, LF opens the next.
        {"1234567\nx", 8, {"1234567\r", "\nx"}},
        // CR on the edge: CR, then NUL first in the next block.
        {"1234567\r", 8, {"1234567\r", std::string("\0", 1)}},
        // Exactly full blocks after encoding: an empty closing block.
        {"123456\n", 8, {"123456\r\n", ""}},
    };
    for (const auto& k : cases) {
        WriteFile("n", k.file);
        auto c = Start(Request(RRQ, {"n", "netascii", "blksize", std::to_string(k.blksize)}));
        Next();
        Feed(*c, Ack(0));
        std::vector<std::string> blocks;
        while (!c->EndStatus()) {
            auto p = Next();
            blocks.push_back(Str(p, 4));
            Feed(*c, Ack(ReadBE16(&p[2])));
        }
        EXPECT_EQ(blocks, k.blocks) << k.file.size();
    }
}

// The packet buffer follows the negotiated block size; a client that sends
// more than it asked for still has every byte stored, in both modes.
TEST_F(ConnectionTest, UploadBlockLongerThanTheBlockSizeIsStoredWhole) {
    const std::string big(3000, 'q');
    for (const char* mode : {"octet", "netascii"}) {
        std::filesystem::remove(dir + "/long");
        auto c = Start(Request(WRQ, {"long", mode, "blksize", "8"}));
        Next();
        Feed(*c, Data(1, big));
        EXPECT_EQ(Next(), Ack(1));
        Feed(*c, Data(2, "end"));
        EXPECT_EQ(Next(), Ack(2));
        EXPECT_EQ(c->EndStatus(), kEndDone) << mode;
        EXPECT_EQ(ReadFile("long"), big + "end") << mode;
    }
}

TEST_F(ConnectionTest, NetasciiUploadDecodes) {
    struct {
        std::vector<std::string> blocks;
        std::string stored;
    } cases[] = {
        {{"a\r\nb"}, "a\nb"},
        {{std::string("\r\0", 2)}, "\r"},
        {{std::string("\r\0\0", 3)}, std::string("\r\0", 2)},
        {{"\r\r\n"}, "\r\n"},
        // A pair split between two blocks is decoded like any other.
        {{"1234567\r", "\nz"}, "1234567\nz"},
        {{"1234567\r", std::string("\0z", 2)}, "1234567\rz"},
        {{"1234567\r", "z"}, "1234567\rz"},
        {{"1234567\r", "\r\r\r\r\r\r\r\r", "\n"}, "1234567\r\r\r\r\r\r\r\r\n"},
        // A CR that ends the file is kept, in the closing block or before it.
        {{"1234567\r"}, "1234567\r"},
        {{"ab\r"}, "ab\r"},
    };
    for (const auto& k : cases) {
        std::filesystem::remove(dir + "/u");
        auto c = Start(Request(WRQ, {"u", "netascii", "blksize", "8"}));
        Next();
        uint16_t n = 0;
        for (const auto& b : k.blocks) {
            Feed(*c, Data(++n, b));
            EXPECT_EQ(Next(), Ack(n));
        }
        if (k.blocks.back().size() == 8) {
            Feed(*c, Data(++n, ""));
            Next();
        }
        EXPECT_EQ(c->EndStatus(), kEndDone);
        EXPECT_EQ(ReadFile("u"), k.stored);
    }
}

TEST_F(ConnectionTest, DecodeNetasciiInPlace) {
    const std::string s("a\r\n\r\0\0b\r", 8);
    std::vector<uint8_t> v(s.begin(), s.end());
    size_t n = CTFTPConnection::DecodeNetascii(v.data(), v.size());
    EXPECT_EQ(std::string(v.begin(), v.begin() + static_cast<long>(n)), std::string("a\n\r\0b\r", 6));
}

// Each case: what the request meets, what the client gets, which event.
TEST_F(ConnectionTest, FileFailuresBecomeErrorPackets) {
    WriteFile("exists", "old contents");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir + "/folder");
    const std::string open0 = std::string("\0\5\0\0", 4) + kMsgOpenError + std::string(1, '\0');
    struct {
        const char* label;
        std::vector<uint8_t> request;
        bool overwrite;
        std::string error;
        int notFoundEvents, accessEvents;
    } cases[] = {
        {"missing file", Request(RRQ, {"nothere", "octet"}), false, std::string("\0\5\0\1\0", 5), 1, 0},
        {"missing folder on read", Request(RRQ, {"nodir/f", "octet"}), false, open0, 0, 0},
        // An upload that cannot be stored says why.
        {"missing folder on write", Request(WRQ, {"nodir/f", "octet"}), false,
         std::string("\0\5\0\0", 4) + "cannot open its folder: No such file or directory" + '\0', 0, 0},
        {"FIFO refused without blocking", Request(RRQ, {"fifo", "octet"}), false, std::string("\0\5\0\2\0", 5), 0, 1},
        {"folder refused", Request(RRQ, {"folder", "octet"}), false, std::string("\0\5\0\2\0", 5), 0, 1},
        {"FIFO as upload target", Request(WRQ, {"fifo", "octet"}), true,
         std::string("\0\5\0\2", 4) + "Access violation: cannot replace file: it is not a regular file" + '\0', 0, 1},
        {"existing file, overwrite off", Request(WRQ, {"exists", "octet"}), false, std::string("\0\5\0\6\0", 5), 0, 0},
        {"existing file in other case, overwrite off", Request(WRQ, {"EXISTS", "octet"}), false,
         std::string("\0\5\0\6\0", 5), 0, 0},
        {"dot-dot", Request(RRQ, {"../etc/passwd", "octet"}), false, std::string("\0\5\0\2\0", 5), 0, 0},
        {"dot-dot with backslashes", Request(WRQ, {"a\\..\\x", "octet"}), true, std::string("\0\5\0\2\0", 5), 0, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        host = RecordingHost{};
        host.settings.overwrite = k.overwrite;
        auto c = Start(k.request);
        EXPECT_EQ(Str(Next()), k.error);
        EXPECT_EQ(c->EndStatus(), kEndAborted);
        EXPECT_EQ(static_cast<int>(host.notFound.size()), k.notFoundEvents);
        EXPECT_EQ(static_cast<int>(host.accessViolations.size()), k.accessEvents);
        // An open failure is sent once, never retransmitted.
        for (int i = 0; i < 150; ++i) c->Tick();
        EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(ReadFile("exists"), "old contents");
    EXPECT_FALSE(std::filesystem::exists(dir + "/x"));
}

// The server has more rights than its anonymous clients: it serves only
// files every user may read, and an upload that no receive folder confines
// may create files only in a folder every user may write and replace only
// files every user may write.
TEST_F(ConnectionTest, PrivateFilesAndFoldersAreRefusedToAnonymousClients) {
    const std::string refused("\0\5\0\2\0", 5);
    WriteFile("private", "secret");
    ASSERT_EQ(chmod((dir + "/private").c_str(), 0600), 0);
    // In the transmit folder the administrator chose what to serve: what the
    // service may read goes out.
    auto served = Start(Request(RRQ, {"private", "octet"}));
    EXPECT_EQ(Str(Next(), 4), "secret");
    // Anywhere else only files that every user may read.
    confined = false;
    auto c = Start(Request(RRQ, {"private", "octet"}));
    EXPECT_EQ(Str(Next()), refused);
    EXPECT_EQ(host.accessViolations.size(), 1u);
    ASSERT_EQ(host.refusals.size(), 1u);
    EXPECT_NE(host.refusals[0].find("every user may read"), std::string::npos) << host.refusals[0];

    host.settings.overwrite = true;
    std::filesystem::create_directory(dir + "/public");
    ASSERT_EQ(chmod((dir + "/public").c_str(), 01777), 0);
    WriteFile("public/theirs", "kept");
    ASSERT_EQ(chmod((dir + "/public/theirs").c_str(), 0644), 0);
    struct {
        const char* label;
        std::string name;
        bool allowed;
    } cases[] = {
        {"new file in a private folder", "new.bin", false},
        {"existing file in a private folder", "private", false},
        {"new file in a public folder", "public/new.bin", true},
        {"file in a public folder that others may not write", "public/theirs", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        auto u = Start(Request(WRQ, {k.name, "octet"}));
        if (k.allowed) {
            EXPECT_EQ(Next(), Ack(0));
            Feed(*u, Data(1, "up"));
            EXPECT_EQ(Next(), Ack(1));
            EXPECT_EQ(ReadFile(k.name), "up");
        } else {
            const std::string error = Str(Next());
            EXPECT_EQ(error.substr(0, 4), refused.substr(0, 4));
            EXPECT_NE(error.find("Access violation: outside the receive folder"), std::string::npos) << error;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/new.bin"));
    EXPECT_EQ(ReadFile("private"), "secret");
    EXPECT_EQ(ReadFile("public/theirs"), "kept");
}

TEST_F(ConnectionTest, OverwriteOnEmptiesAndRewrites) {
    WriteFile("exists", "a much longer old content");
    host.settings.overwrite = true;
    auto c = Start(Request(WRQ, {"exists", "octet"}));
    EXPECT_EQ(Next(), Ack(0));
    Feed(*c, Data(1, "new"));
    EXPECT_EQ(Next(), Ack(1));
    EXPECT_EQ(c->EndStatus(), kEndDone);
    EXPECT_EQ(ReadFile("exists"), "new");
}

// An upload goes to a temporary file beside its target: the file it
// replaces is untouched until the closing block, and an upload that ends
// otherwise leaves neither a change nor a temporary file behind.
TEST_F(ConnectionTest, UploadTakesTheTargetsPlaceOnlyWhenComplete) {
    auto names = [&] {
        std::vector<std::string> n;
        for (const auto& e : std::filesystem::directory_iterator(dir)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    };
    WriteFile("exists", "old content");
    host.settings.overwrite = true;
    auto c = Start(Request(WRQ, {"exists", "octet"}));
    EXPECT_EQ(Next(), Ack(0));
    Feed(*c, Data(1, std::string(512, 'n')));
    EXPECT_EQ(Next(), Ack(1));
    EXPECT_EQ(ReadFile("exists"), "old content");
    EXPECT_EQ(names().size(), 2u) << "the temporary file";
    c.reset();  // aborted or timed out, and reaped
    EXPECT_EQ(ReadFile("exists"), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"exists"});

    // With overwrite off, a file of that name that appears meanwhile is kept.
    host.settings.overwrite = false;
    auto u = Start(Request(WRQ, {"late", "octet"}));
    EXPECT_EQ(Next(), Ack(0));
    Feed(*u, Data(1, std::string(512, 'a')));
    Next();
    WriteFile("late", "theirs");
    Feed(*u, Data(2, "b"));
    EXPECT_EQ(Str(Next()), std::string("\0\5\0\6\0", 5));
    EXPECT_EQ(u->EndStatus(), kEndAborted);
    EXPECT_EQ(ReadFile("late"), "theirs");
    u.reset();
    EXPECT_EQ(names(), (std::vector<std::string>{"exists", "late"}));
}

TEST_F(ConnectionTest, SecondWriterIsRefusedAndKeepsTheFirstUpload) {
    host.settings.overwrite = true;
    auto first = Start(Request(WRQ, {"shared", "octet"}));
    EXPECT_EQ(Next(), Ack(0));
    Feed(*first, Data(1, std::string(512, 'a')));
    Next();
    auto second = Start(Request(WRQ, {"shared", "octet"}));
    EXPECT_EQ(Str(Next()), std::string("\0\5\0\2", 4) + "Access violation: another transfer is writing it" + '\0')
        << "the lock is taken before the file is emptied";
    EXPECT_EQ(host.accessViolations.size(), 1u);
    Feed(*first, Data(2, "b"));
    Next();
    EXPECT_EQ(ReadFile("shared"), std::string(512, 'a') + "b");
}

TEST_F(ConnectionTest, DiskFullDuringUploadIsError3) {
    // A file size limit makes write(2) fail with EFBIG, the disk-full class.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto c = Start(Request(WRQ, {"full", "octet"}));
    Next();
    Feed(*c, Data(1, std::string(512, 'a')));
    Next();
    Feed(*c, Data(2, std::string(512, 'b')));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(Str(Next()), std::string("\0\5\0\3", 4) + "Disk full or allocation exceeded: cannot write file: File too large" + '\0');
    EXPECT_EQ(c->EndStatus(), kEndAborted);
    ASSERT_EQ(host.uploadFailures.size(), 1u);
    EXPECT_EQ(host.uploadFailures[0], dir + "/full: cannot write file: File too large");
}

TEST_F(ConnectionTest, BackslashesAndLetterCase) {
    std::filesystem::create_directory(dir + "/Boot");
    std::ofstream(dir + "/Boot/Image.IMG") << "payload";
    // A path spelt with '\' is not the folder's own spelling: it is served as
    // any path is, so the folder must be open to others.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    auto c = Start(Request(RRQ, {"boot\\image.img", "octet"}), dir + "\\boot\\image.img");
    EXPECT_EQ(Str(Next(), 4), "payload");
    // An upload into a folder spelt in another case lands in that folder.
    auto u = Start(Request(WRQ, {"x", "octet"}), dir + "/BOOT/new.txt");
    EXPECT_EQ(Next(), Ack(0));
    Feed(*u, Data(1, "n"));
    Next();
    EXPECT_EQ(ReadFile("Boot/new.txt"), "n");
}

TEST(ConnectionKey, FormatAndAddressBack) {
    EXPECT_EQ(ConnectionKey(Client("192.168.0.5", 1024)), "83929280|4");
    EXPECT_EQ(ConnectionKey(Client("10.0.0.200", 2070)), "-939524086|5640");
    sockaddr_in a = Client("10.0.0.200", 2070);
    EXPECT_EQ(AddressFromKey(ConnectionKey(a)), a.sin_addr.s_addr);
    EXPECT_EQ(DottedAddress(AddressFromKey("-939524086|5640")), "10.0.0.200");
    EXPECT_EQ(AddressFromKey("garbage"), 0u);
}

}  // namespace
