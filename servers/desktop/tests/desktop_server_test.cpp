// The desktop servers' shell without a window: its start-up order, the
// service and DHCP-server checks, serving on and off, and the commands that
// write settings. Sockets are opened on the loopback of a network namespace
// of the test's own.
#include "desktop/desktop_server.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "desktop_fixture.h"
#include "ovtest/long_path.h"
#include "ovtest/netns.h"
#include "ovtest/read_only.h"
#include "platform/paths.h"
#include "platform/reactor.h"
#include "platform/reg.h"

namespace servers::desktop {
namespace {

using test::RecordingPrompts;

constexpr char kPc1[] = "pc1:ha=00a0c9123456:ip=10.0.0.5:bf=boot.img:\n";

class DesktopServerTest : public test::StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ns_ = std::make_unique<ovtest::Namespace>();
        if (ns_->error() != 0) GTEST_SKIP() << "no network namespace (needs root)";
        ns_->Ip({"link", "set", "lo", "up"});
        probes_ = test::LoopbackProbes(&service_);
        probes_.service = [this](const std::string& name) {
            askedService_ = name;
            return service_;
        };
        probes_.dhcpServerRuns = [this] { return dhcpRuns_; };
        probes_.spawn = spawner_.Get();
    }
    void TearDown() override {
        server_.reset();
        ns_.reset();
        StoreFixture::TearDown();
    }

    DesktopServer& Make(const DesktopTraits& traits) {
        server_ = std::make_unique<DesktopServer>(traits, reactor_, prompts_, probes_);
        server_->SetDisplay([this](const std::string& line) { lines_.push_back(line); });
        return *server_;
    }
    // The sockets belong to the namespace they are made in.
    bool Start() { return ns_->Call([this] { return server_->Start(); }); }

    // What follows the time stamp of each line ("MM/DD/YY hh:mm").
    std::vector<std::string> Tails() const {
        std::vector<std::string> out;
        for (const auto& l : lines_) out.push_back(l.size() > 14 ? l.substr(14) : l);
        return out;
    }

    // A request of a client without host entry, then the reactor's turns to serve it.
    void Request() {
        ns_->Call([] { test::SendUnknownClientRequest(); });
        for (int i = 0; i < 3; ++i) reactor_.RunOnce(100);
    }

    std::unique_ptr<ovtest::Namespace> ns_;
    // The timers run on a clock the tests move; sockets are polled for real.
    clk::FakeClock clock_;
    ev::Reactor reactor_{clock_};
    RecordingPrompts prompts_;
    test::RecordingSpawner spawner_;
    DesktopProbes probes_;
    std::unique_ptr<DesktopServer> server_;
    std::vector<std::string> lines_;
    ServiceState service_ = ServiceState::Absent;
    std::string askedService_;
    bool dhcpRuns_ = true;
};

TEST_F(DesktopServerTest, StartWithADataFileWritesItsLinesInOrder) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    EXPECT_EQ(askedService_, "VarnelBOOTP");
    const auto tails = Tails();
    ASSERT_EQ(tails.size(), 4u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(tails[0], " - Program started");
    EXPECT_EQ(tails[1].rfind(" - Data file: " + dir_ + "/bootptab (", 0), 0u);
    EXPECT_EQ(tails[2], " - Data read: 1 hosts, 0 templates");
    EXPECT_EQ(tails[3], " - Server started");
    EXPECT_TRUE(prompts_.shown.empty());
    EXPECT_TRUE(prompts_.chooserFolders.empty());
    server_->Exit();
    EXPECT_EQ(Tails().back(), " - Program exit");
}

// A FIFO or a link at the log path: the window's list still gets every line,
// one line says why the file is not written, and nothing blocks (a FIFO
// without a reader would hold the window at its first line).
TEST_F(DesktopServerTest, LogPathThatIsAFifoOrALinkIsSaidOnceAndLeftAlone) {
    const std::string precious = File("precious", "precious\n");
    ASSERT_EQ(mkfifo((dir_ + "/fifo.log").c_str(), 0644), 0);
    ASSERT_EQ(symlink(precious.c_str(), (dir_ + "/link.log").c_str()), 0);
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Logging", "Yes");
    {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, kBootpKey, key), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetDword("Log size", 0), reg::ERROR_SUCCESS);   // a limit of 0 empties the file
    }
    for (const char* name : {"fifo.log", "link.log"}) {
        SCOPED_TRACE(name);
        SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Log file", dir_ + "/" + name);
        lines_.clear();
        Make(kBootpDesktop);
        ASSERT_TRUE(Start());
        server_->Exit();
        size_t said = 0;
        for (const auto& line : lines_)
            said += line.rfind("The log file " + dir_ + "/" + name + " is not written", 0) == 0 ? 1 : 0;
        EXPECT_EQ(said, 1u) << ::testing::PrintToString(lines_);
        EXPECT_EQ(Tails().back(), " - Program exit");
    }
    EXPECT_EQ(servers::test::ReadFile(precious), "precious\n");
}

