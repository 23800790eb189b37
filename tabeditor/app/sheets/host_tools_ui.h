// The Hosts view's tools: Find, Check For Errors with its modeless Errors
// window, Reassign and Reassign IP Numbers. Thin views over the rules of the
// editor core (tabeditor/host_tools.h).
#pragma once
#include "dialogs.h"
#include "sheet_services.h"
#include "tabeditor/host_tools.h"

#include <QDialog>
#include <QPointer>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace tabeditor {

class CEditorDoc;
class EditorView;
class MainFrame;

// Find Host (dialog 133).
class FindHostDialog : public QDialog {
    Q_OBJECT
public:
    FindHostDialog(const FindChoices& choices, bool pxe, const SheetServices& services, QWidget* parent);
    FindChoices choices() const;
    void accept() override;

private:
    bool pxe_;
    const SheetServices& services_;
    QLineEdit* text_;
    QCheckBox *name_, *image_, *node_, *ip_;
};

// Check For Errors (dialog 1102).
class CheckErrorsDialog : public QDialog {
    Q_OBJECT
public:
    CheckErrorsDialog(const CheckChoices& choices, bool pxe, const SheetServices& services, QWidget* parent);
    // The marks as the boxes show them.
    CheckChoices marks() const;

private:
    void EnableGroups();
    QCheckBox *names_, *ipGroup_, *missing_, *duplicateIp_, *outOfClass_, *nodeGroup_, *duplicateNode_,
        *invalidNode_;
};

// Errors (dialog 138): modeless; choosing a line selects its hosts.
class ErrorsWindow : public ResizableDialog {
    Q_OBJECT
public:
    ErrorsWindow(const SheetServices& services, QWidget* parent);
    void Fill(const std::vector<ErrorLine>& lines);
    QListWidget* list() const { return list_; }

signals:
    void lineChosen(int line);

private:
    QListWidget* list_;
};

// Reassign (dialog 134).
class ReassignDialog : public QDialog {
    Q_OBJECT
public:
    ReassignDialog(const CEditorDoc& doc, const SheetServices& services, QWidget* parent);
    std::string image() const;
    std::string templ() const;
    void accept() override;

private:
    const SheetServices& services_;
    QLineEdit* image_;
    QComboBox* templ_;
};

// Reassign IP Numbers (dialog 1103).
class ReassignIpDialog : public QDialog {
    Q_OBJECT
public:
    ReassignIpDialog(uint32_t start, size_t selected, const SheetServices& services, QWidget* parent);
    uint32_t start() const;
    bool allHosts() const;
    void accept() override;

private:
    size_t selected_;
    const SheetServices& services_;
    QLineEdit* ip_;
    QRadioButton *all_, *selectedOnly_;
};

// The four commands of the Hosts view, wired to the main window's actions.
class HostTools : public QObject {
    Q_OBJECT
public:
    HostTools(MainFrame& frame, SheetServices services);

    void OnFind();
    void OnCheckErrors();
    void OnReassign();
    void OnReassignIp();
    // Shows the Errors window (made when there is none) with the checks run
    // on the current choices.
    void OpenErrors();

    ErrorsWindow* errorsWindow() const { return errors_; }
    const ErrorsModel& errors() const { return model_; }

private:
    EditorView& view() const;
    bool pxe() const;
    void SelectLine(int line);
    void Resort();

    MainFrame& frame_;
    SheetServices services_;
    FindChoices find_;
    ErrorsModel model_;
    QPointer<ErrorsWindow> errors_;
};

}  // namespace tabeditor
