// Capability names as the tools take them, and the record lines that carry
// an account and its capabilities.
#include "platform/priv.h"

#include "../src/svc_internal.h"

#include <gtest/gtest.h>

namespace {

// A set is a 64-bit mask with one bit for each capability number. Names match in either case and
// spaces around them are dropped, so the third list gives bits 10, 12 and 13. Bit 40 needs the
// 64-bit constant, as an int shift would overflow.
TEST(Capabilities, ListsParseAsTheToolsTakeThem) {
    struct Case {
        const char* list;
        bool ok;
        uint64_t set;
        const char* bad;
    } const cases[] = {
        {"", true, 0, ""},
        {"cap_net_bind_service", true, 1u << 10, ""},
        {" CAP_NET_RAW , cap_net_admin,cap_net_bind_service ", true, (1u << 10) | (1u << 12) | (1u << 13), ""},
        {"cap_checkpoint_restore", true, uint64_t{1} << 40, ""},
        {"cap_net_raw,,cap_net_admin", false, 0, ""},
        {"cap_net_raw,net_admin", false, 0, "net_admin"},
        {"cap_fly", false, 0, "cap_fly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Neither start value is an expected result, so a parser that leaves its output unwritten
        // fails, even for the empty list, which must store 0.
        uint64_t set = 99;
        std::string bad = "unset";
        EXPECT_EQ(priv::ParseCapabilities(c.list, &set, &bad), c.ok);
        if (c.ok) {
            EXPECT_EQ(set, c.set);
        } else {
            // An empty item between two commas is an error with no name to report, so bad must be
            // cleared.
            EXPECT_EQ(bad, c.bad);
        }
    }
    EXPECT_EQ(priv::CapabilityNames((1u << 13) | (1u << 10)),
              (std::vector<std::string>{"cap_net_bind_service", "cap_net_raw"}));
    EXPECT_TRUE(priv::IsAdministrator(0, 0));
}

TEST(ServiceRecord, AccountAndCapabilitiesLines) {
    // This head parses by itself, as the first case shows, so a later refusal comes from the added
    // lines.
    const std::string head = "Name=Demo\nBinaryPath=/bin/true\n";
    struct Case {
        std::string lines;
        long rc;
        const char* account;
        std::vector<std::string> capabilities;
    } const cases[] = {
        {"", svc::NO_ERROR, "", {}},
        {"Account=_ovalgate\nCapabilities=CAP_NET_RAW,cap_net_bind_service\n", svc::NO_ERROR, "_ovalgate",
         {"cap_net_bind_service", "cap_net_raw"}},
        {"Account=_ovalgate\nCapabilities=cap_fly\n", svc::ERROR_INVALID_DATA, "", {}},
        // Capabilities without an account would go to whoever starts it.
        {"Capabilities=cap_net_raw\n", svc::ERROR_INVALID_DATA, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        svc::ServiceConfig config;
        EXPECT_EQ(svc::detail::ParseRecord(head + c.lines, "demo", &config), c.rc);
        // The other columns are placeholders when a record is refused; config is compared only
        // after success.
        if (c.rc != svc::NO_ERROR) continue;
        EXPECT_EQ(config.account, c.account);
        // The vectors are compared in order: CAP_NET_RAW,cap_net_bind_service must come back in
        // lower case with cap_net_bind_service first.
        EXPECT_EQ(config.capabilities, c.capabilities);
    }
}

}  // namespace
