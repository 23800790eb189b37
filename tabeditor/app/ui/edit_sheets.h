// Where the list views hand a record to the Edit Host and Edit Template
// sheets. The sheets themselves are another piece of the program; until
// they are given, an edit is cancelled and nothing changes.
#pragma once

class QWidget;

namespace tabeditor {

class CEditorDoc;
struct BootRecord;

class EditSheets {
public:
    virtual ~EditSheets() = default;
    // True when the user accepted the sheet; `record` then holds the result.
    virtual bool EditHost(QWidget* parent, CEditorDoc& doc, BootRecord& record) = 0;
    virtual bool EditTemplate(QWidget* parent, CEditorDoc& doc, BootRecord& record) = 0;
};

class NoEditSheets : public EditSheets {
public:
    bool EditHost(QWidget*, CEditorDoc&, BootRecord&) override { return false; }
    bool EditTemplate(QWidget*, CEditorDoc&, BootRecord&) override { return false; }
};

}  // namespace tabeditor
