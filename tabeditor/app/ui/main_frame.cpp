/*
 * Runs the main window: it owns the document, shows its hosts and templates in two views and
 * routes the menu and toolbar commands to whichever view is in front. The document asks its
 * questions through the Ui class, which passes them to the message boxes and edit sheets. New,
 * Open, closing and a change of mode first go through SaveModified, which may stop them. After a
 * document is loaded or created, InitialUpdate must run to fill both views. InitInstance ties this
 * together at the start, from the settings and arguments to the shown window.
 */
#include "main_frame.h"

#include "app_rules.h"
#include "dialogs.h"
#include "edit_sheets.h"
#include "editor_view.h"
#include "platform/paths.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>

namespace tabeditor {

namespace {
// The numbers are the keys of `actions_` and also part of the object names, as in "action57600",
// so a new number renames the action.
enum Command {
    kFileNew = 57600,
    kFileOpen = 57601,
    kFileSave = 57603,
    kFileSaveAs = 57604,
    kAppExit = 57665,
    kAdd = 32771,
    kDelete = 32772,
    kEditHeader = 32773,
    kFind = 57636,
    kReassign = 57641,
    kReassignIp = 32805,
    kCheckErrors = 32802,
    kPreferences = 32801,
    kHelp = 57666,
};
constexpr int kHelpContents = 0;
const QString kAllFiles = QStringLiteral("All Files (*)");

QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The document core's questions and notices, answered by the window.
class MainFrame::Ui : public EditorUi {
public:
    // Made while the frame is still being constructed, so it may only store the reference here.
    explicit Ui(MainFrame& frame) : frame_(frame) {}

    // An icon other than Error or Warning is shown as Information. The last argument is not used.
    void Message(const std::string& text, MsgIcon icon, int helpContext, const std::string&) override {
        qtk::Message m;
        m.text = Q(text);
        m.helpContext = helpContext;
        m.icon = icon == MsgIcon::Error     ? qtk::Icon::Error
                 : icon == MsgIcon::Warning ? qtk::Icon::Warning
                                            : qtk::Icon::Information;
        frame_.services_.boxes.Show(&frame_, m);
    }
    // Anything but Yes, so also a box closed without an answer, means the file on disk is not to
    // be replaced.
    bool ConfirmOverwriteChanged(const std::string& path) override {
        return frame_.services_.boxes.Question(
                   &frame_, Q(path) + "\n\nThe file has been changed by another program since it was opened or "
                                      "saved.\nReplace it with the version shown here?") == qtk::Answer::Yes;
    }
    // The sheet gets the document along with the record and edits the record in place; false means
    // it was cancelled.
    bool EditHost(BootRecord& record) override {
        return frame_.services_.sheets.EditHost(&frame_, frame_.doc_, record);
    }
    bool EditTemplate(BootRecord& record) override {
        return frame_.services_.sheets.EditTemplate(&frame_, frame_.doc_, record);
    }
    void TitleChanged(const std::string& title) override { frame_.setWindowTitle(Q(MainCaption(title))); }
    // A failed write is shown to the user and goes no further; the document does not learn of it.
    void RememberFile(const std::string& path) override {
        frame_.Report(CEditorSettings::WriteString("File", path));
    }

private:
    MainFrame& frame_;
};

// `doc_` is handed the pointer held by `ui_`, so `ui_` must be initialised first, which the order
// of the members in the class decides. `settings` is kept as a reference and must outlive the
// window.
MainFrame::MainFrame(CEditorSettings& settings, FrameServices services, QWidget* parent)
    : QMainWindow(parent),
      settings_(settings),
      services_(services),
      ui_(std::make_unique<Ui>(*this)),
      doc_(ui_.get(), &settings.core) {
    setObjectName("mainFrame");
    setWindowTitle(Q(MainCaption("")));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabWindow4677");
    // The views take the mode here and keep it for their lifetime. That is why a change of mode in
    // Preferences leads to a restart.
    hosts_ = new EditorView(ListKind::Hosts, doc_, settings.pxe(), services.deleteBoxes, tabs_);
    templates_ = new EditorView(ListKind::Templates, doc_, settings.pxe(), services.deleteBoxes, tabs_);
    tabs_->addTab(hosts_, "Hosts");
    tabs_->addTab(templates_, "Templates");
    setCentralWidget(tabs_);

    // The order matters: menus and toolbar pick their entries from `actions_`, and the View menus
    // also ask the views for their sort commands.
    BuildActions();
    BuildMenus();
    BuildToolBar();
    statusBar()->setObjectName("statusBar");
    statusBar()->showMessage("Ready");
    resize(900, 560);

    connect(tabs_, &QTabWidget::currentChanged, this, [this](int tab) {
        ShowMenusOf(tab);
        activeView()->setFocus();
    });
    for (EditorView* view : {hosts_, templates_})
        connect(view, &EditorView::sortChanged, this, &MainFrame::UpdateSortChecks);
    // The tabs were added before currentChanged was connected, so the menus of the first tab are
    // put up by hand.
    ShowMenusOf(0);
    qtk::InstallF1(this, &services_.help, [] { return kHelpContents; });
}

// Defined here, where Ui is a complete type, as the unique_ptr needs in order to delete it.
MainFrame::~MainFrame() = default;

// Any index but 1 counts as hosts, the same rule as in ShowMenusOf.
EditorView* MainFrame::activeView() const { return tabs_->currentIndex() == 1 ? templates_ : hosts_; }

// The window is the action's parent and deletes it; `actions_` is just the way to find it by
// number.
QAction* MainFrame::AddAction(int id, const QString& text, const QString& prompt) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString("action%1").arg(id));
    action->setStatusTip(prompt);
    actions_.insert(id, action);
    return action;
}

