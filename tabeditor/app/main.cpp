// tabwright: the bootptab editor.
#include "app_rules.h"
#include "dialogs.h"
#include "edit_sheets_qt.h"
#include "host_tools_ui.h"
#include "pictures.h"
#include "tabeditor/edit_pages.h"
#include "main_frame.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/command_line.h"
#include "qtk/grab.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

#include <QApplication>
#include <cstdio>

// Works in stages: the command line is answered or refused first, then the services are built,
// InitInstance makes the frame, and the event loop runs until the frame reports that it closed.
// The services are locals declared ahead of the frame, so the frame is destroyed before them.
int main(int argc, char** argv) {
    const qtk::CommandLineSpec spec = {
        "tabwright", "Varnel Tabwright: edits the hosts and templates of a bootptab file.", nullptr,
        "[/NODE [FILE]]", 2,
        {{"--mode", "MODE", "edit for the BOOTP or the PXE server (bootp or pxe) in this run only"},
         {"--grab", "FILE", "save a picture of the window to FILE and exit"},
         {"--show", "NAME", "with --grab: the page or tool NAME"},
         {"--header", nullptr, "with --grab: the Edit Header dialog"}},
        "/NODE opens the host of that hardware address (12 hexadecimal digits), or a new one;\n"
        "FILE names the bootptab file to open instead of the last one.\n"
        "Without --mode the editor runs in the mode chosen at its first start or in\n"
        "Preferences; --mode leaves that choice as it is. The desktop servers start\n"
        "the editor with their own mode: bootp with --mode=bootp, pxedesk with --mode=pxe."};
    if (const auto code = qtk::AnswerCommandLine(argc, argv, spec)) return *code;
    // A mode that is neither is refused before any window or settings file.
    {
        // Works on a copy, as argv has to stay whole for QApplication. The mode found here is
        // dropped: this block only decides about the exit with code 2.
        std::vector<std::string> given(argv, argv + argc);
        std::optional<tabeditor::Application> mode;
        if (const std::string error = tabeditor::TakeModeArgument(given, mode); !error.empty()) {
            std::fprintf(stderr, "%s\nTry 'tabwright --help' for more information.\n", error.c_str());
            return 2;
        }
    }
    QApplication app(argc, argv);
    app.setApplicationName("tabwright");
    const QString caption = "Varnel Tabwright";
    qtk::HelpWindow help("tabwright", caption);
    qtk::QtMessageBoxes boxes(caption, &help);
    qtk::QtMessageBoxes deleteBoxes("Delete", nullptr);
    qtk::QtFileChoosers choosers;
    tabeditor::QtCaptionedBoxes captioned(&help);
    tabeditor::SheetServices sheetServices{captioned, choosers, &help, paths::ProgramDir(), tabeditor::SpawnDetached};
    tabeditor::QtEditSheets sheets(sheetServices);

    // The picture options ("--grab FILE", "--show NAME", "--header") are no
    // part of the hand-off.
    std::vector<std::string> arguments;
    const QStringList all = app.arguments();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] == "--grab" || all[i] == "--show") {
            // Steps over the option's value too: from "--grab out.png /NODE" only /NODE is kept.
            ++i;
            continue;
        }
        if (!all[i].startsWith("--grab=") && all[i] != "--header") arguments.push_back(all[i].toStdString());
    }
    std::vector<std::string> handOffArguments = arguments;
    std::optional<tabeditor::Application> mode;
    // Called to take the mode out of handOffArguments, which the first-run question parses; a
    // wrong mode has already ended the program above. InitInstance gets `arguments`, where the
    // mode is still present.
    tabeditor::TakeModeArgument(handOffArguments, mode);
    const QString grabFile = qtk::GrabFileArgument(app.arguments());
    // "--grab FILE --show NAME": the picture shows a sheet's page or a tool.
    const QString show = tabeditor::ShowArgument(app.arguments());

    tabeditor::CEditorSettings settings;
    auto firstRun = [&](const tabeditor::CEditorSettings::ChoiceStore& store) {
        // Started by a boot server, the file it serves is the one to propose.
        std::optional<tabeditor::HandOff> handOff = tabeditor::ParseHandOff(handOffArguments);
        // The proposed path is used both when the arguments are no hand-off and when the hand-off
        // names no file.
        const std::string proposal =
            handOff && !handOff->file.empty() ? handOff->file : tabeditor::ProposedBootptabPath();
        tabeditor::FirstRunDialog dialog(choosers, boxes, proposal, store);
        return dialog.exec() == QDialog::Accepted;
    };
    auto frame = tabeditor::InitInstance(arguments, settings, {boxes, deleteBoxes, choosers, help, sheets}, firstRun);
    // Without a frame there is nothing to run an event loop for, and the program ends with code 0.
    if (!frame) return 0;
    auto* tools = new tabeditor::HostTools(*frame, sheetServices);  // the frame owns it
    // Queued, so that quit runs from the event loop after the code that emitted the signal has
    // returned.
    QObject::connect(frame.get(), &tabeditor::MainFrame::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    // The Edit Header call is queued for the event loop; called directly, a dialog that waits for
    // the user would keep GrabLater below from being reached.
    if (!grabFile.isEmpty()) {
        // "--grab FILE --header": the picture shows the Edit Header dialog.
        if (app.arguments().contains("--header"))
            QMetaObject::invokeMethod(frame.get(), [&] { frame->OnEditHeader(); }, Qt::QueuedConnection);
        QWidget* window = show.isEmpty() ? nullptr : tabeditor::ShowForPicture(show, *frame, sheets, *tools);
        // When no sheet or tool window was asked for or returned, the picture is of the frame.
        qtk::GrabLater(window ? window : frame.get(), grabFile);
    }
    return app.exec();
}
