/*
 * Connects the menus and the activity list to a DesktopServer, which does the serving and calls
 * back into the window. Commands go from a menu action through a window method to the server, and
 * the menus are then set again from the server's state. Log lines come back through ShowLine into
 * lines_, which holds the text and the selection, with the list widget kept as its mirror.
 * Questions and messages come back through the DesktopPrompts methods. Construction must be
 * followed by StartUp before serving can be started or stopped from the menus.
 */
#include "server_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalBlocker>

#include <cstdlib>
#include <functional>

#include "dialogs.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

namespace servers::desktop {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Any icon other than Error and Question is shown as Information.
qtk::Icon KitIcon(Icon icon) {
    switch (icon) {
        case Icon::Error: return qtk::Icon::Error;
        case Icon::Question: return qtk::Icon::Question;
        default: return qtk::Icon::Information;
    }
}

// A test hook: when this names a file, the list's lines are written there
// when the window closes, one a line.
constexpr char kListDumpVariable[] = "OVALGATE_LIST_DUMP";

}  // namespace

// The order matters: BuildMenus needs both server_ and list_, because it connects to the list and
// reads the server's switches. The traits are kept by reference and must outlive the window.
ServerWindow::ServerWindow(const DesktopTraits& traits, ev::EventLoop& loop, WindowKit kit, DesktopProbes probes)
    : traits_(traits), kit_(kit) {
    setObjectName("mainWindow");
    setWindowTitle(traits.title);
    server_ = std::make_unique<DesktopServer>(traits, loop, *this, std::move(probes));
    // The callback draws into list_, which is created just below, so no line may be logged in
    // between.
    server_->SetDisplay([this](const std::string& line) { ShowLine(line); });

    list_ = new QListWidget(this);
    list_->setObjectName("activityList");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    setCentralWidget(list_);
    // Keeps the selection in lines_ in step with the user's, since Edit BOOTPTAB and Copy Address
    // read it from there.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { lines_.Select(row); });
    BuildMenus();
    // F1 opens the contents; a box with a Help button opens its own context.
    qtk::InstallF1(this, kit_.help, [] { return 0; });
    resize(640, 360);
}

// Defined here because the header just forward-declares MessageBoxes, and destroying the
// unique_ptrs in otherBoxes_ needs the complete type.
ServerWindow::~ServerWindow() = default;

void ServerWindow::BuildMenus() {
    const bool bootp = traits_.kind == ServerKind::Bootp;
    // The name serves as object name and as key in actions_. UpdateMenus and ContextMenu look
    // actions up by it, so a renamed action must be renamed there too.
    auto add = [this](QMenu* menu, const char* name, const QString& text, std::function<void()> run) {
        auto* action = menu->addAction(text);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        actions_[name] = action;
        return action;
    };
    QMenu* file = menuBar()->addMenu("&File");
    add(file, "actionOpenBootFile", bootp ? "&Open Boot File..." : "&Open Boot File", [this] { OpenBootFile(); });
    file->addSeparator();
    add(file, "actionStartServing", "&Start Serving", [this] { StartServing(); });
    add(file, "actionStopServing", "S&top Serving", [this] { StopServing(); });
    file->addSeparator();
    add(file, "actionExit", "E&xit", [this] { close(); });

    QMenu* options = menuBar()->addMenu("&Options");
    // Just one of the two switches exists in a given window, which is why UpdateMenus looks for
    // them with find and not with the index operator.
    if (bootp) add(options, "actionBroadcast", "Broadcast Replies", [this] { ToggleBroadcast(); })->setCheckable(true);
    else add(options, "actionProxy", "&Proxy DHCP", [this] { ToggleProxy(); })->setCheckable(true);
    add(options, "actionLogFile", "&Log File...", [this] { LogFile(); });
    add(options, "actionAdapters", "&Network Adapters...", [this] { NetworkAdapters(); });
    options->addSeparator();
    add(options, "actionEditBootptab", "Edit &BOOTPTAB", [this] { EditBootptab(); });
    add(options, "actionCopyAddress", "Copy &Address", [this] { CopyAddress(); });

    QMenu* help = menuBar()->addMenu("&Help");
    // "F1" is shown beside it; the key itself is handled for the whole window.
    add(help, "actionHelp", "&Help\tF1", [this] {
        if (kit_.help) kit_.help->ShowContext(0);
    });
    add(help, "actionAbout", "&About...", [this] { About(); });

    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu = ContextMenu();
        // The list reports the click in viewport coordinates, so the viewport does the mapping.
        // exec blocks, which keeps the menu alive until it is closed.
        menu->exec(list_->viewport()->mapToGlobal(at));
    });
    UpdateMenus();
}

// The right-click menu: the client commands first, then every other one.
std::unique_ptr<QMenu> ServerWindow::ContextMenu() {
    // The menu borrows the menu bar's own actions, so enabled and checked states match without
    // extra work, and deleting it leaves the actions in place.
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName("contextMenu");
    QAction* edit = actions_["actionEditBootptab"];
    QAction* copy = actions_["actionCopyAddress"];
    menu->addAction(edit);
    menu->addAction(copy);
    for (QAction* top : menuBar()->actions()) {
        if (!top->menu()) continue;
        // Each top-level menu becomes a group after one separator; its own separators and the two
        // commands already at the top are left out.
        menu->addSeparator();
        for (QAction* a : top->menu()->actions())
            if (a != edit && a != copy && !a->isSeparator()) menu->addAction(a);
    }
    return menu;
}

