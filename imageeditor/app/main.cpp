// imagewright: the image editor program over libimagewright.so.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QStyle>
#include <cstdint>
#include <cstdio>

#include "editor_app.h"
#include "imageeditor/associations.h"
#include "imageeditor/rules.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/command_line.h"
#include "qtk/grab.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

int main(int argc, char** argv) {
    const qtk::CommandLineSpec spec = {"imagewright", "Varnel Imagewright: creates and edits boot image files.",
                                       imageeditor::kProgramVersion, "[FILE]", SIZE_MAX,
                                       {{"--grab", "FILE", "save a picture of the window to FILE and exit"}}};
    // The words after the options make one file name, as the program has
    // always joined them.
    if (const auto code = qtk::AnswerCommandLine(argc, argv, spec)) return *code;
    QApplication app(argc, argv);
    QApplication::setApplicationName("imagewright");
    using namespace imageeditor;
    // The program's own icon: from the icon theme, else the file installed
    // beside the program, else a diskette from the style (a build tree).
    QIcon icon = QIcon::fromTheme(kIconName);
    const QString installed = QString::fromStdString(FolderOf(paths::ProgramPath())) +
                              "../share/icons/hicolor/48x48/apps/" + kIconName + ".png";
    if (icon.isNull() && QFileInfo::exists(installed)) icon = QIcon(installed);
    if (icon.isNull()) icon = app.style()->standardIcon(QStyle::SP_DriveFDIcon);
    QApplication::setWindowIcon(icon);
    qtk::HelpWindow help("imagewright-editor", kProgramName);
    help.setAttribute(Qt::WA_QuitOnClose, false);
    qtk::QtMessageBoxes boxes(kProgramName, &help);
    qtk::QtMessageBoxes driveBoxes(kRemovableDriveCaption, nullptr);
    qtk::QtFileChoosers choosers;
    // Already loaded with the program: dlopen by its name hands out that copy.
    KsLibrary library;
    std::string error;
    if (!library.Load("libimagewright.so", error)) {
        boxes.Error(nullptr, QString("The image library could not be loaded:\n%1").arg(QString::fromStdString(error)));
        return 1;
    }

    // The arguments after the program's name, less the screenshot hook.
    QStringList args = QCoreApplication::arguments();
    const QString grab = qtk::GrabFileArgument(args);
    std::vector<std::string> arguments;
    for (int i = 0; i < args.size(); ++i) {
        if (!grab.isEmpty() && (args[i] == "--grab" || args[i].startsWith("--grab="))) {
            if (args[i] == "--grab") ++i;
            continue;
        }
        arguments.push_back(args[i].toStdString());
    }
    const std::string program = paths::ProgramPath();
    AppServices services{boxes, driveBoxes, choosers, help, program,
                         [program] { return OnRemovableOrOpticalDrive(program); }, XdgDirs::FromEnvironment()};
    // Every window of the program is modal: the picture is of the one up.
    if (!grab.isEmpty()) qtk::GrabLater(nullptr, grab);
    return RunEditor(library, arguments, services);
}
