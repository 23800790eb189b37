// The start-up of bootp, pxedesk or tftpdesk as its program runs it (the
// helper netbind opens the ports), with boxes that are recorded instead of
// shown: prints "started 1|0" and every box's text, each line of it prefixed
// "box: ". The privilege test runs it as users inside and outside the group
// ovalgate, in a network namespace of its own; it is no test by itself (it
// would serve on the machine's adapters).
//
// usage: window_check bootp|pxedesk|tftpdesk
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "main_window.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/qt_reactor.h"
#include "server_window.h"

namespace {

void Print(bool started, const qtk::FakeMessageBoxes& boxes) {
    std::printf("started %d\n", started ? 1 : 0);
    for (const auto& box : boxes.shown)
        for (const QString& line : box.text.split('\n')) std::printf("box: %s\n", line.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc == 2 ? argv[1] : "";
    if (program != "bootp" && program != "pxedesk" && program != "tftpdesk") {
        std::fprintf(stderr, "usage: window_check bootp|pxedesk|tftpdesk\n");
        return 2;
    }
    QApplication app(argc, argv);
    qtk::FakeMessageBoxes boxes;
    qtk::FakeFileChoosers choosers;
    qtk::FakeHelp help;
    if (program == "tftpdesk") {
        tftp::desk::MainWindow window(
            {boxes, choosers, help, tftp::desk::RegistrySettingsKeyOpener(), paths::LogDir() + "/", {}});
        window.show();
        window.Begin();
        Print(window.control().serving(), boxes);
        return 0;
    }
    using namespace servers::desktop;
    qtk::QtReactor loop;
    DesktopProbes probes;
    probes.service = [](const std::string&) { return ServiceState::Absent; };
    probes.dhcpServerRuns = [] { return false; };
    ServerWindow window(program == "bootp" ? kBootpDesktop : kPxeDesktop, loop,
                        WindowKit{&boxes, true, &choosers, &help}, probes);
    window.show();
    Print(window.StartUp(), boxes);
    window.close();
    return 0;
}
