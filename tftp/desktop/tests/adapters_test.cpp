/*
 * Tests how the server's listen addresses are chosen from the local adapters, a stored binary list
 * and a dialog, and how the dialog's ticks become that list. Addresses are 32-bit numbers in host
 * order, and a result of {0} stands for all interfaces. The last test closes the circle: what
 * Accept stores is read back by SelectListenAddresses.
 */
#include <gtest/gtest.h>

#include "desk_support.h"
#include "tftp/desk/adapters.h"

namespace tftp::desk {
namespace {

using testing::DeskKey;

constexpr uint32_t kA = 0xC0A80105;  // 192.168.1.5
constexpr uint32_t kB = 0x0A000001;  // 10.0.0.1
constexpr uint32_t kC = 0xAC100001;  // 172.16.0.1

TEST(Adapters, FormatsEachByteUnsigned) {
    EXPECT_EQ(FormatDottedAddress(kA), "192.168.1.5");
    // Bytes of 0x80 and above would come out negative if they were handled as signed chars; 0x80
    // must print as 128.
    EXPECT_EQ(FormatDottedAddress(0xFFFEFD80), "255.254.253.128");
    EXPECT_EQ(FormatDottedAddress(0), "0.0.0.0");
}

// A stored list counts only as far as its addresses are still local. With more than one adapter
// and no usable stored address the dialog is asked, and a cancelled dialog falls back to {0}.
TEST(Adapters, ListenAddressesFromTheStoredListOrTheDialog) {
    struct Case {
        const char* name;
        std::vector<uint32_t> local;
        std::optional<std::vector<uint8_t>> stored;
        std::optional<std::vector<uint32_t>> dialogAnswer;
        std::vector<uint32_t> expected;
        bool dialogShown;
    };
    auto list = [](std::vector<uint32_t> a) { return BuildIPAddressList(a); };
    // The list is a four-byte count, low byte first, followed by four bytes per address, so two
    // addresses take 12 bytes.
    std::vector<uint8_t> countMismatch = list({kA, kB});
    countMismatch[0] = 3;  // 12 bytes that claim three addresses
    const Case cases[] = {
        {"one address: all, no dialog", {kA}, list({kB}), std::nullopt, {0}, false},
        {"stored and local, in local order", {kA, kB, kC}, list({kC, kA}), std::nullopt, {kA, kC}, false},
        {"stored ones gone: dialog", {kA, kB}, list({kC}), std::vector<uint32_t>{kB}, {kB}, true},
        {"nothing stored: dialog", {kA, kB}, std::nullopt, std::vector<uint32_t>{kA, kB}, {kA, kB}, true},
        {"count does not match size", {kA, kB}, countMismatch, std::nullopt, {0}, true},
        {"dialog cancelled: all", {kA, kB}, std::nullopt, std::nullopt, {0}, true},
    };
    for (const auto& c : cases) {
        DeskKey key;
        if (c.stored) key.values["bIPAddresses"] = *c.stored;
        bool shown = false;
        // The dialog must be offered all local addresses, not just those that match the stored
        // list.
        auto got = SelectListenAddresses(c.local, &key, [&](const std::vector<uint32_t>& local) {
            shown = true;
            EXPECT_EQ(local, c.local);
            return c.dialogAnswer;
        });
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(shown, c.dialogShown) << c.name;
    }
}

// With a single adapter the tick is set even though nothing was selected before, and it cannot be
// removed.
TEST(Adapters, ASoleAdapterStaysTicked) {
    AdapterChoice one({kA}, {});
    EXPECT_TRUE(one.ticked(0));
    one.SetTicked(0, false);
    EXPECT_TRUE(one.ticked(0));

    AdapterChoice two({kA, kB}, {kB});
    EXPECT_FALSE(two.ticked(0));
    EXPECT_TRUE(two.ticked(1));
    two.SetTicked(1, false);
    EXPECT_FALSE(two.ticked(1));
}

TEST(Adapters, OkNeedsOneTickAndStoresTheSelection) {
    DeskKey key;
    AdapterChoice choice({kA, kB, kC}, {});
    EXPECT_EQ(choice.Accept(&key), std::optional<std::string>("Please check at least one network interface !"));
    EXPECT_EQ(key.values.count("bIPAddresses"), 0u);
    // Ticked in reverse on purpose: the selection must follow the order of the adapters, not that
    // of the ticks.
    choice.SetTicked(2, true);
    choice.SetTicked(0, true);
    bool stored = false;
    EXPECT_FALSE(choice.Accept(&key, &stored));
    EXPECT_TRUE(stored);
    EXPECT_EQ(choice.Selection(), (std::vector<uint32_t>{kA, kC}));
    EXPECT_EQ(key.values["bIPAddresses"], BuildIPAddressList({kA, kC}));
    // The next start takes it without the dialog.
    EXPECT_EQ(SelectListenAddresses({kA, kB, kC}, &key, nullptr), (std::vector<uint32_t>{kA, kC}));
}

}  // namespace
}  // namespace tftp::desk
