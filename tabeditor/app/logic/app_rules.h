// Start-up and Preferences rules of the editor, without widgets.
#pragma once
#include "editor_settings.h"

#include <optional>
#include <string>
#include <vector>

namespace tabeditor {

// The node address that the desktop boot servers hand over: the argument
// "/" followed by the client's 12 hexadecimal digits. Any other argument is
// no hand-off (on this system a leading '/' may just as well start a path).
std::optional<std::string> HandOffNode(const std::vector<std::string>& arguments);

// The first-run dialog's file: "bootptab" in the program's own folder.
std::string DefaultBootptabPath(const std::string& programDir);

// The Preferences dialog's values.
struct PreferencesValues {
    bool pxe = false;
    bool multiLine = false;  // "&Multi line"
    bool lf = false;         // "&LF"
    std::string ip;          // the IP address field; blank: none
};

// What the dialog opens with: the IP field is blank in PXE mode and when
// no starting number is set.
PreferencesValues PreferencesOpening(const CEditorSettings& settings);

// OK: the settings take the values and are saved; the new format, line end
// and starting number hold at once. The mode of this run stays as it is
// (it is read once at start); true when the stored application changed,
// which asks for a restart.
bool ApplyPreferences(CEditorSettings& settings, const PreferencesValues& values);

// The restart was declined: the stored application goes back to the mode
// this run is in, so that the settings say what the program does.
void KeepRunningMode(CEditorSettings& settings);

inline constexpr const char* kRestartMessage =
    "When changing the application you must restart the editor for the new setting to take effect.\n\n"
    "The Editor will now close.";

}  // namespace tabeditor

namespace tabeditor {
// The main window's caption: "Tabwright - " and the document's title (its
// path and " [modified]"); "Untitled" stands for a document without a file.
std::string MainCaption(const std::string& title);
}  // namespace tabeditor
