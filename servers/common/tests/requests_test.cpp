/*
 * Each test builds a raw request datagram from a RequestSpec, passes it with an adapter, source
 * address and source port to one of the handlers, and checks the Outcome that comes back: reply
 * bytes, destination, neighbour entry, log lines and events. The handlers read their configuration
 * from one shared ServerState, so a test sets its switches or recompiles the table before the
 * call. The table and the clock are fixed, which makes whole replies and log lines comparable as
 * text. The PXE tests derive from the BOOTP fixture and add builders for the proxy and boot server
 * handlers.
 */
#include "servers/requests.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace servers {
namespace {

using test::MakeRequest;
using test::Render;
using test::RequestSpec;

const Ipv4 kAdapter = MakeIpv4(192, 0, 2, 1);
const Ipv4 kAdapter2 = MakeIpv4(198, 51, 100, 1);

// The entries differ by what they leave out. pc1 is the host that a default RequestSpec asks for,
// and its hd= and bf= join to /tftp/boot.img. srv names its own boot server, noip has no address
// to assign, and pxe carries option 43 as T043. Expected replies below depend on these exact
// values.
constexpr const char* kTable =
    "pc1:ha=00a0c9123456:ip=10.0.0.5:sm=255.255.255.0:hd=/tftp/:bf=boot.img\n"
    "srv:ha=00a0c9000002:ip=10.0.0.6:bs=10.0.0.99\n"
    "noip:ha=00a0c9000003:bf=x\n"
    "pxe:ha=00a0c9000004:ip=10.0.0.7:hd=/pxe/:bf=pxelinux.0:T043=06,01,08\n";

class RequestTest : public ::testing::Test {
protected:
    // The state holds pointers to the fixture's own table and clock, so a test can recompile the
    // table in place without setting the pointer again. The fixed time is what log lines show as
    // "12/14/26 10:15".
    RequestTest() {
        table.Compile(kTable, nullptr);
        clock.SetLocal({2026, 12, 14, 1, 10, 15, 0, 0});
        state.table = &table;
        state.hostName = "bootsrv";
        state.clock = &clock;
    }
    Outcome Bootp(const RequestSpec& spec, Ipv4 adapter = kAdapter) {
        const auto bytes = MakeRequest(spec);
        return HandleBootpRequest({bytes.data(), bytes.size(), adapter, 0, 68}, state);
    }
    BootpTable table;
    clk::FakeClock clock;
    ServerState state;
};

TEST_F(RequestTest, KnownClientBroadcast) {
    state.broadcast = true;
    RequestSpec spec;
    // Option 55 asks for codes 1 and 3. The reply echoes option 55 and adds the mask from sm=, but
    // nothing for 3, because the pc1 entry has no value for it.
    spec.options = {55, 2, 1, 3, 255};
    spec.length = 260;   // shorter than 300: the reply is padded with zeros
    const Outcome out = Bootp(spec);
    ASSERT_EQ(out.reply.size(), 300u);
    EXPECT_EQ(Render(out.reply),
              "op=2 yi=10.0.0.5 si=192.0.2.1 gi=0.0.0.0 file=/tftp/boot.img opts=55:0103 1:ffffff00 255");
    EXPECT_STREQ(reinterpret_cast<const char*>(out.reply.data() + off::sname), "bootsrv");
    // These 11 bytes follow op: hardware type 1, length 6, hops 0, the transaction id 12345678,
    // then zero seconds and flags. A client matches the reply to its request by the id, so it must
    // come back unchanged.
    EXPECT_EQ(test::Hex(out.reply.data() + 1, 11), "01060012345678" "00000000");   // echoed
    EXPECT_EQ(out.destination, 0xFFFFFFFFu);
    EXPECT_EQ(out.destinationPort, 68);
    EXPECT_TRUE(out.broadcast);
    EXPECT_FALSE(out.setNeighbour);
    EXPECT_EQ(out.replyLine, "12/14/26 10:15 [00A0C9123456]  10.0.0.5 (pc1)");
    EXPECT_TRUE(out.lines.empty());
    EXPECT_TRUE(out.events.empty());
    for (size_t i = 261; i < 300; ++i) ASSERT_EQ(out.reply[i], 0) << i;
}

// The client does not hold its address yet and cannot answer ARP for it, so a unicast reply needs
// the neighbour entry with the hardware address from the request. The srv entry has bs=, which
// wins over the adapter's address in siaddr.
TEST_F(RequestTest, UnicastSetsTheNeighbourFirstAndKeepsBs) {
    RequestSpec spec;
    spec.mac = {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x02};
    const Outcome out = Bootp(spec);
    ASSERT_FALSE(out.reply.empty());
    EXPECT_EQ(Render(out.reply), "op=2 yi=10.0.0.6 si=10.0.0.99 gi=0.0.0.0 file= opts=255");
    EXPECT_EQ(out.destination, MakeIpv4(10, 0, 0, 6));
    EXPECT_FALSE(out.broadcast);
    ASSERT_TRUE(out.setNeighbour);
    EXPECT_EQ(out.neighbourAddress, MakeIpv4(10, 0, 0, 6));
    EXPECT_EQ(test::Hex(out.neighbourHardware.data(), 6), "00a0c9000002");
}

// A neighbour entry is set only for an address that the table assigns, by
// the host entry or by a template it includes. The request's own yiaddr is
// the sender's choice: the reply goes there, but no entry is set for it.
TEST_F(RequestTest, NeighbourEntryOnlyForAnAddressTheTableAssigns) {
    // The fixture's table is refilled in place, so state.table still points to the right object.
    table.Free();
    table.Compile("t:ip=10.0.0.8\n"
                  "fromtc:ha=00a0c9000005:tc=t\n"
                  "noip:ha=00a0c9000003:bf=x\n",
                  nullptr);
    const struct { const char* name; uint8_t last; Ipv4 requestYiaddr; bool neighbour; Ipv4 to; } cases[] = {
        {"ip= from a template", 5, 0, true, MakeIpv4(10, 0, 0, 8)},
        {"the request's yiaddr", 3, MakeIpv4(10, 0, 0, 254), false, MakeIpv4(10, 0, 0, 254)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestSpec spec;
        spec.mac = {0x00, 0xA0, 0xC9, 0x00, 0x00, c.last};
        auto bytes = MakeRequest(spec);
        // The address is patched into the finished datagram as it lies in memory, with no byte
        // swap. The first case writes 0, so there the destination can come only from the template.
        std::memcpy(bytes.data() + off::yiaddr, &c.requestYiaddr, 4);
        const Outcome out = HandleBootpRequest({bytes.data(), bytes.size(), kAdapter, 0, 68}, state);
        ASSERT_FALSE(out.reply.empty());
        EXPECT_EQ(out.destination, c.to);
        EXPECT_EQ(out.setNeighbour, c.neighbour);
        if (c.neighbour) {
            EXPECT_EQ(out.neighbourAddress, c.to);
        }
    }
}

// The noip entry matches, but neither the table nor the request's yiaddr gives an address. The
// reply is given up with a transmit error line instead of going to 0.0.0.0.
TEST_F(RequestTest, UnicastWithoutAnAddressIsNotSentToZero) {
    RequestSpec spec;
    spec.mac = {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x03};
    const Outcome out = Bootp(spec);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_FALSE(out.setNeighbour);
    EXPECT_TRUE(out.replyLine.empty()) << "no reply went, so no line says the client was answered";
    EXPECT_EQ(out.lines, std::vector<std::string>{"** Transmit error 99 **"});
}

// A client that sets the BROADCAST flag cannot take a unicast reply before it
// holds its address: it is answered by broadcast whatever the setting says.
// Only the flag's own bit counts; without it the setting decides as before.
TEST_F(RequestTest, BroadcastFlagAsksForABroadcastReply) {
    const Ipv4 all = 0xFFFFFFFFu, assigned = MakeIpv4(10, 0, 0, 5);
    const std::array<uint8_t, 6> pc1{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}, noip{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x03};
    // 0x7FFF sets the 15 bits other than the flag, so it must act like 0. The last case uses the
    // host that gets no reply by unicast when yiaddr is 0; by broadcast the missing address does
    // not matter.
    const struct {
        const char* what;
        bool setting;
        uint16_t flags;
        std::array<uint8_t, 6> host;
        Ipv4 to;
        bool neighbour;
    } cases[] = {
        {"flag, setting off", false, 0x8000, pc1, all, false},
        {"flag, setting on", true, 0x8000, pc1, all, false},
        {"no flag, setting off: unicast", false, 0x0000, pc1, assigned, true},
        {"other bits only: unicast", false, 0x7FFF, pc1, assigned, true},
        {"flag, entry without ip=: no address needed", false, 0x8000, noip, all, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state.broadcast = c.setting;
        RequestSpec spec;
        spec.mac = c.host;
        spec.flags = c.flags;
        const Outcome out = Bootp(spec);
        ASSERT_FALSE(out.reply.empty()) << out.dropReason;
        EXPECT_EQ(out.destination, c.to);
        EXPECT_EQ(out.destinationPort, kBootpClientPort);
        EXPECT_EQ(out.broadcast, c.to == all);
        EXPECT_EQ(out.setNeighbour, c.neighbour);
        // The field is in network order, high byte first: 0x80 and 0x00 give 0x8000. The + binds
        // tighter than <<, and << tighter than |, so the expression needs no inner brackets.
        EXPECT_EQ(out.reply[off::flags] << 8 | out.reply[off::flags + 1], c.flags) << "flags are echoed";
        EXPECT_FALSE(out.replyLine.empty());
    }
}

// The default client is pc1, whose entry has no bs=, so siaddr must follow the adapter that
// received the request. The temporary Outcome lives until the end of the full expression, which
// keeps the pointer given to Packet valid while the address is read.
TEST_F(RequestTest, EachAdapterIsTheDefaultBootServerOfItsOwnReplies) {
    state.broadcast = true;
    EXPECT_EQ(Packet(Bootp({}, kAdapter).reply.data(), 300).GetAddress(off::siaddr), kAdapter);
    EXPECT_EQ(Packet(Bootp({}, kAdapter2).reply.data(), 300).GetAddress(off::siaddr), kAdapter2);
}

// A silent drop leaves no log line and no reply line, only dropReason. Apart from the changed
// field, each request comes from the known client pc1, so the drop cannot be put down to an
// unknown host.
TEST_F(RequestTest, DroppedSilently) {
    state.broadcast = true;
    struct Case {
        const char* what;
        RequestSpec spec;
        bool noTable = false, notServing = false;
    };
    RequestSpec dhcp;
    dhcp.options = {53, 1, 1, 255};
    RequestSpec reply;
    reply.op = 2;
    const Case cases[] = {
        {"DHCP: option 53 first", dhcp},
        {"op 2", reply},
        {"no table", {}, true},
        {"not serving", {}, false, true},
        {"empty datagram", [] { RequestSpec s; s.length = 0; return s; }()},
    };
    for (const auto& k : cases) {
        // Both switches are set again in every round, so a case that turns one off does not affect
        // the next.
        state.table = k.noTable ? nullptr : &table;
        state.serving = !k.notServing;
        const Outcome out = Bootp(k.spec);
        EXPECT_TRUE(out.reply.empty()) << k.what;
        EXPECT_TRUE(out.lines.empty()) << k.what;
        EXPECT_TRUE(out.replyLine.empty()) << k.what;
        EXPECT_FALSE(out.dropReason.empty()) << k.what;
    }
}

// Here option 53 comes second, after option 12, and the request counts as BOOTP; with 53 first it
// is dropped as DHCP. The received options are echoed in order, type 1 included, and the mask goes
// in before END.
TEST_F(RequestTest, DhcpWithMessageTypeLaterIsAnsweredAsBootp) {
    state.broadcast = true;
    RequestSpec spec;
    spec.options = {12, 1, 'x', 53, 1, 1, 255};
    EXPECT_EQ(Render(Bootp(spec).reply),
              "op=2 yi=10.0.0.5 si=192.0.2.1 gi=0.0.0.0 file=/tftp/boot.img opts=12:78 53:01 1:ffffff00 255");
}

TEST_F(RequestTest, UnknownClientIsLoggedAndReportedWhenAsked) {
    RequestSpec spec;
    spec.mac = {1, 2, 3, 4, 5, 6};
    state.logMissing = true;
    Outcome out = Bootp(spec);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_EQ(out.lines, std::vector<std::string>{"12/14/26 10:15 [010203040506]  (not found)"});
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].id, kEventAddressNotFound);
    EXPECT_EQ(out.events[0].insert, "010203040506");

    // logMissing stays on, so the single event also shows that a known client is not reported as
    // missing.
    state.logFound = true;
    state.broadcast = true;
    out = Bootp({});
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].id, kEventRequestFromHost);
}

