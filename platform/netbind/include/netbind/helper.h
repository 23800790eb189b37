// netbind: the desktop servers' privileged helper.
//
// Why it exists. bootp, pxedesk and tftpdesk are Qt programs, and Qt loads
// code chosen by the environment (plugins from QT_PLUGIN_PATH, styles,
// platform themes, input methods, accessibility bridges). A file capability
// on such a program is a capability for whatever the user plants there, so
// the desktop programs carry none. What they need privilege for is done by
// this small program without Qt, which alone carries the file capabilities
// cap_net_bind_service, cap_net_raw and cap_net_admin (installed in
// libexec/ovalgate/, mode 0750 root:ovalgate).
//
// How it runs. A desktop program makes a socketpair (SOCK_SEQPACKET) and
// starts netbind with an argument vector, never a shell, with its end of the
// pair as descriptor 3. netbind
//  1. clears its environment (nothing in it counts for anything here) and
//     closes every descriptor of the caller's but 0-2 and its end of the pair;
//  2. checks who runs it: real uid 0, or the system group "ovalgate" as real
//     gid or among the supplementary groups (the credentials of the process,
//     not /etc/group, so a change counts from the next login). Anyone else
//     gets a "refused" greeting, a message on standard error and exit code 3
//     (installed 0750 root:ovalgate, the system already refuses to run it
//     for them; the check holds wherever the file is copied);
//  3. greets with "ready" and the capabilities it lacks, if any (it reads
//     no settings: nothing the group can write decides what it binds);
//  4. answers requests, one at a time, until the other end closes (exit 0).
//
// Requests (32 bytes, see protocol.h; anything else is refused):
//  - bind: a UDP socket on port 67, 4011 or 69 only (a TFTP server on
//    another port below 1024 runs as root; above 1023 the program binds
//    itself), either to 0.0.0.0 with
//    SO_BINDTODEVICE to a named interface (the boot servers' adapter
//    sockets) or to one address or 0.0.0.0 without device (TFTP), with
//    IP_PKTINFO and SO_BROADCAST on request, non-blocking, no SO_REUSEADDR:
//    the steps and their order are those of the services (BindHere). The
//    bound socket goes back with SCM_RIGHTS; netbind keeps no copy.
//  - neighbour: an ARP entry on an interface, set only when
//    (a) this session was given a socket on port 67 or 4011 bound to that
//        interface (only boot servers set entries, only on their adapters);
//    (b) the address lies in the subnet of an address of that interface and
//        is neither that address nor the subnet's network or broadcast
//        address, nor multicast, loopback or limited broadcast;
//    (c) the hardware address is a unicast one (not zero, no group bit);
//    (d) the address is not the next hop of a route through that interface
//        (a gateway), whatever the neighbour table holds for it: its entry
//        is the kernel's to learn (net::IsNextHop);
//    (e) the neighbour table holds no static entry for the address (permanent,
//        noarp) and no learnt one naming other hardware (net::MayReplaceNeighbourEntry);
//    and the entry is set as the services set it: not permanent, it ages.
//    What netbind cannot check: that the bootptab assigns the address to
//    that hardware and that such a client asked. The table is the
//    program's, and whoever may run netbind may also choose the table.
//
// Replies are 8 bytes: a status (done, refused, failed), the step that
// failed and its errno. Exit codes: 0 the pair closed, 1 the pair failed,
// 2 not started by a desktop program (no socket on descriptor 3),
// 3 refused (not root, not in group ovalgate).
#pragma once
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "netbind/protocol.h"

namespace netbind {

inline constexpr int kExitClosed = 0;
inline constexpr int kExitBroken = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 3;

// One session of the helper: the interfaces it bound boot-server sockets to.
class HelperSession {
public:

    // Answers one request. `socketOut` receives a bound socket to hand back
    // (-1 when none); the caller sends it and closes it.
    Reply Handle(std::span<const uint8_t> bytes, int& socketOut);

    bool PortAllowed(uint16_t port) const;

private:
    Reply Bind(const Request& request, int& socketOut);
    Reply Neighbour(const Request& request);

    std::set<std::string> bootDevices_;
};

// The neighbour rules (b) and (c) above, against the interface list: 0 when
// they hold, else the errno to answer.
int CheckNeighbourTarget(const std::string& device, uint32_t address, const std::array<uint8_t, 6>& mac);

// The program: steps 1-4 on descriptor kHelperFd. Returns the exit code.
int RunHelper();

}  // namespace netbind