void MainFrame::BuildActions() {
    struct Spec {
        int id;
        const char* text;
        const char* prompt;
        const char* toolTip;  // toolbar buttons only
        QStyle::StandardPixmap icon;
        QList<QKeySequence> keys;
    };
    // Marks a command without an icon; it lies outside the range of the standard icons.
    const QStyle::StandardPixmap none = QStyle::SP_CustomBase;
    // In the Help entry the part after the tab is only drawn as shortcut text. It binds no key, so
    // it does not compete with InstallF1.
    const Spec specs[] = {
        {kFileNew, "&New", "Create a new document", "New", QStyle::SP_FileIcon, {QKeySequence("Ctrl+N")}},
        {kFileOpen, "&Open...", "Open an existing document", "Open", QStyle::SP_DirOpenIcon, {QKeySequence("Ctrl+O")}},
        {kFileSave, "&Save", "Save the active document", "Save", QStyle::SP_DialogSaveButton, {QKeySequence("Ctrl+S")}},
        {kFileSaveAs, "Save &As...", "Save the active document with a new name", nullptr, none, {}},
        {kAppExit, "E&xit", "Quit the application; prompts to save documents", nullptr, none, {}},
        {kAdd, "&Add Host...", "Add new entry.", "Add", QStyle::SP_FileDialogNewFolder, {QKeySequence(Qt::Key_Insert)}},
        {kDelete, "&Delete Host", "Delete the selected entries.", "Delete", QStyle::SP_TrashIcon,
         {QKeySequence(Qt::Key_Delete)}},
        {kEditHeader, "Edit &Header...", "Edit the BOOTPTAB header.", nullptr, none, {}},
        {kPreferences, "&Preferences...", "Change the editor's settings", nullptr, none, {}},
        {kFind, "&Find...", "Find the specified text", "Find", QStyle::SP_FileDialogContentsView,
         {QKeySequence("Ctrl+F"), QKeySequence(Qt::Key_F3)}},
        {kReassign, "&Reassign...", "Reassign image file and/or template to a group of hosts.", "Reassign",
         QStyle::SP_BrowserReload, {QKeySequence("Ctrl+R")}},
        {kReassignIp, "Reassign &IP Numbers...", "Reassign IP numbers.", nullptr, none, {QKeySequence("Ctrl+I")}},
        {kCheckErrors, "Check For &Errors...", "Check for errors.", "Errors", QStyle::SP_MessageBoxWarning,
         {QKeySequence(Qt::Key_F2)}},
        {kHelp, "&Help\tF1", "List Help topics", nullptr, none, {}},
    };
    for (const Spec& spec : specs) {
        QAction* a = AddAction(spec.id, spec.text, spec.prompt);
        if (spec.icon != none) a->setIcon(style()->standardIcon(spec.icon));
        // A command without a tool tip has no button on the toolbar. The icon text is the short
        // caption for the button, without the menu's "&" and dots.
        if (spec.toolTip) {
            a->setToolTip(spec.toolTip);
            a->setIconText(spec.toolTip);
        }
        a->setShortcuts(spec.keys);
    }
    connect(actions_[kFileNew], &QAction::triggered, this, &MainFrame::OnFileNew);
    connect(actions_[kFileOpen], &QAction::triggered, this, &MainFrame::OnFileOpen);
    connect(actions_[kFileSave], &QAction::triggered, this, &MainFrame::OnFileSave);
    connect(actions_[kFileSaveAs], &QAction::triggered, this, &MainFrame::OnFileSaveAs);
    // Exit goes through close(), so closeEvent asks about unsaved changes just as for the window's
    // own close button.
    connect(actions_[kAppExit], &QAction::triggered, this, &QWidget::close);
    // The view is looked up at the moment of the command, so one action and one key serve both
    // lists.
    connect(actions_[kAdd], &QAction::triggered, this, [this] { activeView()->AddItem(); });
    connect(actions_[kDelete], &QAction::triggered, this, [this] { activeView()->OnDeleteItems(); });
    connect(actions_[kEditHeader], &QAction::triggered, this, &MainFrame::OnEditHeader);
    connect(actions_[kPreferences], &QAction::triggered, this, &MainFrame::OnPreferences);
    // F1 itself goes through InstallF1, which knows the context.
    connect(actions_[kHelp], &QAction::triggered, this, [this] { services_.help.ShowContext(kHelpContents); });
    // The host tools are commands of the hosts view, shown disabled until
    // the view has them.
    for (int id : {kFind, kReassign, kReassignIp, kCheckErrors}) actions_[id]->setEnabled(false);
}

