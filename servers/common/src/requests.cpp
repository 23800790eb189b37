#include "servers/requests.h"

#include <cerrno>
#include <cstring>

namespace servers {

namespace {

constexpr uint8_t kBootRequest = 1, kBootReply = 2;
constexpr uint8_t kOptionMessageType = 53, kOptionServerId = 54, kOptionVendorClass = 60;
constexpr uint8_t kDhcpOffer = 2, kDhcpAck = 5;
constexpr char kPxeClass[] = "PXEClient";
constexpr size_t kPxeClassLength = 9;

std::string Stamp(const ServerState& state) {
    return LogTimeStamp(state.clock ? *state.clock : clk::System());
}

Outcome Drop(const char* reason) {
    Outcome out;
    out.dropReason = reason;
    return out;
}

std::array<uint8_t, 6> Hardware(const Packet& p) {
    std::array<uint8_t, 6> mac;
    std::memcpy(mac.data(), p.bytes() + off::chaddr, 6);
    return mac;
}

void TakeReply(Outcome& out, const Packet& p, size_t length) {
    out.reply.assign(p.bytes(), p.bytes() + length);
}

// Sending to 0.0.0.0 would reach this host itself on Linux; the reply is not
// sent and the send failure is logged in place of the reply's line, as the
// send itself would have failed.
bool RefuseUnspecified(Outcome& out) {
    if (out.destination != 0) return false;
    out.reply.clear();
    out.replyLine.clear();
    out.setNeighbour = false;
    out.dropReason = "no client address to send to";
    out.lines.push_back(TransmitErrorLine(EADDRNOTAVAIL));
    return true;
}

bool BroadcastFlagSet(const Packet& p) {
    const uint8_t* b = p.bytes();
    return ((uint16_t{b[off::flags]} << 8 | b[off::flags + 1]) & kBroadcastFlag) != 0;
}

// Looks the client's hardware address up in the table. A client that is not
// there ends the request with the "(not found)" line, and the event if asked.
const uint8_t* FindClient(const Packet& p, const ServerState& state, const std::string& hardware,
                          const std::string& line, Outcome& out) {
    const uint8_t* host = state.table->FindHost(p.bytes() + off::chaddr);
    if (host == nullptr) {
        out.lines.push_back(line + " (not found)");
        out.dropReason = "client not found";
        if (state.logMissing) out.events.push_back({kEventAddressNotFound, hardware});
    }
    return host;
}

// A reply sent straight to the client. A client that the table gives an
// address to does not hold it yet and cannot answer ARP, so a neighbour entry
// for that address is set from its hardware address first. An address that
// the request names itself (its source, or its yiaddr when the entry has no
// "ip=") is the sender's choice: an entry for it would let one forged
// datagram redirect this host's traffic for any address, its gateway's
// included, and a client that really holds such an address answers ARP.
void SendToClient(Outcome& out, const Packet& p, Ipv4 address, bool assignedByTable) {
    out.destination = address;
    if (RefuseUnspecified(out) || !assignedByTable) return;
    out.setNeighbour = true;
    out.neighbourAddress = address;
    out.neighbourHardware = Hardware(p);
}

// Options 53, 60, 54 and END in bytes 240 to 260, after clearing 240 to 299.
void WritePxeOptions(Packet& p, uint8_t messageType, Ipv4 adapter) {
    uint8_t* b = p.bytes();
    std::memset(b + off::options, 0, kMinReplyLength - off::options);
    size_t i = off::options;
    b[i++] = kOptionMessageType;
    b[i++] = 1;
    b[i++] = messageType;
    b[i++] = kOptionVendorClass;
    b[i++] = kPxeClassLength;
    std::memcpy(b + i, kPxeClass, kPxeClassLength);
    i += kPxeClassLength;
    b[i++] = kOptionServerId;
    b[i++] = 4;
    std::memcpy(b + i, &adapter, 4);
    i += 4;
    b[i] = 255;
    p.SetOptionEnd(i);
}

}  // namespace

std::string ReceiveErrorLine(int error) { return "** Receive error " + std::to_string(error) + " **"; }
std::string TransmitErrorLine(int error) { return "** Transmit error " + std::to_string(error) + " **"; }

// The walk goes to END, a 0 code or the end of the received data; an option
// that happens to start at byte 300 is read like any other.
bool IsPxeRequest(const Packet& request) {
    const uint8_t* b = request.bytes();
    const size_t end = request.received();
    size_t p = off::options;
    while (p < end) {
        const uint8_t code = b[p];
        if (code == 255 || code == 0) return false;
        if (code == kOptionVendorClass) {
            // The identifier's length byte is not looked at, so a longer one
            // such as "PXEClient:Arch:00000:UNDI:002001" passes.
            return p + 2 + kPxeClassLength <= end &&
                   std::memcmp(b + p + 2, kPxeClass, kPxeClassLength) == 0;
        }
        if (p + 1 >= end) return false;
        p += 2 + size_t{b[p + 1]};
    }
    return false;
}

Outcome HandleBootpRequest(const Datagram& request, const ServerState& state) {
    Packet p(request.data, request.length);
    uint8_t* b = p.bytes();
    if (state.table == nullptr) return Drop("no data file loaded");
    if (!state.serving) return Drop("not serving");
    if (b[off::op] != kBootRequest) return Drop("not a boot request");
    // Only a request whose first option is a one-byte 53 is DHCP; a client
    // that puts 53 further on is answered as a BOOTP client.
    if (p.HasCookie() && b[off::options] == kOptionMessageType && b[off::options + 1] == 1)
        return Drop("DHCP request");

    Outcome out;
    const std::string hardware = p.HardwareText();
    std::string line = Stamp(state) + " [" + hardware + "] ";
    const uint8_t* host = FindClient(p, state, hardware, line, out);
    if (host == nullptr) return out;
    b[off::op] = kBootReply;
    p.SetText(off::sname, off::snameSize, state.hostName);
    bool assigned = false;
    const size_t length = state.table->ApplyRecord(p, host, &assigned);
    out.replyLine = line + " " + DottedText(p.GetAddress(off::yiaddr)) + " (" +
                    std::string(BootpTable::RecordName(host)) + ")";
    if (state.logFound) out.events.push_back({kEventRequestFromHost, hardware});

    if (p.GetAddress(off::siaddr) == 0) p.SetAddress(off::siaddr, request.adapter);
    TakeReply(out, p, length);
    out.destinationPort = kBootpClientPort;
    // A client that cannot take a unicast datagram before it holds its
    // address sets the BROADCAST flag (RFC 1542 section 3.1.1), and the
    // server then broadcasts (section 5.4), whatever the Broadcast setting
    // says: a unicast reply would be dropped by that client's own stack.
    if (state.broadcast || BroadcastFlagSet(p)) {
        out.destination = 0xFFFFFFFFu;
        out.broadcast = true;
    } else {
        SendToClient(out, p, p.GetAddress(off::yiaddr), assigned);
    }
    return out;
}

Outcome HandleProxyRequest(const Datagram& request, const ServerState& state) {
    Packet p(request.data, request.length);
    uint8_t* b = p.bytes();
    if (b[off::op] != kBootRequest) return Drop("not a boot request");
    if (!state.proxy) return Drop("proxy DHCP off");
    if (state.table == nullptr) return Drop("no data file loaded");
    if (!state.serving) return Drop("not serving");
    if (!IsPxeRequest(p)) return Drop("not a PXE request");

    Outcome out;
    const std::string hardware = p.HardwareText();
    std::string line = Stamp(state) + " - Proxy: [" + hardware + "]";
    const uint8_t* host = FindClient(p, state, hardware, line, out);
    if (host == nullptr) return out;
    out.replyLine = line + " (" + std::string(BootpTable::RecordName(host)) + ")";
    // The offer names this server as boot server and assigns no address; the
    // host entry's items wait for the boot-server request on port 4011.
    b[off::op] = kBootReply;
    WritePxeOptions(p, kDhcpOffer, request.adapter);
    p.SetAddress(off::siaddr, request.adapter);
    p.SetText(off::sname, off::snameSize, state.hostName);
    TakeReply(out, p, kMinReplyLength);
    out.destination = 0xFFFFFFFFu;
    // A broadcast to the port the request came from would let any sender
    // aim this server's broadcasts at a port of its choice on every host of
    // the link; a PXE client listens on the client port.
    out.destinationPort = kBootpClientPort;
    out.broadcast = true;
    return out;
}

Outcome HandlePxeRequest(const Datagram& request, const ServerState& state) {
    Packet p(request.data, request.length);
    uint8_t* b = p.bytes();
    // A reply keeps the request's hardware address and option 60, so it
    // passes every other test here: only op 1 keeps two servers' replies
    // from answering each other without end.
    if (b[off::op] != kBootRequest) return Drop("not a boot request");
    if (state.table == nullptr) return Drop("no data file loaded");
    if (!state.serving) return Drop("not serving");
    if (!IsPxeRequest(p)) return Drop("not a PXE request");

    Outcome out;
    const std::string hardware = p.HardwareText();
    std::string line = Stamp(state) + " - PXE: [" + hardware + "]";
    const uint8_t* host = FindClient(p, state, hardware, line, out);
    if (host == nullptr) return out;
    b[off::op] = kBootReply;
    WritePxeOptions(p, kDhcpAck, request.adapter);
    const size_t length = state.table->ApplyRecord(p, host);
    // The client keeps the address its DHCP server gave it.
    p.SetAddress(off::yiaddr, 0);
    out.replyLine = line + " (" + std::string(BootpTable::RecordName(host)) + ")";
    if (state.logFound) out.events.push_back({kEventRequestFromHost, hardware});

    if (p.GetAddress(off::siaddr) == 0) {
        p.SetAddress(off::siaddr, request.adapter);
        p.SetText(off::sname, off::snameSize, state.hostName);
    }
    TakeReply(out, p, length);
    out.destinationPort = request.sourcePort;
    SendToClient(out, p, request.sourceAddress, false);
    return out;
}

}  // namespace servers
