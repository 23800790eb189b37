// The request handlers of the boot servers. Each takes one received datagram,
// the receiving adapter's address and the server's state, and says what to
// send, where, and what to log. The socket layer sends the reply (setting the
// neighbour entry first when asked) and writes the lines; nothing here touches
// the network.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "servers/bootptab.h"
#include "servers/packet.h"

namespace servers {

constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
constexpr uint16_t kPxeServerPort = 4011;

// Event ids of the service builds' reports.
constexpr uint32_t kEventDataFileLoaded = 0xC0000007;    // "Data file loaded." after each load
constexpr uint32_t kEventAddressNotFound = 0xC0000008;   // "Address not found: %1"
constexpr uint32_t kEventRequestFromHost = 0xC0000009;   // "Request from host: %1"

// What the handlers need of the server.
struct ServerState {
    const BootpTable* table = nullptr;    // null: no data file loaded
    bool serving = true;
    bool broadcast = false;               // BOOTP: "Broadcast"
    bool proxy = false;                   // PXE: "Proxy"
    std::string hostName;                 // goes into sname
    bool logFound = false;                // services only: report answered clients
    bool logMissing = false;              // services only: report unknown clients
    const clk::Clock* clock = nullptr;    // for the time stamp; null means the system clock
};

struct Datagram {
    const uint8_t* data = nullptr;
    size_t length = 0;
    Ipv4 adapter = 0;        // the receiving adapter's address
    Ipv4 sourceAddress = 0;  // the sender
    uint16_t sourcePort = 0;
};

struct EventToReport {
    uint32_t id;
    std::string insert;      // the hardware address text
};

// The BROADCAST bit of the flags field (RFC 1542 section 2.2).
constexpr uint16_t kBroadcastFlag = 0x8000;

struct Outcome {
    std::vector<uint8_t> reply;        // empty: nothing to send
    std::string dropReason;            // why there is no reply (for debugging)
    Ipv4 destination = 0;
    uint16_t destinationPort = 0;
    bool broadcast = false;
    // Set a neighbour entry (address -> hardware address) before sending, so
    // that a client without an address yet gets the unicast reply. Asked only
    // for an address that the host table assigns. The entry is an ordinary
    // one that ages out, not a permanent one: the address may belong to
    // another machine tomorrow.
    bool setNeighbour = false;
    Ipv4 neighbourAddress = 0;
    std::array<uint8_t, 6> neighbourHardware{};
    // The activity line of the reply: written once the reply has been sent;
    // a send that fails or is refused writes its transmit error line instead,
    // so the log never shows a client as answered that was not.
    std::string replyLine;
    std::vector<std::string> lines;    // activity lines without a reply, in order
    std::vector<EventToReport> events; // service event reports, when enabled
};

// A BOOTP request on port 67.
Outcome HandleBootpRequest(const Datagram& request, const ServerState& state);
// A PXE request on port 67 (proxy DHCP offer).
Outcome HandleProxyRequest(const Datagram& request, const ServerState& state);
// A PXE boot-server request on port 4011 (acknowledgement).
Outcome HandlePxeRequest(const Datagram& request, const ServerState& state);

// True when the request carries option 60 beginning with "PXEClient" before
// an END, a 0 code or the end of the received data.
bool IsPxeRequest(const Packet& request);

// The line for a receive failure of the socket layer.
std::string ReceiveErrorLine(int error);
std::string TransmitErrorLine(int error);

}  // namespace servers
