// The BOOTP, PXE and TFTP keys outlive a reboot whichever program creates
// them first: values an administrator writes afterwards with ovreg go where
// the key lives, and a key in the volatile store takes them along when the
// machine restarts.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "ovreg.h"
#include "ovtest/root.h"
#include "platform/reg.h"
#include "servers/settings.h"
#include "servers/socket_sets.h"
#include "tftp/settings.h"

namespace fs = std::filesystem;

namespace {

class SettingsKeys : public ::testing::Test {
protected:
    // Runs the tool inside the test process and hands back its exit code. Any text on the error
    // stream fails the test, even when the code is kOk. `out` is overwritten, not appended to, so
    // one string can serve several calls.
    int Ovreg(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::ostringstream o, e;
        int rc = ovreg::Run(args, o, e);
        if (out) *out = o.str();
        EXPECT_EQ(e.str(), "");
        return rc;
    }

    ovtest::ScopedRoot root_;
};

// One way a key can first come into being; `create` returns a reg error code, with ERROR_SUCCESS
// for done.
struct Creator {
    const char* label;
    const char* key;  // as ovreg names it
    std::function<long()> create;
};

TEST_F(SettingsKeys, ValuesWrittenAfterTheFirstStartSurviveTheVolatileStore) {
    const Creator creators[] = {
        {"tftpdesk's first write", "HKLM\\SOFTWARE\\Varnel\\Ovalgate\\TFTP",
         [] {
             tftp::CRegistryKey key;
             return key.Create(reg::HKEY_LOCAL_MACHINE, tftp::kTftpKeyPath);
         }},
        {"the BOOTP settings writer", "HKLM\\Software\\Varnel\\Ovalgate\\BOOTP",
         [] { return servers::WriteServerSettings(servers::ServerKind::Bootp, {}); }},
        {"the PXE settings writer", "HKLM\\Software\\Varnel\\Ovalgate\\PXE",
         [] { return servers::WriteServerSettings(servers::ServerKind::Pxe, {}); }},
        {"the BOOTP adapter choice", "HKLM\\Software\\Varnel\\Ovalgate\\BOOTP",
         [] { return servers::AdapterSet().SaveSelection(); }},
        {"the PXE adapter choice", "HKLM\\Software\\Varnel\\Ovalgate\\PXE",
         [] { return servers::PxeSocketSet().SaveSelection(); }},
    };
    for (const auto& c : creators) {
        SCOPED_TRACE(c.label);
        // Both stores are emptied so that each creator really is the first. BOOTP and PXE appear
        // twice in the table, and the second entry would otherwise find the key left by the first.
        fs::remove_all(root_.path() + "/etc");
        fs::remove_all(root_.path() + "/run");
        ASSERT_EQ(c.create(), reg::ERROR_SUCCESS) << reg::LastError();
        ASSERT_EQ(Ovreg({"set", c.key, "szTransmitFilesDirectory", "sz", "/srv/tftp/"}), ovreg::kOk);
        ASSERT_EQ(Ovreg({"set", c.key, "fTransmitFilesSecureMode", "dword", "1"}), ovreg::kOk);

        // Removes the volatile hive's file alone. Had the creator made its key there, the two
        // values set above would vanish with it and the reads below would fail.
        fs::remove(reg::HivePath(reg::HKEY_LOCAL_MACHINE, true));  // the reboot

        std::string out;
        EXPECT_EQ(Ovreg({"get", c.key, "szTransmitFilesDirectory"}, &out), ovreg::kOk);
        EXPECT_EQ(out, "/srv/tftp/\n");
        EXPECT_EQ(Ovreg({"get", c.key, "fTransmitFilesSecureMode"}, &out), ovreg::kOk);
        EXPECT_EQ(out, "1\n");
    }
}

}  // namespace
