// netbind's requests and rules without a helper process: the form of a
// request, who may run it, which ports it binds, and what a session refuses
// before it makes any system call.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "netbind/binder.h"
#include "netbind/helper.h"
#include "netbind/protocol.h"
#include "platform/net.h"

namespace netbind {
namespace {

// Encodes a bind request that ParseRequest accepts with the default arguments; cases then spoil
// one thing in it. The encoder does not reject bad values, so port 0 or the name "../x" reaches
// the parser as bytes. Address and hardware address stay unset, because a bind that names a device
// may carry neither.
std::array<uint8_t, kRequestSize> BindBytes(uint16_t port = 67, const std::string& device = "eth0") {
    Request r;
    r.op = Operation::Bind;
    r.flags = kPacketInfo | kBroadcast;
    r.port = port;
    r.device = device;
    return EncodeRequest(r);
}

// The neighbour counterpart: device, address and hardware address are filled in, while port and
// flags stay unset because the parser refuses them in this operation.
std::array<uint8_t, kRequestSize> NeighbourBytes() {
    Request r;
    r.op = Operation::Neighbour;
    r.address = net::Ipv4(192, 0, 2, 7);
    r.mac = {0x02, 0, 0, 0, 0, 7};
    r.device = "eth0";
    return EncodeRequest(r);
}

TEST(NetbindRequest, WellFormedRequestsComeBackAsSent) {
    std::string why;
    const auto bind = ParseRequest(BindBytes(4011, "enp0s31f6"), why);
    ASSERT_TRUE(bind) << why;
    EXPECT_EQ(bind->op, Operation::Bind);
    EXPECT_EQ(bind->port, 4011);
    EXPECT_EQ(bind->flags, kPacketInfo | kBroadcast);
    EXPECT_EQ(bind->device, "enp0s31f6");
    // 4011 is 0x0fab, so byte 4 holds 0x0f and byte 5 holds 0xab. Comparing raw bytes catches a
    // swapped order that encoder and decoder share, which a round trip would not show.
    EXPECT_EQ(BindBytes(4011)[4], 0x0f);  // big-endian on the wire
    EXPECT_EQ(BindBytes(4011)[5], 0xab);

    // A bind by address leaves the device empty; naming both is refused in the next test.
    Request tftp;
    tftp.port = 69;
    tftp.address = net::Ipv4(10, 1, 2, 3);
    const auto byAddress = ParseRequest(EncodeRequest(tftp), why);
    ASSERT_TRUE(byAddress) << why;
    EXPECT_EQ(byAddress->address, net::Ipv4(10, 1, 2, 3));
    EXPECT_TRUE(byAddress->device.empty());

    const auto neighbour = ParseRequest(NeighbourBytes(), why);
    ASSERT_TRUE(neighbour) << why;
    EXPECT_EQ(neighbour->mac[5], 7);
    EXPECT_EQ(neighbour->address, net::Ipv4(192, 0, 2, 7));
}

TEST(NetbindRequest, MalformedRequestsAreRefused) {
    using Bytes = std::vector<uint8_t>;
    auto from = [](const std::array<uint8_t, kRequestSize>& a) { return Bytes(a.begin(), a.end()); };
    // Works on a vector rather than the fixed array so that a change can also shorten or lengthen
    // the request.
    auto edit = [&](std::array<uint8_t, kRequestSize> a, const std::function<void(Bytes&)>& change) {
        Bytes b = from(a);
        change(b);
        return b;
    };
    // Each edited case departs from a well-formed request in one respect, so a refusal points to
    // that rule. The device name starts at byte 16: "eth0" ends at byte 19, so an 'x' at byte 30
    // lies behind the terminating zero, and filling the field to its end leaves no terminator at
    // all.
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"one byte short", edit(BindBytes(), [](Bytes& b) { b.pop_back(); })},
        {"one byte long", edit(BindBytes(), [](Bytes& b) { b.push_back(0); })},
        {"other version", edit(BindBytes(), [](Bytes& b) { b[0] = 2; })},
        {"greeting as a request", edit(BindBytes(), [](Bytes& b) { b[1] = 0; })},
        {"unknown operation", edit(BindBytes(), [](Bytes& b) { b[1] = 9; })},
        {"unknown bind flag", edit(BindBytes(), [](Bytes& b) { b[2] |= 4; })},
        {"reserved byte set", edit(BindBytes(), [](Bytes& b) { b[3] = 1; })},
        {"bind without port", from(BindBytes(0))},
        {"hardware address in a bind", edit(BindBytes(), [](Bytes& b) { b[8] = 1; })},
        {"address and device", edit(BindBytes(), [](Bytes& b) { b[12] = 10; })},
        {"name fills the field", edit(BindBytes(), [](Bytes& b) { std::fill(b.begin() + 16, b.end(), 'a'); })},
        {"bytes after the name", edit(BindBytes(), [](Bytes& b) { b[30] = 'x'; })},
        {"slash in the name", from(BindBytes(67, "../x"))},
        {"blank in the name", from(BindBytes(67, "eth 0"))},
        {"colon in the name", from(BindBytes(67, "eth0:1"))},
        {"dot dot", from(BindBytes(67, ".."))},
        {"control character", from(BindBytes(67, "eth\n"))},
        {"neighbour with flags", edit(NeighbourBytes(), [](Bytes& b) { b[2] = 1; })},
        {"neighbour with a port", edit(NeighbourBytes(), [](Bytes& b) { b[5] = 67; })},
        {"neighbour without device", edit(NeighbourBytes(), [](Bytes& b) { std::fill(b.begin() + 16, b.end(), 0); })},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so that a reason left by an earlier refusal cannot satisfy the
        // check below.
        std::string why;
        EXPECT_FALSE(ParseRequest(c.bytes, why)) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(NetbindRequest, RepliesRoundTripAndOddOnesAreNotTaken) {
    const Reply sent{Operation::Bind, static_cast<uint8_t>(Status::Failed), BindStep::Device, ENODEV};
    const auto bytes = EncodeReply(sent);
    const auto back = ParseReply(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->answers, Operation::Bind);
    EXPECT_EQ(back->step, BindStep::Device);
    EXPECT_EQ(back->value, static_cast<uint32_t>(ENODEV));
    // Byte 3 carries the step. The change is made in a copy, so the seven-byte check below fails
    // for its length alone.
    auto odd = bytes;
    odd[3] = 9;  // no such step
    EXPECT_FALSE(ParseReply(odd));
    EXPECT_FALSE(ParseReply(std::span<const uint8_t>(bytes.data(), 7)));
}

// The arguments are user id, primary group, supplementary groups and the admitted group's id, if
// that group exists. Root passes first; others need the group as primary or supplementary. Without
// the group the answer is NoGroup rather than NotMember, since the two lead to different advice in
// RefusalText.
TEST(NetbindCaller, RootAndTheGroupOnly) {
    const gid_t admin = 990;
    const std::vector<gid_t> none, withAdmin = {24, 990, 1000}, others = {24, 27};
    EXPECT_EQ(CheckCaller(0, 0, none, admin), Greeting::Ready);
    EXPECT_EQ(CheckCaller(0, 0, none, std::nullopt), Greeting::Ready);  // root needs no group
    EXPECT_EQ(CheckCaller(1000, 1000, withAdmin, admin), Greeting::Ready);
    EXPECT_EQ(CheckCaller(1000, 990, none, admin), Greeting::Ready);    // primary group
    EXPECT_EQ(CheckCaller(1000, 1000, others, admin), Greeting::NotMember);
    EXPECT_EQ(CheckCaller(65534, 65534, none, admin), Greeting::NotMember);
    EXPECT_EQ(CheckCaller(1000, 990, withAdmin, std::nullopt), Greeting::NoGroup);
}

TEST(NetbindPorts, TheServersPortsOnly) {
    for (uint16_t port : {67, 4011, 69}) EXPECT_TRUE(PrivilegedPortAllowed(port)) << port;
    // 16969 is refused too, although a port above 1023 needs no privilege: the list names what the
    // helper binds, not what is harmless.
    for (uint16_t port : {0, 22, 53, 68, 80, 169, 443, 1023, 16969}) EXPECT_FALSE(PrivilegedPortAllowed(port)) << port;
    // Port 0 asks the kernel to pick a free port, which takes no privilege.
    EXPECT_FALSE(NeedsPrivilege(0));
    EXPECT_TRUE(NeedsPrivilege(1023));
    EXPECT_FALSE(NeedsPrivilege(1024));
}

TEST(NetbindSession, RefusesBeforeAnySystemCall) {
    HelperSession session;
    // Starts as 0, a valid descriptor number, so the -1 below must have been written by Handle.
    int socket = 0;
    Reply r = session.Handle(BindBytes(22), socket);
    EXPECT_EQ(r.status, static_cast<uint8_t>(Status::Refused));
    EXPECT_EQ(r.value, static_cast<uint32_t>(EACCES));
    EXPECT_EQ(socket, -1);
    // Too short to parse, but byte 1 already says 2, so the reply can still name Neighbour as the
    // operation it answers.
    const std::array<uint8_t, 3> shortOne{1, 2, 0};
    r = session.Handle(shortOne, socket);
    EXPECT_EQ(r.answers, Operation::Neighbour);
    EXPECT_EQ(r.value, static_cast<uint32_t>(EINVAL));
    // No boot server socket on eth0 in this session: no neighbour entry there.
    r = session.Handle(NeighbourBytes(), socket);
    // The refused bind above named eth0 as well; only a bind that succeeded opens a link for
    // neighbour entries.
    EXPECT_EQ(r.status, static_cast<uint8_t>(Status::Refused));
    EXPECT_EQ(r.value, static_cast<uint32_t>(EPERM));
}

TEST(NetbindNeighbour, OnlyUnicastHardwareAndReasonableAddresses) {
    // The lowest bit of the first byte marks a group address: 0x03 has it set, 0x02 does not. The
    // all-zero address has it clear and needs a check of its own.
    const std::array<uint8_t, 6> unicast{0x02, 0, 0, 0, 0, 7}, group{0x03, 0, 0, 0, 0, 7}, zero{};
    const uint32_t client = net::Ipv4(192, 0, 2, 7);
    EXPECT_EQ(CheckNeighbourTarget("eth0", client, group), EINVAL);
    EXPECT_EQ(CheckNeighbourTarget("eth0", client, zero), EINVAL);
    // Unspecified, broadcast, multicast, loopback and reserved addresses are EINVAL whether or not
    // the machine has an eth0; EPERM is for a well-formed target that the link's subnet does not
    // cover.
    for (uint32_t a : {net::Ipv4(0, 0, 0, 0), net::Ipv4(255, 255, 255, 255), net::Ipv4(224, 0, 0, 1),
                       net::Ipv4(127, 0, 0, 2), net::Ipv4(240, 0, 0, 1)})
        EXPECT_EQ(CheckNeighbourTarget("eth0", a, unicast), EINVAL) << net::Dotted(a);
    // An interface that does not exist holds no subnet.
    EXPECT_EQ(CheckNeighbourTarget("ovgnosuch0", client, unicast), EPERM);
}

// 0x3400 is bits 10, 12 and 13 (0x400 + 0x1000 + 0x2000). The label must match from the start of
// its line, the last line may lack a newline, and a value of more than 64 bits gives nothing
// rather than a truncated mask.
TEST(NetbindCapabilities, ParsesTheEffectiveMaskAndNamesBits) {
    const struct {
        const char* text;
        std::optional<uint64_t> expected;
    } cases[] = {
        {"Name:\tbootp\nCapPrm:\t0000000000003400\nCapEff:\t0000000000003400\n", 0x3400},
        {"CapEff:\t000001ffffffffff", 0x1ffffffffff},
        {"CapPrm:\t0000000000003400\n", std::nullopt},
        {"CapEff:\t\n", std::nullopt},
        {"CapEff:\t00000000000034zz\n", std::nullopt},
        {"CapEff:\t1ffffffffffffffff\n", std::nullopt},
        {"XCapEff:\t0000000000003400\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseEffectiveCapabilities(c.text), c.expected) << c.text;
    // The order is fixed by the function, not by bit number: cap_net_raw is bit 13 yet precedes
    // cap_net_admin, bit 12.
    EXPECT_EQ(CapabilityNames(kAllCapabilities), "cap_net_bind_service, cap_net_raw, cap_net_admin");
    EXPECT_EQ(CapabilityNames(Bit(Capability::NetAdmin)), "cap_net_admin");
}

// Only capabilities both missing and needed count. The sentence names the missing one, but the
// setcap command lists all three, because setcap replaces a file's capabilities and naming one
// would drop the others.
TEST(NetbindTexts, SayWhatIsMissingAndHowToGetIt) {
    const uint32_t raw = Bit(Capability::NetRaw), bind = Bit(Capability::NetBindService);
    EXPECT_EQ(MissingCapabilitiesText(0, kAllCapabilities, "/x/netbind"), "");
    EXPECT_EQ(MissingCapabilitiesText(raw, bind, "/x/netbind"), "");   // tftpdesk needs bind only
    const std::string text = MissingCapabilitiesText(raw, kAllCapabilities, "/x/netbind");
    EXPECT_NE(text.find("lacks the capabilities cap_net_raw,"), std::string::npos) << text;
    EXPECT_NE(text.find("setcap cap_net_bind_service,cap_net_raw,cap_net_admin+ep /x/netbind"), std::string::npos);
    // The newlines on both sides pin the command, with the user's name filled in, to a line of its
    // own.
    EXPECT_NE(RefusalText(Greeting::NotMember, "bob").find("\nadduser bob ovalgate\n"), std::string::npos);
    EXPECT_NE(RefusalText(Greeting::NoGroup, "bob").find("addgroup --system ovalgate"), std::string::npos);
}

}  // namespace
}  // namespace netbind
