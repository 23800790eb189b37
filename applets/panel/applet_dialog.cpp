/*
 * Builds the settings dialog and runs it from the first checks to the message to the service. The
 * three pages share one CAppletApp: their constructors fill the fields from it, and their Validate
 * methods put the fields back into it. OK validates the pages in tab order, then has the app write
 * the settings; RunSettingsFlow tells the service once the dialog has been accepted. Boxes, file
 * choosers, help and the process spawner come in through DialogServices, so all of them can be
 * replaced. The order inside the flow matters, because the dialog copies the app's values while it
 * is being built.
 */
#include "applet_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>

#include "platform/hints.h"
#include "platform/net.h"
#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"
#include "qtk/property_sheet.h"
#include "qtk/up_down.h"

namespace applets {
namespace {

// Reads the bytes as UTF-8, which is what fromStdString expects.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The texts keep their CR LF line ends; a box shows them as one line break.
QString BoxText(const std::string& text) { return Q(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

QPushButton* Button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

}  // namespace

// The qtk box takes its title at construction, while the title here differs from call to call, so
// one is made for each box.
void QtBoxes::Show(QWidget* parentWidget, const std::string& title, const std::string& text, bool error) {
    qtk::QtMessageBoxes boxes(Q(title), nullptr);
    if (error) boxes.Error(parentWidget, BoxText(text));
    else boxes.Info(parentWidget, BoxText(text));
}

// Shown over the `parent` member, which RunSettingsFlow moves to the dialog while that is open. An
// answer other than Yes counts as no.
bool QtBoxes::YesNo(const std::string& title, const std::string& text) {
    qtk::QtMessageBoxes boxes(Q(title), nullptr);
    qtk::Message m;
    m.icon = qtk::Icon::Error;
    m.text = BoxText(text);
    m.buttons = qtk::Buttons::YesNo;
    return boxes.Show(parent, m) == qtk::Answer::Yes;
}

// The flag is set at the first show and not cleared again. The tab widget shows a page when its
// tab becomes current, so Options counts as shown once the dialog opens, the other two when the
// user goes to them.
void AppletPage::showEvent(QShowEvent* event) {
    shown_ = true;
    QWidget::showEvent(event);
}

// ---- Options ----------------------------------------------------------------

COptionsDlg::COptionsDlg(CAppletApp& app, DialogServices& services) : app_(app), services_(services) {
    setObjectName("dialog108");
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Data &file:", this);
    dataFile_ = new QLineEdit(Q(app.dataFile), this);
    dataFile_->setObjectName("edit20");
    dataFile_->setMinimumWidth(280);
    // Makes Alt+F, from the label's "&file", move the focus to this field.
    label->setBuddy(dataFile_);
    auto* browse = Button("&Browse", "browseButton", this);
    row->addWidget(label);
    row->addWidget(dataFile_, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    mode_ = new QCheckBox(app.traits().modeLabel, this);
    mode_->setObjectName("check15");
    mode_->setChecked(app.mode);
    // A DHCP server on this host answers the clients itself.
    if (app.traits().kind == AppletKind::Pxe && app.dhcpServerRunning) {
        // Unticked as well as disabled: Validate reads the tick and does not look at the enabled
        // state, so a stored "on" would otherwise be saved again.
        mode_->setChecked(false);
        mode_->setEnabled(false);
    }
    layout->addWidget(mode_);
    layout->addStretch();
    connect(browse, &QPushButton::clicked, this, [this] {
        // An empty result from the chooser leaves the field as it was.
        if (auto file = services_.choosers.OpenFile(this, "Open", dataFile_->text(),
                                                    "BOOTPTAB files (bootptab*);;All Files (*)"))
            dataFile_->setText(*file);
    });
}

// Accepts whatever the fields hold. No shown() test is needed, as the constructor filled both
// fields from app_, and untouched ones give the same values back.
bool COptionsDlg::Validate() {
    app_.dataFile = dataFile_->text().toStdString();
    app_.mode = mode_->isChecked();
    return true;
}

// ---- Network Adapters --------------------------------------------------------

CAdaptersDlg::CAdaptersDlg(CAppletApp& app, DialogServices& services) : app_(app), services_(services) {
    setObjectName("dialog104");
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName("list1012");
    layout->addWidget(list_);
    // Row i of the list stands for app.addresses[i]; Validate relies on that to store the ticks by
    // index.
    for (size_t i = 0; i < app.addressCount; ++i) {
        auto* item = new QListWidgetItem(Q(net::Dotted(app.addresses[i].address)), list_);
        // A single address is ticked even when the settings do not select it, since there is
        // nothing else to choose.
        const bool on = app.addresses[i].selected || app.addressCount == 1;
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        checked_.push_back(on);
    }
    // Connected after the rows are filled, because setting flags and ticks on an item already in
    // the list also raises itemChanged.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { Changed(item); });
}

// The signal gives the item but not its former state, so checked_ keeps the last accepted tick of
// each row for comparison.
void CAdaptersDlg::Changed(QListWidgetItem* item) {
    const size_t row = static_cast<size_t>(list_->row(item));
    if (row >= checked_.size()) return;
    const bool was = checked_[row], now = item->checkState() == Qt::Checked;
    // itemChanged also comes for changes other than the tick, and for the tick that is put back
    // below.
    if (was == now) return;
    if (KeepOnlyAdapterChecked(checked_.size(), row, was, now)) {
        // This call enters Changed again before it returns. checked_[row] is still true at that
        // point, so the inner call sees true and true and leaves at once; altering checked_ first
        // would break that. Example: one row, unticked by the user, gives was = true and now =
        // false, and the tick comes back with one box.
        item->setCheckState(Qt::Checked);
        services_.boxes.Show(this, kAdaptersTitle, kOnlyAdapterText, true);
        return;
    }
    checked_[row] = now;
}

bool CAdaptersDlg::Validate() {
    // A page that was not opened keeps the selection the app already has, and its ticks are not
    // checked.
    if (!shown()) return true;
    std::vector<bool> ticks;
    for (int i = 0; i < list_->count(); ++i) ticks.push_back(list_->item(i)->checkState() == Qt::Checked);
    // The ticks go into the app before they are judged. A refused set stays in memory, but
    // accept() stops at this page and does not reach the writing of the settings. The double bound
    // keeps the index inside both the list and the address table.
    for (size_t i = 0; i < ticks.size() && i < app_.addressCount; ++i) app_.addresses[i].selected = ticks[i];
    if (auto problem = CheckAdapterTicks(ticks)) {
        services_.boxes.Show(this, problem->title, problem->text, true);
        return false;
    }
    return true;
}

// ---- Logging -----------------------------------------------------------------

CLoggingDlg::CLoggingDlg(CAppletApp& app, DialogServices& services) : app_(app), services_(services) {
    setObjectName("dialog109");
    auto* layout = new QVBoxLayout(this);
    enable_ = new QCheckBox("&Enable log file", this);
    enable_->setObjectName("check1005");
    layout->addWidget(enable_);

    auto* pathRow = new QHBoxLayout;
    auto* pathLabel = new QLabel("Log &filename:", this);
    path_ = new QLineEdit(Q(app.logFile), this);
    path_->setObjectName("edit1002");
    path_->setMinimumWidth(280);
    pathLabel->setBuddy(path_);
    browse_ = Button("&Browse", "browseButton", this);
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse_);
    layout->addLayout(pathRow);

    auto* sizeRow = new QHBoxLayout;
    auto* sizeLabel = new QLabel("Maximum file &size:", this);
    size_ = new QLineEdit(QString::number(app.logSizeKb), this);
    size_->setObjectName("edit1003");
    // Lets through up to nine digits or nothing at all. The range is not checked while typing: 0
    // or 501 can be entered and is refused by AcceptLoggingForm at OK.
    size_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), size_));
    size_->setMaximumWidth(80);
    sizeLabel->setBuddy(size_);
    // The up-down control steps the size within 1 to 500.
    upDown_ = new qtk::UpDownArrows(size_, static_cast<int>(kMinLogSizeKb), static_cast<int>(kMaxLogSizeKb), this);
    upDown_->setObjectName("upDown1004");
    sizeRow->addWidget(sizeLabel);
    sizeRow->addWidget(size_);
    sizeRow->addWidget(upDown_);
    sizeRow->addWidget(new QLabel("KB", this));
    sizeRow->addStretch();
    layout->addLayout(sizeRow);

