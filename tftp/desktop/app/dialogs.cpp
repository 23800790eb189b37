/*
 * Builds the program's small dialogs in code and turns clicks into results the caller can read
 * once a dialog has closed. WaitDialog records a choice before it accepts, and a transfer ending
 * can close it without a click. AdaptersDialog hands each tick to its AdapterChoice, which has the
 * last word on what the list shows, and OK closes it only when that object raises no refusal.
 * AboutDialog just shows text.
 */
#include "dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "qtk/help.h"
#include "qtk/message_boxes.h"

namespace tftp::desk {

// ---- dialogs 144 and 142 ----

WaitDialog::WaitDialog(Kind kind, std::function<bool()> downloadsLeft, QWidget* parent)
    : QDialog(parent), downloadsLeft_(std::move(downloadsLeft)) {
    // The kind changes only the object name and the button texts; both kinds behave alike, and
    // acting on the choice is left to the caller.
    const bool stop = kind == Kind::Stop;
    setObjectName(stop ? "dialog144" : "dialog142");
    setWindowTitle("Varnel TFTP server");
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    auto* text = new QLabel("File transfer currently in progress !");
    auto* wait = new QPushButton(stop ? "&Wait until completed and stop" : "&Wait until completed and exit");
    auto* now = new QPushButton(stop ? "&Stop" : "E&xit");
    auto* cancel = new QPushButton("Cancel");
    wait->setObjectName("waitButton");
    now->setObjectName("nowButton");
    cancel->setObjectName("cancelButton");
    // Enter picks the answer that lets running transfers finish.
    wait->setDefault(true);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);
    auto* buttons = new QHBoxLayout;
    for (auto* b : {wait, now, cancel}) buttons->addWidget(b);
    // The widgets above were made without a parent. Installing the layout on the dialog gives them
    // one, so they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // The choice is stored before accept, since closing the dialog hands control back to whoever
    // reads it.
    connect(wait, &QPushButton::clicked, this, [this] {
        choice_ = WaitChoice::Wait;
        QDialog::accept();
    });
    connect(now, &QPushButton::clicked, this, [this] {
        choice_ = WaitChoice::Now;
        QDialog::accept();
    });
    // Cancel stores nothing: choice_ still has its initial Cancel, which also covers Escape and
    // the title bar's close button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void WaitDialog::TransferEnded() {
    // A hidden dialog has been answered already, and a late call must not turn a stored Wait into
    // Now. With two downloads running, the first to end leaves the dialog open and the second
    // closes it.
    if (isVisible() && !downloadsLeft_()) {
        choice_ = WaitChoice::Now;
        QDialog::accept();
    }
}

// ---- dialog 132 ----

AdaptersDialog::AdaptersDialog(std::vector<uint32_t> local, const std::vector<uint32_t>& selection,
                               SettingsKeyOpener openKey, qtk::MessageBoxes& boxes, qtk::Help& help, QWidget* parent)
    : QDialog(parent), choice_(std::move(local), selection), openKey_(std::move(openKey)), boxes_(boxes) {
    setObjectName("dialog132");
    setWindowTitle("Network Adapters");
    auto* label = new QLabel("&Select the network adapter(s) you wish to use:");
    list_ = new QListWidget;
    list_->setObjectName("adapterList");
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    label->setBuddy(list_);
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    for (size_t i = 0; i < choice_.size(); ++i) {
        auto* item = new QListWidgetItem(icon, QString::fromStdString(FormatDottedAddress(choice_.address(i))), list_);
        // The row's index into choice_ travels with the item, so ItemChanged can find the address
        // it stands for.
        item->setData(Qt::UserRole, static_cast<int>(i));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(choice_.ticked(i) ? Qt::Checked : Qt::Unchecked);
    }
    // Connected only after the list is filled, because setting data, flags and check state emits
    // itemChanged too. An earlier connection would see items not yet ticked and untick their
    // addresses in choice_.
    connect(list_, &QListWidget::itemChanged, this, &AdaptersDialog::ItemChanged);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* helpButton = box->addButton("Help", QDialogButtonBox::HelpRole);
    box->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    box->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    helpButton->setObjectName("helpButton");
    // The same look as every other Help button of the suite.
    helpButton->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
    connect(box, &QDialogButtonBox::accepted, this, &AdaptersDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(helpButton, &QPushButton::clicked, this, [&help] { help.ShowContext(23); });
    // F1 opens the same help context as the Help button. Both use the caller's help object, which
    // must outlive the dialog.
    qtk::InstallF1(this, &help, [] { return 23; });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(list_);
    layout->addWidget(box);
}

void AdaptersDialog::ItemChanged(QListWidgetItem* item) {
    const auto i = static_cast<size_t>(item->data(Qt::UserRole).toInt());
    choice_.SetTicked(i, item->checkState() == Qt::Checked);
    // The state is read back because choice_ may not have taken the change. Correcting the item
    // emits itemChanged again; that nested call finds both states equal and ends there.
    const Qt::CheckState state = choice_.ticked(i) ? Qt::Checked : Qt::Unchecked;
    // A sole adapter is ticked again at once.
    if (item->checkState() != state) item->setCheckState(state);
}

void AdaptersDialog::accept() {
    // Without an opener the key is null, and Accept is called all the same. The key stays open
    // until this method returns.
    auto key = openKey_ ? openKey_() : nullptr;
    // On a refusal the dialog stays open with its ticks, so the user can correct them and press OK
    // again.
    if (auto refusal = choice_.Accept(key.get())) {
        QApplication::beep();
        boxes_.Info(this, QString::fromStdString(*refusal));
        return;
    }
    QDialog::accept();
}

// ---- About ----

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    // Keeps no state; the two named labels can be looked up by object name.
    setObjectName("dialog100");
    setWindowTitle("About");
    auto* icon = new QLabel;
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    auto* program = new QLabel(kProgramName);
    program->setObjectName("programText");
    auto* version = new QLabel(kVersionText);
    version->setObjectName("versionText");
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* texts = new QVBoxLayout;
    texts->addWidget(program);
    texts->addWidget(version);
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addLayout(texts, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(box);
}

}  // namespace tftp::desk
