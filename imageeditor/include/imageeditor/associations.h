// File associations in the freedesktop.org form, written per user: a
// shared-mime-info package that gives the chosen extensions our type, a
// desktop entry that opens a file of that type with the program, and the
// entry as the type's default in mimeapps.list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace imageeditor {

inline constexpr char kMimeType[] = "application/x-varnel-imagewright";
inline constexpr char kDesktopId[] = "varnel-imagewright.desktop";
inline constexpr char kMimePackage[] = "varnel-imagewright.xml";
// The program's icon in the hicolor theme, installed with it.
inline constexpr char kIconName[] = "ovalgate-imagewright";

// The base directories of the XDG Base Directory rules.
struct XdgDirs {
    std::string dataHome;    // $XDG_DATA_HOME or ~/.local/share
    std::string configHome;  // $XDG_CONFIG_HOME or ~/.config
    std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS or /usr/local/share:/usr/share
    std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS or /etc/xdg
    static XdgDirs FromEnvironment();
};

// An extension the association step accepts: '.' and 1 to 16 letters,
// digits, '_', '-' or '+'. Anything else would reach a glob pattern or a
// file name unchecked.
bool ValidExtension(std::string_view ext);

// One argument of an Exec line, quoted when the Desktop Entry rules ask for
// it, with the escapes of a quoted argument and of a string value. Empty
// when it cannot be written (a control character).
std::string QuoteExecArgument(std::string_view argument);

// The texts of the three files.
std::string DesktopEntryText(const std::string& programPath);
std::string MimePackageText(const std::vector<std::string>& extensions);
// mimeapps.list with our entry as the default of our type; every other line
// is kept.
std::string WithDefaultApplication(std::string_view mimeapps, std::string_view type, std::string_view desktopId);

// The extensions ("*.img" as ".img") that the package text holds.
std::vector<std::string> PackageExtensions(std::string_view packageText);

// The type that the installed globs give "x" + ext (the highest weight
// wins); empty when none does.
std::string TypeOfExtension(const XdgDirs& dirs, std::string_view ext);
// The desktop entry that opens the type, as GIO answers "gio mime TYPE":
// the mimeapps.list defaults, then added associations, then the entries
// that mimeinfo.cache lists for it (from their MimeType=); empty when none.
std::string DefaultApplication(const XdgDirs& dirs, std::string_view type);
// The other program's entry that opens files with this extension, or empty
// when no program does or the extension is already ours.
std::string ExtensionOwner(const XdgDirs& dirs, std::string_view ext);

std::string ReplaceQuestionText(std::string_view ext);

// Associates the extensions of `list` (SplitExtensions' rules) with the
// program, asking `replace` for each one another program owns (true:
// Replace, false: Keep), then writes the desktop entry and the default
// whatever the list held. Returns the extensions associated. Write failures
// are ignored, as the files are only a convenience.
std::vector<std::string> RegisterFileAssociations(const XdgDirs& dirs, const std::string& programPath,
                                                  const std::string& list,
                                                  const std::function<bool(const std::string& ext)>& replace);

}  // namespace imageeditor
