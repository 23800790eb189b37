#include "desktop_main.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "qtk/choosers.h"
#include "qtk/command_line.h"
#include "qtk/grab.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/qt_reactor.h"
#include "qtk/when_exposed.h"
#include "server_window.h"

namespace servers::desktop {

int RunDesktopServer(const DesktopTraits& traits, int argc, char** argv) {
    // Before any window, socket or settings file.
    const std::string summary = std::string(traits.title) +
                                (traits.kind == ServerKind::Bootp ? ": answers BOOTP requests" : ": answers PXE requests") +
                                " of the clients in its bootptab, in a window.";
    const qtk::CommandLineSpec spec = {traits.program, summary.c_str(), traits.version, "", 0,
                                       {{"--grab", "FILE", "save a picture of the window to FILE and exit"}},
                                       "The settings are those of the service, stored in the machine settings."};
    if (const auto code = qtk::AnswerCommandLine(argc, argv, spec)) return *code;

    // SIGTERM and SIGINT close the window as Exit does, so the exit line is
    // written and the sockets are closed. Blocked before any thread starts.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    const int endingFd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);

    QApplication app(argc, argv);
    QApplication::setApplicationName(traits.program);
    qtk::QtReactor loop;
    qtk::HelpWindow help(traits.program, traits.title);
    // An open help window does not keep the program running once its
    // window has gone (Exit, or the end signal).
    help.setAttribute(Qt::WA_QuitOnClose, false);
    qtk::QtMessageBoxes boxes(traits.title, &help);
    qtk::QtFileChoosers choosers;
    // The ports and neighbour entries through the helper netbind (the probes' default).
    ServerWindow window(traits, loop, WindowKit{&boxes, false, &choosers, &help}, DesktopProbes{});

    QSocketNotifier* notifier = nullptr;
    if (endingFd >= 0) {
        notifier = new QSocketNotifier(endingFd, QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, endingFd] {
            signalfd_siginfo info;
            while (::read(endingFd, &info, sizeof info) == sizeof info) {
            }
            window.close();
        });
    }

    window.show();
    if (const QString grab = qtk::GrabFileArgument(QApplication::arguments()); !grab.isEmpty())
        qtk::GrabLater(&window, grab);
    int code = 0;
    // The start-up runs once the window is on the screen: its boxes belong
    // to it and open over it.
    qtk::WhenExposed(&window, [&] {
        if (!window.StartUp()) {
            code = 1;
            window.close();
        }
    });
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    const int rc = app.exec();
    if (endingFd >= 0) ::close(endingFd);
    return code ? code : rc;
}

}  // namespace servers::desktop