// sname has 64 bytes, so 63 characters fit with the closing zero. Without that zero, reading the
// name as a C string would run on into the file field.
TEST_F(RequestTest, LongHostNameIsCutToSname) {
    state.broadcast = true;
    state.hostName = std::string(100, 'h');
    const Outcome out = Bootp({});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.reply.data() + off::sname)), std::string(63, 'h'));
}

// Option walks end at END, a 0 code or the received data.
TEST(PxeTest, RecognisesPxeClients) {
    // Builds one whole option: code 60, the length byte, then the characters without a closing
    // zero.
    auto opt60 = [](std::string id) {
        std::vector<uint8_t> o = {60, static_cast<uint8_t>(id.size())};
        for (char c : id) o.push_back(static_cast<uint8_t>(c));
        return o;
    };
    auto cat = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Padding so that the next option begins exactly at byte 300.
    const std::vector<uint8_t> to300 = [] { std::vector<uint8_t> o(60, 0); o[0] = 43; o[1] = 58; return o; }();
    // Options begin at byte 240. The filler is 2 + 58 = 60 bytes, which puts the next option at
    // 300. A datagram of 248 bytes leaves 60, 9 and only "PXECli". In the last case option 43
    // claims 250 bytes, up to byte 491, so the 60 and 9 behind it are part of its value and not an
    // option.
    const struct { const char* what; std::vector<uint8_t> options; size_t length; bool pxe; } cases[] = {
        {"long identifier", cat({{53, 1, 1}, opt60("PXEClient:Arch:00000:UNDI:002001"), {255}}), 400, true},
        {"exact identifier", cat({opt60("PXEClient"), {255}}), 300, true},
        {"other class", cat({opt60("MSFT 5.0"), {255}}), 300, false},
        {"no option 60", {53, 1, 1, 255}, 300, false},
        {"END first", cat({{255}, opt60("PXEClient")}), 300, false},
        {"0 code first", cat({{0}, opt60("PXEClient")}), 300, false},
        {"option 60 at byte 300", cat({to300, opt60("PXEClient"), {255}}), 400, true},
        {"identifier cut by the datagram's end", opt60("PXEClient"), 248, false},
        {"length runs past the end", {43, 250, 60, 9}, 300, false},
    };
    for (const auto& k : cases) {
        RequestSpec spec;
        spec.options = k.options;
        spec.length = k.length;
        const auto bytes = MakeRequest(spec);
        EXPECT_EQ(IsPxeRequest(Packet(bytes.data(), k.length)), k.pxe) << k.what;
    }
}

