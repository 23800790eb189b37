// The applets' settings object against a machine root of the test's own:
// real service records (the service layer's test service) and the real
// settings store.
#include "applets/applet_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "ovtest/long_path.h"
#include "ovtest/process.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/reg.h"
#include "platform/svc.h"

namespace applets {
namespace {

using net::Ipv4;

// Stands in for the dialog's message boxes. Both kinds of box go into one list as "title|text", in
// the order shown, so a test can compare the exact text and the number of boxes at once; the list
// does not tell an error from a question.
struct FakePrompts : Prompts {
    void Error(const std::string& title, const std::string& text) override { shown.push_back(title + "|" + text); }
    bool YesNo(const std::string& title, const std::string& text) override {
        shown.push_back(title + "|" + text);
        return answer;
    }
    std::vector<std::string> shown;
    bool answer = true;
};

// Gives each test its own machine root and service set, so the keys and records one test writes
// are not met by the next.
class AppletAppTest : public ::testing::Test {
protected:
    // Records the test service program under the wanted name; `run` says whether it is started
    // too.
    void Service(const std::string& name, bool run) { services_.Add(name, SVC_TESTSERVICE, {"--name", name}, run); }
    static reg::Key Key(const char* path) { return ovtest::MachineKey(path); }
    static std::string Export(const char* path) { return ovtest::ExportMachineKey(path); }

