// Which neighbour entries the boot servers may set, read from a real
// neighbour table: a namespace of this test's own with one veth link, and
// entries made with `ip neigh` in every state that matters. No traffic.
#include "platform/net.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovtest/netns.h"

namespace net {
namespace {

TEST(MaySetNeighbour, OnlyOverNoEntryOrALearntOneForTheSameHardware) {
    ovtest::Namespace ns;
    if (ns.error() != 0) GTEST_SKIP() << "cannot make a network namespace (needs root): errno " << ns.error();
    ns.Ip({"link", "add", "ovnb0", "type", "veth", "peer", "name", "ovnb1"});
    ns.Ip({"addr", "add", "192.0.2.1/24", "dev", "ovnb0"});
    ns.Ip({"link", "set", "ovnb0", "up"});
    ns.Ip({"link", "set", "ovnb1", "up"});
    const unsigned ifindex = ns.Call([] { return if_nametoindex("ovnb0"); });
    ASSERT_NE(ifindex, 0u);

    const std::array<uint8_t, 6> mac{0x02, 0, 0, 0, 0, 0x05};
    const char* const same = "02:00:00:00:00:05";
    const char* const other = "02:00:00:00:00:fe";
    const struct { const char* what; uint8_t last; std::vector<std::string> entry; bool may; } cases[] = {
        {"no entry", 20, {}, true},
        {"permanent", 21, {"lladdr", other, "nud", "permanent"}, false},
        {"permanent, same hardware", 22, {"lladdr", same, "nud", "permanent"}, false},
        {"noarp", 23, {"lladdr", other, "nud", "noarp"}, false},
        {"learnt, same hardware", 24, {"lladdr", same, "nud", "stale"}, true},
        {"learnt, other hardware", 25, {"lladdr", other, "nud", "stale"}, false},
        {"failed to resolve", 26, {"nud", "failed"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string address = "192.0.2." + std::to_string(c.last);
        if (!c.entry.empty()) {
            std::vector<std::string> args = {"neigh", "add", address, "dev", "ovnb0"};
            args.insert(args.end(), c.entry.begin(), c.entry.end());
            ns.Ip(args);
        }
        const uint32_t ip = net::Ipv4(192, 0, 2, c.last);
        EXPECT_EQ(ns.Call([&] { return MaySetNeighbour(ifindex, ip, mac); }), c.may)
            << ns.Ip({"neigh", "show", "nud", "all"});
    }
    // What cannot be read is left alone.
    EXPECT_FALSE(ns.Call([&] { return MaySetNeighbour(0, net::Ipv4(192, 0, 2, 20), mac); }));
    EXPECT_FALSE(ns.Call([&] { return MaySetNeighbour(ifindex + 100, net::Ipv4(192, 0, 2, 20), mac); }));
}

}  // namespace
}  // namespace net
