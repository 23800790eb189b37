// Shows one of the create-image dialogs or the menu editor's windows and
// saves a picture of it, for scripts/screenshots:
//   imagelib_create_menu_shots WHAT --grab FILE
// WHAT: create-tcpip, create-netware, advanced, menu-files, menu-options,
// menu-entry. The menu is a PXE menu of three entries.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "create_dialogs.h"
#include "imagelib/menu.h"
#include "library_dialogs.h"
#include "menu_sheets.h"
#include "qtk/grab.h"

using namespace imagelib;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    QString file = qtk::GrabFileArgument(args);
    if (args.size() < 2 || file.isEmpty()) {
        std::fprintf(stderr, "usage: imagelib_create_menu_shots WHAT --grab FILE\n");
        return 2;
    }
    QString what = args[1];
    ui::QtUserInterface ui;
    qtk::QtFileChoosers choosers;
    qtk::Help& help = ui::LibraryHelp();

    if (what.startsWith("create") || what == "advanced") {
        // Any word that starts with "create", other than create-netware, gets the TCP/IP form, and
        // so does "advanced".
        CreateForm form(what == "create-netware" ? kSystemNetWare : kSystemTcpip, "/srv/tftp/images/dos622.img", 0,
                        false);
        // The callback only returns 0, so accepting the dialog creates no image.
        ui::CreateImageDialog dialog(nullptr, form, ui, choosers, help, [](const CreateChoice&) { return 0; });
        dialog.show();
        qtk::GrabLater(&dialog, file);
        // The zero timer fires once app.exec() runs, so the second dialog's own loop opens over a
        // parent already shown.
        if (what == "advanced")
            QTimer::singleShot(0, &dialog, [&] {
                ui::AdvancedOptionsDialog advanced(&dialog, {true, false}, help);
                advanced.exec();
            });
        return app.exec();
    }

    // Any other word ends up here and shows the menu sheet.
    MenuContext menu;
    size_t size = 0;
    const uint8_t* bytes = MenuTemplate(kMenuPxe, &size);
    if (menu.LoadMenuBytes(bytes, size) != 0) return 1;
    menu.SetPath("/srv/tftp/menus/lab.pxe");
    // Without a view function, ViewImage() returns 0 for a regular file.
    ui::QtMenuEditorDialogs dialogs(choosers, help, nullptr);
    MenuEditor editor(menu, ui, dialogs);
    editor.StoreOptions({"Select an item", "30", "/images/", 0});
    const MenuEntryFields entries[] = {{"dos622.img", "MS-DOS 6.22 with network client", false},
                                       {"rescue.img", "Rescue diskette", false},
                                       {"", "Boot from the hard drive", true}};
    // The last two flags are left out of the entries and take their defaults.
    for (size_t i = 0; i < 3; ++i) editor.StoreEntry(i, entries[i]);
    // Written straight into the block; it must match the number of entries stored above.
    menu.block()[menu_block::kCount] = 3;
    // Built after the data is in place, because the pages read the editor in their constructors.
    ui::MenuSheet sheet(editor, dialogs, false, help, nullptr);
    sheet.show();
    // Page 1 is Options, as MenuSheet adds Files first.
    if (what == "menu-options") sheet.SetCurrentPage(1);
    qtk::GrabLater(&sheet, file);
    // Opens the first entry (index 0) directly, without going through the Files page.
    if (what == "menu-entry")
        QTimer::singleShot(0, &sheet, [&] {
            ui::EntryDialog entry(&sheet, editor, 0, help);
            entry.exec();
        });
    return app.exec();
}
