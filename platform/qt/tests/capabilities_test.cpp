/*
 * Checks how the effective capability mask is read from status text made of "Name:<tab>value"
 * lines, and how the capabilities absent from a mask are named.
 */
#include "qtk/capabilities.h"

#include <gtest/gtest.h>

namespace {

using qtk::Capability;

struct ParseCase {
    const char* text;
    std::optional<uint64_t> expected;
};

// Text without a usable CapEff value must give nullopt and not 0, which would mean a process with
// no capabilities. A CapPrm line is no substitute, and the name must match from the start of the
// line, so XCapEff does not count.
TEST(Capabilities, ParsesTheEffectiveMaskOnly) {
    const ParseCase cases[] = {
        {"Name:\tbootp\nCapInh:\t0000000000000000\nCapPrm:\t0000000000003400\nCapEff:\t0000000000003400\n", 0x3400},
        {"CapEff:\t000001ffffffffff", 0x1ffffffffff},                  // root, no final newline
        {"CapPrm:\t0000000000003400\nCapBnd:\t000001ffffffffff\n", std::nullopt},  // no CapEff line
        {"CapEff:\t\n", std::nullopt},
        {"CapEff:\t00000000000034zz\n", std::nullopt},
        {"CapEff:\t1ffffffffffffffff\n", std::nullopt},  // wider than the mask
        {"XCapEff:\t0000000000003400\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(qtk::ParseEffectiveCapabilities(c.text), c.expected) << c.text;
}

TEST(Capabilities, NamesWhatIsMissingInTheOrderAsked) {
    // Bind is bit 10, raw 13 and admin 12, so this list is not in bit order and the results show
    // that the order asked is kept. 0x3400 is 0x2000 + 0x1000 + 0x400, exactly these three bits.
    const std::vector<Capability> net = {Capability::NetBindService, Capability::NetRaw, Capability::NetAdmin};
    EXPECT_EQ(qtk::MissingCapabilities(0x3400, net), std::vector<std::string>{});
    EXPECT_EQ(qtk::MissingCapabilities(0, net),
              (std::vector<std::string>{"cap_net_bind_service", "cap_net_raw", "cap_net_admin"}));
    // bind only (bit 10): raw (13) and admin (12) missing
    EXPECT_EQ(qtk::MissingCapabilities(1u << 10, net), (std::vector<std::string>{"cap_net_raw", "cap_net_admin"}));
    EXPECT_EQ(qtk::MissingCapabilities(1u << 13 | 1u << 12, net), std::vector<std::string>{"cap_net_bind_service"});
}

}  // namespace
