// Shows one of the image library's windows on an image file and saves a
// picture of it, for scripts/screenshots:
//   imagelib_dialog_shots WHAT IMAGE --grab FILE
// WHAT: view, question, progress, properties, change, restricted, floppy,
// name, edit. An image without a header gets a TCP/IP code header first, so
// that the properties have something to show.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "image_view_window.h"
#include "library_dialogs.h"
#include "qtk/grab.h"

using namespace imagelib;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    QString file = qtk::GrabFileArgument(args);
    if (args.size() < 3 || file.isEmpty()) {
        std::fprintf(stderr, "usage: imagelib_dialog_shots WHAT IMAGE --grab FILE\n");
        return 2;
    }
    QString what = args[1];
    ui::QtUserInterface ui;
    ImageContext context(&ui);
    if (context.OpenImage(args[2].toStdString()) != 0) return 1;
    if (context.diskImageOffset() == 0) {
        context.SetImageSystem(kSystemTcpip);
        context.SetImageOptions(kOptPreOS | kOptWritable | kOptKeepUndi);
    }
    ui::ImageViewWindow window(context, ui, {}, what == "restricted" ? 1 : 0, nullptr);
    window.show();

    std::unique_ptr<ui::ProgressWindow> progress;
    if (what == "progress") {
        progress = std::make_unique<ui::ProgressWindow>(&window, "Create Image", "Creating image \"/srv/boot/dos.img\"");
        progress->Report("A:\\COMMAND.COM", 45);
        qtk::GrabLater(progress.get(), file);
        return app.exec();
    }
    qtk::GrabLater(&window, file);
    QTimer::singleShot(0, &window, [&] {
        if (what == "question") {
            ui.AskWithButtons("Add file", "File \"README.TXT\" exists, replace it?", Icon::Question,
                              {"&Yes", "Yes to &all...", "&No", "&Cancel"});
        } else if (what == "properties" || what == "restricted") {
            window.ShowProperties();
        } else if (what == "change") {
            ui::PropertiesDialog properties(&window, context, {});
            QTimer::singleShot(0, &properties, [&] { properties.Change(); });
            properties.exec();
        } else if (what == "floppy") {
            window.MakeFloppy();
        } else if (what == "name") {
            ui::NameDialog(&window, NameDialogKind::RenameFile, "README.TXT", ui).exec();
        } else if (what == "edit") {
            ui::TextEditDialog(&window, "Edit Text File [CONFIG.SYS]", "DEVICE=A:\\HIMEM.SYS /TESTMEM:OFF\nFILES=30\n")
                .exec();
        }
    });
    return app.exec();
}
