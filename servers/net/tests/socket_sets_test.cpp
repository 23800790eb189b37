// The adapter choice of the socket sets: which stored "Adapter*" values
// select which local addresses, and what is saved back. The interfaces are
// the test's own (names no kernel knows), so every socket fails to bind and
// the failure path is what runs. Then the lines of a reply that is not sent.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/reg.h"
#include "platform/reactor.h"
#include "servers/socket_sets.h"
#include "test_support.h"

namespace servers {
namespace {

net::Interface Fake(const char* name, uint8_t last) {
    net::Interface i;
    i.name = name;
    i.index = 900 + last;
    i.address = net::Ipv4(10, 0, 0, last);
    return i;
}

class SocketSetSelection : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovsockets.XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("OVALGATE_ROOT", dir_.c_str(), 1);
        interfaces_ = {Fake("ovnone1", 1), Fake("ovnone2", 2), Fake("ovnone3", 3)};
    }
    void TearDown() override {
        unsetenv("OVALGATE_ROOT");
        std::filesystem::remove_all(dir_);
    }

    void Value(const char* key, const std::string& name, std::vector<uint8_t> bytes) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, key, k), reg::ERROR_SUCCESS);
        ASSERT_EQ(k.SetBinary(name, bytes), reg::ERROR_SUCCESS);
    }

    template <class Set>
    void Prepare(Set& set) {
        set.SetInterfaceSource([this] { return interfaces_; });
        SocketSetHooks hooks;
        hooks.message = [this](const std::string& m) { messages_.push_back(m); };
        set.SetHooks(hooks);
    }

    static std::string Selected(const SocketSetBase& set) {
        std::string out;
        for (const auto& e : set.entries()) out += e.selected ? '1' : '0';
        return out;
    }

    std::string dir_;
    std::vector<net::Interface> interfaces_;
    std::vector<std::string> messages_;
    ev::Reactor reactor_;
};

TEST_F(SocketSetSelection, StoredValuesChooseTheAdapters) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> values;
        const char* selected;
    } cases[] = {
        {"none stored: the first address", {}, "100"},
        {"one stored", {{"Adapter0", {10, 0, 0, 2}}}, "010"},
        {"two stored, any suffix", {{"Adapter0", {10, 0, 0, 3}}, {"AdapterX", {10, 0, 0, 1}}}, "101"},
        {"the prefix is case-sensitive", {{"adapter0", {10, 0, 0, 2}}}, "100"},
        {"a value shorter than an address chooses nothing", {{"Adapter0", {10, 0, 0}}}, "100"},
        {"longer values use their first four bytes", {{"Adapter0", {10, 0, 0, 2, 9, 9}}}, "010"},
        {"an address no longer local is ignored", {{"Adapter0", {10, 9, 9, 9}}}, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reg::DeleteKey(reg::HKEY_LOCAL_MACHINE, kBootpKey);
        for (const auto& [name, bytes] : c.values) Value(kBootpKey, name, bytes);
        AdapterSet set;
        Prepare(set);
        set.Start(reactor_);
        EXPECT_EQ(Selected(set), c.selected);
    }
}

TEST_F(SocketSetSelection, FlagsFollowTheYesRule) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kBootpKey, k), reg::ERROR_SUCCESS);
    k.SetString("Broadcast", "yes");
    k.SetString("LogFound", "Yes");
    k.SetString("LogMissing", "YES");
    AdapterSet set;
    Prepare(set);
    set.Start(reactor_);
    EXPECT_FALSE(set.broadcast());
    EXPECT_TRUE(set.logFound());
    EXPECT_FALSE(set.logMissing());
}

// A socket that fails to open is reported and leaves the start failing when
// it was the only one, but the adapter stays chosen and is saved as such.
TEST_F(SocketSetSelection, FailedSocketsKeepTheChoiceAndSavingRewritesIt) {
    Value(kPxeKey, "Adapter0", {10, 0, 0, 3});
    Value(kPxeKey, "Adapter1", {10, 0, 0, 2});
    Value(kPxeKey, "Adapter7", {10, 9, 9, 9});
    PxeSocketSet set;
    Prepare(set);
    set.SetProxy(true);
    EXPECT_FALSE(set.Start(reactor_));
    EXPECT_EQ(Selected(set), "011");
    ASSERT_EQ(messages_.size(), 2u);   // 4011 failed, so no port 67 socket was tried
    EXPECT_EQ(messages_[0].rfind("Error ", 0), 0u) << messages_[0];
    EXPECT_NE(messages_[0].find(":\nUnable to bind socket to port 4011 (10.0.0.2)"), std::string::npos)
        << messages_[0];
    EXPECT_NE(set.lastError(), 0);

    ASSERT_EQ(set.SaveSelection(), reg::ERROR_SUCCESS);
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, kPxeKey, k), reg::ERROR_SUCCESS);
    std::vector<std::string> names;
    std::string name;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; k.EnumValue(i, name, nullptr, &data) == reg::ERROR_SUCCESS; ++i)
        names.push_back(name + "=" + std::to_string(data.size() == 4 ? data[3] : 0));
    EXPECT_EQ(names, (std::vector<std::string>{"Adapter0=2", "Adapter1=3"}));
    EXPECT_NE(k.QueryValue("Broadcast", nullptr, nullptr, nullptr), reg::ERROR_SUCCESS)
        << "the PXE key has no Broadcast value";
}

