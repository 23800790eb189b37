// Our replies as a real decoder sees them: each reply is written as a UDP/IP
// frame into a capture file and decoded by tshark, which must find no
// malformed packet and no expert warning.
#include <gtest/gtest.h>

#include <cstring>

#include "e2e_support.h"
#include "servers/requests.h"
#include "test_support.h"

namespace servers {
namespace {

// High byte first, as the IP and UDP headers need; the two Le helpers below serve the capture
// file's own headers.
void Put16(std::string& out, uint16_t v) { out.push_back(char(v >> 8)); out.push_back(char(v)); }
void PutLe32(std::string& out, uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i))); }
void PutLe16(std::string& out, uint16_t v) { out.push_back(char(v)); out.push_back(char(v >> 8)); }

// One Ethernet/IPv4/UDP frame around a payload (UDP checksum 0: not computed).
std::string Frame(const std::vector<uint8_t>& payload, Ipv4 src, Ipv4 dst, uint16_t sport, uint16_t dport) {
    // The explicit 14 is needed because the literal holds zero bytes, and a plain C string would
    // end at the first of them. It is a broadcast destination, a source address and the IPv4 type.
    std::string f = std::string("\xff\xff\xff\xff\xff\xff\x02\x00\x00\x00\x00\x01\x08\x00", 14);
    std::string ip;
    Put16(ip, 0x4500);
    Put16(ip, static_cast<uint16_t>(20 + 8 + payload.size()));
    // Identification 1, no fragmentation, TTL 64 with protocol 17 (UDP), and a checksum of zero,
    // which must stand there while the sum is taken.
    Put16(ip, 1); Put16(ip, 0); Put16(ip, 0x4011); Put16(ip, 0);
    // The bytes go in as they lie in memory, so Ipv4 has to hold the address in network order.
    ip.append(reinterpret_cast<const char*>(&src), 4);
    ip.append(reinterpret_cast<const char*>(&dst), 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += (uint8_t(ip[i]) << 8) | uint8_t(ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The carries have been folded in by now: a sum of 0x2A3F1 becomes 0xA3F3, and its complement
    // 0x5C0C is stored high byte first.
    ip[10] = char(~sum >> 8);
    ip[11] = char(~sum);
    f += ip;
    Put16(f, sport); Put16(f, dport); Put16(f, static_cast<uint16_t>(8 + payload.size())); Put16(f, 0);
    f.append(payload.begin(), payload.end());
    return f;
}

std::string Pcap(const std::vector<std::string>& frames) {
    std::string out;
    // The magic number, written low byte first, tells the reader the byte order of all the capture
    // headers; version 2.4 follows.
    PutLe32(out, 0xa1b2c3d4); PutLe16(out, 2); PutLe16(out, 4);
    PutLe32(out, 0); PutLe32(out, 0); PutLe32(out, 65535); PutLe32(out, 1);   // Ethernet
    // Frames are stamped one second apart, starting at second 1.
    uint32_t t = 1;
    for (const auto& f : frames) {
        PutLe32(out, t++); PutLe32(out, 0);
        // Captured and original length are equal because no frame is cut short.
        PutLe32(out, static_cast<uint32_t>(f.size())); PutLe32(out, static_cast<uint32_t>(f.size()));
        out += f;
    }
    return out;
}

// Sends four requests through the three handlers, wraps each reply in a frame, and lets tshark
// decode the capture. The output is searched both for complaints and for the values the table
// should have put into the replies.
TEST(TsharkTest, RepliesDecodeCleanly) {
    if (!test::Found("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
    BootpTable table;
    // pc1.lab has the default MAC of RequestSpec and pxe the one set further down, so each request
    // has an entry to match.
    table.Compile("t:sm=255.255.255.0:ds=192.0.2.53:dn=example.org:to=3600\n"
                  "pc1.lab:ha=00a0c9123456:ip=10.0.0.5:hd=/tftp/:bf=boot.img:tc=t:hn:T043=\"\":T128=01,02\n"
                  "pxe:ha=00a0c9000004:ip=10.0.0.7:bf=pxelinux.0:T043=06,01,08:T066=\"192.0.2.1\"\n",
                  nullptr);
    clk::FakeClock clock;
    ServerState state;
    state.table = &table;
    state.hostName = "bootsrv";
    state.clock = &clock;
    state.broadcast = true;
    state.proxy = true;
    const Ipv4 adapter = MakeIpv4(192, 0, 2, 1);

    std::vector<std::string> frames;
    auto add = [&](const Outcome& out) {
        // An ASSERT inside a lambda leaves just the lambda, so the test would go on without the
        // frame; the count of four further down stops it.
        ASSERT_FALSE(out.reply.empty()) << out.dropReason;
        frames.push_back(Frame(out.reply, adapter, out.destination, 67, out.destinationPort));
    };
    auto datagram = [&](const std::vector<uint8_t>& b, uint16_t port) {
        return Datagram{b.data(), b.size(), adapter, MakeIpv4(10, 0, 0, 7), port};
    };
    test::RequestSpec bootp;
    // Option 55 asks for three options, 1, 3 and 6, and 255 ends the list.
    bootp.options = {55, 3, 1, 3, 6, 255};
    const auto bootpBytes = test::MakeRequest(bootp);
    add(HandleBootpRequest(datagram(bootpBytes, 68), state));

    test::RequestSpec noEnd;   // the request's options run to its end without END
    // Code 12 with length 58 takes 2 + 58 = 60 bytes, which fill the packet exactly from 240 to
    // 300 and leave no zero padding.
    noEnd.options = {12, 58};
    noEnd.options.resize(60, 'x');
    const auto noEndBytes = test::MakeRequest(noEnd);
    add(HandleBootpRequest(datagram(noEndBytes, 68), state));

    test::RequestSpec pxe;
    pxe.mac = {0x00, 0xA0, 0xC9, 0x00, 0x00, 0x04};
    const std::string id = "PXEClient:Arch:00000:UNDI:002001";
    // Message type 1 (Discover), then the class identifier with its length, 32 for this text.
    pxe.options = {53, 1, 1, 60, static_cast<uint8_t>(id.size())};
    for (char c : id) pxe.options.push_back(static_cast<uint8_t>(c));
    pxe.options.push_back(255);
    pxe.length = 548;
    const auto pxeBytes = test::MakeRequest(pxe);
    add(HandleProxyRequest(datagram(pxeBytes, 68), state));
    add(HandlePxeRequest(datagram(pxeBytes, 4011), state));
    ASSERT_EQ(frames.size(), 4u);

    const test::ScopedDir dir;
    const std::string path = dir.path() + "/replies.pcap";
    test::WriteFile(path, Pcap(frames));
    // The frames carry no UDP checksum, so its check is switched off. -V prints every field, which
    // the searches below rely on.
    const auto run = test::Run({"tshark", "-r", path, "-V", "-o", "udp.check_checksum:FALSE"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string& v = run.output;
    EXPECT_EQ(v.find("Malformed"), std::string::npos) << v;
    EXPECT_EQ(v.find("Expert Info (Warning"), std::string::npos) << v;
    EXPECT_EQ(v.find("Expert Info (Error"), std::string::npos) << v;
    // Finding no complaint would prove little if tshark had not recognised the payload, so the
    // decoded values are looked for too. The search covers the whole output and does not tell
    // which frame held a text.
    for (const char* expected : {
             "Your (client) IP address: 10.0.0.5", "Boot file name: /tftp/boot.img",
             "Subnet Mask: 255.255.255.0", "Domain Name: example.org", "Host Name: pc1",
             "DHCP Message Type (Offer)", "DHCP Message Type (ACK)", "Vendor class identifier: PXEClient",
             "DHCP Server Identifier: 192.0.2.1", "Boot file name: pxelinux.0",
             "TFTP Server Name: 192.0.2.1", "Server host name: bootsrv"})
        EXPECT_NE(v.find(expected), std::string::npos) << expected << "\n" << v;
}

}  // namespace
}  // namespace servers
