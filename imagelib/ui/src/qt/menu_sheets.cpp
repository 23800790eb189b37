/*
 * Edits a boot menu through Qt windows that hold no menu data of their own. QtMenuSheets::Run()
 * puts the prompts, the MenuEditor and the sheet on the stack, and all windows share that one
 * editor. The pages and the entry dialog copy values out of it into widgets and hand them back
 * when a page is left or a dialog is accepted. In the other direction the editor asks its
 * questions through QtMenuEditorDialogs, which needs SetEditor() first; the MenuSheet constructor
 * calls it. Menu text travels as Latin-1, file names in the local encoding.
 */
#include "menu_sheets.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "qtk/help.h"

namespace imagelib::ui {
namespace {

constexpr int kFilesHelp = 42;
constexpr int kOptionsHelp = 77;
constexpr int kEntryHelp = 30;

// The boot client shows the menu's bytes as they are: one byte a character.
QString FromBlock(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }
// One character gives one byte, so the length limits set on the line edits also bound the bytes
// that reach the menu.
std::string ToBlock(const QString& s) { return s.toLatin1().toStdString(); }
// Paths go to the file system and so use the locale's encoding: under UTF-8 an e with an accent is
// two bytes here but one in the menu's block.
QString FromPath(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
std::string ToPath(const QString& s) { return s.toLocal8Bit().toStdString(); }
// Keeps "cancelled" (no value) apart from a chosen path all the way to the editor.
std::optional<std::string> ToPath(const std::optional<QString>& s) {
    return s ? std::optional<std::string>(ToPath(*s)) : std::nullopt;
}

// Returns the widget so that it can be made, named and stored in one expression. The names are
// also lookup keys: MenuSheet finds its button by "okButton".
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

std::optional<QString> MenuFileChoosers::SaveFile(QWidget* parent, const QString& title, const QString& start,
                                                  const QString& filter) {
    QString path = QFileDialog::getSaveFileName(parent, title, start, filter, nullptr,
                                                QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    // Qt reports a cancelled dialog as an empty path; the callers expect no value instead.
    return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

bool QtMenuEditorDialogs::EditEntry(size_t index) {
    // Dereferences editor_, which is null until SetEditor() has run. The result is true only after
    // EntryDialog::accept() got the fields stored.
    EntryDialog dialog(parent_, *editor_, index, help_);
    return dialog.exec() == QDialog::Accepted;
}

std::optional<std::string> QtMenuEditorDialogs::SaveMenuFile(const std::string& folder, const std::string& name) {
    // Folder and name are joined as they are, so the folder has to bring its own trailing
    // separator.
    return ToPath(choosers_.SaveFile(parent_, "Save menu file", FromPath(folder + name),
                                     "Menu files (*.mnu *.mlt *.pxe);;All Files (*)"));
}

std::optional<std::string> QtMenuEditorDialogs::ChooseImageFile(const std::string& folder) {
    // Uses the active window, not parent_, because the question can come from the entry dialog,
    // which lies over the sheet that parent_ names.
    return ToPath(choosers_.OpenFile(QApplication::activeWindow(), "Select image file...", FromPath(folder),
                                     "Image files (*.img *.sys);;All Files (*)"));
}

std::optional<std::string> QtMenuEditorDialogs::ChooseFolder(const std::string& start) {
    return ToPath(choosers_.ChooseFolder(parent_, "Select Folder", FromPath(start)));
}

int QtMenuEditorDialogs::ViewImage(const std::string& path) {
    // A folder (an entry that boots from the hard drive) is no image either.
    struct stat st {};
    // stat() follows links, so a link to a regular file passes. A missing file and a folder both
    // give -5 without calling the viewer.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -5;
    // Without a view function the call does nothing and returns 0.
    return view_ ? view_(path, parent_) : 0;
}

// --- Entry dialog ------------------------------------------------------------

EntryDialog::EntryDialog(QWidget* parent, MenuEditor& editor, size_t index, qtk::Help& help)
    : QDialog(parent), editor_(editor), index_(index) {
    setObjectName("dialog51");
    setWindowTitle("Edit Entry");
    // The widgets are filled from this copy and nothing goes back before accept(), so Cancel
    // leaves the editor's entry as it was.
    MenuEntryFields fields = editor.LoadEntry(index);
    image_ = Named(new QLineEdit(FromBlock(fields.image)), "imageEdit");
    image_->setMaxLength(int(kMenuEntryEditChars));
    browse_ = Named(new QPushButton("&Browse..."), "browseButton");
    view_ = Named(new QPushButton("&View..."), "viewButton");
    hardDrive_ = Named(new QCheckBox("Boot from &hard drive"), "hardDriveCheck");
    hardDrive_->setChecked(fields.hardDrive);
    description_ = Named(new QLineEdit(FromBlock(fields.description)), "descriptionEdit");
    description_->setMaxLength(int(kMenuEntryEditChars));
    description_->setMinimumWidth(300);
    // What a PXE entry's image keeps of the PXE stack; other menus have no
    // such choice. Keeping the base code keeps UNDI too.
    keepBase_ = Named(new QCheckBox("Keep &base code in memory"), "keepBaseCheck");
    keepUndi_ = Named(new QCheckBox("Keep &UNDI in memory"), "keepUndiCheck");
    keepBase_->setChecked(fields.keepBase);
    keepUndi_->setChecked(fields.keepUndi);
    // A hidden box still holds its loaded state and Fields() returns it, so editing an entry of
    // another menu type passes both flags through unchanged.
    keepBase_->setVisible(editor.type() == kMenuPxe);
    keepUndi_->setVisible(editor.type() == kMenuPxe);
    // Together the two handlers rule out "base without UNDI" after a click: ticking base ticks
    // UNDI, and clearing UNDI clears base. They cannot chase each other, since each acts on one
    // direction only.
    connect(keepBase_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) keepUndi_->setChecked(true);
    });
    connect(keepUndi_, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) keepBase_->setChecked(false);
    });

