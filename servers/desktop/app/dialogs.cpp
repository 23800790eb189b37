/*
 * Builds the two modal dialogs as views that keep no settings of their own. Each constructor fills
 * its widgets from the DesktopServer, and OK hands the edited values back to it. The dialog closes
 * with success when the server accepts them; otherwise it stays open with the input intact. Both
 * share one button row, whose Cancel rejects without calling the server.
 */
#include "dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/up_down.h"

namespace servers::desktop {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// OK, Cancel and Help, named for the tests; Help and F1 open `context`.
QDialogButtonBox* Buttons(QDialog* dialog, qtk::Help* help, int context) {
    // The accepted signal is not connected here: each dialog ties it to its own Accept, since a
    // direct link to QDialog::accept would close it before the server had agreed.
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    box->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    box->button(QDialogButtonBox::Help)->setObjectName("helpButton");
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Without a help object the button is still shown but does nothing.
    QObject::connect(box, &QDialogButtonBox::helpRequested, dialog, [help, context] {
        if (help) help->ShowContext(context);
    });
    qtk::InstallF1(dialog, help, [context] { return context; });
    return box;
}

}  // namespace

// The server is held by reference and must outlive the dialog; choosers and help may be null.
LogFileDialog::LogFileDialog(DesktopServer& server, qtk::FileChoosers* choosers, qtk::Help* help, QWidget* parent)
    : QDialog(parent), server_(server), choosers_(choosers) {
    setObjectName("dialog110");
    setWindowTitle("Log File");
    const LogFileForm form = server.LogFile();

    enable_ = new QCheckBox("&Enable log file", this);
    enable_->setObjectName("enableBox");
    enable_->setChecked(form.enabled);
    path_ = new QLineEdit(Q(form.path), this);
    path_->setObjectName("pathEdit");
    path_->setMinimumWidth(path_->fontMetrics().averageCharWidth() * 40);
    browse_ = new QPushButton("&Browse", this);
    browse_->setObjectName("browseButton");
    // The size is typed as text so that a value out of range gets its
    // message; the arrows beside it, and Up and Down, step it within the range.
    size_ = new QLineEdit(Q(form.size), this);
    size_->setObjectName("sizeEdit");
    // Zero to six digits pass, so an empty field or 000000 can still reach AcceptLogFile.
    size_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,6}"), size_));
    // Key presses in the size field now go through eventFilter below before the field sees them.
    size_->installEventFilter(this);
    // Seven digits wide, one more than can be typed, with 12 pixels to spare for the frame.
    size_->setMaximumWidth(size_->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 12);
    upDown_ = new qtk::UpDownArrows(size_, static_cast<int>(kMinLogSizeKb), static_cast<int>(kMaxLogSizeKb), this);
    upDown_->setObjectName("upDown");
    view_ = new QPushButton("&View log file", this);
    view_->setObjectName("viewButton");

    auto* fields = new QGridLayout;
    auto* pathLabel = new QLabel("Log file &name:", this);
    pathLabel->setBuddy(path_);
    auto* sizeLabel = new QLabel("Maximum &size (KB):", this);
    sizeLabel->setBuddy(size_);
    fields->addWidget(enable_, 0, 0, 1, 3);
    fields->addWidget(pathLabel, 1, 0);
    fields->addWidget(path_, 1, 1);
    fields->addWidget(browse_, 1, 2);
    fields->addWidget(sizeLabel, 2, 0);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(0);
    sizeRow->addWidget(size_);
    sizeRow->addWidget(upDown_);
    sizeRow->addStretch();
    fields->addLayout(sizeRow, 2, 1);
    fields->addWidget(view_, 2, 2);
    auto* buttons = Buttons(this, help, server.traits().logFileHelp);
    connect(buttons, &QDialogButtonBox::accepted, this, &LogFileDialog::Accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);

    connect(enable_, &QCheckBox::toggled, this, &LogFileDialog::Governed);
    connect(browse_, &QPushButton::clicked, this, &LogFileDialog::Browse);
    // Uses the path as it is typed at that moment, even if OK has not stored it yet.
    connect(view_, &QPushButton::clicked, this, [this] { server_.ViewLog(path_->text().toStdString()); });
    // The box got its state before toggled was connected, so the first enabling has to be done by
    // hand.
    Governed(form.enabled);
}

// The enable box itself is left out, or a log switched off could not be switched on again. The
// casts give the list one element type.
void LogFileDialog::Governed(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(path_), static_cast<QWidget*>(browse_), static_cast<QWidget*>(size_),
                       static_cast<QWidget*>(upDown_), static_cast<QWidget*>(view_)})
        w->setEnabled(enabled);
}

// The size stays text, so the server gets exactly what was typed, an empty field included.
LogFileForm LogFileDialog::Form() const {
    return {enable_->isChecked(), path_->text().toStdString(), size_->text().toStdString()};
}

void LogFileDialog::Browse() {
    if (!choosers_) return;
    // A new log file may be named; a name without extension gets ".log",
    // and an existing file is replaced only after a question.
    const auto chosen = choosers_->SaveFile(this, "Select log file...", path_->text(),
                                            "Log files (*.log);;All Files (*)");
    // A cancelled chooser leaves the typed path as it was.
    if (chosen) path_->setText(*chosen);
}

void LogFileDialog::Accept() {
    // This accept() is QDialog's own and ends exec(); on a refusal nothing happens here and the
    // user can correct the input.
    if (server_.AcceptLogFile(Form())) accept();
}

bool LogFileDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == size_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            upDown_->Step(key == Qt::Key_Up ? 1 : -1);
            // Returning true consumes the key, so the line edit does not handle it as well. Other
            // keys and events go on to the base class.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Rows are added in the order server.Adapters() gives them, and nothing here sorts or removes
// them; Accept relies on that, as it reports by position alone.
AdaptersDialog::AdaptersDialog(DesktopServer& server, qtk::Help* help, QWidget* parent)
    : QDialog(parent), server_(server) {
    setObjectName(server.traits().kind == ServerKind::Bootp ? "dialog103" : "dialog108");
    setWindowTitle(kAdaptersTitle);
    list_ = new QListWidget(this);
    list_->setObjectName("adapterList");
    for (const AdapterRow& row : server.Adapters()) {
        auto* item = new QListWidgetItem(Q(row.address), list_);
        // ItemIsUserCheckable lets the user toggle the box; the flags also leave out editing, so
        // the address text cannot be changed.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
    auto* buttons = Buttons(this, help, server.traits().adaptersHelp);
    connect(buttons, &QDialogButtonBox::accepted, this, &AdaptersDialog::Accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Select the network adapter(s) you wish to use:", this));
    layout->addWidget(list_);
    layout->addWidget(buttons);
}

void AdaptersDialog::Accept() {
    std::vector<bool> checked;
    // Every row gets an entry, unchecked ones too: three rows with just the middle one checked
    // give false, true, false.
    for (int i = 0; i < list_->count(); ++i) checked.push_back(list_->item(i)->checkState() == Qt::Checked);
    if (server_.AcceptAdapters(checked)) accept();
}

}  // namespace servers::desktop
