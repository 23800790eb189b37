// The applet module's one export. APPLET_PXE selects the PXE applet.
#include <QApplication>
#include <QWidget>

#include "applet_dialog.h"
#include "applets/cpl.h"
#include "platform/proc.h"
#include "qtk/choosers.h"
#include "qtk/help.h"

namespace {

#ifdef APPLET_PXE
// Fixed when the module is built: the same source gives one module per applet, and the rest of the
// code asks the traits of kKind for names, texts and help.
constexpr applets::AppletKind kKind = applets::AppletKind::Pxe;
#else
constexpr applets::AppletKind kKind = applets::AppletKind::Bootp;
#endif

// Builds a fresh app for each double-click. The services struct holds references to the boxes,
// choosers and help window, so these locals must live until RunSettingsFlow returns; dialog.exec()
// blocks until then.
int DoubleClick(void* window) {
    // The host owns the application object, as the control panel owns the
    // message loop; without one no window can be shown.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    applets::CAppletApp app(kKind);
    app.otherDhcpServer = applets::CAppletApp::DhcpServiceActive;
    const auto& traits = app.traits();
    applets::QtBoxes boxes;
    qtk::QtFileChoosers choosers;
    qtk::HelpWindow help(traits.helpProgram, traits.name);
    applets::DialogServices services{boxes, choosers, help, applets::DetachedSpawner()};
    return applets::RunSettingsFlow(app, services, applets::CAppletApp::HostAddresses(), static_cast<QWidget*>(window),
                                    [](applets::CAppletDlg& dialog) { return dialog.exec(); });
}

}  // namespace

// C linkage and default visibility keep the plain name in the module's symbol table, where the
// host looks it up.
extern "C" __attribute__((visibility("default"))) long CPlApplet(void* window, unsigned message, intptr_t param1,
                                                                  intptr_t param2) {
    using namespace applets;
    switch (message) {
        case CPL_INIT: return 1;
        case CPL_GETCOUNT: return 1;
        case CPL_INQUIRE: {
            auto* info = reinterpret_cast<CPLINFO*>(param2);
            // param1 is the applet's number. CPL_GETCOUNT reports one applet, so 0 is the one
            // valid value, here and for CPL_DBLCLK.
            if (param1 != 0 || !info) return 0;
            const auto& traits = TraitsOf(kKind);
            info->idIcon = traits.icon;
            info->name = traits.name;
            info->info = traits.description;
            info->data = 0;
            return 0;
        }
        case CPL_DBLCLK: return param1 == 0 ? DoubleClick(window) : 0;
        default: return 0;
    }
}