    view_ = Button("&View log file", "button1006", this);
    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(view_);
    viewRow->addStretch();
    layout->addLayout(viewRow);

    found_ = new QCheckBox("&Add found host requests to the system log", this);
    found_->setObjectName("check3003");
    found_->setChecked(app.logFound);
    missing_ = new QCheckBox("Add &not found host requests to the system log", this);
    missing_->setObjectName("check3005");
    missing_->setChecked(app.logMissing);
    layout->addWidget(found_);
    layout->addWidget(missing_);
    layout->addStretch();

    enable_->setChecked(app.logging);
    // Called by hand, as the toggled signal is not connected yet, and would not come anyway for a
    // box that starts and stays unticked.
    Enable(app.logging);
    connect(enable_, &QCheckBox::toggled, this, [this](bool on) { Enable(on); });
    connect(view_, &QPushButton::clicked, this, [this] { View(); });
    connect(browse_, &QPushButton::clicked, this, [this] {
        // A new log file may be named; a name without extension gets ".log".
        if (auto file = services_.choosers.SaveFile(this, "Open", path_->text(), "Log files (*.log);;All files (*)"))
            path_->setText(*file);
    });
}

// Covers the fields of the log file alone. The two system log boxes stay usable, matching
// AcceptLoggingForm, which takes them even when file logging is off.
void CLoggingDlg::Enable(bool on) {
    // The casts give the list one element type; upDown_ is already a QWidget pointer.
    for (QWidget* w : {static_cast<QWidget*>(path_), static_cast<QWidget*>(size_), upDown_,
                       static_cast<QWidget*>(browse_), static_cast<QWidget*>(view_)})
        w->setEnabled(on);
}

