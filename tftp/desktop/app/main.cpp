// tftpdesk: the TFTP server as a desktop program.
#include <QApplication>

#include "desk_app.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/command_line.h"
#include "qtk/grab.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

int main(int argc, char** argv) {
    // Before any window, socket or settings file.
    const qtk::CommandLineSpec spec = {"tftpdesk", "The Varnel TFTP server in a window: serves files by TFTP.",
                                       tftp::desk::kVersionText, "", 0,
                                       {{"--grab", "FILE", "save a picture of the window to FILE and exit"}}};
    if (const auto code = qtk::AnswerCommandLine(argc, argv, spec)) return *code;
    QApplication app(argc, argv);
    QApplication::setApplicationName("tftpdesk");
    qtk::HelpWindow help("tftpdesk", tftp::desk::kProgramName);
    // Closing the main window ends the program, also with the help window open.
    help.setAttribute(Qt::WA_QuitOnClose, false);
    qtk::QtMessageBoxes boxes(tftp::desk::kProgramName, &help);
    qtk::QtFileChoosers choosers;
    // The default log folder: the suite's log folder, since the program's own
    // folder is not writable once installed.
    const std::string folder = paths::LogDir() + "/";
    tftp::desk::DeskApplication desk({boxes, choosers, help, tftp::desk::RegistrySettingsKeyOpener(), folder, {}});
    if (!desk.Start()) return desk.exitCode();
    // scripts/screenshots: a picture of the window (or the dialog on top).
    const QString grab = qtk::GrabFileArgument(QCoreApplication::arguments());
    if (!grab.isEmpty()) qtk::GrabLater(desk.window(), grab);
    return app.exec();
}