TEST_F(DesktopServerTest, EachSecondTheWatchReloadsAChangedDataFile) {
    const std::string path = File("bootptab", kPc1);
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", path);
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    const BootpTable* first = server_->table();
    File("bootptab", std::string(kPc1) + "pc2:ha=00a0c9123457:ip=10.0.0.6:\n");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};   // a new last-write time
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    clock_.Advance(999);
    reactor_.RunOnce(0);
    EXPECT_EQ(server_->table(), first);
    clock_.Advance(1);
    reactor_.RunOnce(0);
    EXPECT_NE(server_->table(), first);
    EXPECT_EQ(Tails().back(), " - Data read: 2 hosts, 0 templates");
}

// The helper's refusal (or its absence) is said in the program's box, and
// the program ends before it claims to have started; it is asked once.
TEST_F(DesktopServerTest, TheHelpersRefusalIsShownAndTheProgramEnds) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy", "Yes");
    dhcpRuns_ = false;   // with Proxy on: no DHCP question before the helper
    for (const DesktopTraits* traits : {&kBootpDesktop, &kPxeDesktop}) {
        prompts_.shown.clear();
        lines_.clear();
        int asked = 0;
        probes_.startBinder = [&asked](std::string& problem) -> std::unique_ptr<netbind::Binder> {
            ++asked;
            problem = netbind::RefusalText(netbind::Greeting::NotMember, "alice");
            return nullptr;
        };
        Make(*traits);
        EXPECT_FALSE(Start());
        EXPECT_EQ(asked, 1);
        ASSERT_EQ(prompts_.shown.size(), 1u) << traits->program;
        EXPECT_EQ(prompts_.shown[0].title, traits->title);
        EXPECT_EQ(prompts_.shown[0].icon, Icon::Error);
        EXPECT_NE(prompts_.shown[0].text.find("adduser alice ovalgate"), std::string::npos);
        for (const auto& tail : Tails()) EXPECT_NE(tail, " - Program started");
    }
}

// The program's own path: the helper netbind started as the programs start
// it, in the test's namespace, sets the entry of the address the table
// assigns before the unicast reply, on a veth link of the namespace.
TEST_F(DesktopServerTest, TheHelperSetsTheNeighbourEntryOfAnAssignedAddress) {
    ns_->Ip({"link", "add", "ovd0", "type", "veth", "peer", "name", "ovd1"});
    ns_->Ip({"addr", "add", "192.0.2.1/24", "dev", "ovd0"});
    ns_->Ip({"link", "set", "ovd0", "up"});
    // The client's end in a namespace of its own: a datagram from an address
    // of the server's namespace would be dropped as a martian.
    ovtest::Namespace client;
    ns_->Ip({"link", "set", "ovd1", "netns", std::to_string(client.tid())});
    client.Ip({"addr", "add", "192.0.2.50/24", "dev", "ovd1"});
    client.Ip({"link", "set", "ovd1", "up"});
    probes_.interfaces = nullptr;   // the namespace's own: ovd0
    probes_.startBinder = [](std::string& text) -> std::unique_ptr<netbind::Binder> {
        return netbind::HelperBinder::Start(OVALGATE_TEST_BINARY_DIR "/platform/netbind/netbind", text);
    };
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", "pc7:ha=020000000007:ip=192.0.2.7:\n"));
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Broadcast", "No");
    Make(kBootpDesktop);
    ASSERT_TRUE(Start()) << (prompts_.shown.empty() ? "" : prompts_.shown[0].text);
    EXPECT_TRUE(prompts_.shown.empty());

    // A client without address (ciaddr 0) asks by broadcast from the other
    // end of the link.
    client.Call([] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "ovd1", 5);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(67);
        to.sin_addr.s_addr = INADDR_BROADCAST;
        servers::test::RequestSpec spec;
        spec.mac = {0x02, 0, 0, 0, 0, 0x07};
        const auto bytes = servers::test::MakeRequest(spec);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::close(fd);
    });
    std::string entry;
    for (int i = 0; i < 30 && entry.find("lladdr") == std::string::npos; ++i) {
        reactor_.RunOnce(100);
        entry = ns_->Ip({"neigh", "show", "192.0.2.7", "dev", "ovd0"});
    }
    EXPECT_NE(entry.find("lladdr 02:00:00:00:00:07"), std::string::npos) << entry << ::testing::PrintToString(lines_);
    EXPECT_EQ(entry.find("PERMANENT"), std::string::npos) << entry;
}

