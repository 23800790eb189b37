// The menu editor in Qt: the Create and View sheets with the Files page
// (dialog 91) and the Options page (dialog 92), and the entry dialog
// (dialog 51). Thin views over imagelib/menu_editor.h.
#pragma once

#include <QDialog>
#include <functional>

#include "imagelib/menu_editor.h"
#include "qtk/choosers.h"
#include "qtk/property_sheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace imagelib::ui {

// The editor's file and image dialogs. Save asks nothing itself: the
// editor asks before a file is replaced.
class MenuFileChoosers : public qtk::QtFileChoosers {
public:
    std::optional<QString> SaveFile(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter) override;
};

// What the editor asks, shown over `parent` (the page that is current).
class QtMenuEditorDialogs : public MenuEditorDialogs {
public:
    using ViewImageFunction = std::function<int(const std::string& path, QWidget* owner)>;
    QtMenuEditorDialogs(qtk::FileChoosers& choosers, qtk::Help& help, ViewImageFunction view)
        : choosers_(choosers), help_(help), view_(std::move(view)) {}
    void SetEditor(MenuEditor* editor, QWidget* parent) { editor_ = editor, parent_ = parent; }

    bool EditEntry(size_t index) override;
    std::optional<std::string> SaveMenuFile(const std::string& folder, const std::string& name) override;
    std::optional<std::string> ChooseImageFile(const std::string& folder) override;
    std::optional<std::string> ChooseFolder(const std::string& start) override;
    int ViewImage(const std::string& path) override;

private:
    qtk::FileChoosers& choosers_;
    qtk::Help& help_;
    ViewImageFunction view_;
    MenuEditor* editor_ = nullptr;
    QWidget* parent_ = nullptr;
};

class EntryDialog : public QDialog {
    Q_OBJECT
public:
    EntryDialog(QWidget* parent, MenuEditor& editor, size_t index, qtk::Help& help);
    void accept() override;

private:
    MenuEntryFields Fields() const;
    void SyncHardDrive();

    MenuEditor& editor_;
    size_t index_;
    QLineEdit* image_;
    QLineEdit* description_;
    QCheckBox* hardDrive_;
    QCheckBox* keepBase_;
    QCheckBox* keepUndi_;
    QPushButton* browse_;
    QPushButton* view_;
};

class FilesPage : public qtk::PropertyPage {
    Q_OBJECT
public:
    explicit FilesPage(MenuEditor& editor);
    QTreeWidget* list() const { return list_; }
    void Fill();
    int Selected() const;

private:
    void Run(const std::function<void(size_t)>& command);

    MenuEditor& editor_;
    QTreeWidget* list_;
};

class OptionsPage : public qtk::PropertyPage {
    Q_OBJECT
public:
    explicit OptionsPage(MenuEditor& editor);
    void OnSetActive() override;
    bool OnKillActive() override;

private:
    MenuEditor& editor_;
    QLineEdit* title_;
    QLineEdit* wait_;
    QLineEdit* path_;
    QComboBox* localBoot_;
};

// The View sheet (OK and Cancel) or the Create sheet (Save and Cancel:
// Save stays in the sheet until the menu has entries and a file name).
class MenuSheet : public qtk::PropertySheet {
    Q_OBJECT
public:
    MenuSheet(MenuEditor& editor, QtMenuEditorDialogs& dialogs, bool create, qtk::Help& help, QWidget* owner);
    FilesPage* files() const { return files_; }
    void accept() override;

private:
    MenuEditor& editor_;
    bool create_;
    FilesPage* files_;
};

// The sheets for MenuContext, with the library's message boxes and help.
class QtMenuSheets : public MenuSheets {
public:
    QtMenuSheets(UserInterface& ui, qtk::FileChoosers& choosers, qtk::Help& help,
                 QtMenuEditorDialogs::ViewImageFunction view)
        : ui_(ui), choosers_(choosers), help_(help), view_(std::move(view)) {}
    bool CreateSheet(MenuContext& menu, void* owner) override;
    bool ViewSheet(MenuContext& menu) override;

private:
    bool Run(MenuContext& menu, bool create, QWidget* owner);

    UserInterface& ui_;
    qtk::FileChoosers& choosers_;
    qtk::Help& help_;
    QtMenuEditorDialogs::ViewImageFunction view_;
};

}  // namespace imagelib::ui
