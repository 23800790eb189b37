/*
 * Builds the first-run, preferences and header dialogs in code, with shared helpers for the radio
 * buttons and the row of OK, Cancel and Help. The widgets themselves hold the state: choice(),
 * values() and text() read them at the moment of the call. In the first two dialogs OK runs an
 * accept() override that hands those values to a callback and closes the dialog if the callback
 * returns an empty string. The header dialog has no callback; its caller fetches the text after
 * the dialog has closed.
 */
#include "dialogs.h"

#include "qtk/choosers.h"
#include "qtk/help.h"
#include "qtk/message_boxes.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tabeditor {

namespace {
// Help contexts of the two dialogs that have help; the Help button and F1 of a dialog share one
// number.
constexpr int kPreferencesHelp = 21;
constexpr int kEditHeaderHelp = 41;

// The parent matters: radio buttons with the same parent exclude each other by default, so two
// questions under one parent each need a QButtonGroup.
QRadioButton* Radio(const char* text, const char* name, QWidget* parent) {
    auto* button = new QRadioButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    return button;
}

// Without `help` the row has no Help button, F1 is not installed and `helpContext` goes unused.
// With it, the pointer is kept in the click handler and handed to InstallF1, so the help object
// must outlive the dialog.
QDialogButtonBox* Buttons(QDialog* dialog, qtk::Help* help, int helpContext) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    box->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    // QDialog::accept is virtual, so OK reaches the accept() override of the dialog at hand; that
    // is how the storing callbacks get to run before anything closes.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    if (help) {
        QPushButton* button = box->addButton(QDialogButtonBox::Help);
        button->setObjectName("helpButton");
        QObject::connect(button, &QPushButton::clicked, dialog, [help, helpContext] { help->ShowContext(helpContext); });
        qtk::InstallF1(dialog, help, [helpContext] { return helpContext; });
    }
    return box;
}
}  // namespace

// The choosers and boxes are kept as references and must outlive the dialog. An empty `store` is
// allowed: OK then closes without storing.
FirstRunDialog::FirstRunDialog(qtk::FileChoosers& choosers, qtk::MessageBoxes& boxes, const std::string& defaultFile,
                               CEditorSettings::ChoiceStore store, QWidget* parent)
    : QDialog(parent), choosers_(choosers), boxes_(boxes), store_(std::move(store)) {
    setObjectName("dialog141");
    setWindowTitle("Varnel Tabwright");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        "With this editor you can edit the BOOTPTAB file that is used by the Varnel PXE service or the Varnel "
        "BOOTP service. Please select which service you are using:",
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    pxe_ = Radio("&PXE", "radio1039", this);
    QRadioButton* bootp = Radio("&BOOTP", "radio1038", this);
    // All four radio buttons have the dialog as parent. Without the two groups, picking a service
    // would clear the answer to the file question.
    auto* services = new QButtonGroup(this);
    services->addButton(pxe_);
    services->addButton(bootp);
    layout->addWidget(pxe_);
    layout->addWidget(bootp);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    layout->addWidget(line);
    auto* question = new QLabel("Do you wish to create a new BOOTPTAB file, or open an existing file?", this);
    question->setWordWrap(true);
    layout->addWidget(question);
    QRadioButton* create = Radio("&Create a new file", "radio1044", this);
    openExisting_ = Radio("&Open an existing file:", "radio1045", this);
    auto* files = new QButtonGroup(this);
    files->addButton(create);
    files->addButton(openExisting_);
    layout->addWidget(create);
    layout->addWidget(openExisting_);
    auto* row = new QHBoxLayout;
    file_ = new QLineEdit(QString::fromStdString(defaultFile), this);
    file_->setObjectName("edit1046");
    // Room for a path of some length, which also keeps the wrapped texts above to a few lines.
    file_->setMinimumWidth(file_->fontMetrics().averageCharWidth() * 50);
    auto* browse = new QPushButton("...", this);
    browse->setObjectName("button1002");
    browse->setMaximumWidth(browse->fontMetrics().horizontalAdvance("...") * 3);  // as beside the image fields
    row->addWidget(file_, 1);
    row->addWidget(browse);
    layout->addLayout(row);
    layout->addWidget(Buttons(this, nullptr, 0));
    // Together with the file choice made next, this gives both groups an answer from the start, so
    // choice() never meets an unanswered question.
    pxe_->setChecked(true);
    // A first start on a fresh installation finds no file there yet.
    (QFileInfo(file_->text()).isFile() ? openExisting_ : create)->setChecked(true);

    // A dismissed chooser gives no path, and the text in the field stays as it was.
    connect(browse, &QPushButton::clicked, this, [this] {
        if (auto path = choosers_.OpenFile(this, "Open", file_->text(), "BOOTPTAB files (bootptab*);;All files (*)"))
            file_->setText(*path);
    });
}

// With "Create a new file" picked, the path in the field is ignored and `file` keeps its initial
// value.
FirstRunChoice FirstRunDialog::choice() const {
    FirstRunChoice choice;
    choice.application = pxe_->isChecked() ? kPxe : kBootp;
    if (openExisting_->isChecked()) choice.file = file_->text().toStdString();
    return choice;
}

// The choice is stored while the dialog is still open. Returning before QDialog::accept() leaves
// it open with its fields untouched, so the user can change the answer or cancel.
void FirstRunDialog::accept() {
    if (store_) {
        if (std::string error = store_(choice()); !error.empty()) {
            boxes_.Error(this, QString::fromStdString(error));
            return;
        }
    }
    QDialog::accept();
}

