// The program's start-up, in its order: the refusal as root on settings
// others may write, version texts, the library check, the start-up drive
// warning, the settings or the first-run wizard, then the file named on the
// command line or the main dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imageeditor/associations.h"
#include "imageeditor/library.h"

class QWidget;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace imageeditor {

struct AppServices {
    qtk::MessageBoxes& boxes;       // captioned with the program's name
    qtk::MessageBoxes& driveBoxes;  // captioned "Diskforge"
    qtk::FileChoosers& choosers;
    qtk::Help& help;
    std::string programPath;
    std::function<bool()> onRemovableDrive;
    XdgDirs xdg;
    // Called with the main dialog once it is shown.
    std::function<void(QWidget*)> mainShown = {};
};

// Runs the program with `library` (loaded; its version not yet checked)
// and the command line `arguments` (the program's name first). Returns the
// exit code.
int RunEditor(ImageLibrary& library, const std::vector<std::string>& arguments, const AppServices& services);

}  // namespace imageeditor