    // Must stay declared before services_, which is built from its path. Members are destroyed in
    // reverse order, so the services go while the root still exists.
    ovtest::ScopedRoot root_;
    ovtest::TestServices services_{root_.path()};
};

constexpr const char* kBootpKey = "Software\\Varnel\\Ovalgate\\BOOTP";
constexpr const char* kPxeKey = "Software\\Varnel\\Ovalgate\\PXE";

TEST_F(AppletAppTest, ServiceCheckCases) {
    struct Case {
        const char* recorded;  // nullptr: no record
        bool running;
        bool answer;
        bool passes;
        const char* box;  // nullptr: none
    } cases[] = {
        {nullptr, false, true, false, "Varnel BOOTP|Error:\r\nThe Varnel BOOTP service is not installed."},
        // The name is looked up exactly, case included.
        {"varnelBootp", false, true, false, "Varnel BOOTP|Error:\r\nThe Varnel BOOTP service is not installed."},
        {"VarnelBOOTP", false, true, true,
         "Varnel BOOTP|Warning:\r\nThe Varnel BOOTP service is currently not running, do you want to continue?"},
        {"VarnelBOOTP", false, false, false,
         "Varnel BOOTP|Warning:\r\nThe Varnel BOOTP service is currently not running, do you want to continue?"},
        {"VarnelBOOTP", true, false, true, nullptr},
    };
    // The rows share one root, and three of them use the same service name, so each round has to
    // remove its record before the next adds its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.recorded ? c.recorded : "(none)") + (c.running ? " running" : ""));
        if (c.recorded) Service(c.recorded, c.running);
        FakePrompts prompts;
        prompts.answer = c.answer;
        EXPECT_EQ(CAppletApp(AppletKind::Bootp).ServiceCheck(prompts), c.passes);
        // Comparing the whole list also catches a second box, or one shown for a service that
        // runs.
        EXPECT_EQ(prompts.shown, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        services_.StopAll();
        if (c.recorded) {
            ASSERT_EQ(svc::DeleteService(c.recorded), svc::NO_ERROR);
        }
    }
}

TEST_F(AppletAppTest, DhcpServerCheckCases) {
    struct Case {
        AppletKind kind;
        bool dhcpRunning;
        bool proxy;
        bool box;
        bool proxyAfter;
        // Left out in most rows, so it defaults to false; only the first row sets it, to show that
        // the probe alone is enough to turn Proxy off.
        bool otherServer = false;  // found by the applet's own probe
    } cases[] = {
        {AppletKind::Pxe, false, true, true, false, true},
        {AppletKind::Pxe, true, true, true, false},
        {AppletKind::Pxe, true, false, false, false},
        {AppletKind::Pxe, false, true, false, true},
        {AppletKind::Bootp, true, true, false, true},  // BOOTP has no such check
    };
    // Recorded once, stopped, for all rows. In the first row the record is therefore found but not
    // running, and the result comes from the probe.
    Service(kDhcpServiceName, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        services_.StopAll();
        if (c.dhcpRunning) services_.Start(kDhcpServiceName);
        CAppletApp app(c.kind);
        // Capturing the row by reference is fine here because the app lives no longer than this
        // loop round.
        app.otherDhcpServer = [&c] { return c.otherServer; };
        // Set by hand in place of ReadSettings: the check works on the value in memory and does
        // not touch the stored key.
        app.mode = c.proxy;
        FakePrompts prompts;
        app.DhcpServerCheck(prompts);
        EXPECT_EQ(app.mode, c.proxyAfter);
        // For BOOTP the check returns before it looks at any service, so the flag keeps its
        // initial false even while the DHCP service runs.
        EXPECT_EQ(app.dhcpServerRunning, c.kind == AppletKind::Pxe && (c.dhcpRunning || c.otherServer));
        EXPECT_EQ(prompts.shown, c.box ? std::vector<std::string>{std::string("Varnel PXE|") + kDhcpRunningText}
                                       : std::vector<std::string>{});
    }
}

TEST_F(AppletAppTest, ReadingTakesTheKeyWithTheAppletsOwnDefaults) {
    reg::Key key = Key(kBootpKey);
    key.SetString("Path", "/opt/ovalgate/");
    key.SetString("Data file", "/srv/bootptab");
    key.SetString("Broadcast", "Yes");
    key.SetString("Logging", "yes");  // only "Yes" is on
    key.SetString("LogFound", "Yes");
    key.SetBinary("Adapter0", {192, 0, 2, 2});
    key.SetBinary("Adapter9", {192, 0, 2, 3, 0xff});  // first 4 bytes count
    key.SetBinary("Adapter1", {192, 0, 2});            // too short: no address
    key.SetBinary("Other", {192, 0, 2, 1});
    key.SetBinary("adapter2", {192, 0, 2, 0});         // the servers' rule: "Adapter" with case

    CAppletApp app(AppletKind::Bootp);
    app.SetLocalAddresses({Ipv4(192, 0, 2, 1), Ipv4(192, 0, 2, 2), Ipv4(192, 0, 2, 3), Ipv4(192, 0, 2, 0)});
    app.ReadSettings();
    EXPECT_EQ(app.installPath, "/opt/ovalgate/");
    EXPECT_EQ(app.dataFile, "/srv/bootptab");
    EXPECT_TRUE(app.mode);
    EXPECT_FALSE(app.logging);
    EXPECT_TRUE(app.logFound);
    EXPECT_FALSE(app.logMissing);
    EXPECT_EQ(app.logFile, "/opt/ovalgate/Varnel-BOOTP.log");
    // With no "Log file" stored, the default name is used and the size is set to 1 along with it.
    EXPECT_EQ(app.logSizeKb, 1u);
    EXPECT_EQ(app.helpFile, "/opt/ovalgate/bootpanel.html");
    std::vector<bool> selected;
    for (size_t i = 0; i < app.addressCount; ++i) selected.push_back(app.addresses[i].selected);
    EXPECT_EQ(selected, (std::vector<bool>{false, true, true, false}));

    // A stored log file keeps its own size, 0 included.
    key.SetString("Log file", "/var/log/x.log");
    // Reads again into the same object. No "Log size" is stored, so the size goes back to 0 and
    // stays there, as the default of 1 comes only with the default log name.
    app.ReadSettings();
    EXPECT_EQ(app.logFile, "/var/log/x.log");
    EXPECT_EQ(app.logSizeKb, 0u);
}

TEST_F(AppletAppTest, ReadingWithoutKeyOrPath) {
    CAppletApp app(AppletKind::Pxe);
    // A leftover from an earlier run: it must be cleared even when the key cannot be opened.
    app.logging = true;
    app.ReadSettings();  // no key: every value empty or off
    // The default log name is worked out only after the key opens, so without a key even that
    // stays empty.
    EXPECT_EQ(app.logFile, "");
    EXPECT_FALSE(app.logging);

    Key(kPxeKey).SetString("Proxy", "Yes");
    app.ReadSettings();  // no "Path": the suite's log folder
    EXPECT_TRUE(app.mode);
    EXPECT_EQ(app.logFile, paths::LogDir() + "/Varnel-PXE.log");
}

TEST_F(AppletAppTest, WritingRewritesTheAdapterValuesAndNeverPath) {
    reg::Key key = Key(kPxeKey);
    key.SetString("Path", "/opt/ovalgate/");
    key.SetBinary("Adapter0", {10, 0, 0, 1});
    key.SetBinary("Adapter7", {10, 0, 0, 2});
    key.SetBinary("adapterOld", {1});  // not "Adapter" with case: neither read nor removed, as by the servers

    CAppletApp app(AppletKind::Pxe);
    app.SetLocalAddresses({Ipv4(192, 0, 2, 1), Ipv4(192, 0, 2, 2), Ipv4(192, 0, 2, 3)});
    app.ReadSettings();
    app.installPath = "/elsewhere/";  // never written
    app.mode = true;
    app.logMissing = true;
    app.dataFile = "/srv/tab";
    app.logging = true;
    app.logFile = "/var/log/p.log";
    app.logSizeKb = 500;
    app.addresses[0].selected = false;
    app.addresses[1].selected = true;
    app.addresses[2].selected = true;
    ASSERT_EQ(app.WriteSettings(), "");
    EXPECT_EQ(Export(kPxeKey),
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Varnel\\Ovalgate\\PXE]\n"
              "\"Path\"=\"/opt/ovalgate/\"\n\"adapterOld\"=hex:01\n"
              "\"Proxy\"=\"Yes\"\n\"LogFound\"=\"No\"\n\"LogMissing\"=\"Yes\"\n"
              "\"Data file\"=\"/srv/tab\"\n\"Logging\"=\"Yes\"\n\"Log file\"=\"/var/log/p.log\"\n"
              "\"Log size\"=dword:000001f4\n"
              "\"Adapter0\"=hex:c0,00,02,02\n\"Adapter1\"=hex:c0,00,02,03\n\n");
    // Strings are stored with their NUL.
    uint32_t size = 0;
    ASSERT_EQ(key.QueryValue("Proxy", nullptr, nullptr, &size), reg::ERROR_SUCCESS);
    // Three letters of "Yes" and the terminating NUL.
    EXPECT_EQ(size, 4u);
}

// A stored path over 255 characters is shown whole and refused on OK; it is
// never cut to the other file its first 255 characters name.
TEST_F(AppletAppTest, OverLongPathsAreShownWholeAndRefused) {
    const ovtest::LongPath longPath = ovtest::MakeLongPath(root_.path());
    ASSERT_EQ(longPath.path.size(), 272u);
    reg::Key key = Key(kBootpKey);
    // 273 characters with the slash, so over the limit as well.
    key.SetString("Path", longPath.path + "/");
    key.SetString("Data file", longPath.path);
    key.SetString("Log file", "/var/log/b.log");
    CAppletApp app(AppletKind::Bootp);
    app.ReadSettings();
    EXPECT_EQ(app.dataFile, longPath.path);
    EXPECT_EQ(app.installPath, "");   // too long: as if absent
    EXPECT_EQ(app.WriteSettings(), "The data file path is longer than 255 characters (272).");
    // The data file path is checked first, so it must fit before the log file's reason can be
    // seen.
    app.dataFile = longPath.prefix;
    app.logFile = longPath.path;
    EXPECT_EQ(app.WriteSettings(), "The log file path is longer than 255 characters (272).");
    std::string stored;
    ASSERT_EQ(key.GetString("Data file", stored), reg::ERROR_SUCCESS);
    // Both lengths are checked before the key is opened for writing, so a refused log path also
    // keeps the acceptable data file path from being stored.
    EXPECT_EQ(stored, longPath.path);   // nothing was written
    app.logFile = "/var/log/b.log";
    EXPECT_EQ(app.WriteSettings(), "");
    ASSERT_EQ(key.GetString("Data file", stored), reg::ERROR_SUCCESS);
    EXPECT_EQ(stored, longPath.prefix);
}

TEST_F(AppletAppTest, WritingWithoutLocalAddressesKeepsTheStoredChoice) {
    Key(kBootpKey).SetBinary("Adapter0", {10, 0, 0, 1});
    // SetLocalAddresses is not called, so the address count is 0 and WriteSettings returns after
    // the plain values, before it deletes any adapter value.
    CAppletApp app(AppletKind::Bootp);
    app.ReadSettings();
    ASSERT_EQ(app.WriteSettings(), "");
    std::vector<uint8_t> data;
    EXPECT_EQ(Key(kBootpKey).GetBinary("Adapter0", data), reg::ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<uint8_t>{10, 0, 0, 1}));
}