// Opens the path now in the field, which may differ from the saved one, so a file can be looked at
// before OK.
void CLoggingDlg::View() {
    if (auto problem = ViewLogFile(path_->text().toStdString(), LogViewerProgram(), services_.spawn))
        services_.boxes.Show(this, problem->title, problem->text, true);
}

bool CLoggingDlg::Validate() {
    if (!shown()) return true;
    // Works on a copy because AcceptLoggingForm may have changed some of the values by the time it
    // refuses the form, for instance the path when the size is out of range. The app gets the
    // values after the whole form has passed.
    LoggingValues values{app_.logging, app_.logFile, app_.logSizeKb, app_.logFound, app_.logMissing};
    const LoggingForm form{enable_->isChecked(), path_->text().toStdString(), size_->text().toStdString(),
                           found_->isChecked(), missing_->isChecked()};
    if (auto problem = AcceptLoggingForm(form, values)) {
        services_.boxes.Show(this, problem->title, problem->text, true);
        return false;
    }
    app_.logging = values.logging;
    app_.logFile = values.logFile;
    app_.logSizeKb = values.logSizeKb;
    app_.logFound = values.logFound;
    app_.logMissing = values.logMissing;
    return true;
}

// ---- the dialog --------------------------------------------------------------

CAppletDlg::CAppletDlg(CAppletApp& app, DialogServices& services, QWidget* parent)
    : QDialog(parent), app_(app), services_(services) {
    setObjectName("dialog1");
    setWindowTitle(app.traits().name);
    auto* layout = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName("appletIcon");
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon);

    sheet_ = new QTabWidget(this);
    sheet_->setObjectName("sheet");
    // The order here is the order of the tabs, of the checks in accept() and of the contexts in
    // HelpContext(), so a new or moved page has to change in all of them. The pages are made
    // without a parent; addTab hands them to the tab widget, which then owns them.
    pages_ = {new COptionsDlg(app, services), new CAdaptersDlg(app, services), new CLoggingDlg(app, services)};
    sheet_->addTab(pages_[0], "Options");
    sheet_->addTab(pages_[1], "Network Adapters");
    sheet_->addTab(pages_[2], "Logging");
    layout->addWidget(sheet_, 1);

    auto* buttons = new QVBoxLayout;
    auto* ok = Button("OK", "okButton", this);
    // Makes Enter press OK.
    ok->setDefault(true);
    auto* cancel = Button("Cancel", "cancelButton", this);
    auto* help = Button("Help", "helpButton", this);
    auto* about = Button("&About", "aboutButton", this);
    for (auto* b : {ok, cancel, help, about}) buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);
    // accept is virtual, so the click runs the override with the page checks.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [this] { services_.help.ShowContext(HelpContext()); });
    connect(about, &QPushButton::clicked, this, [this] {
        services_.boxes.Info(app_.traits().name, std::string(app_.traits().name) + " " + app_.traits().version);
    });
}

