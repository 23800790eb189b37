/*
 * Checks the editor's decision rules, mostly as tables of inputs and expected results passed to
 * plain functions. The rows are tested with EXPECT, so one failing row does not hide the later
 * ones. Button layout and extension list start from the same three network flags, in the order
 * TCP/IP, PXE, NetWare. Only the device test needs files: it builds a small copy of the sysfs
 * layout in a temporary folder and passes its root in.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "imageeditor/rules.h"
#include "temp_home.h"

namespace imageeditor {
namespace {

TEST(EditorRules, LibraryVersionCheckIgnoresTheLowDigitAndTheBuild) {
    // The top twelve bits decide: they must be 0x012. So 0x012F0007 passes, its F being the
    // ignored digit, while 0x01300002 and 0x01100002 miss by one step either way and 0x02200002
    // differs in the major number.
    const struct {
        uint32_t version;
        bool accepted;
    } cases[] = {{0x01200002, true}, {0x01200000, true}, {0x012FFFFF, true}, {0x012F0007, true},
                 {0x01300002, false}, {0x01100002, false}, {0x02200002, false}, {0x00000000, false}};
    for (const auto& c : cases) EXPECT_EQ(LibraryAccepted(c.version), c.accepted) << std::hex << c.version;
}

TEST(EditorRules, VersionTextNamesTheLibrary) {
    EXPECT_EQ(VersionText(0x01200002), "v1.20 build 1 (library: v1.20 build 2)");
    // The version digits are printed in hexadecimal and the build in decimal: 0x2F gives 2F, and
    // 0x0105 gives 261. The part before the bracket does not depend on the argument.
    EXPECT_EQ(VersionText(0x012F0105), "v1.20 build 1 (library: v1.2F build 261)");
}

TEST(EditorRules, CommandLineIsOneFileName) {
    EXPECT_EQ(CommandLineFile({"imagewright"}), "");
    EXPECT_EQ(CommandLineFile({"imagewright", "/srv/x y.mnu"}), "/srv/x y.mnu");
    // Typed without quotes: the whole line is still the name.
    EXPECT_EQ(CommandLineFile({"imagewright", "/srv/x", "y.mnu"}), "/srv/x y.mnu");
    // Quotes that reach the program are part of the name and are not stripped.
    EXPECT_EQ(CommandLineFile({"imagewright", "\"/srv/a.img\""}), "\"/srv/a.img\"");
}

TEST(EditorRules, FolderKeepsItsSlash) {
    EXPECT_EQ(FolderOf("/boot/img/a.img"), "/boot/img/");
    EXPECT_EQ(FolderOf("/a.img"), "/");
    // With no slash there is no folder to name, so the result is empty rather than the current
    // folder.
    EXPECT_EQ(FolderOf("a.img"), "");
}

TEST(EditorRules, ButtonsStandByTheChosenNetworks) {
    using P = std::vector<std::pair<int, int>>;
    // Buttons stand 20 apart from y = 20, without gaps for the ones left out. The image button
    // needs TCP/IP or PXE, and Edit Existing closes the column in each row. The bottom row comes
    // 20 below the last button but not above 90: a last button at 120 gives 140, while one at 60
    // would give 80 and gets 90.
    const struct {
        Networks networks;
        P column;
        int bottom;
    } cases[] = {
        {{true, true, true},
         {{kCreateImage, 20}, {kCreateTcpipMenu, 40}, {kCreatePxeMenu, 60}, {kCreateNetWareImage, 80},
          {kCreateNetWareMenu, 100}, {kEditExisting, 120}},
         140},
        {{true, false, false}, {{kCreateImage, 20}, {kCreateTcpipMenu, 40}, {kEditExisting, 60}}, 90},
        {{false, false, true}, {{kCreateNetWareImage, 20}, {kCreateNetWareMenu, 40}, {kEditExisting, 60}}, 90},
        {{false, true, false}, {{kCreateImage, 20}, {kCreatePxeMenu, 40}, {kEditExisting, 60}}, 90},
        {{false, false, false}, {{kEditExisting, 20}}, 90},
        {{true, true, false}, {{kCreateImage, 20}, {kCreateTcpipMenu, 40}, {kCreatePxeMenu, 60}, {kEditExisting, 80}},
         100},
    };
    for (const auto& c : cases) {
        ButtonLayout layout = LayoutButtons(c.networks);
        P column;
        for (const auto& place : layout.column) column.emplace_back(place.id, place.y);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(layout.bottomRow, c.bottom);
        EXPECT_EQ(layout.height, c.bottom + 39);
        EXPECT_EQ(layout.width, 235);
    }
}

TEST(EditorRules, ExtensionListFollowsTheNetworks) {
    // Each extension is followed by a space, the last one too, and .pxe comes after the NetWare
    // pair although its flag stands before NetWare's.
    EXPECT_EQ(ExtensionList({true, true, true}), ".img .mnu .sys .mlt .pxe ");
    EXPECT_EQ(ExtensionList({true, true, false}), ".img .mnu .pxe ");
    EXPECT_EQ(ExtensionList({false, false, true}), ".sys .mlt ");
    EXPECT_EQ(ExtensionList({false, false, false}), "");
}

TEST(EditorRules, ExtensionsEndAtAnEmptyPiece) {
    using V = std::vector<std::string>;
    // A space ends a piece, and the first empty piece ends the list. In the first row that is the
    // harmless end after the trailing space; in the third the doubled space cuts off .mnu, and a
    // leading space leaves nothing at all.
    const struct {
        const char* list;
        V extensions;
    } cases[] = {
        {".img .mnu .pxe ", {".img", ".mnu", ".pxe"}},
        {".img .mnu", {".img", ".mnu"}},
        {".img  .mnu", {".img"}},
        {" .img", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitExtensions(c.list), c.extensions) << c.list;
}

TEST(EditorRules, RemovableOrOpticalDeviceFromSysfsAndMounts) {
    testing::TempHome sys;
    // 8:0 a fixed disk with partition 8:1; 8:16 a USB stick with partition
    // 8:17; 11:0 a CD drive that reports itself fixed.
    auto disk = [&](const std::string& name, const char* removable) {
        // Only whole disks get a removable file, as in sysfs. The partition folders lie inside the
        // disk's folder, so 8:17 can be found removable only by way of its parent, sdb.
        testing::WriteText(sys / ("devices/" + name + "/removable"), removable);
    };
    disk("sda", "0\n");
    disk("sdb", "1\n");
    disk("sr0", "0\n");
    testing::WriteText(sys / "devices/sda/sda1/partition", "1\n");
    testing::WriteText(sys / "devices/sdb/sdb1/partition", "1\n");
    // The links map a major:minor pair to its device folder; their parent folder has to exist
    // before they are made.
    std::filesystem::create_directories(sys / "dev/block");
    for (auto [id, target] : {std::pair{"8:0", "sda"}, {"8:1", "sda/sda1"}, {"8:16", "sdb"}, {"8:17", "sdb/sdb1"},
                              {"11:0", "sr0"}})
        std::filesystem::create_directory_symlink(sys / ("devices/" + std::string(target)), sys / ("dev/block/" + std::string(id)));
    // Lines in the form of /proc/self/mountinfo: the third field is major:minor, and the file
    // system type follows the lone dash.
    const std::string mounts =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "30 22 11:0 / /media/cdrom ro,relatime shared:5 - iso9660 /dev/sr0 ro\n"
        "31 22 0:45 / /opt/app rw master:3 - overlay overlay rw\n";
    // 11:0 is expected true against its own removable flag of 0. 0:45 is mounted but has no block
    // device link, and 9:9 appears nowhere; both count as not removable instead of failing.
    const struct {
        unsigned major, minor;
        bool removable;
    } cases[] = {{8, 0, false}, {8, 1, false}, {8, 16, true}, {8, 17, true}, {11, 0, true}, {0, 45, false}, {9, 9, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RemovableOrOpticalDevice(sys.path(), mounts, c.major, c.minor), c.removable)
            << c.major << ":" << c.minor;
}

}  // namespace
}  // namespace imageeditor
