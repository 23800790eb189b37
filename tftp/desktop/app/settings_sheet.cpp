/*
 * Builds the two pages of the settings sheet over ConfigurePage and FileTransferPage, which hold
 * the values and check them. Each constructor fills its controls from the page's Fields(), and
 * Read() collects them again as typed text and check marks. OnKillActive passes that to the page's
 * KillActive; a refusal is shown by ShowPageError and returned as false. Widgets are found by
 * object name when an error names its field, so those names are part of the contract with the page
 * rules.
 */
#include "settings_sheet.h"

#include <QApplication>

#include <algorithm>

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/hints.h"
#include "qtk/choosers.h"
#include "qtk/message_boxes.h"
#include "tftp/file.h"

namespace tftp::desk {

namespace {

// Both directions treat std::string as UTF-8, so a path with accented letters comes back from a
// control unchanged.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Made without a parent, like the other helpers' widgets: the layouts they are put in hand them to
// the page, which then owns them. ShowPageError looks the widget up by this name, so it must equal
// the field name in a PageError.
QLineEdit* Field(const char* name) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    return e;
}

QCheckBox* Box(const char* name, const char* text) {
    auto* b = new QCheckBox(text);
    b->setObjectName(name);
    return b;
}

QPushButton* Button(const char* name, const char* text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    return b;
}

// The buddy gets the focus when the label's Alt letter is pressed; a label alone cannot take it.
QLabel* Label(const char* text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
}

}  // namespace

NumberField::NumberField(const char* name, Range range) : range_(range) {
    setObjectName(name);
    // Room for five digits and the arrows; a spin without a value has no width of its own.
    setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 36);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

// Text that is no number, the empty field included, becomes the low end whichever arrow was
// pressed. The clamp also pulls in typed values outside the range: with a range of 1 to 10, "9"
// stepped by 5 gives 14 and shows 10, and "500" stepped down gives 499 and shows 10.
void NumberField::stepBy(int steps) {
    bool ok = false;
    const qlonglong now = text().trimmed().toLongLong(&ok);
    qlonglong next = ok ? now + steps : range_.low;
    next = std::clamp<qlonglong>(next, range_.low, range_.high);
    setText(QString::number(next));
}

void ShowPageError(QWidget* page, qtk::MessageBoxes& boxes, const PageError& e) {
    QApplication::beep();
    qtk::Message m;
    // An error without a caption of its own counts as a warning; one that brings a caption gets
    // the error icon.
    m.icon = e.caption.empty() ? qtk::Icon::Warning : qtk::Icon::Error;
    m.text = Q(e.message);
    m.caption = Q(e.caption);
    boxes.Show(page, m);
    // Comes after the box, so that the field to correct has the focus once the box is gone. A name
    // that matches no widget leaves the focus where it was.
    if (auto* w = page->findChild<QWidget*>(Q(e.field))) w->setFocus();
}

// ---- Configure ----