TEST_F(DesktopServerTest, RefusesToStartWhileTheServiceRuns) {
    for (const DesktopTraits* traits : {&kBootpDesktop, &kPxeDesktop}) {
        prompts_.shown.clear();
        service_ = ServiceState::Running;
        Make(*traits);
        EXPECT_FALSE(Start());
        ASSERT_EQ(prompts_.shown.size(), 1u);
        EXPECT_EQ(prompts_.shown[0].title, traits->title);
        EXPECT_EQ(prompts_.shown[0].text,
                  std::string("The service version of the ") +
                      (traits == &kBootpDesktop ? "Varnel BOOTP" : "Varnel PXE") +
                      " server is currently running.  You must stop the service (svcctl stop " + traits->serviceName +
                      ") before you can run this program.  If you want to configure the service, please use the " +
                      (traits == &kBootpDesktop ? "BOOTP" : "PXE") + " settings applet.");
        EXPECT_EQ(askedService_, traits->serviceName);

        // No answer from the service layer: the start fails without a box.
        prompts_.shown.clear();
        service_ = ServiceState::Unknown;
        Make(*traits);
        EXPECT_FALSE(Start());
        EXPECT_TRUE(prompts_.shown.empty());
    }
    EXPECT_TRUE(lines_.empty());
}

// Settings that exist but cannot be read are said, with the file and the
// reason, and the program ends: it never serves on the built-in values.
TEST_F(DesktopServerTest, SettingsThatCannotBeReadEndTheProgram) {
    const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
    for (const DesktopTraits* traits : {&kBootpDesktop, &kPxeDesktop}) {
        SetString(reg::HKEY_LOCAL_MACHINE, KeyPath(traits->kind), "Data file", dir_ + "/bootptab");
        std::ofstream(hive) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\nnonsense\n";
        prompts_.shown.clear();
        service_ = ServiceState::Present;
        Make(*traits);
        EXPECT_FALSE(Start()) << traits->title;
        ASSERT_EQ(prompts_.shown.size(), 1u) << traits->title;
        EXPECT_EQ(prompts_.shown[0].icon, Icon::Error);
        EXPECT_NE(prompts_.shown[0].text.find(hive + ":4: "), std::string::npos) << prompts_.shown[0].text;
        EXPECT_TRUE(prompts_.chooserFolders.empty()) << "the program went on as if no data file were set";
        std::filesystem::remove(hive);
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(DesktopServerTest, WithoutADataFileTheChooserDecides) {
    service_ = ServiceState::Present;   // installed but stopped
    Make(kBootpDesktop);
    EXPECT_FALSE(Start());   // cancelled: the program ends
    ASSERT_EQ(prompts_.chooserFolders.size(), 1u);
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file"), "(absent)");

    prompts_.bootFile = dir_ + "/none";   // a file that is not there is the same
    Make(kBootpDesktop);
    EXPECT_FALSE(Start());

    // An over-long path is refused with a box, never cut to the other file
    // that its first 255 characters name.
    const ovtest::LongPath longPath = ovtest::MakeLongPath(dir_, kPc1, kPc1);
    ASSERT_EQ(longPath.path.size(), 272u);
    prompts_.bootFile = longPath.path;
    Make(kBootpDesktop);
    EXPECT_FALSE(Start());
    ASSERT_FALSE(prompts_.shown.empty());
    EXPECT_EQ(prompts_.shown.back().text, kLongDataPathText + longPath.path);
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file"), "(absent)");

    lines_.clear();
    prompts_.bootFile = File("bootptab", kPc1);
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file"), *prompts_.bootFile);
    ASSERT_NE(server_->table(), nullptr);
    EXPECT_EQ(Tails().size(), 4u) << ::testing::PrintToString(lines_);
}

TEST_F(DesktopServerTest, StopServingDropsRequestsWithoutLines) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    Request();
    ASSERT_EQ(lines_.size(), 5u) << ::testing::PrintToString(lines_);
    EXPECT_EQ(Tails()[4], " [00A0C9123457]  (not found)");

    server_->StopServing();
    EXPECT_FALSE(server_->serving());
    Request();
    EXPECT_EQ(Tails().back(), " - Server stopped");
    const size_t before = lines_.size();
    server_->StartServing();
    Request();
    ASSERT_EQ(lines_.size(), before + 2);
    EXPECT_EQ(Tails().back(), " [00A0C9123457]  (not found)");
}

TEST_F(DesktopServerTest, DhcpServerCheckSetsAndWritesProxy) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", File("bootptab", kPc1));
    struct Case {
        bool runs;
        const char* stored;
        bool answer;
        const char* written;
        bool asked;
        bool port67;
    };
    const Case cases[] = {
        {true, "Yes", false, "No", true, false},     // the box; Proxy off; no port 67 socket
        {false, "No", true, "Yes", true, true},      // asked, Yes
        {false, "No", false, "No", true, false},     // asked, No
        {true, "No", false, "No", false, false},     // nothing to say
        {false, "Yes", false, "Yes", false, true},
    };
    for (const Case& c : cases) {
        SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy", c.stored);
        prompts_.shown.clear();
        prompts_.answer = c.answer;
        dhcpRuns_ = c.runs;
        Make(kPxeDesktop);
        ASSERT_TRUE(Start());
        const std::string where = std::string(c.runs ? "runs " : "absent ") + c.stored;
        EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy"), c.written) << where;
        ASSERT_EQ(prompts_.shown.size(), c.asked ? 1u : 0u) << where;
        if (c.asked) {
            EXPECT_EQ(prompts_.shown[0].help, kDhcpHelpContext);
            EXPECT_EQ(prompts_.shown[0].icon, c.runs ? Icon::Error : Icon::Question);
            EXPECT_EQ(prompts_.shown[0].text.rfind(c.runs ? "A DHCP server is currently running (a program holds UDP port 67, or one of the services isc-dhcp-server, kea-dhcp4-server, udhcpd is active),"
                                                          : "No DHCP server is running on this server",
                                                   0),
                      0u);
        }
        EXPECT_EQ(server_->set().entries()[0].port67.IsOpen(), c.port67) << where;
        EXPECT_TRUE(server_->set().entries()[0].port4011.IsOpen()) << where;
        server_.reset();
    }
}

