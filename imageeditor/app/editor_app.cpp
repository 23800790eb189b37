#include "editor_app.h"

#include <QTimer>

#include "dialogs.h"
#include "imageeditor/editor.h"
#include "imageeditor/settings.h"
#include "qtk/message_boxes.h"

namespace imageeditor {

namespace {

// Path is empty: the user's home and all three networks, then the wizard,
// whose Finish stores them. False when it was cancelled (nothing is written
// then).
bool RunFirstRunWizard(AppSettings& settings, const AppServices& s) {
    settings.path = StartFolder("", FolderOf(s.programPath), HomeFolder());
    settings.networks = {};
    SettingsWizard wizard(settings.networks, s.help, s.boxes, [&settings](const Networks& networks) {
        AppSettings chosen = settings;
        chosen.networks = networks;
        return SaveSettings(chosen);
    });
    if (wizard.exec() != QDialog::Accepted) return false;
    settings.networks = wizard.networks();
    RegisterFileAssociations(s.xdg, s.programPath, wizard.extensionList(),
                             [&](const std::string& ext) { return AskReplaceAssociation(nullptr, ext); });
    return true;
}

}  // namespace

int RunEditor(ImageLibrary& library, const std::vector<std::string>& arguments, const AppServices& s) {
    // Run as root, the editor would write to the diskette devices the
    // machine settings name.
    if (qtk::RefusedAsRootOnSharedSettings(s.boxes, "imagewright")) return 1;
    const uint32_t version = library.Version();
    const QString versionText = QString::fromStdString(VersionText(version));
    if (!LibraryAccepted(version)) {
        s.boxes.Error(nullptr, kIncompatibleLibrary);
        return 1;
    }
    if (s.onRemovableDrive && s.onRemovableDrive()) {
        qtk::Message question{qtk::Icon::Error, kRemovableDriveText, qtk::Buttons::YesNo};
        if (s.driveBoxes.Show(nullptr, question) == qtk::Answer::No) return 0;
    }
    AppSettings settings = LoadSettings();
    if (settings.path.empty() && !RunFirstRunWizard(settings, s)) return 0;
    // The choosers start in the stored folder; never in the program's own.
    settings.path = StartFolder(settings.path, FolderOf(s.programPath), HomeFolder());

    Editor editor(library, settings);
    const std::string file = CommandLineFile(arguments);
    if (!file.empty()) {
        // Viewed with no owner window; whatever the result, the program ends.
        editor.ViewFile(nullptr, file);
        return 0;
    }
    MainDialog dialog(editor, versionText, s.choosers, s.help, s.boxes);
    if (s.mainShown) QTimer::singleShot(0, &dialog, [&] { s.mainShown(&dialog); });
    dialog.exec();
    return 0;
}

}  // namespace imageeditor
