// A C program linked only against libimagewright.so calls the exported
// functions by name; the images it made are judged by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "disk_fixtures.h"

namespace imagelib::test {
namespace {

// Built beside this test program.
std::string ClientPath() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/ks_client";
}

TEST(KsInterface, CProgramByExportedNames) {
    DriveSettings settings;
    std::string source = settings.dir() / "source.img";
    MakeDiskette(source, 1440, BootDisketteFiles());
    settings.SetDrive(0, source);
    std::string work = settings.dir() / "work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);

    // Linked against the library, which it names as a dependency.
    int status = -1;
    bool needsLibrary = false;
    for (const std::string& line : ToolLines({"readelf", "-d", ClientPath()}, &status))
        if (line.find("NEEDED") != std::string::npos && line.find("[libimagewright.so]") != std::string::npos)
            needsLibrary = true;
    EXPECT_TRUE(needsLibrary) << ClientPath();

    // A C host without a display: the library opens no window and answers
    // the questions itself (the client expects -4 where one would be
    // asked). With a display or a Qt platform named, it would make a
    // QApplication and wait for someone to answer its dialogs.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    RunResult r = RunTool({ClientPath(), work});
    EXPECT_EQ(r.status, 0) << ClientPath() << "\n" << r.output;

    std::string image = work + "/boot.img";
    ExpectFsckClean(image, 4096);
    EXPECT_EQ(Mtype(image, 4096, "X/Y/A.TXT"), std::vector<uint8_t>({'f', 'i', 'r', 's', 't', ' ', 'f', 'i', 'l', 'e', '\n'}));
    EXPECT_EQ(Mtype(image, 4096, "B.TXT").size(), 12u);
    EXPECT_EQ(Mtype(image, 4096, "IO.SYS"), Pattern(3000, 1));
    // The library told why the third add stopped.
    EXPECT_NE(r.output.find("Add file: File \"A.TXT\" exists, replace it?"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace imagelib::test