class PxeRequestTest : public RequestTest {
protected:
    // The request comes from the pxe entry's hardware address, with the message type first and a
    // class identifier longer than "PXEClient". Tests change single fields of the returned spec to
    // make it fail in one way.
    static RequestSpec PxeSpec(uint8_t messageType) {
        RequestSpec spec;
        spec.mac = {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x04};
        const std::string id = "PXEClient:Arch:00000:UNDI:002001";
        spec.options = {53, 1, messageType, 60, static_cast<uint8_t>(id.size())};
        spec.options.insert(spec.options.end(), id.begin(), id.end());
        spec.options.push_back(255);
        spec.length = 548;
        return spec;
    }
    Outcome Proxy(const RequestSpec& spec, uint16_t sourcePort = 68) {
        const auto bytes = MakeRequest(spec);
        return HandleProxyRequest({bytes.data(), bytes.size(), kAdapter, 0, sourcePort}, state);
    }
    // The source is an address and port of the client's own, unlike in the other helpers, because
    // this handler replies to where the request came from.
    Outcome Pxe(const RequestSpec& spec) {
        const auto bytes = MakeRequest(spec);
        return HandlePxeRequest({bytes.data(), bytes.size(), kAdapter, MakeIpv4(10, 0, 0, 77), 4011}, state);
    }
};