ConfigurePageWidget::ConfigurePageWidget(ConfigurePage& page, qtk::MessageBoxes& boxes, qtk::FileChoosers& choosers)
    : qtk::PropertyPage("Configure", 17), page_(page), boxes_(boxes), choosers_(choosers) {
    setObjectName("dialog101");
    port_ = new NumberField("port", kPortRange);
    retries_ = new NumberField("retries", kRetriesRange);
    timeout_ = new NumberField("timeout", kTimeoutRange);
    // The Alt letters on this page are all different (f, p, r, t, s, o, k, e, b, v, l, m). A new
    // control needs a free one, since a shared letter no longer leads straight to its control.
    auto* defaults = Button("defaultsButton", "De&faults");
    auto* comm = new QGroupBox("TFTP communication parameters");
    auto* commForm = new QFormLayout;
    commForm->addRow(Label("&Port number ", port_), port_);
    commForm->addRow(Label("&Retries (maximum)", retries_), retries_);
    commForm->addRow(Label("&Timeout (seconds)", timeout_), timeout_);
    auto* commLayout = new QHBoxLayout(comm);
    commLayout->addLayout(commForm, 1);
    commLayout->addWidget(defaults, 0, Qt::AlignBottom);

    tsize_ = Box("tsizeOption", "Allow t&Size option");
    timeoutOption_ = Box("timeoutOption", "Allow time&out option");
    blksize_ = Box("blksizeOption", "Allow bl&ksize option");
    auto* opts = new QGroupBox("TFTP options");
    auto* optsLayout = new QVBoxLayout(opts);
    for (auto* b : {tsize_, timeoutOption_, blksize_}) optsLayout->addWidget(b);

    logging_ = Box("logEnabled", "&Enable log file");
    logPath_ = Field("logPath");
    auto* browse = Button("logBrowseButton", "&Browse...");
    logSize_ = new NumberField("logSize", kLogSizeRange);
    auto* view = Button("viewLogButton", "&View log file");
    auto* nameLabel = Label("&Log filename:", logPath_);
    auto* sizeLabel = Label("&Maximum file size :", logSize_);
    auto* kbytes = new QLabel("Kbytes");
    auto* log = new QGroupBox("Log file");
    auto* grid = new QGridLayout(log);
    grid->addWidget(logging_, 0, 0, 1, 3);
    grid->addWidget(nameLabel, 1, 0);
    grid->addWidget(logPath_, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(sizeLabel, 2, 0);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(logSize_);
    sizeRow->addWidget(kbytes);
    sizeRow->addStretch();
    grid->addLayout(sizeRow, 2, 1);
    grid->addWidget(view, 2, 2);
    // All of the group except the check box itself: if it were in the list, unticking it would
    // disable the only control that can turn logging on again.
    logControls_ = {nameLabel, logPath_, browse, sizeLabel, logSize_, kbytes, view};

    auto* top = new QHBoxLayout;
    top->addWidget(comm, 1);
    top->addWidget(opts);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(log);
    layout->addStretch();
    // Qt orders only widgets of the same window, so this follows the layouts that gave the fields
    // their common parent.
    setTabOrder(port_, retries_);
    setTabOrder(retries_, timeout_);

    Show(page_.Fields());
    connect(logging_, &QCheckBox::toggled, this, &ConfigurePageWidget::EnableLogControls);
    connect(defaults, &QPushButton::clicked, this, [this] {
        // Typed values elsewhere on the page stay as typed.
        ConfigureFields f = Read();
        // Changes the page, but only the three communication values are copied into the fields
        // read before it. With "7069" typed as port and "200" as log size, the port goes to its
        // default and the size stays "200".
        page_.Defaults();
        f.port = std::to_string(page_.port);
        f.retries = std::to_string(page_.retries);
        f.timeout = std::to_string(page_.timeout);
        Show(f);
    });
    connect(browse, &QPushButton::clicked, this, &ConfigurePageWidget::Browse);
    connect(view, &QPushButton::clicked, this, &ConfigurePageWidget::ViewLog);
}

// Filled by position: five texts, then four check marks. Neighbours have the same type, so a
// changed order would still compile and swap values. Numbers stay text, so that the page's check
// sees exactly what was typed.
ConfigureFields ConfigurePageWidget::Read() const {
    return {S(port_->text()),          S(retries_->text()), S(timeout_->text()),       S(logSize_->text()),
            S(logPath_->text()),       tsize_->isChecked(), timeoutOption_->isChecked(), blksize_->isChecked(),
            logging_->isChecked()};
}

void ConfigurePageWidget::Show(const ConfigureFields& f) {
    port_->setText(Q(f.port));
    retries_->setText(Q(f.retries));
    timeout_->setText(Q(f.timeout));
    logSize_->setText(Q(f.logSize));
    logPath_->setText(Q(f.logPath));
    tsize_->setChecked(f.tsize);
    timeoutOption_->setChecked(f.timeoutOption);
    blksize_->setChecked(f.blksize);
    logging_->setChecked(f.logging);
    // Called directly because toggled is sent only when the state changes. A new check box is
    // unticked, so showing logging = false sends nothing and the log controls would stay enabled.
    EnableLogControls(f.logging);
}

void ConfigurePageWidget::EnableLogControls(bool on) {
    for (auto* w : logControls_) w->setEnabled(on);
}

void ConfigurePageWidget::Browse() {
    const std::string path = S(logPath_->text());
    const size_t sep = path.find_last_of("/\\");
    // The chooser starts in the folder of the typed path: "/var/log/tftp.log" gives "/var/log/",
    // while a bare "tftp.log" gives an empty start.
    const QString start = sep == std::string::npos ? QString() : Q(path.substr(0, sep + 1));
    // A new log file may be named; a name without extension gets ".log".
    auto chosen = choosers_.SaveFile(this, "Open TFTP log file", start, "TFTP Log files (*.log);;All files (*)");
    if (!chosen) return;
    // Reads all fields and replaces only the path, so that other typed values survive Show(). The
    // path is taken back from the page because SetChosenLogFile may have completed it.
    ConfigureFields f = Read();
    page_.SetChosenLogFile(S(*chosen));
    f.logPath = page_.logPath;
    Show(f);
}

void ConfigurePageWidget::ViewLog() {
    if (logging_->isChecked()) {
        // Moves the typed values into the page, so the file opened below is the one named in the
        // field now. A refused value ends the command with its message.
        if (auto e = page_.Take(Read())) {
            ShowPageError(this, boxes_, *e);
            return;
        }
    }
    if (auto refusal = ViewLogFileRefusal(page_.logPath)) {
        QApplication::beep();
        boxes_.Info(this, Q(*refusal));
        return;
    }
    // The desktop's own viewer for text files, started without waiting:
    // Qt asks xdg-open, which the package only suggests.
    if (QStandardPaths::findExecutable("xdg-open").isEmpty()) {
        QApplication::beep();
        boxes_.Error(this, Q(hints::NoTextViewerText(false)));
        return;
    }
    // fromLocalFile keeps characters such as # and ? as part of the file name, where a parsed URL
    // would cut the path there.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(LocalPath(page_.logPath)))))
        boxes_.Error(this, Q(hints::NoTextViewerText(true)));
}

// The path is written back only after the page has accepted it; on a refusal the fields keep what
// was typed, ready for correction.
bool ConfigurePageWidget::OnKillActive() {
    if (auto e = page_.KillActive(Read())) {
        ShowPageError(this, boxes_, *e);
        return false;
    }
    // The path as it will be used (trimmed, a bare name put in a folder).
    logPath_->setText(Q(page_.logPath));
    return true;
}

// ---- File Transfer ----

FileTransferPageWidget::FileTransferPageWidget(FileTransferPage& page, qtk::MessageBoxes& boxes,
                                               qtk::FileChoosers& choosers)
    : qtk::PropertyPage("File Transfer", 18), page_(page), boxes_(boxes) {
    setObjectName("dialog102");
    receiveSecure_ = Box("receiveSecure", "&Receive secure mode");
    receiveFolder_ = Field("receiveFolder");
    auto* receiveBrowse = Button("receiveBrowseButton", "&Browse...");
    auto* receiveLabel = Label("Rece&ive files directory:", receiveFolder_);
    overwrite_ = Box("overwrite", "&Overwrite if file exists");
    transmitSecure_ = Box("transmitSecure", "&Transmit secure mode");
    transmitFolder_ = Field("transmitFolder");
    auto* transmitBrowse = Button("transmitBrowseButton", "Bro&wse...");
    auto* transmitLabel = Label("Tran&smit files directory:", transmitFolder_);
    // The secure check boxes stay out of these lists, since Follow() would otherwise disable the
    // very box that switches its group.
    receiveControls_ = {receiveLabel, receiveFolder_, receiveBrowse};
    transmitControls_ = {transmitLabel, transmitFolder_, transmitBrowse};

    auto group = [](const char* title, QCheckBox* secure, QLabel* label, QLineEdit* folder, QPushButton* browse,
                    QCheckBox* extra) {
        auto* g = new QGroupBox(title);
        auto* grid = new QGridLayout(g);
        grid->addWidget(secure, 0, 0, 1, 2);
        grid->addWidget(label, 1, 0, 1, 2);
        grid->addWidget(folder, 2, 0);
        grid->addWidget(browse, 2, 1);
        // Only the received files have a fourth row, for the overwrite box; the other group passes
        // null.
        if (extra) grid->addWidget(extra, 3, 0, 1, 2);
        return g;
    };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group("Received files", receiveSecure_, receiveLabel, receiveFolder_, receiveBrowse, overwrite_));
    layout->addWidget(group("Transmitted files", transmitSecure_, transmitLabel, transmitFolder_, transmitBrowse,
                            nullptr));
    layout->addStretch();

    const FileTransferFields f = page_.Fields();
    overwrite_->setChecked(f.overwrite);
    receiveSecure_->setChecked(f.receiveSecure);
    transmitSecure_->setChecked(f.transmitSecure);
    receiveFolder_->setText(Q(f.receiveFolder));
    transmitFolder_->setText(Q(f.transmitFolder));
    // The check marks were set before the signals are connected, so the first enabling has to be
    // done by hand.
    Follow();
    connect(receiveSecure_, &QCheckBox::toggled, this, &FileTransferPageWidget::Follow);
    connect(transmitSecure_, &QCheckBox::toggled, this, &FileTransferPageWidget::Follow);
    // Capturing the reference parameter by reference refers to the chooser object itself, so the
    // slots stay valid after the constructor for as long as that object lives. A cancelled choice
    // leaves the field alone.
    auto browseInto = [this, &choosers](QLineEdit* field) {
        if (auto chosen = choosers.ChooseFolder(this, "Choose a Directory", field->text())) field->setText(*chosen);
    };
    connect(receiveBrowse, &QPushButton::clicked, this, [this, browseInto] { browseInto(receiveFolder_); });
    connect(transmitBrowse, &QPushButton::clicked, this, [this, browseInto] { browseInto(transmitFolder_); });
}

// Disabling a folder field keeps its text: ticking the box again brings it back into use, and
// Read() passes it on in either state.
void FileTransferPageWidget::Follow() {
    for (auto* w : receiveControls_) w->setEnabled(receiveSecure_->isChecked());
    for (auto* w : transmitControls_) w->setEnabled(transmitSecure_->isChecked());
}

// Also filled by position: overwrite, receive and transmit marks, then the receive and transmit
// folders.
FileTransferFields FileTransferPageWidget::Read() const {
    return {overwrite_->isChecked(), receiveSecure_->isChecked(), transmitSecure_->isChecked(),
            S(receiveFolder_->text()), S(transmitFolder_->text())};
}

// Unlike the Configure page, nothing is written back on success, so the folder fields go on
// showing the text as typed.
bool FileTransferPageWidget::OnKillActive() {
    if (auto e = page_.KillActive(Read())) {
        ShowPageError(this, boxes_, *e);
        return false;
    }
    return true;
}

}  // namespace tftp::desk