// `boxes` may be null; a failing `apply` then still keeps the dialog open, but shows no message.
// `help` is needed for as long as the dialog lives.
PreferencesDialog::PreferencesDialog(const PreferencesValues& values, qtk::Help& help, qtk::MessageBoxes* boxes,
                                     Apply apply, QWidget* parent)
    : QDialog(parent), boxes_(boxes), apply_(std::move(apply)) {
    setObjectName("dialog135");
    setWindowTitle("Preferences");
    auto* layout = new QVBoxLayout(this);

    auto* application = new QGroupBox("Application", this);
    auto* appLayout = new QGridLayout(application);
    // These two buttons have the group box to themselves as parent, so they exclude each other
    // without a QButtonGroup.
    QRadioButton* bootp = Radio("&BOOTP", "radio1038", application);
    pxe_ = Radio("&PXE", "radio1039", application);
    auto* ipLabel = new QLabel("Starting IP &number:", application);
    ip_ = new QLineEdit(application);
    ip_->setObjectName("ip110");
    ip_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(R"(^((25[0-5]|2[0-4]\d|1?\d?\d)(\.(?!$)|$)){0,4}$)"), ip_));
    // Makes the label's Alt+N move the focus to the address field.
    ipLabel->setBuddy(ip_);
    appLayout->addWidget(bootp, 0, 0);
    appLayout->addWidget(pxe_, 1, 0);
    appLayout->addWidget(ipLabel, 0, 1);
    appLayout->addWidget(ip_, 0, 2);
    layout->addWidget(application);

    auto* file = new QGroupBox("BOOTPTAB file", this);
    auto* fileLayout = new QGridLayout(file);
    multiLine_ = Radio("&Multi line", "radio1014", file);
    QRadioButton* singleLine = Radio("&Single line", "radio1017", file);
    QRadioButton* crlf = Radio("&CR/LF", "radio1016", file);
    lf_ = Radio("&LF", "radio1015", file);
    // Format and line end share the group box as parent, so each question needs its own group to
    // keep its own answer.
    auto* formats = new QButtonGroup(this);
    formats->addButton(multiLine_);
    formats->addButton(singleLine);
    auto* ends = new QButtonGroup(this);
    ends->addButton(crlf);
    ends->addButton(lf_);
    fileLayout->addWidget(new QLabel("Format:", file), 0, 0);
    fileLayout->addWidget(multiLine_, 1, 0);
    fileLayout->addWidget(singleLine, 2, 0);
    fileLayout->addWidget(new QLabel("End of line:", file), 0, 1);
    fileLayout->addWidget(crlf, 1, 1);
    fileLayout->addWidget(lf_, 2, 1);
    layout->addWidget(file);
    layout->addWidget(Buttons(this, &help, kPreferencesHelp));

    (values.pxe ? pxe_ : bootp)->setChecked(true);
    // The address can be edited in BOOTP mode only. A disabled field keeps its text, so values()
    // returns the address in PXE mode too.
    ip_->setEnabled(!values.pxe);
    ip_->setText(QString::fromStdString(values.ip));
    (values.multiLine ? multiLine_ : singleLine)->setChecked(true);
    (values.lf ? lf_ : crlf)->setChecked(true);
    // clicked comes from the user's clicks and not from setChecked(), which is why the opening
    // state of the field is set separately above.
    connect(bootp, &QRadioButton::clicked, ip_, [this] { ip_->setEnabled(true); });
    connect(pxe_, &QRadioButton::clicked, ip_, [this] { ip_->setEnabled(false); });
}

// The flags tell one button of each pair; false stands for the other one: BOOTP, single line or
// CR/LF.
PreferencesValues PreferencesDialog::values() const {
    PreferencesValues v;
    v.pxe = pxe_->isChecked();
    v.multiLine = multiLine_->isChecked();
    v.lf = lf_->isChecked();
    v.ip = ip_->text().toStdString();
    return v;
}

// `apply_` runs before the dialog closes, and a message from it stops the closing. Without a
// callback OK just closes, and the caller reads values().
void PreferencesDialog::accept() {
    if (apply_) {
        if (std::string error = apply_(values()); !error.empty()) {
            if (boxes_) boxes_->Error(this, QString::fromStdString(error));
            return;
        }
    }
    QDialog::accept();
}

ResizableDialog::ResizableDialog(QWidget* parent) : QDialog(parent) { setSizeGripEnabled(true); }

// The larger value wins in each direction: 460x300 designed with a layout that needs 500x200 gives
// 500x300. The size hint comes from the layout, so widgets added after this call would not be
// counted.
void ResizableDialog::SetDesignedSize(QSize designed) {
    setMinimumSize(designed.expandedTo(sizeHint()));
    resize(minimumSize());
}

EditHeaderDialog::EditHeaderDialog(const std::string& header, qtk::Help& help, QWidget* parent)
    : ResizableDialog(parent) {
    setObjectName("dialog50");
    setWindowTitle("Edit Header");
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("edit15");
    // One header line stays one line on screen; a long one scrolls sideways instead of looking
    // like two.
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A header with CR/LF ends, such as "a\r\nb", is shown as "a\nb", so no CR gets into the
    // edited text.
    edit_->setPlainText(QString::fromStdString(header).remove(QLatin1Char('\r')));
    layout->addWidget(edit_, 1);
    layout->addWidget(Buttons(this, &help, kEditHeaderHelp));
    SetDesignedSize(QSize(460, 300));
}

// Lines come back joined by a plain LF, whatever line ends the header had when the dialog opened.
std::string EditHeaderDialog::text() const { return edit_->toPlainText().toStdString(); }

}  // namespace tabeditor