void MainFrame::BuildMenus() {
    fileMenu_ = new QMenu("&File", this);
    fileMenu_->addActions({actions_[kFileNew], actions_[kFileOpen], actions_[kFileSave], actions_[kFileSaveAs]});
    fileMenu_->addSeparator();
    fileMenu_->addAction(actions_[kAppExit]);

    // Index 0 is the hosts' menu and 1 the templates'. Both hold the same action objects, so a
    // changed text or state shows in either.
    editMenu_[0] = new QMenu("&Edit", this);
    editMenu_[0]->addActions({actions_[kAdd], actions_[kDelete], actions_[kFind], actions_[kReassign],
                              actions_[kReassignIp], actions_[kCheckErrors]});
    editMenu_[0]->addSeparator();
    editMenu_[0]->addActions({actions_[kEditHeader], actions_[kPreferences]});
    editMenu_[1] = new QMenu("&Edit", this);
    editMenu_[1]->addActions({actions_[kAdd], actions_[kDelete]});
    editMenu_[1]->addSeparator();
    editMenu_[1]->addActions({actions_[kEditHeader], actions_[kPreferences]});

    EditorView* views[2] = {hosts_, templates_};
    for (int k = 0; k < 2; ++k) {
        viewMenu_[k] = new QMenu("&View", this);
        QMenu* sort = viewMenu_[k]->addMenu("&Sort Order");
        sort->setObjectName(k == 0 ? "hostsSortMenu" : "templatesSortMenu");
        EditorView* view = views[k];
        for (const SortCommand& command : view->rules().SortCommands()) {
            QAction* a = sort->addAction(QString::fromUtf8(command.text));
            a->setObjectName(QString("sort%1").arg(command.id));
            a->setStatusTip(QString::fromUtf8(command.prompt));
            a->setCheckable(true);
            // Set once, as the rules' mode does not change while the window lives.
            a->setEnabled(view->rules().SortFieldEnabled(command.sortField));
            int field = command.sortField;
            // The menu sorts ascending; a descending sort comes from clicking a column header.
            // `field` is a copy because `command` ends with the loop.
            connect(a, &QAction::triggered, view, [view, field] { view->SortAndShow(field, false); });
            // Kept by sort field, so that UpdateSortChecks can compare the key with the view's
            // current field.
            sortActions_[k].insert(field, a);
        }
    }
    helpMenu_ = new QMenu("&Help", this);
    helpMenu_->addAction(actions_[kHelp]);
}

// Uses the same actions as the menus, so a command disabled there is grey here too.
void MainFrame::BuildToolBar() {
    QToolBar* bar = addToolBar("Toolbar");
    bar->setObjectName("toolBar128");
    bar->setMovable(false);
    bar->addActions({actions_[kFileNew], actions_[kFileOpen], actions_[kFileSave]});
    bar->addSeparator();
    bar->addActions({actions_[kAdd], actions_[kDelete], actions_[kFind], actions_[kCheckErrors], actions_[kReassign]});
}

