// control: loads a settings applet by path and drives its CPlApplet entry as
// a control panel does (desktop entries run it with the applet's path).
//   control APPLET.so [--page N] [--grab FILE]
// --page N opens the applet's page N (0-2) and --grab FILE saves a picture
// of the dialog and closes it (scripts/screenshots).
#include <dlfcn.h>

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <string>

#include "applets/cpl.h"
#include "qtk/command_line.h"
#include "qtk/grab.h"

namespace {

// For pictures: a "not running" question is answered Yes, the sheet turned
// to the page asked for, then the dialog saved. A box that ends the applet
// (an error) is saved in the dialog's place, and closed.
void ArmGrab(const QString& file, int page) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, file, page] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        if (modal->objectName() == "messageBox") {
            if (auto* yes = modal->findChild<QPushButton*>("yesButton")) {
                yes->click();
                return;
            }
        } else if (auto* sheet = modal->findChild<QTabWidget*>("sheet")) {
            sheet->setCurrentIndex(page);
        }
        timer->stop();
        qtk::GrabLater(modal, file, 300, [modal](bool written) {
            if (!written) std::fprintf(stderr, "control: the picture could not be saved\n");
            modal->close();
        });
    });
    timer->start(50);
}

}  // namespace

int main(int argc, char** argv) {
    const qtk::CommandLineSpec spec = {"control", "Opens a settings applet (bootpanel.so, pxepanel.so).", nullptr,
                                       "APPLET.so", 1,
                                       {{"--page", "N", "open the applet's page N (0-2)"},
                                        {"--grab", "FILE", "save a picture of the dialog to FILE and close it"}}};
    if (const auto code = qtk::AnswerCommandLine(argc, argv, spec)) return *code;
    QApplication qapp(argc, argv);
    const QStringList args = qapp.arguments();
    if (args.size() < 2 || args[1].startsWith('-')) {
        std::fprintf(stderr, "Usage: control APPLET.so [--page N] [--grab FILE]\n");
        return 2;
    }
    // Loaded by path only, never looked up on the library search path.
    std::string path = args[1].toStdString();
    if (path.find('/') == std::string::npos) path = "./" + path;
    int page = 0;
    if (int i = args.indexOf("--page"); i > 0 && i + 1 < args.size()) page = args[i + 1].toInt();
    const QString grab = qtk::GrabFileArgument(args);

    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "control: cannot load %s: %s\n", path.c_str(), dlerror());
        return 1;
    }
    auto entry = reinterpret_cast<applets::CplAppletFunction>(dlsym(module, applets::kCplEntryName));
    if (!entry || entry(nullptr, applets::CPL_INIT, 0, 0) == 0) {
        std::fprintf(stderr, "control: %s is not a settings applet\n", path.c_str());
        dlclose(module);
        return 1;
    }
    const long count = entry(nullptr, applets::CPL_GETCOUNT, 0, 0);
    long shown = 0;
    for (long i = 0; i < count; ++i) {
        applets::CPLINFO info;
        entry(nullptr, applets::CPL_INQUIRE, i, reinterpret_cast<intptr_t>(&info));
        if (!grab.isEmpty()) ArmGrab(grab, page);
        shown += entry(nullptr, applets::CPL_DBLCLK, i, 0);
        entry(nullptr, applets::CPL_STOP, i, 0);
    }
    entry(nullptr, applets::CPL_EXIT, 0, 0);
    dlclose(module);
    return shown > 0 || count == 0 ? 0 : 1;
}
