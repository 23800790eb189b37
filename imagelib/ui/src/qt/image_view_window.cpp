/*
 * Shows the contents of a boot image as a list of files and folders, with dialogs for names, text
 * editing, properties and floppies. ImageViewWindow turns menu, toolbar, mouse and drop input into
 * calls on an ImageView, passes it the selected rows and then rebuilds the list from it. ImageView
 * asks its questions back through QtViewDialogs, which runs the modal dialogs and returns nothing
 * on Cancel. The property dialogs work on the ImageContext directly, each editing a small choices
 * object that is applied only after OK.
 */
#include "image_view_window.h"

#include <sys/stat.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "imagelib/diskette.h"
#include "library_dialogs.h"
#include "qtk/help.h"

namespace imagelib::ui {
namespace {

// Takes the bytes as UTF-8; toStdString on the way back does the same.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The help contexts of the view and its dialogs.
enum HelpContext { kViewHelp = 41, kPropertiesHelp = 44, kChangeHelp = 46, kRestrictedHelp = 116 };

QPushButton* Button(const QString& text, const QString& name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

// Both separators are handled, as a locale may write seconds after a colon or a dot: "HH:mm:ss"
// becomes "HH:mm". The time is shown in the local time zone.
QString FileTime(time_t t) {
    QDateTime when = QDateTime::fromSecsSinceEpoch(qint64(t));
    QLocale locale;
    // The locale's short time, without seconds where it has them.
    QString time = locale.timeFormat(QLocale::ShortFormat).remove(":ss").remove(".ss");
    return locale.toString(when.date(), QLocale::LongFormat) + " " + locale.toString(when.time(), time);
}

}  // namespace

// Help goes either to the owner window or to the library's own help. The owner is used only when
// the message number lies in Qt's range for user events; otherwise, or without an owner, the
// library's help opens.
void HelpRoute::Show(int context) const {
    if (owner && message >= uint32_t(QEvent::User) && message <= uint32_t(QEvent::MaxUser)) {
        // The event carries no data, so the context number travels as a property of the owner and
        // must be set before the event is sent. sendEvent returns only after delivery, so an event
        // on the stack is enough.
        owner->setProperty("ksHelpContext", context);
        QEvent event{QEvent::Type(int(message))};
        QCoreApplication::sendEvent(owner, &event);
        return;
    }
    LibraryHelp().ShowContext(context);
}

// --- Name dialog and text editor ---------------------------------------------

NameDialog::NameDialog(QWidget* parent, NameDialogKind kind, const QString& initial, UserInterface& ui)
    : QDialog(parent), ui_(ui) {
    // The numeric value of the kind is the dialog's number, so changing the enumeration changes
    // the object name.
    setObjectName(QString("dialog%1").arg(int(kind)));
    setWindowTitle(kind == NameDialogKind::RenameFile        ? "Rename File"
                   : kind == NameDialogKind::RenameDirectory ? "Rename Directory"
                                                             : "Create Directory");
    edit_ = new QLineEdit(initial);
    edit_->setObjectName("nameEdit");
    edit_->setMaxLength(12);
    auto* label = new QLabel("&Name:");
    label->setBuddy(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(edit_);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

// Upper-cased here, so the check in accept and the caller both see the same final name, whatever
// case was typed.
QString NameDialog::name() const { return edit_->text().toUpper(); }

void NameDialog::accept() {
    // An empty result means the name is acceptable; otherwise it is the text to show.
    std::string problem = CheckDialogName(name().toStdString());
    if (!problem.empty()) {
        ui_.ShowMessage("Rename", problem, Icon::Error);
        return;  // stays open
    }
    QDialog::accept();
}

TextEditDialog::TextEditDialog(QWidget* parent, const QString& caption, const QString& text, bool crlf)
    : QDialog(parent), crlf_(crlf) {
    setObjectName("dialog40");
    setWindowTitle(caption);
    setSizeGripEnabled(true);
    edit_ = new QPlainTextEdit;
    edit_->setObjectName("textEdit");
    // The text is set before textChanged is connected, so loading it does not trigger the limit
    // check. lastFitting_ is then read back from the editor, to start from the text in the
    // editor's own form.
    edit_->setPlainText(text);
    lastFitting_ = edit_->toPlainText();
    connect(edit_, &QPlainTextEdit::textChanged, this, &TextEditDialog::KeepWithinLimit);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* bar = new QMenuBar;
    // Keeps the menu inside the dialog on platforms that would move it to a global menu bar.
    bar->setNativeMenuBar(false);
    QMenu* menu = bar->addMenu("Edit");
    // The key names after the tab are label text only; no shortcut is set on these actions.
    menu->addAction("&Undo\tALT+BkSp", edit_, &QPlainTextEdit::undo);
    menu->addAction("Cu&t\tCtrl+X", edit_, &QPlainTextEdit::cut);
    menu->addAction("&Copy\tCtrl+C", edit_, &QPlainTextEdit::copy);
    menu->addAction("&Paste\tCtrl+V", edit_, &QPlainTextEdit::paste);
    // textCursor returns a copy, but its edits act on the document. Without a selection nothing is
    // removed.
    menu->addAction("D&elete\tDEL", edit_, [this] { edit_->textCursor().removeSelectedText(); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(bar);
    layout->addWidget(edit_);
    layout->addWidget(buttons);
    resize(560, 400);
}

QString TextEditDialog::text() const { return edit_->toPlainText(); }

void TextEditDialog::KeepWithinLimit() {
    QString now = edit_->toPlainText();
    // The limit applies to the bytes that will be written, not to the characters shown. Line ends
    // are counted apart because EditText writes each as two bytes when the text uses CR LF.
    if (EditedBytes(size_t(now.size()), size_t(now.count('\n')), crlf_) <= kMaxEditedBytes) {
        lastFitting_ = now;
        return;
    }
    // Typing or pasting past the limit is refused: the text goes back to
    // what it was, with the cursor where the edit began.
    int at = edit_->textCursor().position();
    // Without the blocker, setPlainText would emit textChanged and enter this method again.
    QSignalBlocker quiet(edit_);
    edit_->setPlainText(lastFitting_);
    QTextCursor cursor = edit_->textCursor();
    // The position comes from the text that was too long and may lie past the end of the restored
    // one. If that has 100 characters and a paste left the cursor at 150, it goes to 100.
    cursor.setPosition(std::min(at, int(lastFitting_.size())));
    edit_->setTextCursor(cursor);
    QApplication::beep();
}

// An accepted name has already passed NameDialog's check and is in upper case.
std::optional<std::string> QtViewDialogs::AskName(NameDialogKind kind, const std::string& initial) {
    NameDialog dialog(parent_, kind, Q(initial), ui_);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.name().toStdString();
}

std::optional<std::string> QtViewDialogs::ChooseFolder(const std::string& title) {
    QString folder = QFileDialog::getExistingDirectory(parent_, Q(title), {}, QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

std::optional<std::string> QtViewDialogs::EditText(const std::string& caption, const std::string& text) {
    // The editor shows text; the bytes of a file that is not text are taken
    // one for one (Latin-1), so what is not changed is written back as it was.
    // The editor knows only LF: lines end as the file's did (CR LF, as DOS
    // has them, unless the file used bare LF).
    bool crlf = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos;
    // The length is passed along so that a NUL byte in the file does not end the text early.
    TextEditDialog dialog(parent_, Q(caption), QString::fromLatin1(text.data(), qsizetype(text.size())), crlf);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QByteArray bytes = dialog.text().toLatin1();
    // Any CR LF is first reduced to LF, because the second replacement would otherwise turn it
    // into CR CR LF.
    bytes.replace("\r\n", "\n");
    if (crlf) bytes.replace("\n", "\r\n");
    return bytes.toStdString();
}

// --- The view window ---------------------------------------------------------

ImageViewWindow::ImageViewWindow(ImageContext& context, UserInterface& ui, HelpRoute help, int32_t application,
                                 QWidget* owner)
    : QDialog(owner),
      context_(context),
      ui_(ui),
      dialogs_(this, ui),
      view_(context, ui, dialogs_, source_),
      help_(help),
      application_(application),
      owner_(owner) {
    setObjectName("dialog90");
    setWindowTitle(Q(ViewCaption(context.imagePath())));
    setSizeGripEnabled(true);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    // The menus can be built before the list exists, since their actions use list_ only when
    // triggered.
    BuildMenus(layout);

    path_ = new QLabel;
    path_->setObjectName("pathLabel");
    layout->addWidget(path_);

    list_ = new QTreeWidget;
    list_->setObjectName("list");
    list_->setColumnCount(4);
    list_->setHeaderLabels({"Name", "Size", "Date", "Time"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows stay in the order in which the view delivers them; neither sorting nor a click on the
    // header rearranges them.
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(false);
    list_->setColumnWidth(0, 140);
    list_->setColumnWidth(1, 70);
    list_->setColumnWidth(2, 100);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setMinimumSize(420, 240);
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
    connect(list_, &QWidget::customContextMenuRequested, this, &ImageViewWindow::ContextMenu);
    layout->addWidget(list_, 1);

    auto* bottom = new QHBoxLayout;
    free_ = new QLabel;
    free_->setObjectName("freeLabel");
    // Set once here, while Refresh updates the path and the free space after each command.
    capacity_ = new QLabel(Q(view_.CapacityLabel()));
    capacity_->setObjectName("capacityLabel");
    bottom->addWidget(new QLabel("Free:"));
    bottom->addWidget(free_);
    bottom->addSpacing(12);
    bottom->addWidget(new QLabel("Capacity:"));
    bottom->addWidget(capacity_);
    bottom->addStretch();
    QPushButton* helpButton = Button("Help", "helpButton");
    QPushButton* close = Button("Close", "closeButton");
    connect(helpButton, &QPushButton::clicked, this, [this] { help_.Show(kViewHelp); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(helpButton);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    // Fills the labels and the list first, so the size hint taken next includes their text.
    Refresh();
    // The window never gets smaller than it opens.
    setMinimumSize(sizeHint());
}

// Creates one action per command and uses it in the menus; the toolbar gets thin actions that
// trigger these. Up has no menu entry and is reached through its toolbar button.
void ImageViewWindow::BuildMenus(QVBoxLayout* layout) {
    QStyle* s = style();
    // Wraps a view command that takes rows into a plain callback. The selection is read when the
    // action fires, not when the menu is built.
    auto run = [this](void (ImageView::*c)(const std::vector<ViewRow>&)) { return [this, c] { Run(c); }; };
    auto make = [this](const char* text, const char* name, std::function<void()> f) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, std::move(f));
        return a;
    };
    QAction* deleteA = make("&Delete...", "deleteAction", run(&ImageView::DeleteFiles));
    // The Delete key deletes the selection, as the command does.
    deleteA->setShortcut(QKeySequence::Delete);
    QAction* editA = make("&Edit...", "editAction", run(&ImageView::Edit));
    QAction* renameA = make("&Rename...", "renameAction", run(&ImageView::Rename));
    QAction* extractA = make("E&xtract...", "extractAction", run(&ImageView::Extract));
    // Making a folder and moving up need no selection, so they bypass Run and must refresh the
    // list themselves.
    QAction* mkdirA = make("&Create...", "makeFolderAction", [this] {
        view_.MakeFolder();
        Refresh();
    });
    // The same command as the file menu's Rename; the two actions differ only in label and object
    // name.
    QAction* renameDirA = make("Re&name...", "renameFolderAction", run(&ImageView::Rename));
    QAction* rmdirA = make("&Remove...", "removeFolderAction", run(&ImageView::RemoveFolder));
    QAction* upA = make("Up", "upAction", [this] {
        view_.Up();
        Refresh();
    });
    QAction* floppyA = make("Flo&ppy...", "floppyAction", [this] { MakeFloppy(); });
    QAction* propertiesA = make("&Properties...", "propertiesAction", [this] { ShowProperties(); });
    QAction* add = make("&Add...", "addAction", [this] { AddByChooser(); });

    auto* bar = new QMenuBar;
    bar->setNativeMenuBar(false);
    QMenu* file = bar->addMenu("&File");
    file->addActions({add, deleteA, editA, renameA, extractA});
    QMenu* folder = bar->addMenu("&Directory");
    folder->addActions({mkdirA, renameDirA, rmdirA});
    bar->addAction(floppyA);
    bar->addAction(propertiesA);
    layout->setMenuBar(bar);

    // The toolbar's buttons carry their own short labels and tool tips.
    auto tool = [this, s](const char* text, const char* tip, QStyle::StandardPixmap icon, QAction* target) {
        auto* a = new QAction(s->standardIcon(icon), text, this);
        a->setToolTip(tip);
        a->setObjectName(QString("tool") + text);
        // Forwarding to the menu's action keeps the behaviour in one place: a change to the
        // command reaches both the menu and the toolbar.
        connect(a, &QAction::triggered, target, &QAction::trigger);
        return a;
    };
    auto* toolbar = new QToolBar;
    toolbar->setObjectName("toolbar");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar->setIconSize(QSize(16, 16));
    toolbar->addAction(tool("Add", "Add file to image.", QStyle::SP_FileDialogNewFolder, add));
    toolbar->addAction(tool("Delete", "Delete file from image..", QStyle::SP_TrashIcon, deleteA));
    toolbar->addAction(tool("Extract", "Extract file from image.", QStyle::SP_DialogSaveButton, extractA));
    toolbar->addSeparator();
    toolbar->addAction(tool("Up", "Move up a directory.", QStyle::SP_FileDialogToParent, upA));
    toolbar->addSeparator();
    toolbar->addAction(tool("Properties", "Edit image settings.", QStyle::SP_FileDialogInfoView, propertiesA));
    toolbar->addAction(tool("Floppy", "Create a floppy from the image.", QStyle::SP_DriveFDIcon, floppyA));
    layout->addWidget(toolbar);
}

// Rebuilds the list from the view. Clearing the list deletes its items, so the selection and the
// scroll position are not kept.
void ImageViewWindow::Refresh() {
    rows_ = view_.Rows();
    list_->clear();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const ViewRow& r = rows_[i];
        auto* item = new QTreeWidgetItem({Q(r.text), Q(r.size), Q(r.date), Q(r.time)});
        for (int c = 1; c < 4; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        // Each item carries its index in rows_, which is how Selection finds the full row again.
        // The rows and the items must therefore be replaced together, as they are here.
        item->setData(0, Qt::UserRole, qulonglong(i));
        list_->addTopLevelItem(item);
    }
    path_->setText(Q(view_.PathLabel()));
    free_->setText(Q(view_.FreeLabel()));
}

// Returns copies in list order, not in the order of clicking, so a command can keep using them
// while the image changes. The bounds check drops an item whose index no longer fits rows_.
std::vector<ViewRow> ImageViewWindow::Selection() const {
    std::vector<ViewRow> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        size_t row = size_t(item->data(0, Qt::UserRole).toULongLong());
        if (item->isSelected() && row < rows_.size()) out.push_back(rows_[row]);
    }
    return out;
}

// The list is refreshed whatever the command did, since a command may be cancelled or get through
// only part of the selection.
void ImageViewWindow::Run(void (ImageView::*command)(const std::vector<ViewRow>&)) {
    (view_.*command)(Selection());
    Refresh();
}

void ImageViewWindow::AddByChooser() {
    QStringList files = QFileDialog::getOpenFileNames(this, "Add file to image...", {},
                                                      "Files (*);;All Files (*.*)", nullptr,
                                                      QFileDialog::DontUseNativeDialog);
    // Chosen files take the same way as dropped ones; an empty list means the chooser was
    // cancelled.
    if (!files.isEmpty()) DropFiles(files);
}

void ImageViewWindow::DropFiles(const QStringList& paths) {
    std::vector<std::string> list;
    for (const QString& p : paths) list.push_back(p.toStdString());
    // Override cursors stack up in Qt, so each one set needs exactly one restore, or the wait
    // cursor would stay.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    view_.AddFiles(list);
    QApplication::restoreOverrideCursor();
    // Has to run before the search below, because it replaces the items that are searched. If no
    // row has the last added name, the list is not scrolled.
    Refresh();
    // The last added file's row comes into view.
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->text(0) == Q(view_.lastAdded())) list_->scrollToItem(list_->topLevelItem(i));
}

void ImageViewWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry URLs are accepted; without this, Qt would not deliver the drop to
    // dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// URLs that do not name a local file are skipped, so a mixed drop adds just its local files.
void ImageViewWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    DropFiles(paths);
}

// Unlike Run, this rebuilds the list only when Open returns true; otherwise the selection stays as
// it is.
void ImageViewWindow::OpenSelected() {
    if (view_.Open(Selection())) Refresh();
}

// Offers commands for the whole selection, not just for the row under the pointer. With nothing
// selected no menu appears.
void ImageViewWindow::ContextMenu(const QPoint& at) {
    std::vector<ViewRow> selection = Selection();
    if (selection.empty()) return;
    QMenu menu(this);
    menu.setObjectName("contextMenu");
    auto item = [&](const char* text, void (ImageView::*c)(const std::vector<ViewRow>&)) {
        // The command pointer is captured by value, because it is a parameter of the helper and is
        // gone when the action fires.
        menu.addAction(text, this, [this, c] { Run(c); });
    };
    // Folder commands are for exactly one selected directory. Several directories, or directories
    // mixed with files, get the file commands.
    if (selection.size() == 1 && selection.front().isDirectory) {
        item("Rename...", &ImageView::Rename);
        item("Remove", &ImageView::RemoveFolder);
    } else {
        item("Edit...", &ImageView::Edit);
        item("Delete", &ImageView::DeleteFiles);
        item("Rename...", &ImageView::Rename);
        item("Extract...", &ImageView::Extract);
    }
    // For a scrolling widget such as the list, the position is relative to the viewport, so the
    // viewport has to do the conversion to screen coordinates.
    menu.exec(list_->viewport()->mapToGlobal(at));
}

// Application 0 gets the full properties, which store changes themselves through their Change
// button. Any other value gets the restricted dialog, whose choices are merged into the current
// option word here, and only after OK.
void ImageViewWindow::ShowProperties() {
    if (application_ == 0) {
        PropertiesDialog dialog(this, context_, help_);
        dialog.exec();
        return;
    }
    RestrictedDialog dialog(this, context_.system(), context_.imageOptions(), help_);
    if (dialog.exec() == QDialog::Accepted) context_.SetImageOptions(dialog.choices().Apply(context_.imageOptions()));
}

void ImageViewWindow::MakeFloppy() {
    // Belongs to the window's owner when there is one, else to this window.
    MakeFloppyDialog dialog(owner_ ? owner_ : this, context_, ui_);
    dialog.exec();
}

// --- Properties --------------------------------------------------------------

PropertiesDialog::PropertiesDialog(QWidget* parent, ImageContext& context, HelpRoute help)
    : QDialog(parent), context_(context) {
    setObjectName("dialog42");
    setWindowTitle("Image Properties");
    auto* form = new QFormLayout;
    // Creates a label and an empty value, both with object names. Fill finds them by those names,
    // so a name changed here must be changed there too.
    auto row = [&](const char* label, const char* labelName, const char* valueName) {
        auto* l = new QLabel(label);
        l->setObjectName(labelName);
        auto* v = new QLabel;
        v->setObjectName(valueName);
        form->addRow(l, v);
    };
    row("System:", "systemLabel", "systemValue");
    row("Pre-OS:", "preOSLabel", "preOSValue");
    row("Banner:", "bannerLabel", "bannerValue");
    row("Writable:", "fourthLabel", "fourthValue");
    row("Keep UNDI:", "keepUndiLabel", "keepUndiValue");
    row("Keep Base Code:", "keepBaseLabel", "keepBaseValue");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (const char* name : {"createdLine", "modifiedLine", "headerVersionLine"}) {
        auto* l = new QLabel;
        l->setObjectName(name);
        layout->addWidget(l);
    }
    auto* buttons = new QHBoxLayout;
    QPushButton* change = Button("Change...", "changeButton");
    QPushButton* close = Button("Close", "closeButton");
    QPushButton* helpButton = Button("Help", "helpButton");
    connect(change, &QPushButton::clicked, this, &PropertiesDialog::Change);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The help route is captured by value, since the constructor's parameter is gone by the time
    // the button is clicked.
    connect(helpButton, &QPushButton::clicked, this, [help] { help.Show(kPropertiesHelp); });
    buttons->addWidget(change);
    buttons->addStretch();
    buttons->addWidget(close);
    buttons->addWidget(helpButton);
    layout->addLayout(buttons);
    // Must come last: Fill looks the labels up as children of this dialog, and they become its
    // children only when their layouts are installed.
    Fill();
}

// Searches by object name and returns null for an unknown name. Callers use the result unchecked,
// so each name must match one given in the constructor.
QLabel* PropertiesDialog::Value(const char* name) { return findChild<QLabel*>(name); }

// Shows the context's present state; it runs at opening and again after each accepted change. The
// banner row is greyed out when it does not apply, while the keep rows are hidden altogether.
void PropertiesDialog::Fill() {
    PropertyRows rows = DescribeProperties(context_.system(), context_.imageOptions(), context_.GetHeaderVersion());
    Value("systemValue")->setText(Q(rows.system));
    Value("preOSValue")->setText(Q(rows.preOS));
    Value("bannerValue")->setText(Q(rows.banner));
    Value("bannerValue")->setEnabled(rows.bannerEnabled);
    Value("bannerLabel")->setEnabled(rows.bannerEnabled);
    // The label text is replaced as well as the value, because this row's meaning depends on the
    // image.
    Value("fourthLabel")->setText(Q(rows.fourthLabel));
    Value("fourthValue")->setText(Q(rows.fourth));
    for (const char* name : {"keepUndiLabel", "keepUndiValue", "keepBaseLabel", "keepBaseValue"})
        Value(name)->setVisible(rows.keepRowsShown);
    Value("keepUndiValue")->setText(Q(rows.keepUndi));
    Value("keepBaseValue")->setText(Q(rows.keepBase));
    Value("createdLine")->setText("Created: " + FileTime(context_.creationTime()));
    Value("modifiedLine")->setText("Modified: " + FileTime(context_.lastWriteTime()));
    Value("headerVersionLine")->setText(Q(rows.headerVersion));
}

void PropertiesDialog::Change() {
    // The system and the options are joined into one word, the form in which ChangeDialog takes
    // them. The word is kept so that ApplyChange gets both the state at opening and the edited
    // one.
    uint32_t opened = context_.system() | context_.imageOptions();
    ChangeDialog dialog(this, opened);
    if (dialog.exec() != QDialog::Accepted) return;
    ApplyChange(context_, opened, dialog.word());
    // Reads from the context again, so the rows show what was stored rather than what was asked
    // for.
    Fill();
}

// Unpacks the word into choices_, which the buttons then edit. pairs_ and values_ run in parallel:
// entry i of one is the button pair that shows the flag at entry i of the other. The pointers in
// values_ aim into choices_, a member, so they stay valid as long as the dialog does.
ChangeDialog::ChangeDialog(QWidget* parent, uint32_t word) : QDialog(parent), choices_(ChangeChoices::FromWord(word)) {
    setObjectName("dialog43");
    setWindowTitle("Change Image Properties");
    auto* grid = new QGridLayout;
    ChangeChoices& c = choices_;
    auto* system = new QLabel("System:");
    grid->addWidget(system, 0, 0);
    auto* netWare = new QRadioButton("&NetWare");
    auto* tcpip = new QRadioButton("&TCP/IP");
    netWare->setObjectName("netWareRadio");
    tcpip->setObjectName("tcpipRadio");
    // All the radio buttons share the dialog as parent and would exclude one another across rows;
    // a group per row confines that to its pair.
    auto* group = new QButtonGroup(this);
    group->addButton(netWare);
    group->addButton(tcpip);
    grid->addWidget(netWare, 0, 1);
    grid->addWidget(tcpip, 0, 2);
    pairs_.push_back({netWare, tcpip});
    values_.push_back(&c.netWare);
    // Only one button of the pair is connected. Choosing TCP/IP unchecks NetWare, which fires the
    // same signal with false.
    connect(netWare, &QRadioButton::toggled, this, [this](bool on) {
        if (syncing_) return;
        choices_.netWare = on;
        Sync();
    });
    // Rows with a setter go through ChangeChoices, which may apply rules of its own; rows with a
    // null setter write their flag directly.
    Pair(grid, 1, "&Pre-OS:", "preOS", "Yes", "No", &c.preOS, &ChangeChoices::SetPreOS);
    Pair(grid, 2, "&Banner:", "banner", "Yes", "No", &c.bannerYes, nullptr);
    // Writable and Loader are never shown together, so either stands in the
    // same place; each has a grid row of its own, as widgets sharing a cell
    // lose the row spacing above them. A row with nothing shown takes no room.
    Pair(grid, 3, "&Writable:", "writable", "Yes", "No", &c.writable, nullptr);
    Pair(grid, 4, "Loader:", "loader", "Yes", "No", &c.loader, &ChangeChoices::SetLoader);
    Pair(grid, 5, "Keep &UNDI:", "keepUndi", "Yes", "No", &c.keepUndi, &ChangeChoices::SetKeepUndi);
    Pair(grid, 6, "Keep Base:", "keepBase", "Yes", "No", &c.keepBase, &ChangeChoices::SetKeepBase);
    // These lookups must follow the Pair calls that fill rows_; an unknown name would quietly give
    // an empty row, and Sync would then have nothing to hide or disable.
    bannerRow_ = rows_["banner"];
    loaderRow_ = rows_["loader"];
    for (const char* name : {"writable", "keepUndi", "keepBase"})
        tcpipRows_.insert(tcpipRows_.end(), rows_[name].begin(), rows_[name].end());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { LibraryHelp().ShowContext(kChangeHelp); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
    Sync();
}

// Adds one labelled yes/no row and registers it for Sync. The value pointer must stay valid for
// the dialog's lifetime, and the name is the key under which the row's three widgets are found
// later.
void ChangeDialog::Pair(QGridLayout* grid, int row, const QString& label, const QString& name,
                                 const QString& yesText, const QString& noText, bool* value,
                                 void (ChangeChoices::*setter)(bool)) {
    auto* l = new QLabel(label);
    auto* yes = new QRadioButton(yesText);
    auto* no = new QRadioButton(noText);
    yes->setObjectName(name + "Yes");
    no->setObjectName(name + "No");
    rows_[name] = {l, yes, no};
    l->setBuddy(yes);
    auto* group = new QButtonGroup(this);
    group->addButton(yes);
    group->addButton(no);
    grid->addWidget(l, row, 0);
    grid->addWidget(yes, row, 1);
    grid->addWidget(no, row, 2);
    pairs_.push_back({yes, no});
    values_.push_back(value);
    // The No button needs no connection, as choosing it unchecks Yes. After either kind of write
    // all rows are synced, because a setter may have changed other flags too.
    connect(yes, &QRadioButton::toggled, this, [this, value, setter](bool on) {
        if (syncing_) return;
        if (setter)
            (choices_.*setter)(on);
        else
            *value = on;
        Sync();
    });
}

void ChangeDialog::Sync() {
    // setChecked emits toggled. Without this guard the handlers would write into choices_ and
    // start Sync again while half of the buttons still show the old state.
    syncing_ = true;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        // The button that receives true takes the mark from its partner; Qt ignores the attempt to
        // uncheck the marked button of an exclusive group, so the order of these two calls does
        // not matter.
        pairs_[i].first->setChecked(*values_[i]);
        pairs_[i].second->setChecked(!*values_[i]);
    }
    for (QWidget* w : loaderRow_) w->setVisible(choices_.LoaderRowShown());
    for (QWidget* w : tcpipRows_) w->setVisible(choices_.TcpipRowsShown());
    for (QWidget* w : bannerRow_) w->setEnabled(choices_.BannerEnabled());
    syncing_ = false;
}

RestrictedDialog::RestrictedDialog(QWidget* parent, uint32_t system, uint32_t options, HelpRoute help)
    : QDialog(parent), choices_(RestrictedChoices::FromImage(system, options)) {
    setObjectName("dialog1003");
    setWindowTitle("Image Properties");
    undi_ = new QCheckBox("Keep &UNDI in memory");
    base_ = new QCheckBox("Keep &Base Code in memory");
    undi_->setObjectName("keepUndiCheck");
    base_->setObjectName("keepBaseCheck");
    // Shows the choices in both boxes and sets which of them can be used. It runs once before the
    // signals are connected, so the first fill writes nothing back.
    auto sync = [this] {
        undi_->setChecked(choices_.keepUndi);
        base_->setChecked(choices_.keepBase);
        undi_->setEnabled(choices_.enabled);
        base_->setEnabled(choices_.BaseEnabled());
    };
    sync();
    // No guard is needed here: toggled fires only on a real change, so the calls end once the
    // boxes agree with the choices. When sync changes the base box, its handler just stores the
    // value that was already there.
    connect(undi_, &QCheckBox::toggled, this, [this, sync](bool on) {
        choices_.SetKeepUndi(on);
        sync();
    });
    connect(base_, &QCheckBox::toggled, this, [this](bool on) { choices_.keepBase = on; });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [help] { help.Show(kRestrictedHelp); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(undi_);
    layout->addWidget(base_);
    layout->addWidget(buttons);
}

// --- Make Floppy -------------------------------------------------------------

MakeFloppyDialog::MakeFloppyDialog(QWidget* parent, ImageContext& context, UserInterface& ui)
    : QDialog(parent), context_(context), ui_(ui) {
    setObjectName("dialog41");
    setWindowTitle("Make Floppy");
    // The image's capacity alone decides the text, the icon and whether a floppy can be made at
    // all; when it cannot, the drives and the create button are disabled.
    FloppyChoice choice = FloppyFor(context.capacityKB());
    auto* icon = new QLabel;
    icon->setObjectName("floppyIcon");
    QStyle::StandardPixmap pixmap = choice.icon == 9 ? QStyle::SP_MessageBoxWarning : QStyle::SP_DriveFDIcon;
    icon->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
    auto* text = new QLabel(Q(choice.text));
    text->setObjectName("floppyText");
    // The two drive buttons share a parent and so exclude each other. Asking driveB_ alone is
    // therefore enough to know the drive.
    auto* driveA = new QRadioButton("&A:");
    driveB_ = new QRadioButton("&B:");
    driveA->setObjectName("driveA");
    driveB_->setObjectName("driveB");
    driveA->setChecked(true);
    driveA->setEnabled(choice.drivesEnabled);
    struct stat st {};
    std::string b = DriveDevicePath(1);
    // Drive B can be chosen only if it has a device path and that path exists on this host. Drive
    // A is not probed.
    driveB_->setEnabled(choice.drivesEnabled && !b.empty() && stat(b.c_str(), &st) == 0);
    QPushButton* create = Button("&Create disk", "createButton");
    QPushButton* done = Button("&Done", "doneButton");
    create->setEnabled(choice.drivesEnabled);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(create, &QPushButton::clicked, this, [this] {
        // Drives are numbered from 0, so B is 1, as in the DriveDevicePath call above.
        uint32_t drive = driveB_->isChecked() ? 1 : 0;
        // The progress window lives just for this call and goes away when the handler returns. The
        // dialog itself stays open, so further disks can be made until Done is pressed.
        ProgressWindowSink progress(this, "Create Floppy", "Creating floppy disk from image.");
        MakeDisketteFromImage(context_, &ui_, &progress, drive);
    });
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(text, 1);
    auto* drives = new QHBoxLayout;
    drives->addWidget(driveA);
    drives->addWidget(driveB_);
    drives->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(create);
    buttons->addWidget(done);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(drives);
    layout->addLayout(buttons);
}

}  // namespace imagelib::ui
