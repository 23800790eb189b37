/*
 * Checks how host IP numbers are chosen and handed out. One plain test covers the step from a
 * number to its successor and the class of a number; the others share a fixture whose document is
 * wired to a message recorder and a settings object. They fill the host list, give a starting
 * number through the settings or as an argument, and compare the numbers that come out. Number 0
 * means "no number" throughout.
 */
#include "tabeditor/editor_doc.h"
#include "tabeditor/record_list.h"
#include "test_ui.h"

#include <gtest/gtest.h>

using namespace tabeditor;
using tabeditor::test::Ip;
using tabeditor::test::RecordingUi;

TEST(IpAlloc, NextIpAddressByClass) {
    struct Case {
        const char* from;
        const char* want;  // nullptr: no next number
    } cases[] = {
        {"192.168.1.253", "192.168.1.254"}, {"192.168.1.254", nullptr}, {"223.1.1.254", nullptr},
        {"208.1.1.254", nullptr},           {"192.168.1.255", "192.168.2.0"},
        {"10.0.0.254", "10.0.1.0"},         {"10.0.254.254", "10.1.0.0"},   {"10.0.255.7", "10.1.0.8"},
        // Carries on past a part that wraps instead of falling back to the network.
        {"10.0.255.254", "10.1.0.0"},       {"10.0.0.255", "10.0.1.0"},     {"10.254.254.254", "11.0.0.0"},
        {"172.16.0.254", "172.16.1.0"},     {"172.16.255.254", "172.17.0.0"}, {"224.0.0.254", "224.0.1.0"},
        {"255.254.254.254", nullptr},
    };
    for (const Case& c : cases) {
        uint32_t got = NextIpAddress(Ip(c.from));
        if (c.want)
            EXPECT_EQ(BootRecord::FormatIp(got), c.want) << c.from;
        else
            EXPECT_EQ(got, 0u) << c.from;
    }
    EXPECT_EQ(ClassOf(Ip("127.0.0.1")), IpClass::A);
    EXPECT_EQ(ClassOf(Ip("128.0.0.1")), IpClass::B);
    EXPECT_EQ(ClassOf(Ip("223.0.0.1")), IpClass::C);
    // From 224 up the class is A again, so such numbers carry instead of ending at .254.
    EXPECT_EQ(ClassOf(Ip("224.0.0.1")), IpClass::A);
}

class Alloc : public ::testing::Test {
protected:
    void Hosts(std::initializer_list<std::pair<const char*, const char*>> hosts) {
        for (auto [node, ip] : hosts) {
            BootRecord r;
            r.name = std::string("h") + node;
            r.node = node;
            r.ip = *ip ? Ip(ip) : 0;
            doc.hosts.Append(r);
        }
    }
    std::vector<std::string> Ips() const {
        std::vector<std::string> v;
        for (int i = 0; i < doc.hosts.count(); ++i) v.push_back(BootRecord::FormatIp(doc.hosts.GetIp(i)));
        return v;
    }
    RecordingUi ui;
    EditorSettings settings;
    // Works through the addresses of ui and settings, so both must be declared above it and
    // outlive it.
    CEditorDoc doc{&ui, &settings};
};

TEST_F(Alloc, BaseAndNextFree) {
    EXPECT_EQ(doc.hosts.BaseIp(), 0u);
    Hosts({{"1", "10.0.0.9"}, {"2", "10.0.0.3"}, {"3", ""}, {"4", "10.0.0.4"}, {"5", "10.0.0.6"}});
    EXPECT_EQ(doc.hosts.BaseIp(), Ip("10.0.0.3"));
    // The search starts at the lowest number in use: .3 and .4 are taken, .5 is the first gap.
    EXPECT_EQ(doc.hosts.NextFreeIp(), Ip("10.0.0.5"));
    settings.ip = Ip("10.0.0.50");
    EXPECT_EQ(doc.hosts.BaseIp(), Ip("10.0.0.50"));
    // A starting number that is free is itself the answer; .9 below is taken and moves on to .10.
    EXPECT_EQ(doc.hosts.NextFreeIp(), Ip("10.0.0.50"));
    settings.ip = Ip("10.0.0.9");
    EXPECT_EQ(doc.hosts.NextFreeIp(), Ip("10.0.0.10"));
}

TEST_F(Alloc, NeverOffersTheBroadcastAddress) {
    Hosts({{"1", ""}, {"2", ""}});
    // Hosts without any number give all ones as the base, unlike the empty list, which gives 0.
    EXPECT_EQ(doc.hosts.BaseIp(), 0xFFFFFFFFu);
    EXPECT_EQ(doc.hosts.NextFreeIp(), 0u);
    settings.ip = 0xFFFFFFFF;
    EXPECT_EQ(doc.hosts.NextFreeIp(), 0u);
}

TEST_F(Alloc, ReassignAll) {
    Hosts({{"1", "10.0.0.1"}, {"2", ""}, {"3", "10.0.0.1"}});
    // An empty row list means every host. Numbers held before are ignored here, and the first host
    // gets the starting number itself.
    EXPECT_TRUE(doc.hosts.ReassignIps(Ip("192.168.1.252"), {}));
    EXPECT_EQ(Ips(), (std::vector<std::string>{"192.168.1.252", "192.168.1.253", "192.168.1.254"}));
    EXPECT_TRUE(ui.messages.empty());

    // Running out changes nothing and says so.
    EXPECT_FALSE(doc.hosts.ReassignIps(Ip("192.168.1.253"), {}));
    EXPECT_EQ(Ips(), (std::vector<std::string>{"192.168.1.252", "192.168.1.253", "192.168.1.254"}));
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "Error: Unable to reassign all hosts.\nThere are no available IP numbers remaining.\n\n"
              "0 hosts have been reassigned.");
    EXPECT_FALSE(doc.hosts.ReassignIps(0, {}));
}

TEST_F(Alloc, ReassignSelectedRows) {
    // A is selected; numbers held by any host, A's own included, are skipped.
    Hosts({{"A", "10.0.0.5"}, {"B", "10.0.0.6"}});
    EXPECT_TRUE(doc.hosts.ReassignIps(Ip("10.0.0.5"), {0}));
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.7", "10.0.0.6"}));

    // Rows, not node addresses: two hosts with one node address both get a number.
    doc.hosts.Clear();
    Hosts({{"X", "10.0.0.1"}, {"X", "10.0.0.2"}, {"Y", "10.0.0.30"}});
    doc.hosts.SetModified(false);
    // Rows are served in the order given and a repeated row counts once: .30 is held by Y, so row
    // 1 gets .31 and row 0 gets .32.
    EXPECT_TRUE(doc.hosts.ReassignIps(Ip("10.0.0.30"), {1, 0, 1}));
    EXPECT_EQ(Ips(), (std::vector<std::string>{"10.0.0.32", "10.0.0.31", "10.0.0.30"}));
    EXPECT_TRUE(doc.hosts.modified());

    // A class C network with too few free numbers: nothing changes.
    doc.hosts.Clear();
    Hosts({{"1", "192.168.1.1"}, {"2", "192.168.1.253"}, {"3", "192.168.1.2"}});
    // .253 is held by row 1, which leaves only .254 for two rows.
    EXPECT_FALSE(doc.hosts.ReassignIps(Ip("192.168.1.253"), {0, 2}));
    EXPECT_EQ(Ips(), (std::vector<std::string>{"192.168.1.1", "192.168.1.253", "192.168.1.2"}));
}
