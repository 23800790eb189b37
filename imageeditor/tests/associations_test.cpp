/*
 * Checks the association code in temporary home folders, both by its own results and against the
 * desktop's real tools. Some tests compare plain strings; the others lay out MIME and application
 * files by hand, run the lookup or a full registration, and then ask gio or desktop-file-validate
 * for a second opinion. Those tools must be installed, and the lookups follow the environment, so
 * a TempHome has to exist before XdgDirs::FromEnvironment is called.
 */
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
    // The expected texts carry C++ escaping on top of the file's own: the '$' case stands in the
    // file with two backslashes before the '$', the backslash case with four. The path with a line
    // break expects "", the sign that it cannot be written.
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
    // The second path brings a blank, an apostrophe and a dollar sign together, so both the
    // quoting and the escaping face the validator.
    for (const std::string program : {"/usr/bin/imagewright", "/opt/Var nel/it's $here/imagewright"}) {
        const std::string file = home / kDesktopId;
        WriteText(file, DesktopEntryText(program));
        int code;
        std::string out = RunTool({"desktop-file-validate", file}, &code);
        EXPECT_EQ(code, 0) << out << ReadText(file);
        // The validator may print warnings and still exit with 0, so its output has to be empty
        // too.
        EXPECT_EQ(out, "") << ReadText(file);
    }
}

TEST(FileAssociations, OnlyOurExtensionsReachThePackage) {
    EXPECT_TRUE(ValidExtension(".img"));
    EXPECT_TRUE(ValidExtension(".tar-gz+1"));
    // The last entry has 17 letters after the dot, which makes 18 characters, one above the limit.
    // The one with the quote and "/><glob" would break out of the pattern attribute if it were let
    // through.
    for (const char* bad : {"img", ".", ".a b", ".x\"/><glob", ".a/b", "..", ".abcdefghijklmnopq"})
        EXPECT_FALSE(ValidExtension(bad)) << bad;
    // A round trip: the bad extension is dropped while writing, so reading the package back gives
    // the two good ones in their old order.
    const std::string text = MimePackageText({".img", ".x\"/>", ".pxe"});
    EXPECT_EQ(PackageExtensions(text), (std::vector<std::string>{".img", ".pxe"}));
}

TEST(FileAssociations, DefaultIsSetAndOtherLinesKept) {
    // The four cases take the four ways through the function: an empty file, a file without the
    // group, a line replaced in its place, and a line inserted before the next header. In the
    // third, the old program's line disappears and its neighbours stay as they were.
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
    // Written directly in the form of globs2, weight:type:glob, so no database tool has to run
    // first. The weight of 50 is below the 80 that our package uses, which lets a later
    // registration win.
    WriteText(home / "sysdata/mime/globs2",
              "# comment\n50:application/x-raw-disk-image:*.img\n50:text/x-sys:*.sys\n");
    WriteText(home / "sysconfig/mimeapps.list",
              "[Default Applications]\napplication/x-raw-disk-image=disk-burner.desktop;\n");
    // The entry has to exist: DefaultApplication passes over a default whose desktop file is not
    // installed, and .img would then have no owner.
    WriteText(home / "sysdata/applications/disk-burner.desktop",
              "[Desktop Entry]\nType=Application\nName=Disk Burner\nExec=true %f\n");
}

// What GIO answers for the type's default program ("gio mime TYPE"), in the
// environment of the test's home.
std::string GioDefault(const std::string& type) {
    const std::string out = RunTool({"gio", "mime", type});
    // The tool prints the type between curly quotes. The search relies on this English wording;
    // when the type has no default the sentence is absent and the result is "", the same answer
    // DefaultApplication gives.
    const std::string lead = "Default application for \u201c" + type + "\u201d: ";
    size_t at = out.find(lead);
    if (at == std::string::npos) return {};
    // Takes the id from the end of the lead up to the line end, leaving out the lists the tool
    // prints after it.
    return out.substr(at + lead.size(), out.find('\n', at) - at - lead.size());
}

