// The two packages of this build as files, unpacked with dpkg-deb into a
// scratch root: what each holds, the help lookup and desktop entries of the
// installed programs, the MIME types. Installing, upgrading, removing and
// purging them is install_test.sh's (a real Debian 12 root).
#include <gtest/gtest.h>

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
        for (const char* tool : {"/usr/bin/dpkg-deb", "/usr/bin/dpkg-shlibdeps"}) {
            if (!ovtest::Found(tool)) GTEST_SKIP() << tool << " is not installed";
        }
        out_ = root_.path() + "/out";
        scratch_ = root_.path() + "/scratch";
        const auto built = ovtest::Run({CPACK, "--config", CPACK_CONFIG, "-G", "DEB", "-B", out_});
        ASSERT_EQ(built.status, 0) << built.output;
        for (const auto& entry : fs::directory_iterator(out_)) {
            if (entry.path().extension() != ".deb") continue;
            const std::string name = entry.path().filename().string();
            (name.rfind("ovalgate-desktop_", 0) == 0 ? desktop_ : headless_) = entry.path();
        }
        ASSERT_FALSE(headless_.empty()) << built.output;
        ASSERT_FALSE(desktop_.empty()) << built.output;
    }

    // Both packages unpacked into the scratch root.
    void Unpack() {
        for (const std::string& deb : {headless_, desktop_})
            ASSERT_EQ(ovtest::Run({"/usr/bin/dpkg-deb", "-x", deb, scratch_}).status, 0) << deb;
    }

    // The files a package holds, as "usr/bin/svcctl".
    static std::set<std::string> Contents(const std::string& deb) {
        std::set<std::string> files;
        const auto list = ovtest::Run({"/bin/sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -t", deb});
        std::istringstream lines(list.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("./", 0) == 0) line.erase(0, 2);
            if (!line.empty() && line.back() != '/') files.insert(line);
        }
        return files;
    }

    ovtest::ScopedRoot root_;
    std::string out_, scratch_, headless_, desktop_;
};

// The headless package holds the services and their tools, and nothing
// that links Qt; the desktop package holds the rest.
TEST_F(PackageTest, SplitsHeadlessAndDesktopFiles) {
    const auto headless = Contents(headless_);
    const auto desktop = Contents(desktop_);
    for (const char* file : {"usr/bin/svcctl", "usr/bin/ovreg", "usr/libexec/ovalgate/uninstall",
                             "usr/lib/ovalgate/svcsweep.so", "usr/libexec/ovalgate/bootpservice",
                             "usr/libexec/ovalgate/pxeservice", "usr/libexec/ovalgate/tftpsvc",
                             "usr/lib/systemd/system/ovalgate.service", "usr/lib/tmpfiles.d/ovalgate.conf",
                             "usr/share/ovalgate/machine.reg",
                             "usr/share/man/man8/tftpsvc.8.gz", "usr/share/man/man8/svcctl.8.gz",
                             "usr/share/man/man1/ovreg.1.gz"}) {
        EXPECT_EQ(headless.count(file), 1u) << file;
    }
    for (const char* file : {"usr/bin/bootp", "usr/bin/pxedesk", "usr/bin/tftpdesk", "usr/bin/tabwright",
                             "usr/bin/imagewright", "usr/lib/ovalgate/libimagewright.so",
                             "usr/libexec/ovalgate/control", "usr/share/mime/packages/ovalgate-imagewright.xml",
                             "usr/share/man/man1/bootp.1.gz"}) {
        EXPECT_EQ(desktop.count(file), 1u) << file;
    }
    for (const auto& file : desktop) EXPECT_EQ(headless.count(file), 0u) << file << " is in both packages";
    Unpack();
    for (const auto& file : headless) {
        if (file.rfind("usr/bin/", 0) != 0 && file.rfind("usr/libexec/", 0) != 0 && file.rfind("usr/lib/ovalgate/", 0) != 0)
            continue;
        const auto r = ovtest::Run({"/usr/bin/ldd", scratch_ + "/" + file});
        EXPECT_EQ(r.output.find("libQt"), std::string::npos) << file << ": " << r.output;
    }
}

TEST_F(PackageTest, HoldsEveryProgramWithItsHelpPageAndDesktopEntry) {
    Unpack();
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
            if (word[0] != '%') {
                EXPECT_TRUE(fs::is_regular_file(scratch_ + word)) << word;
            }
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
    Unpack();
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
    for (const char* ext : {".mnu", ".mlt", ".pxe"}) {
        EXPECT_EQ(imageeditor::TypeOfExtension(dirs, ext), imageeditor::kMimeType) << ext;
        EXPECT_EQ(imageeditor::ExtensionOwner(dirs, ext), "") << ext;
    }
    // .sys (drivers) and .img (disk images) are not claimed for every user...
    EXPECT_EQ(imageeditor::TypeOfExtension(dirs, ".sys"), "");
    EXPECT_EQ(imageeditor::TypeOfExtension(dirs, ".img"), "");

    // ...but a boot image the library made is told by its header, whatever
    // its name; another file named .sys is not.
    if (!ovtest::Found("/usr/bin/gio")) GTEST_SKIP() << "gio is not installed";
    struct Sample {
        const char* name;
        size_t offset;       // where the header names the image's kind
        const char* marker;  // null: no header
        bool claimed;
    };
    const Sample samples[] = {{"tcpip.sys", 18, "TCP/IP image", true},
                              {"netware.bin", 28, "KSLOADER", true},
                              {"driver.sys", 0, nullptr, false}};
    fs::create_directories(dirs.dataHome);
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.name);
        std::string bytes(4096, '\x5a');
        if (sample.marker) bytes.replace(sample.offset, std::string(sample.marker).size(), sample.marker);
        const std::string file = root_.path() + "/" + sample.name;
        std::ofstream(file, std::ios::binary) << bytes;
        const auto info = ovtest::Run({"/usr/bin/env", "XDG_DATA_HOME=" + dirs.dataHome, "XDG_DATA_DIRS=" + scratch_ + "/usr/share",
                                       "/usr/bin/gio", "info", "-a", "standard::content-type", file});
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.output.find(imageeditor::kMimeType) != std::string::npos, sample.claimed) << info.output;
    }
}

}  // namespace