TEST_F(SocketSetSelection, TableSizesAndNoAddress) {
    interfaces_.clear();
    for (uint8_t i = 1; i <= 25; ++i) interfaces_.push_back(Fake("ovnone", i));
    AdapterSet bootp;
    Prepare(bootp);
    bootp.Start(reactor_);
    EXPECT_EQ(bootp.entries().size(), kBootpAdapterCapacity);
    PxeSocketSet pxe;
    Prepare(pxe);
    pxe.Start(reactor_);
    EXPECT_EQ(pxe.entries().size(), kPxeAdapterCapacity);
    EXPECT_LE(pxe.hostName().size(), 63u);

    interfaces_.clear();
    messages_.clear();
    AdapterSet none;
    Prepare(none);
    EXPECT_FALSE(none.Start(reactor_));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              "Error:\nNo network adapters are bound to the TCP/IP protocol.\n"
              "Please ensure the TCP/IP network settings in Control\nare correct.");
}

// Binds every socket to 127.0.0.1 on a port the kernel picks, with packet
// information but without SO_BROADCAST: a broadcast reply then fails to send
// (EACCES) as a send on a real adapter can fail, and nothing leaves the
// loopback interface.
class NoBroadcastBinder final : public netbind::Binder {
public:
    netbind::BindResult Bind(const netbind::BindSpec&, net::UdpSocket& socket) override {
        int err = socket.Open();
        if (err == 0) err = socket.EnablePacketInfo();
        if (err == 0) err = socket.Bind(net::Ipv4(127, 0, 0, 1), 0);
        return {err, err ? netbind::BindStep::Bind : netbind::BindStep::None};
    }
    int SetNeighbour(const std::string&, unsigned, uint32_t, const std::array<uint8_t, 6>&) override {
        ++neighbours;
        return 0;
    }
    int neighbours = 0;
};

// A reply that does not go leaves its transmit error line, and no line that
// names the client as answered: the send fails, or the destination is one no
// reply may go to. A client without a host entry keeps its line.
TEST_F(SocketSetSelection, RepliesThatAreNotSentLeaveTheTransmitErrorLineOnly) {
    BootpTable table;
    table.Compile("pc1:ha=00a0c9123456:ip=10.0.0.5\n"
                  "noip:ha=00a0c9000003:bf=x\n",
                  nullptr);
    const std::array<uint8_t, 6> pc1{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}, noip{0x00, 0xA0, 0xC9, 0x00, 0x00, 0x03},
        unknown{2, 0, 0, 0, 0, 9};
    const struct {
        const char* what;
        const char* setting;
        uint16_t flags;
        std::array<uint8_t, 6> host;
        const char* line;
    } cases[] = {
        {"Broadcast Yes: the broadcast fails", "Yes", 0, pc1, "** Transmit error 13 **"},
        {"the BROADCAST flag with Broadcast No: the broadcast fails", "No", 0x8000, pc1, "** Transmit error 13 **"},
        {"unicast to no address: refused", "No", 0, noip, "** Transmit error 99 **"},
        {"no host entry: no reply", "No", 0x8000, unknown, "[020000000009]  (not found)"},
    };
    interfaces_ = {net::Interface{"lo", 1, net::Ipv4(127, 0, 0, 1), net::Ipv4(255, 0, 0, 0), 0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kBootpKey, k), reg::ERROR_SUCCESS);
        ASSERT_EQ(k.SetString("Broadcast", c.setting), reg::ERROR_SUCCESS);
        NoBroadcastBinder binder;
        AdapterSet set;
        Prepare(set);
        std::vector<std::string> lines;
        SocketSetHooks hooks;
        hooks.line = [&lines](const std::string& line) { lines.push_back(line); };
        hooks.state = [&table](ServerState& state) { state.table = &table; };
        set.SetHooks(hooks);
        set.SetBinder(&binder);
        ASSERT_TRUE(set.Start(reactor_));

        uint32_t address;
        uint16_t port;
        ASSERT_EQ(set.entries()[0].port67.LocalAddress(address, port), 0);
        test::RequestSpec spec;
        spec.mac = c.host;
        spec.flags = c.flags;
        net::UdpSocket client;
        ASSERT_EQ(client.Open(), 0);
        ASSERT_EQ(client.SendTo(net::Ipv4(127, 0, 0, 1), port, test::MakeRequest(spec)), 0);
        ASSERT_EQ(set.entries()[0].port67.WaitReadable(5000), 0);
        set.OnReadable(0, kBootpServerPort);

        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_EQ(binder.neighbours, 0);
    }
}

}  // namespace
}  // namespace servers