    auto* imageLabel = new QLabel("&Image file:");
    imageLabel->setBuddy(image_);
    auto* descriptionLabel = new QLabel("Menu &description:");
    descriptionLabel->setBuddy(description_);
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(image_, 1);
    imageRow->addWidget(browse_);
    imageRow->addWidget(view_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    // accept() is virtual, so this pointer to QDialog's member still calls EntryDialog::accept().
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Captures help by reference; it must outlive the dialog.
    connect(buttons, &QDialogButtonBox::helpRequested, this, [&help] { help.ShowContext(kEntryHelp); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(imageLabel);
    layout->addLayout(imageRow);
    layout->addWidget(hardDrive_);
    layout->addWidget(descriptionLabel);
    layout->addWidget(description_);
    layout->addWidget(keepBase_);
    layout->addWidget(keepUndi_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The box got its loaded state before the signal was connected, so the first sync has to be
    // made by hand.
    SyncHardDrive();
    connect(hardDrive_, &QCheckBox::toggled, this, &EntryDialog::SyncHardDrive);
    connect(browse_, &QPushButton::clicked, this, [this] {
        // A cancelled choice leaves the typed name alone.
        if (auto name = editor_.BrowseImage()) image_->setText(FromPath(*name));
    });
    connect(view_, &QPushButton::clicked, this, [this] {
        if (!image_->text().isEmpty()) editor_.ViewEntryImage(ToPath(image_->text()));
    });
}

// Only disables the widgets. The image name stays in the field, comes back into use when the box
// is cleared, and is still part of Fields() while the box is ticked.
void EntryDialog::SyncHardDrive() {
    bool image = !hardDrive_->isChecked();
    image_->setEnabled(image);
    browse_->setEnabled(image);
    view_->setEnabled(image);
}

// The values are matched by position: UNDI comes before base here, the reverse of the boxes' order
// on screen.
MenuEntryFields EntryDialog::Fields() const {
    return {ToBlock(image_->text()), ToBlock(description_->text()), hardDrive_->isChecked(), keepUndi_->isChecked(),
            keepBase_->isChecked()};
}

// When the editor turns the entry down, the dialog stays open with the input intact.
void EntryDialog::accept() {
    if (editor_.StoreEntry(index_, Fields())) QDialog::accept();
}

// --- Files page --------------------------------------------------------------

FilesPage::FilesPage(MenuEditor& editor) : qtk::PropertyPage("Files", kFilesHelp), editor_(editor) {
    setObjectName("dialog91");
    auto* tools = Named(new QToolBar, "toolBar");
    tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    struct Tool {
        const char* label;
        const char* tip;
        const char* name;
        QStyle::StandardPixmap icon;
        std::function<void(size_t)> command;  // null: Add
    };
    const Tool toolList[] = {
        {"Add", "Add image to menu", "addAction", QStyle::SP_FileDialogNewFolder, nullptr},
        {"Delete", "Remove image from menu", "deleteAction", QStyle::SP_TrashIcon,
         [this](size_t i) { editor_.Delete(i); }},
        {"Edit", "Edit existing image file", "editAction", QStyle::SP_FileDialogDetailedView,
         [this](size_t i) { editor_.Edit(i); }},
        {"Default", "Set image as default", "defaultAction", QStyle::SP_DialogApplyButton,
         [this](size_t i) { editor_.SetDefault(i); }},
        {"View", "View selected image file", "viewAction", QStyle::SP_FileDialogContentsView,
         [this](size_t i) { editor_.ViewEntryImage(editor_.ImageName(i)); }},
    };
    for (const Tool& t : toolList) {
        QAction* action = tools->addAction(style()->standardIcon(t.icon), t.label);
        action->setObjectName(t.name);
        action->setToolTip(t.tip);
        // The command is copied into the slot because toolList is gone once the constructor
        // returns. Add stands apart: it needs no selected row, and the list is rebuilt only when
        // it returns true.
        if (t.command)
            connect(action, &QAction::triggered, this, [this, command = t.command] { Run(command); });
        else
            connect(action, &QAction::triggered, this, [this] {
                if (editor_.Add()) Fill();
            });
    }
    list_ = Named(new QTreeWidget, "entryList");
    list_->setHeaderLabels({"Image", "Menu description"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionsClickable(false);
    list_->setColumnWidth(0, 120);  // room for the marker and "{hard drive}"
    list_->setColumnWidth(1, 300);
    // Both columns inside the frame, with room for the vertical scroll bar
    // of a long menu, so that no horizontal one comes up for a few pixels.
    list_->setMinimumWidth(list_->header()->length() + 2 * list_->frameWidth() +
                           list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_));
    // Goes through Run() like the Edit button, so the list is refilled afterwards.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { Run([this](size_t i) { editor_.Edit(i); }); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tools);
    layout->addWidget(list_, 1);
    Fill();
}

// Rebuilds the list from the editor and puts the selection back by row number, not by entry. With
// A, B, C and B selected (row 1), removing B leaves C selected; with C selected (row 2), removing
// it leaves two rows, 2 < 2 fails and nothing is selected.
void FilesPage::Fill() {
    // Has to be read before clear(), which takes the selection with it.
    int selected = Selected();
    list_->clear();
    // The default entry is marked; the others get a blank of the same size
    // so that the names line up.
    QIcon isDefault = style()->standardIcon(QStyle::SP_ArrowRight);
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    for (const MenuRow& row : editor_.Rows()) {
        // The list given as parent appends the item and owns it; the next clear() deletes it.
        auto* item = new QTreeWidgetItem(list_, {FromBlock(row.image), FromBlock(row.description)});
        item->setIcon(0, row.isDefault ? isDefault : QIcon(blank));
    }
    if (selected >= 0 && selected < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(selected));
}

// The row number doubles as the entry's index in the editor, so the rows must stay in the order of
// Rows(). Gives -1 when nothing is selected.
int FilesPage::Selected() const {
    QList<QTreeWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? -1 : list_->indexOfTopLevelItem(items.front());
}

// Runs a command on the selected entry, or does nothing without one. The list is refilled whatever
// the command did, since it reports no result.
void FilesPage::Run(const std::function<void(size_t)>& command) {
    int selected = Selected();
    if (selected < 0) return;
    command(size_t(selected));
    Fill();
}

// --- Options page ------------------------------------------------------------

OptionsPage::OptionsPage(MenuEditor& editor) : qtk::PropertyPage("Options", kOptionsHelp), editor_(editor) {
    setObjectName("dialog92");
    title_ = Named(new QLineEdit, "titleEdit");
    title_->setMaxLength(int(kMenuTextChars));
    wait_ = Named(new QLineEdit, "waitEdit");
    // The pattern admits digits and also an empty field, and sets no upper limit; the text goes to
    // the editor as typed. The line edit owns the validator.
    wait_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), wait_));
    wait_->setMaximumWidth(60);
    path_ = Named(new QLineEdit, "pathEdit");
    path_->setMaxLength(int(kMenuPathEditChars));
    auto* browse = Named(new QPushButton("..."), "pathBrowse");
    browse->setFixedWidth(28);
    localBoot_ = Named(new QComboBox, "localBootCombo");
    // The position in this list is the value stored as localBoot: 0 for Auto, 1 for INT 18, 2 for
    // INT 19. Reordering the items would change what existing menus mean.
    localBoot_->addItems({"Auto", "INT 18", "INT 19"});
    auto* version = Named(new QLabel(FromBlock(editor.VersionLine())), "versionLine");

    auto* form = new QFormLayout;
    auto* titleLabel = new QLabel("Menu &title:");
    titleLabel->setBuddy(title_);
    form->addRow(titleLabel, title_);
    auto* waitRow = new QHBoxLayout;
    waitRow->addWidget(wait_);
    waitRow->addWidget(new QLabel("seconds"));
    waitRow->addStretch();
    auto* waitLabel = new QLabel("Menu &wait time:");
    waitLabel->setBuddy(wait_);
    form->addRow(waitLabel, waitRow);
    auto* pathLabel = new QLabel("&Path:");
    pathLabel->setBuddy(path_);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);
    form->addRow(pathLabel, pathRow);
    auto* localLabel = new QLabel("&Local boot method:");
    localLabel->setBuddy(localBoot_);
    form->addRow(localLabel, localBoot_);
    // NetWare menus have no path; PXE menus no local boot method.
    for (QWidget* w : {static_cast<QWidget*>(pathLabel), static_cast<QWidget*>(path_), static_cast<QWidget*>(browse)})
        w->setVisible(editor.PathShown());
    // Hidden fields are still loaded and stored with the rest, so their values survive.
    localLabel->setVisible(editor.LocalBootShown());
    localBoot_->setVisible(editor.LocalBootShown());
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addStretch();
    layout->addWidget(version);
    connect(browse, &QPushButton::clicked, this, [this] {
        // Starts from the text now in the field, even if it has not been stored yet.
        if (auto folder = editor_.ChoosePath(ToPath(path_->text()))) path_->setText(FromPath(*folder));
    });
    // Fills the fields at once, so that storing the page before it was ever activated writes back
    // the loaded values and not blanks.
    OnSetActive();
}

// Overwrites whatever the widgets hold, so edits survive a change of page only because
// OnKillActive() stores them first.
void OptionsPage::OnSetActive() {
    MenuOptions o = editor_.LoadOptions();
    title_->setText(FromBlock(o.title));
    wait_->setText(FromBlock(o.wait));
    path_->setText(FromBlock(o.path));
    localBoot_->setCurrentIndex(o.localBoot);
}

// Hands over title, wait time, path and boot method by position. It returns true whatever was
// typed, so this page does not hold the user back.
bool OptionsPage::OnKillActive() {
    editor_.StoreOptions({ToBlock(title_->text()), ToBlock(wait_->text()), ToBlock(path_->text()),
                          localBoot_->currentIndex()});
    return true;
}

// --- Sheets ------------------------------------------------------------------

MenuSheet::MenuSheet(MenuEditor& editor, QtMenuEditorDialogs& dialogs, bool create, qtk::Help& help, QWidget* owner)
    : qtk::PropertySheet(create ? QString(kCreateMenuCaption) : FromPath(ViewMenuCaption(editor.menu().path())), &help,
                         owner),
      editor_(editor),
      create_(create) {
    setObjectName(create ? "createMenuSheet" : "viewMenuSheet");
    SetApplyVisible(false);
    // Files is added first and so is page 0, Options page 1; callers of SetCurrentPage() depend on
    // this order.
    files_ = new FilesPage(editor);
    AddPage(files_);
    AddPage(new OptionsPage(editor));
    // The editor was built with a reference to these dialogs, so their pointer back to it can only
    // be set afterwards, and must be before a command opens a prompt.
    dialogs.SetEditor(&editor, this);
    if (create)
        if (auto* ok = findChild<QPushButton*>("okButton")) ok->setText("Save");
}

void MenuSheet::accept() {
    // Apply() may refuse, which keeps the sheet open, and it runs ahead of Save() so that no file
    // is written before it succeeds.
    if (!Apply()) return;
    // Save: a menu without entries, or no file name chosen, goes back to the sheet.
    if (create_ && !editor_.Save()) return;
    // Calls QDialog directly, since Apply() has already been done above.
    QDialog::accept();
}

// The order of the locals matters: the editor refers to the dialogs and the sheet to both, so they
// are destroyed in reverse. The dialogs' pointers to editor and sheet are good only while exec()
// runs.
bool QtMenuSheets::Run(MenuContext& menu, bool create, QWidget* owner) {
    QtMenuEditorDialogs dialogs(choosers_, help_, view_);
    MenuEditor editor(menu, ui_, dialogs);
    MenuSheet sheet(editor, dialogs, create, help_, owner);
    return sheet.exec() == QDialog::Accepted;
}

bool QtMenuSheets::CreateSheet(MenuContext& menu, void* owner) {
    // The cast is unchecked: owner must be null or have been a QWidget* when it was turned into
    // void*.
    return Run(menu, true, static_cast<QWidget*>(owner));
}

// No owner is passed in, so the active window serves; it may be null.
bool QtMenuSheets::ViewSheet(MenuContext& menu) { return Run(menu, false, QApplication::activeWindow()); }

}  // namespace imagelib::ui