TEST_F(DesktopServerTest, ProxyCommandNeedsARestartAndRefusesBesideADhcpServer) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", File("bootptab", kPc1));
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy", "No");
    Make(kPxeDesktop);
    ASSERT_TRUE(Start());
    server_->ToggleProxy();   // a DHCP server runs: refused
    EXPECT_FALSE(server_->proxy());
    EXPECT_EQ(prompts_.shown.back().text,
              "DHCP is currently running on this server, you can't enable Proxy DHCP on a DHCP server.");
    dhcpRuns_ = false;
    server_->ToggleProxy();
    EXPECT_TRUE(server_->proxy());
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy"), "Yes");
    EXPECT_EQ(prompts_.shown.back().text, "Please restart the program to change the Proxy configuration.");
    EXPECT_FALSE(server_->set().entries()[0].port67.IsOpen());   // until the next start
}

TEST_F(DesktopServerTest, OneBroadcastFlagForTheToggleAndLaterWrites) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    EXPECT_FALSE(server_->broadcast());
    server_->ToggleBroadcast();
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Broadcast"), "Yes");
    // The Log File dialog writes every setting; Broadcast stays as toggled.
    ASSERT_TRUE(server_->AcceptLogFile({true, dir_ + "/bootp.log", "20"}));
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Broadcast"), "Yes");
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Logging"), "Yes");
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Log file"), dir_ + "/bootp.log");

    // A refused dialog writes nothing and shows its box under its own title.
    EXPECT_FALSE(server_->AcceptLogFile({true, dir_ + "/bootp.log", "501"}));
    EXPECT_EQ(prompts_.shown.back().title, "Log File");
    EXPECT_EQ(prompts_.shown.back().text, kLogSizeRangeText);
}