// Each view brings its own menus; the commands keep their keys and change
// their texts to the view's.
void MainFrame::ShowMenusOf(int tab) {
    // Compares with 1 so that any other index, such as -1 for no tab, falls back to the hosts'
    // menus.
    const bool hosts = tab != 1;
    actions_[kAdd]->setText(hosts ? "&Add Host..." : "&Add Template...");
    actions_[kDelete]->setText(hosts ? "&Delete Host" : "&Delete Template");
    actions_[kEditHeader]->setText(hosts ? "Edit &Header..." : "&Edit Header...");
    actions_[kPreferences]->setText(hosts ? "&Preferences..." : "Preferences...");
    // Setting the text also sets the toolbar's text: keep the short one.
    actions_[kAdd]->setIconText("Add");
    actions_[kDelete]->setIconText("Delete");
    // Takes the menus off the bar without deleting them; they belong to the window and are put
    // back on the next switch.
    menuBar()->clear();
    menuBar()->addMenu(fileMenu_);
    menuBar()->addMenu(editMenu_[hosts ? 0 : 1]);
    menuBar()->addMenu(viewMenu_[hosts ? 0 : 1]);
    menuBar()->addMenu(helpMenu_);
    UpdateSortChecks();
}

// Sets the marks of both views, whichever is in front. Clicking a checkable entry flips its own
// mark, even when it is the current sort; the sortChanged signal that follows brings it right
// again here. setChecked() does not emit triggered, so no new sort starts.
void MainFrame::UpdateSortChecks() {
    EditorView* views[2] = {hosts_, templates_};
    for (int k = 0; k < 2; ++k)
        for (auto it = sortActions_[k].begin(); it != sortActions_[k].end(); ++it)
            it.value()->setChecked(it.key() == views[k]->rules().sortField());
}

// Needed after each change of document, as the views do not notice it themselves. Each view takes
// the focus when it selects its first row, so the active one must get it back afterwards.
void MainFrame::InitialUpdate() {
    hosts_->OnInitialUpdate();
    templates_->OnInitialUpdate();
    activeView()->setFocus();
    doc_.RefreshTitle();
}

// On false the views have not been filled; the caller goes on with a new document.
bool MainFrame::OpenAtStart(const std::string& path) {
    if (!doc_.OnOpenDocument(path)) return false;
    InitialUpdate();
    return true;
}

// True means the document may be replaced or closed: it was unchanged, was saved, or the user gave
// the changes up. Cancel, a closed box, a failed save and a dismissed Save As all give false, and
// the caller must then stop.
bool MainFrame::SaveModified() {
    if (!doc_.IsModified()) return true;
    const QString name = doc_.path().empty() ? QString("Untitled") : Q(doc_.path());
    switch (services_.boxes.Question(this, "Save changes to " + name + "?", qtk::Buttons::YesNoCancel)) {
    case qtk::Answer::Yes:
        return OnFileSave();
    case qtk::Answer::No:
        return true;
    default:
        return false;
    }
}

void MainFrame::OnFileNew() {
    if (!SaveModified()) return;
    doc_.OnNewDocument();
    InitialUpdate();
}

// The file is chosen first, so a dismissed chooser does not lead to a question about saving. The
// views are refilled only when the opening succeeded.
void MainFrame::OnFileOpen() {
    std::optional<QString> path = services_.choosers.OpenFile(this, "Open", Q(doc_.path()), kAllFiles);
    if (!path || !SaveModified()) return;
    if (doc_.OnOpenDocument(path->toStdString())) InitialUpdate();
}

bool MainFrame::SaveTo(const std::string& path) {
    if (!doc_.OnSaveDocument(path)) return false;
    statusBar()->showMessage("Ready");
    return true;
}

// A document that has no path yet is saved through Save As, so the result may also be false
// because the user dismissed the chooser.
bool MainFrame::OnFileSave() {
    if (doc_.path().empty()) return OnFileSaveAs();
    return SaveTo(doc_.path());
}

// A dismissed chooser and a failed save both give false, which keeps SaveModified from letting the
// document go. Failing to remember the name is reported, but the save still counts as done.
bool MainFrame::OnFileSaveAs() {
    const std::string start =
        doc_.path().empty() ? ProposedBootptabPath() : doc_.path();
    std::optional<QString> path = services_.choosers.SaveFile(this, "Save As", Q(start), kAllFiles);
    if (!path || !SaveTo(path->toStdString())) return false;
    // The file saved under its new name is the one to open at the next start.
    Report(CEditorSettings::WriteString("File", path->toStdString()));
    return true;
}

// Takes the result of a settings write as it is: an empty string means success and shows nothing.
void MainFrame::Report(const std::string& error) {
    if (!error.empty()) services_.boxes.Error(this, Q(error));
}

void MainFrame::OnEditHeader() {
    EditHeaderDialog dialog(doc_.header, services_.help, this);
    if (dialog.exec() == QDialog::Accepted) doc_.SetHeaderFromEdit(dialog.text());
}

