// The image view window and its dialogs: the name dialog, the text editor,
// the properties dialogs and Make Floppy. Each is a thin view over the plain
// rules of imagelib/image_view.h and imagelib/image_properties.h.
#pragma once

#include <QDialog>
#include <cstdint>
#include <map>
#include <vector>

#include "imagelib/image_properties.h"
#include "imagelib/image_view.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QGridLayout;
class QVBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTreeWidget;

namespace imagelib::ui {

// Where the view's help goes: the owner, when the caller gave a help
// message, else the library's help window.
struct HelpRoute {
    QWidget* owner = nullptr;
    uint32_t message = 0;
    void Show(int context) const;
};

// Dialogs 39 "Rename File", 1002 "Rename Directory", 89 "Create Directory":
// one line of at most 12 characters ("nameEdit"); OK keeps the dialog open
// until the name passes the name check.
class NameDialog : public QDialog {
    Q_OBJECT
public:
    NameDialog(QWidget* parent, NameDialogKind kind, const QString& initial, UserInterface& ui);
    QString name() const;
    void accept() override;

private:
    QLineEdit* edit_;
    UserInterface& ui_;
};

// Dialog 40 "Edit Text": a resizable editor ("textEdit") with an Edit menu.
class TextEditDialog : public QDialog {
    Q_OBJECT
public:
    // crlf: lines are stored with CR LF, which counts against the limit.
    TextEditDialog(QWidget* parent, const QString& caption, const QString& text, bool crlf = true);
    QString text() const;

private:
    // Takes back an edit that makes the text longer than can be stored.
    void KeepWithinLimit();

    QPlainTextEdit* edit_;
    bool crlf_;
    QString lastFitting_;
};

class QtViewDialogs : public ViewDialogs {
public:
    QtViewDialogs(QWidget* parent, UserInterface& ui) : parent_(parent), ui_(ui) {}
    std::optional<std::string> AskName(NameDialogKind kind, const std::string& initial) override;
    std::optional<std::string> ChooseFolder(const std::string& title) override;
    std::optional<std::string> EditText(const std::string& caption, const std::string& text) override;

private:
    QWidget* parent_;
    UserInterface& ui_;
};

// Dialog 90, the image view ("dialog90").
class ImageViewWindow : public QDialog {
    Q_OBJECT
public:
    ImageViewWindow(ImageContext& context, UserInterface& ui, HelpRoute help, int32_t application,
                    QWidget* owner);

    QTreeWidget* list() const { return list_; }
    ImageView& view() { return view_; }
    void Refresh();
    // The selected rows, in list order.
    std::vector<ViewRow> Selection() const;
    // What a drop of these host files does.
    void DropFiles(const QStringList& paths);

    void ShowProperties();
    void MakeFloppy();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildMenus(QVBoxLayout* layout);
    void AddByChooser();
    void OpenSelected();
    void ContextMenu(const QPoint& at);
    void Run(void (ImageView::*command)(const std::vector<ViewRow>&));

    ImageContext& context_;
    UserInterface& ui_;
    QtViewDialogs dialogs_;
    HostSource source_;
    ImageView view_;
    HelpRoute help_;
    int32_t application_;
    QWidget* owner_;
    std::vector<ViewRow> rows_;
    QTreeWidget* list_;
    QLabel* path_;
    QLabel* free_;
    QLabel* capacity_;
};

// Dialog 42 "Image Properties".
class PropertiesDialog : public QDialog {
    Q_OBJECT
public:
    PropertiesDialog(QWidget* parent, ImageContext& context, HelpRoute help);
    void Fill();
    void Change();

private:
    ImageContext& context_;
    QLabel* Value(const char* name);
};

// Dialog 43 "Change Image Properties": the choices as radio pairs.
class ChangeDialog : public QDialog {
    Q_OBJECT
public:
    ChangeDialog(QWidget* parent, uint32_t word);
    uint32_t word() const { return choices_.ToWord(); }

private:
    void Sync();
    void Pair(QGridLayout* grid, int row, const QString& label, const QString& name,
                       const QString& yes, const QString& no, bool* value, void (ChangeChoices::*setter)(bool));

    ChangeChoices choices_;
    bool syncing_ = false;
    std::vector<std::pair<QRadioButton*, QRadioButton*>> pairs_;
    std::vector<bool*> values_;
    std::map<QString, std::vector<QWidget*>> rows_;  // label and buttons of each pair
    std::vector<QWidget*> loaderRow_, tcpipRows_, bannerRow_;
};

// Dialog 1003, the restricted "Image Properties": the two keep options.
class RestrictedDialog : public QDialog {
    Q_OBJECT
public:
    RestrictedDialog(QWidget* parent, uint32_t system, uint32_t options, HelpRoute help);
    const RestrictedChoices& choices() const { return choices_; }

private:
    RestrictedChoices choices_;
    QCheckBox* undi_;
    QCheckBox* base_;
};

// Dialog 41 "Make Floppy".
class MakeFloppyDialog : public QDialog {
    Q_OBJECT
public:
    MakeFloppyDialog(QWidget* parent, ImageContext& context, UserInterface& ui);

private:
    ImageContext& context_;
    UserInterface& ui_;
    QRadioButton* driveB_;
};

}  // namespace imagelib::ui
