// The editor's dialogs: the first-run choice, Preferences and Edit Header.
#pragma once
#include "app_rules.h"

#include <QDialog>
#include <functional>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace tabeditor {

// Which server the file is for and which file to edit (dialog 141). It
// proposes `defaultFile`, to be opened when it exists, else a new file. OK
// stores the choice through `store` and stays open, with the message, when
// it could not be stored.
class FirstRunDialog : public QDialog {
    Q_OBJECT
public:
    FirstRunDialog(qtk::FileChoosers& choosers, qtk::MessageBoxes& boxes, const std::string& defaultFile,
                   CEditorSettings::ChoiceStore store, QWidget* parent = nullptr);
    FirstRunChoice choice() const;
    void accept() override;

private:
    qtk::FileChoosers& choosers_;
    qtk::MessageBoxes& boxes_;
    CEditorSettings::ChoiceStore store_;
    QRadioButton* pxe_;
    QRadioButton* openExisting_;
    QLineEdit* file_;
};

// Edit > Preferences (dialog 135). OK hands the values to `apply`, which
// gives "" when they were stored, else the message: the dialog then stays
// open.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    using Apply = std::function<std::string(const PreferencesValues&)>;
    PreferencesDialog(const PreferencesValues& values, qtk::Help& help, qtk::MessageBoxes* boxes = nullptr,
                      Apply apply = {}, QWidget* parent = nullptr);
    PreferencesValues values() const;
    void accept() override;

private:
    qtk::MessageBoxes* boxes_;
    Apply apply_;
    QRadioButton* pxe_;
    QRadioButton* multiLine_;
    QRadioButton* lf_;
    QLineEdit* ip_;
};

// A dialog the user may enlarge: it opens at its designed size each time
// and never becomes smaller than that.
class ResizableDialog : public QDialog {
    Q_OBJECT
public:
    explicit ResizableDialog(QWidget* parent);

protected:
    // Call at the end of the derived constructor, once the layout is built:
    // `designed` (or the layout's own size, when larger) is the size.
    void SetDesignedSize(QSize designed);
};

// Edit Header (dialog 50): the comment lines at the top of the file.
class EditHeaderDialog : public ResizableDialog {
    Q_OBJECT
public:
    EditHeaderDialog(const std::string& header, qtk::Help& help, QWidget* parent = nullptr);
    std::string text() const;
    QPlainTextEdit* edit() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};

}  // namespace tabeditor
