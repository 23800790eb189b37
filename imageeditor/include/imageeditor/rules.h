// The image editor program's rules that need no window: texts, the library
// version check, the button layout of the main dialog, the extension list of
// the first-run wizard and the start-up drive check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace imageeditor {

inline constexpr char kProgramName[] = "Varnel Imagewright";
inline constexpr char kProgramVersion[] = "v1.20 build 1";
inline constexpr char kIncompatibleLibrary[] = "This program is not compatible with the version of the library libimagewright.so";
inline constexpr char kRemovableDriveCaption[] = "Diskforge";
inline constexpr char kRemovableDriveText[] =
    "If you are running this program from a floppy disk or CD-ROM, please copy it to a local hard drive, or "
    "network drive before installing the program.\n\nDo you want to continue?";

// The longest file name the library's 256-byte name buffers hold.
inline constexpr size_t kMaxFileName = 255;

// The program's version text with the library's version appended:
// "v1.20 build 1 (library: v1.20 build 2)".
std::string VersionText(uint32_t libraryVersion);

// The library is accepted when bits 16-31 of its version, their lowest four
// bits ignored, are 0x0120 (1.20 to 1.2F, any build).
bool LibraryAccepted(uint32_t libraryVersion);

// The file named on the command line: every argument after the program's
// name, joined by single blanks, so that "imagewright x y.mnu" typed without
// quotes names the file "x y.mnu" as the whole command line did.
std::string CommandLineFile(const std::vector<std::string>& arguments);

// The folder of a path: the text up to and including its last '/'; empty
// when there is none.
std::string FolderOf(std::string_view path);

// The folder the create and open choosers start in: the stored "Path";
// the user's home when none is stored or it names the program's own folder
// (where the program lives is no place for a user's files).
std::string StartFolder(const std::string& stored, const std::string& programFolder, const std::string& home);
// $HOME, else the account's home, with a trailing '/'.
std::string HomeFolder();

struct Networks {
    bool tcpip = true;
    bool pxe = true;
    bool netware = true;
    bool operator==(const Networks&) const = default;
};

// Control ids of the main dialog.
enum ButtonId : int {
    kExit = 2,
    kHelp = 9,
    kCreateNetWareImage = 10,
    kCreateImage = 11,
    kCreatePxeMenu = 12,
    kEditExisting = 25,
    kCreateNetWareMenu = 1022,
    kCreateTcpipMenu = 1023,
};

// Where the main dialog's buttons stand, in dialog units.
struct ButtonLayout {
    struct Place {
        int id;
        int y;
    };
    std::vector<Place> column;  // the visible create buttons, then Edit
    int bottomRow = 0;          // Help and Exit
    int width = 235;
    int height = 0;
};
inline constexpr int kColumnLeft = 100, kColumnWidth = 120, kButtonHeight = 14;
inline constexpr int kHelpLeft = 7, kExitLeft = 170, kRowButtonWidth = 50;
ButtonLayout LayoutButtons(const Networks& networks);

// The extensions the wizard's last page offers: ".img .mnu " for TCP/IP,
// ".sys .mlt " for NetWare, ".pxe " for PXE.
std::string ExtensionList(const Networks& networks);

// The extensions of a list as the association step takes them: a blank is
// appended, then each piece before a blank is one extension; an empty piece
// (two blanks in a row, or a leading blank) ends the list there.
std::vector<std::string> SplitExtensions(std::string list);

// Whether the device major:minor is a removable block device (itself or the
// disk it is a partition of, under sysRoot/dev/block) or holds an iso9660
// file system (a line of mountinfo, /proc/self/mountinfo's format).
bool RemovableOrOpticalDevice(const std::string& sysRoot, std::string_view mountinfo, unsigned major,
                              unsigned minor);

// The same for the device that holds `file` (the running program), judged
// from /sys and /proc/self/mountinfo.
bool OnRemovableOrOpticalDrive(const std::string& file);

}  // namespace imageeditor
