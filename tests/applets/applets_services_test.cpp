// OK in a settings applet reaches the running boot service: the key holds
// exactly what the pages wrote, and control 200 makes the service read it
// again (its "Configuration changed." event). The services serve inside a
// network namespace made here, on a veth pair that lies wholly inside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <fstream>
#include <sstream>

#include "applet_dialog.h"
#include "ovtest/process.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/testing/offscreen.h"

namespace applets {
namespace {

// Messages and questions land in one list as "title|text", so an empty list shows that neither
// came up. Every question is answered No.
struct FakeBoxes : Boxes {
    void Show(QWidget*, const std::string& title, const std::string& text, bool) override {
        shown.push_back(title + "|" + text);
    }
    bool YesNo(const std::string& title, const std::string& text) override {
        shown.push_back(title + "|" + text);
        return false;
    }
    std::vector<std::string> shown;
};

// A missing file reads as an empty string, so an event log that does not exist yet has size 0.
std::string ReadAll(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class AppletServicesE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp before anything is made. TearDown still runs after it, and relies
        // on made_ and started_ to know what there is to undo.
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
        static std::atomic<int> counter{0};
        // Namespace names are shared by the whole machine. The process id separates test processes
        // running at once and the counter separates tests in one process: pid 4321 gives
        // "ovap4321x0", then "ovap4321x1".
        netns_ = "ovap" + std::to_string(getpid()) + "x" + std::to_string(counter++);
        setenv("OVALGATE_EVENTLOG", (root_.path() + "/events.log").c_str(), 1);
        ASSERT_EQ(ovtest::Ip({"netns", "add", netns_}).status, 0);
        // Set only once the add has succeeded, so TearDown never deletes a namespace that this
        // fixture did not make.
        made_ = true;
        // The pair must exist before it gets an address, and both ends are brought up because a
        // veth end has no carrier while its peer is down. Only the first list names its type; the
        // others follow from it.
        for (std::vector<std::string> args : {std::vector<std::string>{"link", "set", "lo", "up"},
                                              {"link", "add", "ovapa", "type", "veth", "peer", "name", "ovapb"},
                                              {"addr", "add", "192.0.2.1/24", "dev", "ovapa"},
                                              {"link", "set", "ovapb", "up"},
                                              {"link", "set", "ovapa", "up"}}) {
            // args is a copy, so the prefix can be put in front: "link set lo up" runs as "-n NAME
            // link set lo up".
            args.insert(args.begin(), {"-n", netns_});
            const auto r = ovtest::Ip(args);
            ASSERT_EQ(r.status, 0) << r.output;
        }
    }
    void TearDown() override {
        // Services stop before the namespace goes, since a process still running in it would keep
        // it alive after its name is deleted.
        for (const auto& name : started_) {
            ovtest::Run({SVCCTL, "--wait", "10", "stop", name});
            ovtest::WaitForServiceExit(root_.path(), name, 10);
        }
        if (made_) ovtest::Ip({"netns", "del", netns_});
        unsetenv("OVALGATE_EVENTLOG");
    }

    void StartInNamespace(const std::string& name, const std::string& binary) {
        auto r = ovtest::Run({SVCCTL, "create", name, "--binary", binary});
        ASSERT_EQ(r.status, 0) << r.output;
        // Noted before the start, so TearDown also stops a service whose start failed or timed
        // out.
        started_.push_back(name);
        // Only the start runs through "ip netns exec"; creating the service needs no network.
        r = ovtest::Run({ovtest::IpTool(), "netns", "exec", netns_, SVCCTL, "--wait", "20", "start", name});
        ASSERT_EQ(r.status, 0) << r.output << ReadAll(root_.path() + "/events.log");
    }

    ovtest::ScopedRoot root_;
    std::string netns_;
    bool made_ = false;
    std::vector<std::string> started_;
};

TEST_F(AppletServicesE2E, OkWritesTheKeyAndTheRunningServiceReloads) {
    const struct {
        AppletKind kind;
        const char* service;
        const char* binary;
        const char* key;
        const char* mode;
        const char* log;
    } cases[] = {
        {AppletKind::Bootp, "VarnelBOOTP", BOOTPSERVICE, "Software\\Varnel\\Ovalgate\\BOOTP", "Broadcast", "Varnel-BOOTP.log"},
        {AppletKind::Pxe, "VarnelPXE", PXESERVICE, "Software\\Varnel\\Ovalgate\\PXE", "Proxy", "Varnel-PXE.log"},
    };
    const std::string tab = root_.path() + "/bootptab";
    // The temporary stream closes at the end of this statement, so the line is on disk before a
    // service reads it.
    std::ofstream(tab) << "pc5:ht=ether:ha=020000000005:ip=192.0.2.5:bf=/boot/pc5.img\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // The service starts with a data file path that does not exist, so the path expected in
        // the key later can only come from the dialog.
        ovtest::MachineKey(c.key).SetString("Data file", "/nowhere/bootptab");
        StartInNamespace(c.service, c.binary);
        const std::string events = root_.path() + "/events.log";
        // The search for the event starts at this offset. Both rounds share one log, and in the
        // second it already holds the first service's "Configuration changed.".
        const size_t before = ReadAll(events).size();

        FakeBoxes boxes;
        qtk::FakeFileChoosers choosers;
        qtk::FakeHelp help;
        DialogServices services{boxes, choosers, help, DetachedSpawner()};
        CAppletApp app(c.kind);
        // The callback takes the place of a user: it fills in the pages, clicks OK and hands back
        // the dialog's result. The address passed in is the one given to the veth end in SetUp.
        const int shown = RunSettingsFlow(app, services, {net::Ipv4(192, 0, 2, 1)}, nullptr, [&](CAppletDlg& dialog) {
            dialog.show();
            dialog.findChild<QLineEdit*>("edit20")->setText(QString::fromStdString(tab));
            dialog.findChild<QCheckBox*>("check15")->setChecked(true);
            dialog.sheet()->setCurrentIndex(1);  // the one local address, ticked when shown
            dialog.findChild<QPushButton*>("okButton")->click();
            return dialog.result();
        });
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{});
        EXPECT_EQ(ovtest::ExportMachineKey(c.key),
                  std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\") + c.key + "]\n\"Data file\"=\"" + tab + "\"\n\"" +
                      c.mode + "\"=\"Yes\"\n\"LogFound\"=\"No\"\n\"LogMissing\"=\"No\"\n\"Logging\"=\"No\"\n" +
                      "\"Log file\"=\"" + paths::LogDir() + "/" + c.log + "\"\n\"Log size\"=dword:00000001\n" +
                      "\"Adapter0\"=hex:c0,00,02,01\n\n");
        // The reload: the service's own event, after the data file it now names was loaded.
        EXPECT_TRUE(qtk::testing::WaitUntil(
            [&] { return ReadAll(events).find("Configuration changed.", before) != std::string::npos; }, 20000))
            << ReadAll(events);
    }
}

}  // namespace
}  // namespace applets
