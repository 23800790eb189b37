#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "imageeditor/associations.h"
#include "platform/proc.h"
#include "temp_home.h"

namespace imageeditor {
namespace {

using testing::ReadText;
using testing::RunTool;
using testing::TempHome;
using testing::WriteText;

TEST(FileAssociations, ExecArgumentsAreQuotedWhereTheRulesAsk) {
    const struct {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/imagewright", "/usr/bin/imagewright"},
        {"/opt/My Tools/imagewright", "\"/opt/My Tools/imagewright\""},
        {"/opt/a$b/iw", "\"/opt/a\\\\$b/iw\""},
        {"/opt/say\"hi\"/iw", "\"/opt/say\\\\\"hi\\\\\"/iw\""},
        {"/opt/back\\slash/iw", "\"/opt/back\\\\\\\\slash/iw\""},
        {"/opt/100%/iw", "/opt/100%%/iw"},
        {"/opt/line\nbreak/iw", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteExecArgument(c.path), c.exec) << c.path;
}

TEST(FileAssociations, DesktopEntryIsValid) {
    TempHome home;
    for (const std::string program : {"/usr/bin/imagewright", "/opt/Var nel/it's $here/imagewright"}) {
        const std::string file = home / kDesktopId;
        WriteText(file, DesktopEntryText(program));
        int code;
        std::string out = RunTool({"desktop-file-validate", file}, &code);
        EXPECT_EQ(code, 0) << out << ReadText(file);
        EXPECT_EQ(out, "") << ReadText(file);
    }
}

TEST(FileAssociations, OnlyOurExtensionsReachThePackage) {
    EXPECT_TRUE(ValidExtension(".img"));
    EXPECT_TRUE(ValidExtension(".tar-gz+1"));
    for (const char* bad : {"img", ".", ".a b", ".x\"/><glob", ".a/b", "..", ".abcdefghijklmnopq"})
        EXPECT_FALSE(ValidExtension(bad)) << bad;
    const std::string text = MimePackageText({".img", ".x\"/>", ".pxe"});
    EXPECT_EQ(PackageExtensions(text), (std::vector<std::string>{".img", ".pxe"}));
}

TEST(FileAssociations, DefaultIsSetAndOtherLinesKept) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "[Default Applications]\napplication/x-varnel-imagewright=varnel-imagewright.desktop;\n"},
        {"[Added Associations]\ntext/plain=vim.desktop;\n",
         "[Added Associations]\ntext/plain=vim.desktop;\n\n[Default Applications]\n"
         "application/x-varnel-imagewright=varnel-imagewright.desktop;\n"},
        {"[Default Applications]\ntext/plain=vim.desktop;\napplication/x-varnel-imagewright=old.desktop;\n"
         "[Added Associations]\nimage/png=gimp.desktop;\n",
         "[Default Applications]\ntext/plain=vim.desktop;\n"
         "application/x-varnel-imagewright=varnel-imagewright.desktop;\n"
         "[Added Associations]\nimage/png=gimp.desktop;\n"},
        {"[Default Applications]\ntext/plain=vim.desktop;\n[Removed Associations]\n",
         "[Default Applications]\ntext/plain=vim.desktop;\n"
         "application/x-varnel-imagewright=varnel-imagewright.desktop;\n[Removed Associations]\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WithDefaultApplication(c.before, kMimeType, kDesktopId), c.after) << c.before;
}

// A system where another program claims .img (a glob and a default of its
// own), .sys has a type with no program, and .mnu is ours from before.
void InstallOtherProgram(const TempHome& home) {
    WriteText(home / "sysdata/mime/globs2",
              "# comment\n50:application/x-raw-disk-image:*.img\n50:text/x-sys:*.sys\n");
    WriteText(home / "sysconfig/mimeapps.list",
              "[Default Applications]\napplication/x-raw-disk-image=disk-burner.desktop;\n");
}

TEST(FileAssociations, OwnerOfAnExtension) {
    TempHome home;
    InstallOtherProgram(home);
    XdgDirs dirs = XdgDirs::FromEnvironment();
    EXPECT_EQ(TypeOfExtension(dirs, ".IMG"), "application/x-raw-disk-image");
    EXPECT_EQ(ExtensionOwner(dirs, ".img"), "disk-burner.desktop");
    EXPECT_EQ(ExtensionOwner(dirs, ".sys"), "");
    EXPECT_EQ(ExtensionOwner(dirs, ".pxe"), "");
    // Once our glob weighs more, the extension is ours and not asked about.
    WriteText(home / "data/mime/globs2", "80:application/x-varnel-imagewright:*.img\n");
    EXPECT_EQ(ExtensionOwner(dirs, ".img"), "");
}

struct Finished {
    std::vector<std::string> asked;
    std::vector<std::string> associated;
};

Finished Register(const TempHome&, const std::string& program, const std::string& list, bool replace) {
    Finished f;
    f.associated = RegisterFileAssociations(XdgDirs::FromEnvironment(), program, list, [&](const std::string& ext) {
        f.asked.push_back(ext);
        return replace;
    });
    return f;
}

std::string ContentType(const std::string& file) {
    return RunTool({"gio", "info", "-a", "standard::content-type", file});
}

TEST(FileAssociations, KeepLeavesTheOtherProgramsExtension) {
    TempHome home;
    InstallOtherProgram(home);
    Finished f = Register(home, "/usr/bin/imagewright", ".img .mnu .sys .mlt .pxe ", false);
    EXPECT_EQ(f.asked, (std::vector<std::string>{".img"}));
    EXPECT_EQ(f.associated, (std::vector<std::string>{".mnu", ".sys", ".mlt", ".pxe"}));
    EXPECT_EQ(ExtensionOwner(XdgDirs::FromEnvironment(), ".img"), "disk-burner.desktop");
}

TEST(FileAssociations, ReplaceMakesTheTypeOursForTheShell) {
    TempHome home;
    InstallOtherProgram(home);
    Finished f = Register(home, "/opt/Var nel/imagewright", ".img .pxe ", true);
    EXPECT_EQ(f.asked, (std::vector<std::string>{".img"}));
    EXPECT_EQ(f.associated, (std::vector<std::string>{".img", ".pxe"}));

    const std::string entry = ReadText(home / "data/applications/varnel-imagewright.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/Var nel/imagewright\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(ReadText(home / "config/mimeapps.list")
                  .find("application/x-varnel-imagewright=varnel-imagewright.desktop;"),
              std::string::npos);

    // GIO reads the same database as the desktop's file managers.
    const std::string image = home / "boot.img", pxe = home / "menu.pxe";
    WriteText(image, std::string(20000, '\xF6'));
    WriteText(pxe, std::string(2225, '\x01'));
    EXPECT_NE(ContentType(image).find("standard::content-type: application/x-varnel-imagewright"), std::string::npos)
        << ContentType(image);
    EXPECT_NE(ContentType(pxe).find("standard::content-type: application/x-varnel-imagewright"), std::string::npos)
        << ContentType(pxe);

    // A second run keeps what the first associated and asks nothing: the
    // extensions are ours now.
    f = Register(home, "/opt/Var nel/imagewright", ".mnu ", true);
    EXPECT_TRUE(f.asked.empty());
    EXPECT_EQ(PackageExtensions(ReadText(home / "data/mime/packages/varnel-imagewright.xml")),
              (std::vector<std::string>{".img", ".pxe", ".mnu"}));
}

TEST(FileAssociations, AnEmptyListStillWritesTheEntryAndDefault) {
    TempHome home;
    Finished f = Register(home, "/usr/bin/imagewright", "", true);
    EXPECT_TRUE(f.associated.empty());
    EXPECT_TRUE(std::filesystem::exists(home / "data/applications/varnel-imagewright.desktop"));
    EXPECT_TRUE(std::filesystem::exists(home / "config/mimeapps.list"));
    EXPECT_TRUE(PackageExtensions(ReadText(home / "data/mime/packages/varnel-imagewright.xml")).empty());
}

}  // namespace
}  // namespace imageeditor
