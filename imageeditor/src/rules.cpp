/*
 * Holds the program's small decisions apart from its windows: version texts, start folders, which
 * buttons show and where, which extensions belong to which networks, and whether a file lies on a
 * removable or optical drive. The functions keep no state and mostly work on their arguments
 * alone; HomeFolder and OnRemovableOrOpticalDrive also ask the system.
 */
#include "imageeditor/rules.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace imageeditor {

// The top byte and the next are printed in hexadecimal, the low 16 bits in decimal: 0x01230005
// gives "v1.23 build 5".
std::string VersionText(uint32_t v) {
    char dll[64];
    std::snprintf(dll, sizeof dll, " (library: v%X.%02X build %u)", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF);
    return std::string(kProgramVersion) + dll;
}

bool LibraryAccepted(uint32_t v) { return ((v >> 16) & 0xFFF0) == 0x0120; }

// Joins the arguments after the program name with blanks, so an unquoted path survives: "/a/My"
// and "x.img" become "/a/My x.img".
std::string CommandLineFile(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) line += ' ';
        line += arguments[i];
    }
    return line;
}

std::string StartFolder(const std::string& stored, const std::string& programFolder, const std::string& home) {
    if (stored.empty() || stored == programFolder) return home;
    return stored;
}

std::string HomeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env) home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    // The result ends in '/' in every case, and is "/" when no home is known.
    if (home.empty() || home.back() != '/') home += '/';
    return home;
}

// Keeps the slash: "/a/b.img" gives "/a/", a bare name gives "".
std::string FolderOf(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

ButtonLayout LayoutButtons(const Networks& n) {
    ButtonLayout layout;
    int y = 20;
    const struct {
        int id;
        bool visible;
    } order[] = {{kCreateImage, n.tcpip || n.pxe},
                 {kCreateTcpipMenu, n.tcpip},
                 {kCreatePxeMenu, n.pxe},
                 {kCreateNetWareImage, n.netware},
                 {kCreateNetWareMenu, n.netware}};
    for (const auto& b : order) {
        if (!b.visible) continue;
        layout.column.push_back({b.id, y});
        y += 20;
    }
    layout.column.push_back({kEditExisting, y});
    // With all networks on, Edit stands at 120, the bottom row at 140 and the height is 179. With
    // none, Edit stands at 20 and the minimum of 90 applies, giving 129.
    layout.bottomRow = std::max(y + 20, 90);
    layout.height = layout.bottomRow + 39;
    return layout;
}

std::string ExtensionList(const Networks& n) {
    std::string list;
    if (n.tcpip) list += ".img .mnu ";
    if (n.netware) list += ".sys .mlt ";
    if (n.pxe) list += ".pxe ";
    return list;
}

std::vector<std::string> SplitExtensions(std::string list) {
    std::vector<std::string> out;
    // The added blank closes the last item; the loop then stops at the first empty item.
    list += ' ';
    for (;;) {
        size_t blank = list.find(' ');
        if (blank == std::string::npos || blank == 0) break;
        out.push_back(list.substr(0, blank));
        list.erase(0, blank + 1);
    }
    return out;
}

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace

bool RemovableOrOpticalDevice(const std::string& sysRoot, std::string_view mountinfo, unsigned major,
                              unsigned minor) {
    const std::string id = std::to_string(major) + ":" + std::to_string(minor);
    // mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS"
    std::istringstream lines{std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string mountId, parent, device, field;
        if (!(fields >> mountId >> parent >> device) || device != id) continue;
        // The number of tags varies, so fields are skipped up to the lone "-" that precedes the
        // file system type.
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (field == "-" && fields >> type && type == "iso9660") return true;
    }
    // A partition has no "removable" of its own: the disk above it does.
    const std::string dev = sysRoot + "/dev/block/" + id;
    if (ReadSmallFile(dev + "/removable") == "1") return true;
    struct stat st;
    // The /sys/dev/block entry is a link into the partition's folder, so ".." leads to its disk.
    if (::stat((dev + "/partition").c_str(), &st) == 0 && ReadSmallFile(dev + "/../removable") == "1") return true;
    return false;
}

bool OnRemovableOrOpticalDrive(const std::string& file) {
    struct stat st;
    // A file that cannot be examined counts as not removable.
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return false;
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return RemovableOrOpticalDevice("/sys", text.str(), major(st.st_dev), minor(st.st_dev));
}

}  // namespace imageeditor
