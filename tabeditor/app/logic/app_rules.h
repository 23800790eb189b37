// Start-up and Preferences rules of the editor, without widgets.
#pragma once
#include "editor_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace tabeditor {

// What the desktop boot servers hand over: "/" followed by the client's 12
// hexadecimal digits, and the bootptab file they serve as a second argument
// (without one, the editor's own file). The node address is upper-cased, as
// the file stores node addresses. Any other first argument is no hand-off
// (on this system a leading '/' may just as well start a path).
struct HandOff {
    std::string node;
    std::string file;  // empty: the file named by the setting "File"
};
std::optional<HandOff> ParseHandOff(const std::vector<std::string>& arguments);

// "--mode bootp" or "--mode pxe" (also "--mode=pxe", any letter case): the
// kind of server this run edits for. The desktop boot servers name their own
// kind when they hand a host over, so a BOOTP file is never edited in PXE
// mode because the editor was last used for PXE. It holds for this run only;
// the stored "Application" stays as it is. Takes the option out of
// `arguments`; returns "" or the message for a value that is neither.
std::string TakeModeArgument(std::vector<std::string>& arguments, std::optional<Application>& mode);

// The bootptab file the first-run dialog proposes. An installed program
// (its folder is a "bin" folder, such as /usr/bin) proposes "bootptab" in
// `adminDir`, the administrators' folder, which the group may write (the
// suite's settings folder itself is root's alone); a program run from its
// build tree proposes "bootptab" in its own folder.
std::string DefaultBootptabPath(const std::string& programDir, const std::string& adminDir);
// The same for this program and this machine.
std::string ProposedBootptabPath();

// The Preferences dialog's values.
struct PreferencesValues {
    bool pxe = false;
    bool multiLine = false;  // "&Multi line"
    bool lf = false;         // "&LF"
    std::string ip;          // the IP address field; blank: none
};

// What the dialog opens with: the IP field is blank in PXE mode and when
// no starting number is set; the line end is the open file's (`lf`).
PreferencesValues PreferencesOpening(const CEditorSettings& settings, bool lf);

// OK: the settings take the values and are saved; the new format, line end
// and starting number hold at once. The mode of this run stays as it is
// (it is read once at start); `modeChanged` tells whether the chosen mode
// differs from it, which asks for a restart. Only such a change is stored as
// the application: OK in a run whose mode came from the command line keeps
// the stored one. Returns "" when stored, else the message, and the settings
// stay as they were.
std::string ApplyPreferences(CEditorSettings& settings, const PreferencesValues& values, bool& modeChanged);

// The restart was declined: the stored application goes back to what it was
// when this run started. "" or the message.
std::string KeepRunningMode(CEditorSettings& settings);

inline constexpr const char* kRestartMessage =
    "When changing the application you must restart the editor for the new setting to take effect.\n\n"
    "The Editor will now close.";

}  // namespace tabeditor

namespace tabeditor {
// The main window's caption: "Tabwright - " and the document's title (its
// path and " [modified]"); "Untitled" stands for a document without a file.
std::string MainCaption(const std::string& title);
}  // namespace tabeditor
