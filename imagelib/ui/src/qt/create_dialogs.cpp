/*
 * Builds the create-image dialog, in its NetWare or TCP/IP shape, and the small Advanced Options
 * dialog opened from the latter. State lives outside the widgets, in the CreateForm or in a
 * private copy of the AdvancedOptions. A click that can affect other controls first reads the
 * widgets into the form, then calls the form's setter, then shows the form again through Sync. OK
 * reads once more and lets the form run the creation callback.
 */
#include "create_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "qtk/choosers.h"
#include "qtk/help.h"

namespace imagelib::ui {
namespace {

constexpr int kCreateHelp = 7;
constexpr int kAdvancedHelp = 8;

// Connecting to QDialog::accept still reaches an override, since the call is virtual; that is how
// OK arrives at CreateImageDialog::accept. The help object is captured by reference and must
// outlive the dialog.
QDialogButtonBox* OkCancelHelp(QDialog* dialog, qtk::Help& help, int context) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    buttons->button(QDialogButtonBox::Help)->setObjectName("helpButton");
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::helpRequested, dialog, [&help, context] { help.ShowContext(context); });
    return buttons;
}

// Hands the widget back, so it can be created, named and stored in one expression.
template <class T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

}  // namespace

// Works on its own copy of the options, so Cancel needs no undo: the caller takes options() only
// after OK.
AdvancedOptionsDialog::AdvancedOptionsDialog(QWidget* parent, const AdvancedOptions& options, qtk::Help& help)
    : QDialog(parent), options_(options) {
    setObjectName("dialog1001");
    setWindowTitle("Advanced Options");
    base_ = Named(new QCheckBox("Keep &base code in memory"), "keepBaseCheck");
    undi_ = Named(new QCheckBox("Keep &UNDI in memory"), "keepUndiCheck");
    Sync();
    // The clicked signal comes from the user only, not from setChecked, so Sync can set both boxes
    // without calling these handlers again. Both boxes are refreshed because the setter decides
    // what the pair looks like.
    connect(base_, &QCheckBox::clicked, this, [this](bool on) {
        options_.SetKeepBase(on);
        Sync();
    });
    connect(undi_, &QCheckBox::clicked, this, [this](bool on) {
        options_.SetKeepUndi(on);
        Sync();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(base_);
    layout->addWidget(undi_);
    layout->addSpacing(12);
    layout->addWidget(OkCancelHelp(this, help, kAdvancedHelp));
}

void AdvancedOptionsDialog::Sync() {
    base_->setChecked(options_.keepBase);
    undi_->setChecked(options_.keepUndi);
}

// The form, the message interface, the choosers and the help are held by reference and must
// outlive the dialog. The form is edited as the user works, so Cancel does not bring back its
// earlier values.
CreateImageDialog::CreateImageDialog(QWidget* owner, CreateForm& form, UserInterface& ui, qtk::FileChoosers& choosers,
                                     qtk::Help& help, Create create)
    : QDialog(owner), form_(form), ui_(ui), choosers_(choosers), help_(help), create_(std::move(create)) {
    bool netWare = form.netWare();
    setObjectName(netWare ? "dialog93" : "dialog17");
    setWindowTitle(netWare ? "Create NetWare Image File" : "Create TCP/IP Image File");

    name_ = Named(new QLineEdit(QString::fromLocal8Bit(form.fileName.c_str())), "fileNameEdit");
    name_->setMaxLength(int(kMaxTargetName));
    name_->setMinimumWidth(260);
    auto* nameLabel = new QLabel("&Image file name:");
    nameLabel->setBuddy(name_);
    auto* browse = Named(new QPushButton("..."), "browseButton");
    browse->setFixedWidth(28);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(name_, 1);
    nameRow->addWidget(browse);

    // Radio buttons exclude each other within one parent widget. The separate group boxes keep the
    // drive choice and the capacity choice independent.
    auto* drives = new QGroupBox("Source drive");
    driveA_ = Named(new QRadioButton("&A:"), "driveA");
    driveB_ = Named(new QRadioButton("&B:"), "driveB");
    // Each letter shows what it stands for here: a device or a diskette
    // image file, which "Diskette file..." sets for the chosen letter.
    driveAValue_ = Named(new QLabel, "driveAValue");
    driveBValue_ = Named(new QLabel, "driveBValue");
    for (QLabel* value : {driveAValue_, driveBValue_}) value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* disketteFile = Named(new QPushButton("Diskette &file..."), "disketteFileButton");
    auto* driveGrid = new QGridLayout(drives);
    driveGrid->addWidget(driveA_, 0, 0);
    driveGrid->addWidget(driveAValue_, 0, 1);
    driveGrid->addWidget(driveB_, 1, 0);
    driveGrid->addWidget(driveBValue_, 1, 1);
    driveGrid->addWidget(disketteFile, 2, 0, 1, 2, Qt::AlignLeft);
    driveGrid->setColumnStretch(1, 1);

    auto* capacity = new QGroupBox("Capacity");
    normal_ = Named(new QRadioButton("&Normal disk capacity"), "normalCapacity");
    extended_ = Named(new QRadioButton("&Extended capacity:"), "extendedCapacity");
    sizes_ = Named(new QComboBox, "sizeList");
    // List index i stands for i * 2 + 2 megabytes: index 0 is 2 MB, index 3 is 8 MB. The form
    // stores the index, not the size.
    for (int i = 0; i < kCapacitySizes; ++i) sizes_->addItem(QString::number(i * 2 + 2));
    auto* capacityGrid = new QGridLayout(capacity);
    capacityGrid->addWidget(normal_, 0, 0, 1, 3);
    capacityGrid->addWidget(extended_, 1, 0);
    capacityGrid->addWidget(sizes_, 1, 1);
    capacityGrid->addWidget(new QLabel("MB"), 1, 2);
    capacityGrid->setColumnStretch(3, 1);

    auto* options = new QGroupBox("Options");
    // One member serves both shapes: Loader for NetWare, Writeable for TCP/IP. Sync and Read make
    // the same distinction when they pick the form field.
    fourth_ = netWare ? Named(new QCheckBox("&Loader"), "loaderCheck") : Named(new QCheckBox("&Writeable"), "writableCheck");
    trackCopy_ = Named(new QCheckBox("&Track copy"), "trackCopyCheck");
    preOS_ = Named(new QCheckBox("&Pre-OS"), "preOSCheck");
    noBanner_ = Named(new QCheckBox("&Don't display banner"), "noBannerCheck");
    auto* optionGrid = new QGridLayout(options);
    optionGrid->addWidget(fourth_, 0, 0);
    optionGrid->addWidget(trackCopy_, 0, 1);
    optionGrid->addWidget(preOS_, 1, 0);
    optionGrid->addWidget(noBanner_, 1, 1);
    if (!netWare) {
        auto* advanced = Named(new QPushButton("Ad&vanced..."), "advancedButton");
        optionGrid->addWidget(advanced, 2, 0);
        connect(advanced, &QPushButton::clicked, this, &CreateImageDialog::Advanced);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(nameLabel);
    layout->addLayout(nameRow);
    layout->addWidget(drives);
    layout->addWidget(capacity);
    layout->addWidget(options);
    layout->addWidget(OkCancelHelp(this, help, kCreateHelp));
    // The window follows its size hint and cannot be resized by hand, so it adapts when a drive's
    // value text gets longer.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    Sync();
    connect(browse, &QPushButton::clicked, this, &CreateImageDialog::Browse);
    connect(disketteFile, &QPushButton::clicked, this, &CreateImageDialog::ChooseDisketteFile);
    // Read has to come first: Sync rewrites the other controls from the form, and choices not yet
    // read would be lost.
    connect(normal_, &QRadioButton::clicked, this, [this] {
        Read();
        form_.SetExtended(false);
        Sync();
    });
    connect(extended_, &QRadioButton::clicked, this, [this] {
        Read();
        form_.SetExtended(true);
        Sync();
    });
    connect(preOS_, &QCheckBox::clicked, this, [this](bool on) {
        Read();
        form_.SetPreOS(on);
        Sync();
    });
    // Read has already stored the box in the form; only Loader has a setter to run on top of that.
    connect(fourth_, &QCheckBox::clicked, this, [this](bool on) {
        Read();
        if (form_.netWare()) form_.SetLoader(on);
        Sync();
    });
}

// The form holds the state; the widgets show it.
void CreateImageDialog::Sync() {
    // While drive B is disabled, A is shown as chosen whatever the form says, and the next Read
    // stores that. Unchecking the checked button of an exclusive pair has no effect in Qt; setting
    // the other one is what moves the mark.
    driveA_->setChecked(!form_.driveB || !form_.DriveBEnabled());
    driveB_->setChecked(form_.driveB && form_.DriveBEnabled());
    driveB_->setEnabled(form_.DriveBEnabled());
    driveAValue_->setText(QString::fromLocal8Bit(DriveValueText(0).c_str()));
    driveBValue_->setText(QString::fromLocal8Bit(DriveValueText(1).c_str()));
    normal_->setChecked(!form_.extended);
    extended_->setChecked(form_.extended);
    sizes_->setCurrentIndex(form_.sizeIndex);
    sizes_->setEnabled(form_.SizeListEnabled());
    fourth_->setChecked(form_.netWare() ? form_.loader : form_.writable);
    trackCopy_->setChecked(form_.trackCopy);
    trackCopy_->setEnabled(form_.TrackCopyEnabled());
    preOS_->setChecked(form_.preOS);
    noBanner_->setChecked(form_.noBanner);
    noBanner_->setEnabled(form_.BannerEnabled());
}

// Takes over the controls that need no rule of their own. The extended capacity and Pre-OS choices
// are left out, because they enter the form only through their setters when clicked.
void CreateImageDialog::Read() {
    form_.fileName = name_->text().toLocal8Bit().toStdString();
    form_.driveB = driveB_->isChecked();
    // A combo box without a selection reports -1, which is stored as the first size.
    form_.sizeIndex = std::max(0, sizes_->currentIndex());
    (form_.netWare() ? form_.loader : form_.writable) = fourth_->isChecked();
    form_.trackCopy = trackCopy_->isChecked();
    form_.noBanner = noBanner_->isChecked();
}

// Changes only the name field; the form gets the name at the next Read. Sync does not touch that
// field, so typed text stays.
void CreateImageDialog::Browse() {
    auto chosen = choosers_.OpenFile(this, "Select image file...", QString::fromLocal8Bit(form_.BrowseFolder().c_str()),
                                     "Image files (*.sys *.img);;PXE files (*.pxe);;Multi files (*.mlt);;All Files (*)");
    if (chosen) name_->setText(*chosen);
}

void CreateImageDialog::ChooseDisketteFile() {
    // The form must know which drive letter is chosen now, before it is given the file for it.
    Read();
    auto chosen = choosers_.OpenFile(this, "Select diskette image file...",
                                     QString::fromLocal8Bit(form_.DisketteFolder().c_str()),
                                     "Diskette images (*.img *.ima *.flp *.vfd *.dsk);;All Files (*)");
    if (!chosen) return;
    // An empty string means the file was taken. Sync runs either way, so the value labels show
    // what the form really holds.
    std::string error = form_.UseDisketteFile(chosen->toLocal8Bit().toStdString());
    if (!error.empty()) ui_.ShowMessage("Create Image", error, Icon::Error);
    Sync();
}

// The main dialog's controls show none of these options, so neither Read nor Sync is needed around
// it.
void CreateImageDialog::Advanced() {
    AdvancedOptionsDialog dialog(this, form_.Advanced(), help_);
    if (dialog.exec() == QDialog::Accepted) form_.SetAdvanced(dialog.options());
}

// Replaces the plain accept: the name and the simple boxes may not have reached the form yet, so
// they are read before it validates and creates. When Ok returns false the dialog stays open with
// its entries.
void CreateImageDialog::accept() {
    Read();
    if (form_.Ok(ui_, create_)) QDialog::accept();
}

}  // namespace imagelib::ui