TEST(FileAssociations, OwnerOfAnExtension) {
    TempHome home;
    InstallOtherProgram(home);
    XdgDirs dirs = XdgDirs::FromEnvironment();
    // Upper case on purpose: the glob in the file is *.img, and the lookup must ignore case.
    EXPECT_EQ(TypeOfExtension(dirs, ".IMG"), "application/x-raw-disk-image");
    EXPECT_EQ(ExtensionOwner(dirs, ".img"), "disk-burner.desktop");
    // Two different ways to have no owner: .sys has a type but no program for it, while .pxe has
    // no type at all.
    EXPECT_EQ(ExtensionOwner(dirs, ".sys"), "");
    EXPECT_EQ(ExtensionOwner(dirs, ".pxe"), "");
    // Once our glob weighs more, the extension is ours and not asked about.
    WriteText(home / "data/mime/globs2", "80:application/x-varnel-imagewright:*.img\n");
    // The user's file now offers 80 against the system's 50, so the type found is our own and the
    // other program's default no longer matters.
    EXPECT_EQ(ExtensionOwner(dirs, ".img"), "");
}

// What one registration did: the extensions the user was asked about, in order, and those the call
// reported as associated.
struct Finished {
    std::vector<std::string> asked;
    std::vector<std::string> associated;
};

// The home is not used inside; the parameter makes callers have one, since the folders come from
// the environment it sets and a registration writes to them. The given answer is returned for each
// question, and every question is recorded.
Finished Register(const TempHome&, const std::string& program, const std::string& list, bool replace) {
    Finished f;
    f.associated = RegisterFileAssociations(XdgDirs::FromEnvironment(), program, list, [&](const std::string& ext) {
        f.asked.push_back(ext);
        return replace;
    });
    return f;
}

// Returns the tool's whole output, so callers search it for the type instead of comparing.
std::string ContentType(const std::string& file) {
    return RunTool({"gio", "info", "-a", "standard::content-type", file});
}

// Each way a program can open a type, against GIO's answer.
TEST(FileAssociations, TheDefaultProgramIsTheOneGioNames) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // relative path, text
        const char* expected;
    };
    // Names the type in its own MimeType= line, which by itself does not make it a default; it
    // needs the cache line below as well.
    const std::string writer = "[Desktop Entry]\nType=Application\nName=W\nExec=true %f\nMimeType=application/x-t;\n";
    const std::pair<std::string, std::string> cache = {"sysdata/applications/mimeinfo.cache",
                                                       "[MIME Cache]\napplication/x-t=w.desktop;\n"};
    // Has no MimeType= line, so it can become the default only through a list that names it.
    const std::string plain = "[Desktop Entry]\nType=Application\nName=P\nExec=true %f\n";
    // Each case adds one more source or obstacle. The files are relative to the home: "data" and
    // "config" are the user's folders, "sysdata" and "sysconfig" the system's, and the user's
    // count first. So a hidden w.desktop in "data" cancels the one in "sysdata" although the cache
    // still lists it.
    const Case cases[] = {
        // MimeType= counts once update-desktop-database has listed it.
        {"MimeType= without mimeinfo.cache", {{"sysdata/applications/w.desktop", writer}}, ""},
        {"mimeinfo.cache",
         {{"sysdata/applications/p.desktop", plain},
          {"sysdata/applications/mimeinfo.cache", "[MIME Cache]\napplication/x-t=p.desktop;\n"}},
         "p.desktop"},
        {"added association",
         {{"sysdata/applications/w.desktop", writer},
          {"data/applications/p.desktop", plain},
          {"config/mimeapps.list", "[Added Associations]\napplication/x-t=p.desktop;\n"}},
         "p.desktop"},
        {"default that is not installed",
         {{"sysdata/applications/w.desktop", writer}, cache,
          {"config/mimeapps.list", "[Default Applications]\napplication/x-t=gone.desktop;\n"}},
         "w.desktop"},
        {"removed association",
         {{"sysdata/applications/w.desktop", writer}, cache,
          {"config/mimeapps.list", "[Removed Associations]\napplication/x-t=w.desktop;\n"}},
         ""},
        {"hidden in the user's folder",
         {{"sysdata/applications/w.desktop", writer}, cache,
          {"data/applications/w.desktop", "[Desktop Entry]\nType=Application\nName=W\nHidden=true\n"}},
         ""},
        {"default over mimeinfo.cache",
         {{"sysdata/applications/w.desktop", writer}, cache,
          {"sysdata/applications/p.desktop", plain},
          {"sysconfig/mimeapps.list", "[Default Applications]\napplication/x-t=p.desktop;\n"}},
         "p.desktop"},
    };
    for (const Case& c : cases) {
        // A new home for each case, so no file of one case can decide the next.
        TempHome home;
        for (const auto& [path, text] : c.files) WriteText(home / path, text);
        EXPECT_EQ(DefaultApplication(XdgDirs::FromEnvironment(), "application/x-t"), c.expected) << c.name;
        // The same expectation is put to GIO itself. If only this line fails, the table is wrong
        // about GIO's rules; if only the line above fails, our lookup differs from them.
        EXPECT_EQ(GioDefault("application/x-t"), c.expected) << c.name;
    }
}