void MainFrame::OnPreferences() {
    // Set by ApplyPreferences through the reference while the dialog is open, and read once it has
    // closed.
    bool modeChanged = false;
    PreferencesDialog dialog(
        PreferencesOpening(settings_, doc_.lf()), services_.help, &services_.boxes,
        [&](const PreferencesValues& values) { return ApplyPreferences(settings_, values, modeChanged); }, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Gives the open document the line end just stored, so this preference takes effect without a
    // restart.
    doc_.SetLineEnd(settings_.core.lf != 0);
    if (!modeChanged) return;
    services_.boxes.Info(this, kRestartMessage);
    RestartForApplicationChange();
}

// Returns false when the user stays. Otherwise the layouts are stored first and the hosts' widths
// emptied after that, since StoreLayouts would write them back.
bool MainFrame::RestartForApplicationChange() {
    // Unsaved work is never thrown away by a change of mode: Cancel (or a
    // save that failed) keeps the editor open, in the mode it runs in.
    if (!SaveModified()) {
        Report(KeepRunningMode(settings_));
        return false;
    }
    StoreLayouts();
    // The hosts view has the IP column in BOOTP mode only: the next start,
    // in the other mode, begins with the default widths.
    Report(CEditorSettings::WriteString("Hosts.Field width", ""));
    // Tells closeEvent that saving and storing are done. Without it the layouts would be stored
    // again, and the emptied widths with them.
    closing_ = true;
    close();
    return true;
}

// When the hosts' layout fails, the templates' is not tried, so at most one message appears.
void MainFrame::StoreLayouts() {
    std::string error = hosts_->StoreLayout();
    Report(error.empty() ? templates_->StoreLayout() : error);
}

void MainFrame::EditHostFromCommandLine(const std::string& node) {
    // Brings the hosts view to the front, with its menus, before a sheet opens over it.
    tabs_->setCurrentIndex(0);
    int index = doc_.hosts.FindNode(node);
    if (index < 0) {
        // An unknown node becomes a new host with the node filled in; AddItem selects it if the
        // user accepts the sheet.
        hosts_->AddItem(node);
        return;
    }
    // The index from the document can serve as the row, because the view sorts the document's own
    // list.
    int row = hosts_->EditItem(index);
    if (row != -1) hosts_->SelectOnly(row);
}

// Ignoring the event keeps the window open. Once `closing_` is set, a further close event neither
// asks nor stores again.
void MainFrame::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        if (!SaveModified()) {
            event->ignore();
            return;
        }
        StoreLayouts();
        closing_ = true;
    }
    event->accept();
    emit closed();
}

// Returns null when the settings were not loaded, and then no window exists. The caller owns the
// frame and must keep `settings` alive as long as it.
std::unique_ptr<MainFrame> InitInstance(const std::vector<std::string>& arguments, CEditorSettings& settings,
                                        FrameServices services, const CEditorSettings::FirstRunAsker& firstRun) {
    // A working copy: the mode argument is dealt with first, and ParseHandOff reads what is left.
    std::vector<std::string> rest = arguments;
    std::optional<Application> mode;
    if (!TakeModeArgument(rest, mode).empty()) mode.reset();  // main refuses it before this
    if (!settings.Load(firstRun, mode)) return nullptr;
    // Made after Load, because the views take the mode from the settings when they are built.
    auto frame = std::make_unique<MainFrame>(settings, services);
    // The desktop boot servers name the file they serve: that file is edited,
    // whatever this editor opened last.
    const std::optional<HandOff> handOff = ParseHandOff(rest);
    if (handOff && !handOff->file.empty()) settings.file = handOff->file;
    // A file that cannot be opened has been reported; the start goes on
    // with a new document.
    if (!settings.file.empty() && !frame->OpenAtStart(settings.file)) settings.file.clear();
    // Reached with no file known or after a failed opening, as `file` was cleared then. OnFileNew
    // also fills the views, which OpenAtStart did not do in that case.
    if (settings.file.empty()) frame->OnFileNew();
    frame->show();
    // Draws the window at once, before the host's edit sheet may open over it.
    frame->repaint();
    // The desktop boot servers start the copy of the editor that ran last.
    frame->Report(CEditorSettings::WriteString("Program", paths::ProgramPath()));
    // `file` is empty here if nothing was opened, so a host handed over is not added to a blank
    // document.
    if (!settings.file.empty() && handOff) frame->EditHostFromCommandLine(handOff->node);
    return frame;
}

}  // namespace tabeditor
