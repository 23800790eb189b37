// The application object's state and the main dialog's actions, without a
// window: what is passed to the library and how "Path" follows the results.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "imageeditor/library.h"
#include "imageeditor/settings.h"

namespace imageeditor {

class Editor {
public:
    // `write`: writes one settings value (WriteSetting in the program).
    Editor(ImageLibrary& library, AppSettings settings, SettingWriter write = WriteSetting);

    const AppSettings& settings() const { return settings_; }

    // The create dialogs of the library, starting in Path: system 1 TCP/IP
    // (or PXE), 2 NetWare. On 0, Path becomes the created file's folder and
    // is written. Returns the library's result.
    int32_t CreateImage(KSWindow owner, uint32_t system);
    // Menu type 1 TCP/IP, 2 NetWare, 4 PXE, likewise.
    int32_t CreateMenu(KSWindow owner, uint32_t menuType);

    // Asks for a file (starting in Path; nothing means Cancel) and views it,
    // asking again while the library refuses the file. The file viewed sets
    // Path to its folder.
    using Chooser = std::function<std::optional<std::string>(const std::string& startFolder)>;
    void EditExisting(KSWindow owner, const Chooser& choose);

    // The library's view of `file`; a name longer than the library's buffer
    // is refused with -5 before the library is called.
    int32_t ViewFile(KSWindow owner, const std::string& file);

    // The Network Selection dialog's OK: the flags, then all four values.
    // Empty when stored; else the message, and the flags stay as they were.
    std::string SetNetworks(const Networks& networks);

    // The message of a "Path" that could not be stored by the last create
    // or view call; empty when it was stored (or nothing was to be stored).
    const std::string& writeError() const { return writeError_; }

private:
    void SetPath(const std::string& folder);

    ImageLibrary& library_;
    AppSettings settings_;
    SettingWriter write_;
    std::string writeError_;
};

}  // namespace imageeditor