TEST(FileAssociations, AProgramKnownOnlyByItsMimeTypeLineIsAskedAboutAndKept) {
    TempHome home;
    testing::InstallMimeTypeOnlyProgram(home);
    const std::string type = "application/x-raw-disk-image";
    // The rest of the test means nothing unless GIO already names the other program, so a failure
    // here ends it.
    ASSERT_EQ(GioDefault(type), "org.example.DiskWriter.desktop");
    EXPECT_EQ(ExtensionOwner(XdgDirs::FromEnvironment(), ".img"), "org.example.DiskWriter.desktop");
    Finished f = Register(home, "/usr/bin/imagewright", ".img .mnu ", false);
    // Only .img has an owner. The .mnu extension has no type yet and is associated without a
    // question.
    EXPECT_EQ(f.asked, (std::vector<std::string>{".img"}));
    EXPECT_EQ(f.associated, (std::vector<std::string>{".mnu"}));
    // Keep: *.img is still the other type, and the other program opens it.
    const std::string image = home / "boot.img";
    // The file must really exist, since gio info looks at the file itself.
    WriteText(image, std::string(20000, '\xF6'));
    EXPECT_NE(ContentType(image).find("standard::content-type: " + type), std::string::npos) << ContentType(image);
    EXPECT_EQ(GioDefault(type), "org.example.DiskWriter.desktop");
}

// The list is the one for all networks. Although .sys has a type here, no program opens it, so it
// is taken without asking; only .img leads to a question, and the refusal keeps it out of the
// result.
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
    // The blank in the folder name forces quotes around the path, and the field code must stay
    // outside them.
    EXPECT_NE(entry.find("Exec=\"/opt/Var nel/imagewright\" %f\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=ovalgate-imagewright\n"), std::string::npos) << entry;
    EXPECT_NE(ReadText(home / "config/mimeapps.list")
                  .find("application/x-varnel-imagewright=varnel-imagewright.desktop;"),
              std::string::npos);

    // GIO reads the same database as the desktop's file managers.
    const std::string image = home / "boot.img", pxe = home / "menu.pxe";
    WriteText(image, std::string(20000, '\xF6'));
    WriteText(pxe, std::string(2225, '\x01'));
    // This passes only if update-mime-database ran after the package was written, and if our
    // weight of 80 beats the other program's 50 for the same glob.
    EXPECT_NE(ContentType(image).find("standard::content-type: application/x-varnel-imagewright"), std::string::npos)
        << ContentType(image);
    EXPECT_NE(ContentType(pxe).find("standard::content-type: application/x-varnel-imagewright"), std::string::npos)
        << ContentType(pxe);
    // The type's icon is the program's own.
    const std::string icon = RunTool({"gio", "info", "-a", "standard::icon", image});
    // The icon comes from the package's icon element, not from the desktop entry.
    EXPECT_NE(icon.find("ovalgate-imagewright"), std::string::npos) << icon;

    // A second run keeps what the first associated and asks nothing: the
    // extensions are ours now.
    f = Register(home, "/opt/Var nel/imagewright", ".mnu ", true);
    EXPECT_TRUE(f.asked.empty());
    // The second list names only .mnu, yet the package still holds the first run's extensions, in
    // their old order with the new one at the end: they are read back from the package before it
    // is rewritten.
    EXPECT_EQ(PackageExtensions(ReadText(home / "data/mime/packages/varnel-imagewright.xml")),
              (std::vector<std::string>{".img", ".pxe", ".mnu"}));
}

// With no extensions nothing is asked or reported, but the three files are still written; the
// package then declares the type without a single glob.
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