// The offer is broadcast to the client port, whatever port the request came
// from: that port is the sender's choice.
TEST_F(PxeRequestTest, ProxyOfferForEveryMessageType) {
    state.proxy = true;
    for (uint8_t type : {1, 3}) {   // DHCPDISCOVER, DHCPREQUEST
        const Outcome out = Proxy(PxeSpec(type), 40000);
        ASSERT_EQ(out.reply.size(), 300u);
        // The offer leaves yiaddr and file empty although the pxe entry has both ip= and bf=.
        // Option 60 is cut to the nine characters "PXEClient", and option 54 holds c0000201, the
        // adapter's 192.0.2.1.
        EXPECT_EQ(Render(out.reply),
                  "op=2 yi=0.0.0.0 si=192.0.2.1 gi=0.0.0.0 file= opts=53:02 60:505845436c69656e74 "
                  "54:c0000201 255");
        // Counting from byte 240, option 53 takes 3 bytes, option 60 takes 11 and option 54 takes
        // 6, so END falls at 240 + 20 = 260 and the rest of the 300 bytes is padding.
        EXPECT_EQ(out.reply[260], 255);
        EXPECT_STREQ(reinterpret_cast<const char*>(out.reply.data() + off::sname), "bootsrv");
        EXPECT_EQ(out.destination, 0xFFFFFFFFu);
        EXPECT_EQ(out.destinationPort, 68);
        EXPECT_TRUE(out.broadcast);
        EXPECT_FALSE(out.setNeighbour);
        EXPECT_EQ(out.replyLine, "12/14/26 10:15 - Proxy: [00A0C9000004] (pxe)");
    }
}

