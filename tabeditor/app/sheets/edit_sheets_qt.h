// The Edit Host and Edit Template sheets: thin views over the page rules of
// the editor core (tabeditor/edit_pages.h).
#pragma once
#include "edit_sheets.h"
#include "sheet_services.h"

#include <memory>

namespace qtk {
class PropertySheet;
}

namespace tabeditor {

class QtEditSheets : public EditSheets {
public:
    explicit QtEditSheets(SheetServices services) : services_(std::move(services)) {}

    bool EditHost(QWidget* parent, CEditorDoc& doc, BootRecord& record) override;
    bool EditTemplate(QWidget* parent, CEditorDoc& doc, BootRecord& record) override;

    // The sheets themselves, not yet shown ("sheetEditHost", "sheetEditTemplate").
    std::unique_ptr<qtk::PropertySheet> MakeHostSheet(QWidget* parent, CEditorDoc& doc, BootRecord& record);
    std::unique_ptr<qtk::PropertySheet> MakeTemplateSheet(QWidget* parent, CEditorDoc& doc, BootRecord& record);

private:
    SheetServices services_;
};

}  // namespace tabeditor
