// The editor's dialogs: the first-run choice, Preferences and Edit Header.
#pragma once
#include "app_rules.h"

#include <QDialog>

class QButtonGroup;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace qtk {
class FileChoosers;
class Help;
}  // namespace qtk

namespace tabeditor {

// Which server the file is for and which file to edit (dialog 141).
class FirstRunDialog : public QDialog {
    Q_OBJECT
public:
    FirstRunDialog(qtk::FileChoosers& choosers, const std::string& defaultFile, QWidget* parent = nullptr);
    FirstRunChoice choice() const;

private:
    qtk::FileChoosers& choosers_;
    QRadioButton* pxe_;
    QRadioButton* openExisting_;
    QLineEdit* file_;
};

// Edit > Preferences (dialog 135).
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(const PreferencesValues& values, qtk::Help& help, QWidget* parent = nullptr);
    PreferencesValues values() const;

private:
    QRadioButton* pxe_;
    QRadioButton* multiLine_;
    QRadioButton* lf_;
    QLineEdit* ip_;
};

// A dialog the user may enlarge: it never becomes smaller than its designed
// size and keeps the size the user gave it, per user, under `sizeValue`.
class ResizableDialog : public QDialog {
    Q_OBJECT
public:
    ResizableDialog(const char* sizeValue, QWidget* parent);

protected:
    // Call at the end of the derived constructor, once the layout is built:
    // `designed` (or the layout's own size, when larger) is the smallest size.
    void RestoreSize(QSize designed);
    void done(int result) override;

private:
    const char* sizeValue_;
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