void ServerWindow::UpdateMenus() {
    // Until Start has succeeded both commands are grey; after that exactly one of them is enabled.
    actions_["actionStartServing"]->setEnabled(started_ && !server_->serving());
    actions_["actionStopServing"]->setEnabled(started_ && server_->serving());
    // setChecked emits toggled but not triggered, so setting the mark does not run the command
    // again.
    if (auto it = actions_.find("actionBroadcast"); it != actions_.end()) it->second->setChecked(server_->broadcast());
    if (auto it = actions_.find("actionProxy"); it != actions_.end()) it->second->setChecked(server_->proxy());
}

bool ServerWindow::StartUp() {
    // Before any setting is used: run as root, the server would log, read
    // its bootptab and hand paths to tabwright where the stored settings say.
    if (qtk::RefusedAsRootOnSharedSettings(*kit_.boxes, traits_.program, this)) return false;
    // After a refusal above or a failed Start, started_ stays false and the caller is told to end
    // the program.
    started_ = server_->Start();
    UpdateMenus();
    return started_;
}

void ServerWindow::ShowLine(const std::string& line) {
    lines_.Add(line);
    // Adding, deleting and selecting rows would emit currentRowChanged, and its handler would
    // overwrite the selection lines_ has just worked out.
    const QSignalBlocker block(list_);
    // lines_ may have dropped old lines on Add, so rows go from the top until the counts agree:
    // 101 rows against 100 lines delete row 0. takeItem gives up ownership, hence the delete.
    list_->addItem(Q(line));
    while (static_cast<size_t>(list_->count()) > lines_.size()) delete list_->takeItem(0);
    list_->setCurrentRow(lines_.selected());
    list_->scrollToItem(list_->currentItem());
}

void ServerWindow::closeEvent(QCloseEvent* event) {
    // The exit line is written whenever the window goes, after a start-up
    // that failed too.
    if (!exited_) {
        // Set before the call, so a further close event, even one during Exit, does not run this
        // part twice.
        exited_ = true;
        server_->Exit();
        // Read after Exit, so that a line logged there is in the dump too. An unset or empty
        // variable writes nothing.
        if (const char* dump = std::getenv(kListDumpVariable); dump && *dump) {
            QFile out(dump);
            if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                for (size_t i = 0; i < lines_.size(); ++i) out.write((lines_.at(i) + "\n").c_str());
            }
        }
    }
    event->accept();
}

qtk::MessageBoxes& ServerWindow::BoxesFor(const std::string& title) {
    if (kit_.ownTitleOnly || title == traits_.title) return *kit_.boxes;
    // The first use of a title inserts a null pointer, which is filled next. Later calls reuse the
    // object, and the returned reference stays valid as entries are not erased.
    auto& boxes = otherBoxes_[title];
    if (!boxes) boxes = std::make_unique<qtk::QtMessageBoxes>(Q(title), kit_.help);
    return *boxes;
}

void ServerWindow::Message(const std::string& title, const std::string& text, Icon icon, int helpContext) {
    // A message raised while a dialog is open, such as a refused OK, must belong to that dialog,
    // or it would open behind it or under the wrong parent.
    QWidget* parent = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : this;
    BoxesFor(title).Show(parent, qtk::Message{KitIcon(icon), Q(text), qtk::Buttons::Ok, helpContext, {}});
}

bool ServerWindow::AskYesNo(const std::string& title, const std::string& text, int helpContext) {
    // Any answer but Yes counts as no.
    return BoxesFor(title).Question(this, Q(text), qtk::Buttons::YesNo, helpContext) == qtk::Answer::Yes;
}

std::optional<std::string> ServerWindow::ChooseBootFile(const std::string& startFolder) {
    // Having no chooser looks the same to the server as a cancelled choice.
    if (!kit_.choosers) return std::nullopt;
    const auto chosen = kit_.choosers->OpenFile(this, kOpenBootFileTitle, Q(startFolder), traits_.fileFilter);
    if (!chosen) return std::nullopt;
    return chosen->toStdString();
}

void ServerWindow::OpenBootFile() { server_->OpenBootFile(); }

void ServerWindow::StartServing() {
    server_->StartServing();
    // Read back from the server, so if serving did not start the menu still offers Start.
    UpdateMenus();
}

void ServerWindow::StopServing() {
    server_->StopServing();
    UpdateMenus();
}

void ServerWindow::ToggleBroadcast() {
    server_->ToggleBroadcast();
    // A checkable action has flipped its own mark by the time it is triggered; this puts it back
    // to what the server really holds.
    UpdateMenus();
}

void ServerWindow::ToggleProxy() {
    server_->ToggleProxy();
    UpdateMenus();
}

void ServerWindow::LogFile() {
    LogFileDialog dialog(*server_, kit_.choosers, kit_.help, this);
    // The result is not needed: on OK the dialog has already handed its values to the server.
    dialog.exec();
}

void ServerWindow::NetworkAdapters() {
    AdaptersDialog dialog(*server_, kit_.help, this);
    dialog.exec();
}

// With no line selected the pointer may be null, and it is passed on as it is.
void ServerWindow::EditBootptab() { server_->EditBootptab(lines_.SelectedLine()); }

void ServerWindow::CopyAddress() {
    const std::string* line = lines_.SelectedLine();
    // With no selection, or a line without a hardware address, the clipboard keeps its content.
    const auto address = line ? HardwareAddressOfLine(*line) : std::nullopt;
    if (address) QApplication::clipboard()->setText(Q(*address));
}

// The title is the program's own, so the box comes from the kit and not from otherBoxes_.
void ServerWindow::About() { BoxesFor(traits_.title).Info(this, Q(server_->AboutText())); }

}  // namespace servers::desktop