TEST_F(PxeRequestTest, ProxyDrops) {
    state.proxy = false;
    EXPECT_TRUE(Proxy(PxeSpec(1)).reply.empty());
    state.proxy = true;
    // An ordinary DHCP client is ignored without a log line, while a PXE client that is not in the
    // table gets a "not found" line.
    RequestSpec notPxe;
    notPxe.options = {53, 1, 1, 255};
    Outcome out = Proxy(notPxe);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_TRUE(out.lines.empty());
    RequestSpec unknown = PxeSpec(1);
    unknown.mac = {9, 9, 9, 9, 9, 9};
    out = Proxy(unknown);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_EQ(out.lines, std::vector<std::string>{"12/14/26 10:15 - Proxy: [090909090909] (not found)"});
    RequestSpec reply = PxeSpec(1);
    reply.op = 2;
    EXPECT_TRUE(Proxy(reply).lines.empty());
}

// Unlike the proxy offer, the acknowledgement names the boot file and carries the entry's T043
// bytes 06,01,08 as option 43. It goes back to the source address and port of the request.
TEST_F(PxeRequestTest, BootServerAcknowledgement) {
    const Outcome out = Pxe(PxeSpec(3));
    ASSERT_EQ(out.reply.size(), 300u);
    EXPECT_EQ(Render(out.reply),
              "op=2 yi=0.0.0.0 si=192.0.2.1 gi=0.0.0.0 file=/pxe/pxelinux.0 opts=53:05 "
              "60:505845436c69656e74 54:c0000201 43:060108 255");
    EXPECT_STREQ(reinterpret_cast<const char*>(out.reply.data() + off::sname), "bootsrv");
    EXPECT_EQ(out.destination, MakeIpv4(10, 0, 0, 77));
    EXPECT_EQ(out.destinationPort, 4011);
    EXPECT_FALSE(out.broadcast);
    // The source address is the sender's choice, and a client that has an
    // address answers ARP: no neighbour entry, even though the entry has ip=.
    EXPECT_FALSE(out.setNeighbour);
    EXPECT_EQ(out.replyLine, "12/14/26 10:15 - PXE: [00A0C9000004] (pxe)");
}

TEST_F(PxeRequestTest, AcknowledgementKeepsBsAndTheRequestsSname) {
    table.Free();
    table.Compile("b:ha=00a0c9000004:bs=10.0.0.99:bf=x", nullptr);
    RequestSpec spec = PxeSpec(3);
    // The name is written into the finished datagram; 12 bytes are its 11 characters and the
    // closing zero. A name already in the request is kept, so "bootsrv" must not replace it.
    const auto bytes = [&] {
        auto b = MakeRequest(spec);
        std::memcpy(b.data() + off::sname, "client-said", 12);
        return b;
    }();
    const Outcome out = HandlePxeRequest({bytes.data(), bytes.size(), kAdapter, MakeIpv4(10, 0, 0, 77), 4011}, state);
    ASSERT_FALSE(out.reply.empty());
    EXPECT_EQ(Packet(out.reply.data(), out.reply.size()).GetAddress(off::siaddr), MakeIpv4(10, 0, 0, 99));
    EXPECT_STREQ(reinterpret_cast<const char*>(out.reply.data() + off::sname), "client-said");
}

TEST_F(PxeRequestTest, AcknowledgementDrops) {
    RequestSpec notPxe;
    notPxe.options = {60, 4, 'M', 'S', 'F', 'T', 255};
    Outcome out = Pxe(notPxe);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_TRUE(out.lines.empty());
    state.serving = false;
    EXPECT_TRUE(Pxe(PxeSpec(3)).lines.empty());
    state.serving = true;
    // Anything but a request, a reply above all, is no request to answer.
    for (uint8_t op : {0, 2, 7}) {
        RequestSpec notRequest = PxeSpec(3);
        notRequest.op = op;
        out = Pxe(notRequest);
        EXPECT_TRUE(out.reply.empty()) << int{op};
        EXPECT_TRUE(out.lines.empty()) << int{op};
    }
    // A client that sends from 0.0.0.0 cannot be answered by unicast.
    const auto bytes = MakeRequest(PxeSpec(3));
    // Calls the handler directly because the Pxe helper has a fixed source address. The request
    // itself is valid, so only the zero source stops the reply, and unlike the drops above this
    // one is logged.
    out = HandlePxeRequest({bytes.data(), bytes.size(), kAdapter, 0, 68}, state);
    EXPECT_TRUE(out.reply.empty());
    EXPECT_EQ(out.lines.back(), "** Transmit error 99 **");
}

}  // namespace
}  // namespace servers
