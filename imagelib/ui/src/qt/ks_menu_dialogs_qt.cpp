// The create-image dialog and the menu editor in Qt, for the exported functions.
#include <QApplication>
#include <algorithm>
#include <cstring>

#include "create_dialogs.h"
#include "ks_dialogs.h"
#include "ks_menu_dialogs.h"
#include "library_dialogs.h"
#include "menu_sheets.h"

namespace imagelib::dialogs {

// Returns -1 when there is no user interface or no name buffer, 1 when the dialog is accepted and
// 0 when it is dismissed. The record's name and options seed the form.
int CreateImageDialog(CreateImageRecord& record, const std::function<int(CreateImageRecord&)>& create) {
    UserInterface* ui = Ui();
    if (!ui || !record.fileName) return -1;
    CreateForm form(record.system, std::string(record.fileName, strnlen(record.fileName, 255)), record.imageOptions,
                    DriveBPresent());
    qtk::QtFileChoosers choosers;
    ui::CreateImageDialog dialog(static_cast<QWidget*>(record.hwndOwner), form, *ui, choosers, ui::LibraryHelp(),
                                 [&](const CreateChoice& choice) {
                                     // Runs while the dialog is still open. The name goes back
                                     // into the caller's own buffer, which must hold
                                     // kMaxTargetName bytes plus the terminator; longer names are
                                     // cut. Nothing restores the record if the dialog is later
                                     // cancelled.
                                     size_t n = std::min(choice.fileName.size(), kMaxTargetName);
                                     std::memcpy(record.fileName, choice.fileName.data(), n);
                                     record.fileName[n] = 0;
                                     record.imageOptions = choice.imageOptions;
                                     record.sourceDrive = choice.sourceDrive;
                                     record.capacityMB = choice.capacityMB;
                                     return create(record);
                                 });
    return dialog.exec() == QDialog::Accepted ? 1 : 0;
}

MenuSheets* MenuEditorSheets(int32_t application) {
    static int32_t shownApplication = 0;
    static ui::MenuFileChoosers choosers;
    static ui::QtMenuSheets* sheets = nullptr;
    UserInterface* ui = Ui();
    if (!ui) return nullptr;
    shownApplication = application;
    // The sheets are built once and kept, so their callback outlives this call. It reads the
    // static shownApplication when it runs, and so passes on the application of the latest call,
    // not of the first.
    if (!sheets)
        sheets = new ui::QtMenuSheets(*ui, choosers, ui::LibraryHelp(), [](const std::string& path, QWidget* owner) {
            ViewImageRecord record{sizeof(ViewImageRecord), owner, path.c_str(), 0};
            return ViewImage(record, shownApplication);
        });
    return sheets;
}

}  // namespace imagelib::dialogs
