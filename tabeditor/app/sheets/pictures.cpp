/*
 * Turns a name from the command line into an open sheet page, tool dialog or Errors window. Modal
 * ones are started from zero timers, so the caller gets control back before they block. The Errors
 * window is opened at once and handed back. An unknown name opens nothing and gives null.
 */
#include "pictures.h"

#include "edit_sheets_qt.h"
#include "host_tools_ui.h"
#include "main_frame.h"
#include "qtk/property_sheet.h"

#include <QStringList>
#include <QTimer>

namespace tabeditor {

QString ShowArgument(const QStringList& arguments) {
    int at = arguments.indexOf("--show");
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

namespace {

// A sheet on the first entry, moved to page `page` once it is up.
void ShowSheet(bool host, int page, MainFrame& frame, QtEditSheets& sheets) {
    // The record lives inside this callback, which stays in exec until the sheet closes, so the
    // sheet can refer to it throughout.
    QTimer::singleShot(0, &frame, [host, page, &frame, &sheets] {
        BootRecord record = host ? frame.doc().hosts.At(0) : frame.doc().templates.At(0);
        auto sheet = host ? sheets.MakeHostSheet(&frame, frame.doc(), record)
                          : sheets.MakeTemplateSheet(&frame, frame.doc(), record);
        qtk::PropertySheet* s = sheet.get();
        // Queued before exec because exec blocks; the timer then fires in the sheet's own event
        // loop.
        QTimer::singleShot(0, s, [s, page] { s->SetCurrentPage(page); });
        sheet->exec();
    });
}

}  // namespace

QWidget* ShowForPicture(const QString& name, MainFrame& frame, QtEditSheets& sheets, HostTools& tools) {
    static const QStringList kHostPages = {"host-identification", "host-options", "host-description"};
    static const QStringList kTemplatePages = {"template-general", "template-description"};
    if (kHostPages.contains(name)) ShowSheet(true, static_cast<int>(kHostPages.indexOf(name)), frame, sheets);
    if (kTemplatePages.contains(name)) ShowSheet(false, static_cast<int>(kTemplatePages.indexOf(name)), frame, sheets);
    if (name == "errors") {
        tools.OpenErrors();
        return tools.errorsWindow();
    }
    // Stays null for the sheet names too, since their timers are already set above.
    void (HostTools::*command)() = name == "find"           ? &HostTools::OnFind
                                   : name == "check-errors" ? &HostTools::OnCheckErrors
                                   : name == "reassign"     ? &HostTools::OnReassign
                                   : name == "reassign-ip"  ? &HostTools::OnReassignIp
                                                            : nullptr;
    if (command) QTimer::singleShot(0, &tools, [&tools, command] { (tools.*command)(); });
    return nullptr;
}

}  // namespace tabeditor
