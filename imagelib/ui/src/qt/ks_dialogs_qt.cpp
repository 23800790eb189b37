// The library's dialogs in Qt, for the exported functions.
#include <QApplication>
#include <cstdlib>

#include "image_view_window.h"
#include "ks_dialogs.h"
#include "library_dialogs.h"

namespace imagelib::dialogs {
namespace {

bool gViewOpen = false;

// The host's QApplication, or one the library makes when the host has none
// and a display (or Qt platform) is named: a C host gets windows too. A Qt
// host without widgets (QCoreApplication) gets none.
bool HaveApplication() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    if (QCoreApplication::instance()) return false;
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
    static int argc = 1;
    static char name[] = "imagewright";
    static char* argv[] = {name, nullptr};
    // Lives as long as the process: Qt's own globals are gone by the time
    // a static destructor could end it.
    new QApplication(argc, argv);
    return true;
}

}  // namespace

UserInterface* Ui() {
    static ui::QtUserInterface ui;
    return HaveApplication() ? &ui : nullptr;
}

std::unique_ptr<ProgressSink> OpenProgress(const std::string& caption, const std::string& firstLine) {
    if (!HaveApplication()) return nullptr;
    return std::make_unique<ui::ProgressWindowSink>(QApplication::activeWindow(), QString::fromStdString(caption),
                                                    QString::fromStdString(firstLine));
}

bool Busy() { return ui::ProgressWindow::AnyOpen() || gViewOpen; }

int32_t ViewImage(const ViewImageRecord& record, int32_t application) {
    UserInterface* ui = Ui();
    ImageContext context(ui);
    int result = context.OpenImage(record.fileName);
    if (result != 0 || !ui) return result;
    auto* owner = static_cast<QWidget*>(record.hwndOwner);
    gViewOpen = true;
    {
        ui::ImageViewWindow window(context, *ui, ui::HelpRoute{owner, record.helpMessage}, application, owner);
        window.exec();
    }
    gViewOpen = false;
    context.CloseImage();
    return 0;
}

}  // namespace imagelib::dialogs
