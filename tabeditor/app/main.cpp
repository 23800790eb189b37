// tabwright: the bootptab editor.
#include "app_rules.h"
#include "dialogs.h"
#include "edit_sheets.h"
#include "main_frame.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/grab.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("tabwright");
    const QString caption = "Varnel Tabwright";
    qtk::HelpWindow help("tabwright", caption);
    qtk::QtMessageBoxes boxes(caption, &help);
    qtk::QtMessageBoxes deleteBoxes("Delete", nullptr);
    qtk::QtFileChoosers choosers;
    tabeditor::NoEditSheets sheets;

    std::vector<std::string> arguments;
    for (const QString& arg : app.arguments())
        if (!arg.startsWith("--grab")) arguments.push_back(arg.toStdString());
    const QString grabFile = qtk::GrabFileArgument(app.arguments());

    tabeditor::CEditorSettings settings;
    auto firstRun = [&]() -> std::optional<tabeditor::FirstRunChoice> {
        tabeditor::FirstRunDialog dialog(choosers, tabeditor::DefaultBootptabPath(paths::ProgramDir()));
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.choice();
    };
    auto frame = tabeditor::InitInstance(arguments, settings, {boxes, deleteBoxes, choosers, help, sheets}, firstRun);
    if (!frame) return 0;
    QObject::connect(frame.get(), &tabeditor::MainFrame::closed, &app, &QApplication::quit, Qt::QueuedConnection);
    if (!grabFile.isEmpty()) {
        // "--grab FILE --header": the picture shows the Edit Header dialog.
        if (app.arguments().contains("--header"))
            QMetaObject::invokeMethod(frame.get(), [&] { frame->OnEditHeader(); }, Qt::QueuedConnection);
        qtk::GrabLater(frame.get(), grabFile);
    }
    return app.exec();
}