TEST_F(DesktopServerTest, NetworkAdaptersSaveCloseAndReopen) {
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", File("bootptab", kPc1));
    Make(kBootpDesktop);
    ASSERT_TRUE(Start());
    ASSERT_EQ(server_->Adapters().size(), 1u);
    EXPECT_EQ(server_->Adapters()[0].address, "127.0.0.1");

    EXPECT_FALSE(server_->AcceptAdapters({false}));
    EXPECT_EQ(prompts_.shown.back().title, "Network Adapters");
    EXPECT_EQ(prompts_.shown.back().text, "You must select at least one network adapter.");
    EXPECT_TRUE(server_->set().entries()[0].port67.IsOpen());
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Broadcast"), "(absent)");

    ASSERT_TRUE(server_->AcceptAdapters({true}));
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Broadcast"), "No");
    EXPECT_FALSE(server_->set().entries()[0].port67.IsOpen());   // closed for the wait
    // The reopened socket must be made in the namespace too.
    clock_.Advance(499);
    ns_->Call([this] { return reactor_.RunOnce(0); });
    EXPECT_FALSE(server_->set().entries()[0].port67.IsOpen());
    clock_.Advance(1);
    ns_->Call([this] { return reactor_.RunOnce(0); });
    EXPECT_TRUE(server_->set().entries()[0].port67.IsOpen());
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, kBootpKey, key), reg::ERROR_SUCCESS);
    std::vector<uint8_t> bytes;
    std::string name;
    bool found = false;
    for (uint32_t i = 0; key.EnumValue(i, name, nullptr, &bytes) == reg::ERROR_SUCCESS; ++i)
        if (name == "Adapter0") found = bytes == std::vector<uint8_t>{127, 0, 0, 1};
    EXPECT_TRUE(found);
}

TEST_F(DesktopServerTest, EditBootptabReportsUnderTheProgramTitle) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", File("bootptab", kPc1));
    Make(kPxeDesktop);
    ASSERT_TRUE(Start());
    server_->EditBootptab(&lines_.front());
    EXPECT_EQ(prompts_.shown.back().title, "Varnel PXE Server");
    EXPECT_EQ(prompts_.shown.back().text, kSelectHostText);
    const std::string editor = File("tabwright", "");
    SetString(reg::HKEY_CURRENT_USER, kEditorKey, "Program", editor);
    const std::string line = "12/17/26 10:00 - PXE: [00A0C9123456] (pc1)";
    server_->EditBootptab(&line);
    ASSERT_EQ(spawner_.calls.size(), 1u);
    // The editor opens the file this server serves, not its own last one.
    EXPECT_EQ(spawner_.calls[0], (std::vector<std::string>{editor, "--mode=pxe", "/00A0C9123456", dir_ + "/bootptab"}));
}

// A machine hive nobody may write: every command that stores settings says
// "Error:" with the reason, the dialogs' OK keeps them open (false), and
// nothing changes as if it had been stored.
TEST_F(DesktopServerTest, FailedSettingsWritesAreSaidAndUndone) {
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file", File("bootptab", kPc1));
    SetString(reg::HKEY_LOCAL_MACHINE, kBootpKey, "Data file", dir_ + "/bootptab");
    SetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Proxy", "Yes");
    dhcpRuns_ = false;
    auto isWriteFailure = [this](const char* title) {
        const test::Shown& box = prompts_.shown.back();
        return box.title == title && box.icon == Icon::Error &&
               box.text.rfind("Error:\nThe settings could not be stored.\n" + reg::HivePath(reg::HKEY_LOCAL_MACHINE), 0) == 0;
    };
    for (const DesktopTraits* traits : {&kPxeDesktop, &kBootpDesktop}) {
        Make(*traits);
        ASSERT_TRUE(Start());
        ovtest::ReadOnlyFolder readOnly(paths::AdminDir());
        ASSERT_TRUE(readOnly.refusesWrites());
        const std::string title = traits->title;

        EXPECT_FALSE(server_->AcceptLogFile({true, dir_ + "/x.log", "20"}));
        EXPECT_TRUE(isWriteFailure("Log File"));
        EXPECT_FALSE(server_->settings().logging);
        EXPECT_FALSE(server_->AcceptAdapters({true}));
        EXPECT_TRUE(isWriteFailure("Network Adapters"));
        EXPECT_TRUE(server_->set().entries()[0].port4011.IsOpen() || server_->set().entries()[0].port67.IsOpen());
        prompts_.bootFile = File("other", kPc1);
        EXPECT_TRUE(server_->OpenBootFile());   // served now, but not stored: said
        EXPECT_TRUE(isWriteFailure(title.c_str()));
        if (traits == &kPxeDesktop) {
            server_->ToggleProxy();
            EXPECT_TRUE(isWriteFailure(title.c_str()));
            EXPECT_TRUE(server_->proxy());   // unchanged, and no "restart" notice
        } else {
            server_->ToggleBroadcast();
            EXPECT_TRUE(isWriteFailure(title.c_str()));
            EXPECT_FALSE(server_->broadcast());
        }
        server_.reset();
    }
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Logging"), "(absent)");
    EXPECT_EQ(GetString(reg::HKEY_LOCAL_MACHINE, kPxeKey, "Data file"), dir_ + "/bootptab");
}

}  // namespace
}  // namespace servers::desktop
