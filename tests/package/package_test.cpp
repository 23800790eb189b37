// The package as dpkg would install and remove it, in a scratch root: the
// files unpacked with dpkg-deb, the maintainer scripts run with DPKG_ROOT
// naming that root (as dpkg does when it installs into another root without
// changing into it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovtest/process.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/paths.h"
#include "platform/proc.h"
#include "platform/reg.h"
#include "platform/svc.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/lintian", "/usr/bin/dpkg-shlibdeps"}) {
            if (!ovtest::Found(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        out_ = root_.path() + "/out";
        scratch_ = root_.path() + "/scratch";
        control_ = root_.path() + "/control";
        const auto built = ovtest::Run({CPACK, "--config", CPACK_CONFIG, "-G", "DEB", "-B", out_});
        ASSERT_EQ(built.status, 0) << built.output;
        for (const auto& entry : fs::directory_iterator(out_)) {
            if (entry.path().extension() == ".deb") deb_ = entry.path();
        }
        ASSERT_FALSE(deb_.empty()) << built.output;
    }

    // A maintainer script of the package with its arguments, as dpkg runs it.
    ovtest::RunResult Script(const std::string& name, const std::string& argument) {
        proc::SpawnOptions o;
        o.environment = {"DPKG_ROOT=" + scratch_, "DPKG_MAINTSCRIPT_NAME=" + name};
        o.stderrToOutput = true;
        const auto r = proc::SpawnAndWait({control_ + "/" + name, argument}, true, o);
        return {r.exitCode, r.output};
    }

    static std::vector<std::string> Recorded() { return ovtest::RecordedServices(); }

    ovtest::ScopedRoot root_;
    std::string out_, scratch_, control_, deb_;
};

TEST_F(PackageTest, LintianFindsNoErrors) {
    const auto r = ovtest::Run({"/usr/bin/lintian", "--fail-on", "error", deb_});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("\nE: "), std::string::npos) << r.output;
}

TEST_F(PackageTest, InstallRecordsServicesAndKeysRemovalRunsTheHook) {
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-x", deb_, scratch_}).status, 0);
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-e", deb_, control_}).status, 0);
    for (const char* file : {"usr/bin/svcctl", "usr/bin/ovreg", "usr/libexec/ovalgate/uninstall",
                             "usr/lib/ovalgate/svcsweep.so", "usr/lib/ovalgate/bootpanel.so",
                             "usr/lib/ovalgate/pxepanel.so", "usr/libexec/ovalgate/control",
                             "usr/libexec/ovalgate/bootpservice", "usr/libexec/ovalgate/pxeservice",
                             "usr/share/ovalgate/help/bootpanel.html", "usr/lib/systemd/system/ovalgate.service",
                             "usr/share/applications/ovalgate-bootpanel.desktop"}) {
        EXPECT_TRUE(fs::exists(scratch_ + "/" + file)) << file;
    }
    EXPECT_NE(ReadAll(scratch_ + "/usr/share/applications/ovalgate-pxepanel.desktop")
                  .find("Exec=/usr/libexec/ovalgate/control /usr/lib/ovalgate/pxepanel.so\n"),
              std::string::npos);
    const std::string unit = ReadAll(scratch_ + "/usr/lib/systemd/system/ovalgate.service");
    EXPECT_NE(unit.find("ExecStart=-/usr/bin/svcctl start-auto\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStop=/usr/bin/svcctl shutdown\n"), std::string::npos) << unit;

    // The scripts' machine root is the scratch root: what the test reads there.
    setenv("OVALGATE_ROOT", scratch_.c_str(), 1);
    // A TFTP service recorded and running before the package is configured
    // (an upgrade): it stays recorded, and the removal stops it.
    ovtest::TestServices running(scratch_);
    const std::string stops = root_.path() + "/stops.log";
    running.Add("VarnelTFTP", SWEEP_TESTSERVICE, {"--name", "VarnelTFTP", "--log", stops}, true);

    for (int run = 0; run < 2; ++run) {  // configuring again changes nothing
        const auto r = Script("postinst", "configure");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    for (const char* key : {"BOOTP", "PXE", "TFTP"}) {
        reg::Key k;
        std::string path;
        ASSERT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, std::string("Software\\Varnel\\Ovalgate\\") + key, k), 0) << key;
        EXPECT_EQ(k.GetString("Path", path), 0);
        EXPECT_EQ(path, "/var/log/ovalgate/");
    }
    // Persistent: in the machine hive, nothing in the volatile one.
    EXPECT_NE(ReadAll(reg::HivePath(reg::HKEY_LOCAL_MACHINE)).find("\\Ovalgate\\PXE]"), std::string::npos);
    EXPECT_EQ(ReadAll(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true)).find("Ovalgate"), std::string::npos);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"VarnelBOOTP", "VarnelPXE", "VarnelTFTP"}));
    svc::ServiceConfig config;
    ASSERT_EQ(svc::QueryServiceConfig("VarnelPXE", &config), 0);
    EXPECT_EQ(config.binaryPath, "/usr/libexec/ovalgate/pxeservice");
    EXPECT_EQ(config.displayName, "Varnel PXE");
    EXPECT_TRUE(fs::is_directory(scratch_ + "/var/log/ovalgate"));
    // The desktop servers may bind the boot ports without running as root.
    if (geteuid() == 0 && ovtest::Found("/usr/sbin/getcap")) {
        for (const char* program : {"bootp", "pxedesk", "tftpdesk"}) {
            const auto caps = ovtest::Run({"/usr/sbin/getcap", scratch_ + "/usr/bin/" + program});
            EXPECT_NE(caps.output.find("cap_net_bind_service,cap_net_admin,cap_net_raw=ep"), std::string::npos)
                << program << ": " << caps.output;
        }
    }

    auto r = Script("prerm", "remove");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(ReadAll(stops), "VarnelTFTP stop\n");
    EXPECT_TRUE(ovtest::WaitForServiceExit(scratch_, "VarnelTFTP", 10));
    EXPECT_EQ(Recorded(), std::vector<std::string>{});
    r = Script("postrm", "remove");
    EXPECT_EQ(r.status, 0) << r.output;
    // The settings stay: the hook touches no key.
    reg::Key k;
    EXPECT_EQ(reg::Key::Open(reg::HKEY_LOCAL_MACHINE, "Software\\Varnel\\Ovalgate\\BOOTP", k), 0);
    setenv("OVALGATE_ROOT", root_.path().c_str(), 1);
}

}  // namespace
