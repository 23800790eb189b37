// Which neighbour entries the boot servers may set, read from a real
// neighbour table: a namespace of this test's own with one veth link, and
// entries made with `ip neigh` in every state that matters. No traffic.
#include "platform/net.h"

#include <net/if.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ovtest/netns.h"

namespace net {
namespace {

// A veth pair in `ns`: ovnb0 (192.0.2.1/24) and ovnb1 (198.51.100.1/24),
// both up; the index of ovnb0.
unsigned MakeLink(ovtest::Namespace& ns) {
    ns.Ip({"link", "add", "ovnb0", "type", "veth", "peer", "name", "ovnb1"});
    ns.Ip({"addr", "add", "192.0.2.1/24", "dev", "ovnb0"});
    ns.Ip({"addr", "add", "198.51.100.1/24", "dev", "ovnb1"});
    ns.Ip({"link", "set", "ovnb0", "up"});
    ns.Ip({"link", "set", "ovnb1", "up"});
    return ns.Call([] { return if_nametoindex("ovnb0"); });
}

TEST(MaySetNeighbour, OnlyOverNoEntryOrALearntOneForTheSameHardware) {
    ovtest::Namespace ns;
    if (ns.error() != 0) GTEST_SKIP() << "cannot make a network namespace (needs root): errno " << ns.error();
    const unsigned ifindex = MakeLink(ns);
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

// A router's address keeps the entry the kernel learns, whatever that entry
// is now: none, a failed one, or a good one for the very hardware asked for.
// Every way a route names its next hop counts: a table's own gateway, any
// table, each path of a multipath route, and a next-hop object, also where
// the kernel no longer shows the object's gateway in the route.
TEST(MaySetNeighbour, NeverForTheNextHopOfARoute) {
    ovtest::Namespace ns;
    if (ns.error() != 0) GTEST_SKIP() << "cannot make a network namespace (needs root): errno " << ns.error();
    const unsigned ifindex = MakeLink(ns);
    ASSERT_NE(ifindex, 0u);
    const std::array<uint8_t, 6> mac{0x02, 0, 0, 0, 0, 0x05};
    auto may = [&](uint8_t last) { return ns.Call([&] { return MaySetNeighbour(ifindex, Ipv4(192, 0, 2, last), mac); }); };
    auto hop = [&](uint8_t last) { return ns.Call([&] { return IsNextHop(ifindex, Ipv4(192, 0, 2, last)); }); };

    // The default gateway, with no entry at all, then a failed one, then a
    // good one for the same hardware.
    ns.Ip({"route", "add", "default", "via", "192.0.2.30"});
    EXPECT_EQ(hop(30), std::optional<bool>(true));
    EXPECT_FALSE(may(30)) << ns.Ip({"neigh", "show", "nud", "all"});
    ns.Ip({"neigh", "add", "192.0.2.30", "dev", "ovnb0", "nud", "failed"});
    EXPECT_FALSE(may(30));
    ns.Ip({"neigh", "replace", "192.0.2.30", "dev", "ovnb0", "lladdr", "02:00:00:00:00:05", "nud", "stale"});
    EXPECT_FALSE(may(30));

    ns.Ip({"route", "add", "203.0.113.0/25", "via", "192.0.2.31", "table", "100"});
    ns.Ip({"route", "add", "203.0.113.128/25", "nexthop", "via", "192.0.2.32", "dev", "ovnb0", "nexthop", "via",
           "198.51.100.2", "dev", "ovnb1"});
    ns.Ip({"nexthop", "add", "id", "7", "via", "192.0.2.33", "dev", "ovnb0"});
    ns.Ip({"route", "add", "192.0.2.128/32", "nhid", "7", "table", "101"});
    for (const uint8_t last : {31, 32, 33}) {
        SCOPED_TRACE(last);
        EXPECT_EQ(hop(last), std::optional<bool>(true));
        EXPECT_FALSE(may(last));
    }
    // Without the kernel's copy of the object's gateway in the route.
    ASSERT_TRUE(ns.Call([] { return bool(std::ofstream("/proc/sys/net/ipv4/nexthop_compat_mode") << "0\n"); }));
    EXPECT_EQ(hop(33), std::optional<bool>(true));
    EXPECT_FALSE(may(33));

    // Any other address of the link is the table's to give, and a gateway
    // on another interface is not this one's next hop.
    EXPECT_EQ(hop(20), std::optional<bool>(false));
    EXPECT_TRUE(may(20));
    EXPECT_EQ(ns.Call([&] { return IsNextHop(ifindex, Ipv4(198, 51, 100, 2)); }), std::optional<bool>(false));
}

}  // namespace
}  // namespace net