TEST_F(AppletAppTest, AddressTableHoldsTwentyAtMost) {
    std::vector<uint32_t> many;
    for (uint8_t i = 1; i <= 25; ++i) many.push_back(Ipv4(10, 0, 0, i));
    CAppletApp app(AppletKind::Bootp);
    app.SetLocalAddresses(many);
    EXPECT_EQ(app.addressCount, 20u);
    EXPECT_EQ(app.addresses[19].address, Ipv4(10, 0, 0, 20));
}

TEST_F(AppletAppTest, AFailedWriteSaysWhy) {
    // A settings file that does not parse is never overwritten.
    paths::MakeDirs(paths::AdminDir());
    // The key line lacks its closing bracket. The stream is a temporary, closed at the end of this
    // statement, so the text is on disk before WriteSettings reads it; the folder is made first
    // because a stream does not create one.
    std::ofstream(reg::HivePath(reg::HKEY_LOCAL_MACHINE)) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\ngarbage\n";
    CAppletApp app(AppletKind::Bootp);
    const std::string why = app.WriteSettings();
    EXPECT_NE(why, "");
    // The reason has to name the settings file, so that the user knows which one to look at.
    EXPECT_NE(why.find("machine.reg"), std::string::npos) << why;
}

TEST_F(AppletAppTest, ReconfigureReachesARunningServiceOnly) {
    CAppletApp app(AppletKind::Bootp);
    EXPECT_NE(app.SendReconfigure(), svc::NO_ERROR);  // not recorded
    Service("VarnelBOOTP", false);
    // Now recorded but stopped, which gives a code of its own. The caller gets it as a return
    // value, and no box is involved.
    EXPECT_EQ(app.SendReconfigure(), svc::ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace
}  // namespace applets
