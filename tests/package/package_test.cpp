// The package as dpkg would install and remove it, in a scratch root: the
// files unpacked with dpkg-deb, the maintainer scripts run with DPKG_ROOT
// naming that root (as dpkg does when it installs into another root without
// changing into it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imageeditor/associations.h"
#include "ovtest/process.h"
#include "ovtest/root.h"
#include "ovtest/services.h"
#include "platform/paths.h"
#include "platform/proc.h"
#include "platform/reg.h"
#include "platform/svc.h"
#include "qtk/help.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// The value of `key` in a desktop entry's text; empty when it has none.
std::string EntryValue(const std::string& entry, const std::string& key) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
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

TEST_F(PackageTest, HoldsEveryProgramWithItsHelpPageAndDesktopEntry) {
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-x", deb_, scratch_}).status, 0);
    for (const char* file : {"usr/bin/svcctl", "usr/bin/ovreg", "usr/libexec/ovalgate/uninstall",
                             "usr/lib/ovalgate/svcsweep.so", "usr/libexec/ovalgate/bootpservice",
                             "usr/libexec/ovalgate/pxeservice", "usr/libexec/ovalgate/tftpsvc",
                             "usr/lib/ovalgate/libimagewright.so", "usr/lib/systemd/system/ovalgate.service"}) {
        EXPECT_TRUE(fs::is_regular_file(scratch_ + "/" + file)) << file;
    }
    struct Row {
        const char* help;     // the name the program looks its help page up by
        const char* program;  // the installed program whose folder that lookup starts from
        const char* entry;    // its desktop entry "ovalgate-ENTRY.desktop"; null when it has none
        const char* exec;     // that entry's command line
    };
    const Row rows[] = {
        {"bootp", "/usr/bin/bootp", "bootp", "/usr/bin/bootp"},
        {"pxedesk", "/usr/bin/pxedesk", "pxedesk", "/usr/bin/pxedesk"},
        {"tftpdesk", "/usr/bin/tftpdesk", "tftpdesk", "/usr/bin/tftpdesk"},
        {"tabwright", "/usr/bin/tabwright", "tabwright", "/usr/bin/tabwright"},
        {"bootpanel", "/usr/libexec/ovalgate/control", "bootpanel",
         "/usr/libexec/ovalgate/control /usr/lib/ovalgate/bootpanel.so"},
        {"pxepanel", "/usr/libexec/ovalgate/control", "pxepanel",
         "/usr/libexec/ovalgate/control /usr/lib/ovalgate/pxepanel.so"},
        {"imagewright-editor", "/usr/bin/imagewright", "imagewright", "/usr/bin/imagewright %f"},
        // The library's dialogs look their page up from the program that loaded it.
        {"imagewright", "/usr/bin/imagewright", nullptr, nullptr},
    };
    const bool validator = ovtest::Found("/usr/bin/desktop-file-validate");
    std::set<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.help);
        const fs::path program = scratch_ + row.program;
        ASSERT_TRUE(fs::is_regular_file(program));
        EXPECT_EQ(qtk::FindHelpPage(row.help, QString::fromStdString(program.parent_path().string())).toStdString(),
                  scratch_ + "/usr/share/ovalgate/help/" + row.help + ".html");
        if (!row.entry) continue;

        expected.insert(std::string("ovalgate-") + row.entry + ".desktop");
        const std::string entry = scratch_ + "/usr/share/applications/ovalgate-" + row.entry + ".desktop";
        ASSERT_TRUE(fs::is_regular_file(entry));
        const std::string exec = EntryValue(ReadAll(entry), "Exec");
        EXPECT_EQ(exec, row.exec);
        std::istringstream words(exec);
        for (std::string word; words >> word;) {
            if (word[0] != '%') EXPECT_TRUE(fs::is_regular_file(scratch_ + word)) << word;
        }
        if (validator) {
            // Hints (such as a second main category) are no faults.
            const auto v = ovtest::Run({"/usr/bin/desktop-file-validate", entry});
            EXPECT_EQ(v.status, 0) << v.output;
            EXPECT_EQ(v.output.find("error:"), std::string::npos) << v.output;
            EXPECT_EQ(v.output.find("warning:"), std::string::npos) << v.output;
        }
    }
    // Every desktop entry the package holds is one of the rows.
    std::set<std::string> entries;
    for (const auto& file : fs::directory_iterator(scratch_ + "/usr/share/applications"))
        entries.insert(file.path().filename().string());
    EXPECT_EQ(entries, expected);
}

// The image editor as installed: its library lies beside the modules, not in
// a folder the loader searches by itself, so the program's run path must
// lead there. The package's MIME types give the suite's extensions the type
// that the desktop entry opens and that the first-run wizard associates per
// user, so the wizard takes them as the editor's own and asks nothing.
TEST_F(PackageTest, ImageEditorFindsItsLibraryAndOwnsTheFileTypes) {
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-x", deb_, scratch_}).status, 0);
    const auto r = ovtest::Run({"/usr/bin/ldd", scratch_ + "/usr/bin/imagewright"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("libimagewright.so => " + scratch_ + "/usr/bin/../lib/ovalgate/libimagewright.so"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;

    if (!ovtest::Found("/usr/bin/update-mime-database")) GTEST_SKIP() << "update-mime-database is not installed";
    const std::string entry = ReadAll(scratch_ + "/usr/share/applications/ovalgate-imagewright.desktop");
    EXPECT_EQ(EntryValue(entry, "MimeType"), std::string(imageeditor::kMimeType) + ";");

    // The database as shared-mime-info's trigger builds it from the package.
    const auto built = ovtest::Run({"/usr/bin/update-mime-database", scratch_ + "/usr/share/mime"});
    ASSERT_EQ(built.status, 0) << built.output;
    imageeditor::XdgDirs dirs;
    dirs.dataHome = root_.path() + "/home/.local/share";
    dirs.configHome = root_.path() + "/home/.config";
    dirs.dataDirs = {scratch_ + "/usr/share"};
    for (const char* ext : {".sys", ".mnu", ".mlt", ".pxe"}) {
        EXPECT_EQ(imageeditor::TypeOfExtension(dirs, ext), imageeditor::kMimeType) << ext;
        EXPECT_EQ(imageeditor::ExtensionOwner(dirs, ext), "") << ext;
    }
    // .img is left to the type the system gives disk images.
    EXPECT_EQ(imageeditor::TypeOfExtension(dirs, ".img"), "");
}

TEST_F(PackageTest, InstallRecordsServicesAndKeysRemovalRunsTheHook) {
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-x", deb_, scratch_}).status, 0);
    ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-e", deb_, control_}).status, 0);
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
    // The desktop servers may bind the boot ports without running as root;
    // tftpdesk gets only what port 69 needs.
    if (geteuid() == 0 && ovtest::Found("/usr/sbin/getcap")) {
        const std::pair<const char*, const char*> granted[] = {
            {"bootp", " cap_net_bind_service,cap_net_admin,cap_net_raw=ep\n"},
            {"pxedesk", " cap_net_bind_service,cap_net_admin,cap_net_raw=ep\n"},
            {"tftpdesk", " cap_net_bind_service=ep\n"}};
        for (const auto& [program, caps] : granted) {
            const auto r = ovtest::Run({"/usr/sbin/getcap", scratch_ + "/usr/bin/" + program});
            EXPECT_NE(r.output.find(caps), std::string::npos) << program << ": " << r.output;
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