// The focus is set once the base class has handled the show event.
void CAppletDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    qtk::FocusFirstField(sheet_);
}

int CAppletDlg::HelpContext() const {
    const auto& t = app_.traits();
    const int contexts[] = {t.helpOptions, t.helpAdapters, t.helpLogging};
    const int index = sheet_->currentIndex();
    // currentIndex is -1 when no tab is current; the Options context stands in for an index
    // outside the table.
    return index >= 0 && index < 3 ? contexts[index] : t.helpOptions;
}

// Stops at the first page that refuses, so one click brings up one page's complaint and the later
// pages are not read. Pages before it have already put their values into app_, in memory only. The
// base accept(), which closes the dialog with Accepted, is reached after a successful write alone.
void CAppletDlg::accept() {
    for (AppletPage* page : pages_) {
        if (!page->Validate()) {
            sheet_->setCurrentWidget(page);
            return;
        }
    }
    // An empty string means the settings were written; otherwise it holds the reason.
    const std::string why = app_.WriteSettings();
    if (!why.empty()) {
        services_.boxes.Show(this, app_.traits().name, "Error:\n" + why, true);
        return;
    }
    QDialog::accept();
}

int RunSettingsFlow(CAppletApp& app, DialogServices& services, const std::vector<uint32_t>& addresses,
                    QWidget* parent, const std::function<int(CAppletDlg&)>& exec) {
    services.boxes.parent = parent;
    // Run as root while others may write the machine settings, the applet
    // would act as root on what they wrote (the log file "View log file"
    // hands to the viewer): it ends before it reads them.
    const auto& traits = app.traits();
    if (const std::string refusal = hints::RootOnSharedSettingsRefusal(traits.name); !refusal.empty()) {
        std::fprintf(stderr, "%s: %s\n", traits.helpProgram, refusal.c_str());
        services.boxes.Error(traits.name, refusal);
        return 0;
    }
    if (!app.ServiceCheck(services.boxes)) return 0;
    app.SetLocalAddresses(addresses);
    app.ReadSettings();
    // Has to come before the dialog is built: the Options page looks at dhcpServerRunning once, in
    // its constructor.
    app.DhcpServerCheck(services.boxes);
    CAppletDlg dialog(app, services, parent);
    // Boxes raised while the dialog is open belong over it. The parent is put back afterwards, as
    // the dialog is a local that ends with this function while boxes belongs to the caller.
    services.boxes.parent = &dialog;
    const int result = exec(dialog);
    services.boxes.parent = parent;
    if (result == QDialog::Accepted) app.SendReconfigure();  // a stopped service reads them at its start
    // Also returned after Cancel: the value says that the dialog was shown, not that something was
    // saved.
    return 1;
}

}  // namespace applets
