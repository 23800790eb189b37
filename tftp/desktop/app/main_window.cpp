/*
 * Builds the main window, ties its menus to the serving control and keeps the log view in step
 * with it. The control reaches the user through hooks, which open the dialogs and boxes here. A
 * timer drains the control every 50 ms; after a drain or a serving command the view is refreshed
 * and the Start and Stop actions follow serving(). The control is told once that the program
 * exits, by an accepted close or else by the destructor.
 */
#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include "dialogs.h"
#include "log_view.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/property_sheet.h"
#include "settings_sheet.h"

namespace tftp::desk {

namespace {
// How often the window takes the engine's lines; a person cannot tell.
constexpr int kDrainMs = 50;
constexpr int kHelpContents = 0;
}  // namespace

MainWindow::MainWindow(Services services) : services_(std::move(services)) {
    setObjectName("mainWindow");
    setWindowTitle(kProgramName);
    ServingControl::Hooks hooks;
    // Every box of the serving control tells of a failure.
    hooks.box = [this](const std::string& text) { Box(text, true); };
    hooks.chooseAdapters = [this](const std::vector<uint32_t>& local) { return ChooseAdapters(local); };
    hooks.askStopWait = [this] { return AskWait(true); };
    hooks.askExitWait = [this] { return AskWait(false); };
    hooks.transferEnded = [this] { emit transferEnded(); };
    // Posted: the close request runs after the drain that found the last download done.
    hooks.closeWindow = [this] { QTimer::singleShot(0, this, &QWidget::close); };
    hooks.localAddresses = services_.localAddresses;
    hooks.startBinder = netbind::StartHelper;   // port 69: the helper binds it
    control_ = std::make_unique<ServingControl>(clk::System(), services_.openKey, services_.programFolder, hooks);

    // The view keeps a reference to the control's document, so the control is built first and must
    // not be replaced while the view is in use.
    view_ = new LogView(control_->log().document(), this);
    setCentralWidget(view_);

    QMenu* file = menuBar()->addMenu("&File");
    start_ = file->addAction("&Start Serving", this, &MainWindow::StartServing);
    stop_ = file->addAction("S&top Serving", this, &MainWindow::StopServing);
    start_->setObjectName("actionStartServing");
    stop_->setObjectName("actionStopServing");
    file->addSeparator();
    file->addAction("E&xit", this, &QWidget::close)->setObjectName("actionExit");
    QMenu* options = menuBar()->addMenu("&Options");
    options->addAction("&Settings...", this, &MainWindow::Settings)->setObjectName("actionSettings");
    options->addSeparator();
    options->addAction("&Network Adapters...", this, &MainWindow::NetworkAdapters)->setObjectName("actionAdapters");
    QMenu* help = menuBar()->addMenu("&Help");
    // The tab only puts "F1" in the menu's shortcut column; the key itself is set up by InstallF1
    // below.
    QAction* contents =
        help->addAction("&Help\tF1", this, [this] { services_.help.ShowContext(kHelpContents); });
    contents->setObjectName("actionHelp");
    help->addSeparator();
    help->addAction("&About...", this, [this] { AboutDialog(this).exec(); })->setObjectName("actionAbout");
    qtk::InstallF1(this, &services_.help, [] { return kHelpContents; });

    drainTimer_ = new QTimer(this);
    connect(drainTimer_, &QTimer::timeout, this, &MainWindow::Drain);
    drainTimer_->start(kDrainMs);
    UpdateActions();
    resize(sizeHint());
}

// Covers a window destroyed without an accepted close. The timer stops first so that no drain
// follows ProgramExiting.
MainWindow::~MainWindow() {
    drainTimer_->stop();
    if (!exited_) control_->ProgramExiting();
}

void MainWindow::Begin() {
    control_->ProgramStarted();
    view_->Refresh();
    UpdateActions();
}

void MainWindow::Box(const std::string& text, bool failure) {
    QApplication::beep();
    if (failure)
        services_.boxes.Error(this, QString::fromStdString(text));
    else
        services_.boxes.Info(this, QString::fromStdString(text));
}

// Reading serving() again at each tick brings a change made by the drain into the menu without a
// separate signal.
void MainWindow::Drain() {
    control_->Drain();
    view_->Refresh();
    UpdateActions();
}

void MainWindow::UpdateActions() {
    start_->setEnabled(!control_->serving());
    stop_->setEnabled(control_->serving());
}

// exec() runs its own event loop, so signals still arrive while the dialog is open. The connection
// is made before it, or the end of a transfer would not reach the dialog.
WaitChoice MainWindow::AskWait(bool stop) {
    WaitDialog dialog(stop ? WaitDialog::Kind::Stop : WaitDialog::Kind::Exit,
                      [this] { return control_->IsDownloadInProgress(); }, this);
    connect(this, &MainWindow::transferEnded, &dialog, &WaitDialog::TransferEnded);
    dialog.exec();
    return dialog.choice();
}

// nullopt means the dialog was cancelled, which the caller can tell apart from any list an
// accepted dialog returns.
std::optional<std::vector<uint32_t>> MainWindow::ChooseAdapters(const std::vector<uint32_t>& local) {
    AdaptersDialog dialog(local, {}, services_.openKey, services_.boxes, services_.help, nullptr);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Selection();
}

void MainWindow::StartServing() {
    control_->StartServingCommand();
    view_->Refresh();
    UpdateActions();
}

void MainWindow::StopServing() {
    control_->StopServingCommand();
    view_->Refresh();
    UpdateActions();
}

void MainWindow::Settings() {
    auto key = services_.openKey ? services_.openKey() : nullptr;
    ConfigurePage configure(key.get(), services_.programFolder, &control_->log().file());
    FileTransferPage transfer(key.get());
    // A value that is there but could not be read is not shown as a default
    // and then stored: the sheet is not opened.
    const std::string unreadable = key ? key->Problem() : std::string();
    // The key is not held while the sheet is open; storing opens it again. Its problem text was
    // copied out above because the key is gone from here on.
    key.reset();
    if (!unreadable.empty()) {
        services_.boxes.Error(this, QString::fromStdString(UnreadableSettingsText(unreadable)));
        return;
    }
    // The page widget edits `configure` in place, so the old state must be kept now. If logging
    // was off and the user ticks it, ApplySettings gets configure.logging true and loggingBefore
    // false.
    const bool loggingBefore = configure.logging;
    qtk::PropertySheet sheet("Settings", &services_.help, this);
    sheet.setObjectName("settingsSheet");
    sheet.SetApplyVisible(false);
    // The widgets hold references to `configure` and `transfer`, which are declared before the
    // sheet and so outlive it.
    sheet.AddPage(new ConfigurePageWidget(configure, services_.boxes, services_.choosers));
    sheet.AddPage(new FileTransferPageWidget(transfer, services_.boxes, services_.choosers));
    // The key is written at OK, before the sheet closes: a value that cannot
    // be stored keeps the sheet open, and the server takes nothing.
    sheet.SetStore([&] {
        auto writable = services_.openKey ? services_.openKey() : nullptr;
        const auto failure = StoreSettings(configure, transfer, writable.get());
        if (!failure) return true;
        QApplication::beep();
        services_.boxes.Error(&sheet, QString::fromStdString(*failure));
        return false;
    });
    if (sheet.exec() != QDialog::Accepted) return;
    if (control_->ApplySettings(configure, transfer, loggingBefore)) Box(kRestartNotice);
    control_->SettingsStored();
}

void MainWindow::NetworkAdapters() {
    std::vector<uint32_t> local;
    // The same call gives the refusal and fills `local`, so it has to come before the dialog that
    // lists those addresses.
    if (auto refusal = control_->NetworkAdaptersRefusal(local)) {
        Box(*refusal, true);
        return;
    }
    AdaptersDialog dialog(local, control_->listenAddresses(), services_.openKey, services_.boxes, services_.help,
                          this);
    if (dialog.exec() == QDialog::Accepted) control_->SetListenAddresses(dialog.Selection());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (exited_) return event->accept();
    // Any other answer leaves the window open. The closeWindow hook can later call close() again,
    // which comes back through here.
    if (control_->CloseRequest() != CloseResult::Close) return event->ignore();
    // Set before ProgramExiting so that neither a further close nor the destructor repeats the
    // exit. With the timer stopped, the last lines need the explicit refresh below.
    exited_ = true;
    drainTimer_->stop();
    control_->ProgramExiting();
    view_->Refresh();
    event->accept();
}

}  // namespace tftp::desk
