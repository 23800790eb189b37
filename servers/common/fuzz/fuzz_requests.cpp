// Feeds arbitrary datagrams to one request handler (chosen at build time)
// with a table that knows every client.
#include <cstddef>
#include <cstdint>

#include "servers/requests.h"

namespace {
// Each input goes as one datagram to the handler that the FUZZ_HANDLER_ macros select, and a reply
// of a wrong size traps. The host table is compiled on the first call and then shared read-only,
// while the server state is rebuilt for each input.
const servers::BootpTable& Table() {
    static servers::BootpTable table = [] {
        servers::BootpTable t;
        // Template t includes itself through tc=t, so applying it ends only because of the limits
        // on template depth and applications.
        t.Compile("all:ha=????????????:ip=10.0.0.5:hd=/tftp/:bf=boot.img:T043=06,01,08:tc=t:hn\n"
                  "t:sm=255.255.255.0:dn=example:T066=\"server\":tc=t\n"
                  "one:ha=000000000001:bs=10.0.0.1\n",
                  nullptr);
        return t;
    }();
    return table;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static clk::FakeClock clock;
    servers::ServerState state;
    state.table = &Table();
    state.hostName = "fuzz";
    // A null clock would mean the system clock, making time stamps differ between runs.
    state.clock = &clock;
    // The length picks the mode without using up input bytes: 300 bytes turn broadcast on, 301
    // turn it off.
    state.broadcast = size % 2 == 0;
    state.proxy = true;
    state.logFound = state.logMissing = true;
    const servers::Datagram request{data, size, servers::MakeIpv4(192, 0, 2, 1),
                                    servers::MakeIpv4(192, 0, 2, 50), 68};
#if defined(FUZZ_HANDLER_BOOTP)
    const servers::Outcome out = servers::HandleBootpRequest(request, state);
#elif defined(FUZZ_HANDLER_PROXY)
    const servers::Outcome out = servers::HandleProxyRequest(request, state);
#else
    const servers::Outcome out = servers::HandlePxeRequest(request, state);
#endif
    // An empty reply means nothing to send and is a valid outcome.
    if (!out.reply.empty() && (out.reply.size() < 300 || out.reply.size() > servers::kPacketSize))
        __builtin_trap();
    return 0;
}
