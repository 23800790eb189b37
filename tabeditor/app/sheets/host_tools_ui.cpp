/*
 * Provides the tool dialogs of the Hosts view and the object that ties them to the frame's
 * actions. The modal dialogs only collect choices: OK goes through accept(), where a check from
 * the editor core decides whether the dialog closes, and HostTools then applies the choices to the
 * host list or the selection. The errors window stays open beside the frame instead. Its rows
 * match model_.lines by index, so new lines have to be followed by Fill. Row numbers are shared
 * between the host list and the view, which must therefore keep the same order.
 */
#include "host_tools_ui.h"

#include "editor_view.h"
#include "image_field.h"
#include "main_frame.h"
#include "qtk/help.h"
#include "qtk/property_sheet.h"
#include "tabeditor/edit_pages.h"
#include "tabeditor/editor_doc.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace tabeditor {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// These numbers are the keys given to frame_.action(), so they must match the ids the frame uses
// for its actions.
enum Command { kFind = 57636, kReassign = 57641, kReassignIp = 32805, kCheckErrors = 32802 };

QCheckBox* Check(QWidget* parent, const char* text, const char* name) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// OK, Cancel and Help (which opens `context`).
QDialogButtonBox* OkCancelHelp(QDialog* dialog, qtk::Help* help, int context) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help,
                                         dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("okButton");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    buttons->button(QDialogButtonBox::Help)->setObjectName("helpButton");
    // accept is virtual, so OK reaches the override in dialogs such as FindHostDialog and their
    // check runs before anything closes.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::helpRequested, dialog, [help, context] {
        // help may be null: the Help button is still there but does nothing, and F1 is not
        // installed.
        if (help) help->ShowContext(context);
    });
    if (help) qtk::InstallF1(dialog, help, [context] { return context; });
    qtk::SetModality(dialog);
    return buttons;
}

QLineEdit* IpEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setObjectName("ip110");
    e->setMaxLength(19);
    // Accepts unfinished text, an empty field included, and groups above 255 such as 999, since it
    // counts digits only. The number itself comes from ReadIpControl when start() is called.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(R"(^ *\d{0,3} *(\. *\d{0,3} *){0,3}$)"), e));
    return e;
}

}  // namespace

// ---- Find Host ----

FindHostDialog::FindHostDialog(const FindChoices& c, bool pxe, const SheetServices& services, QWidget* parent)
    : QDialog(parent), pxe_(pxe), services_(services) {
    setObjectName("dialog133");
    setWindowTitle(kFindCaption);
    text_ = new QLineEdit(Q(c.text), this);
    text_->setObjectName("edit15");
    name_ = Check(this, "Find &name", "check1000");
    image_ = Check(this, "Find i&mage", "check1001");
    node_ = Check(this, "Find &address", "check109");
    ip_ = Check(this, "Find &IP", "check110");
    // fields is a set of bits, one for each box; choices() puts it together again from the same
    // bits.
    name_->setChecked(c.fields & kFindName);
    image_->setChecked(c.fields & kFindImage);
    node_->setChecked(c.fields & kFindNode);
    ip_->setChecked(c.fields & kFindIp);
    // Disabling does not remove a mark the box was given, which is why choices() tests the mode as
    // well.
    ip_->setEnabled(!pxe);
    auto* label = new QLabel("&Find what:", this);
    label->setBuddy(text_);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(text_, 1);
    layout->addLayout(row);
    for (QCheckBox* box : {name_, image_, node_, ip_}) layout->addWidget(box);
    layout->addWidget(OkCancelHelp(this, services.help, 27));
}

FindChoices FindHostDialog::choices() const {
    FindChoices c;
    c.text = text_->text().toStdString();
    // In PXE mode a marked IP box is ignored: with name and IP both marked the result is kFindName
    // alone.
    c.fields = (name_->isChecked() ? kFindName : 0u) | (image_->isChecked() ? kFindImage : 0u) |
               (node_->isChecked() ? kFindNode : 0u) | (ip_->isChecked() && !pxe_ ? kFindIp : 0u);
    return c;
}

void FindHostDialog::accept() {
    // The base accept() is what closes the dialog, so it runs only after the check has passed.
    // Otherwise the dialog stays open with the text and marks as they were.
    if (services_.boxes.Passed(this, kFindCaption, CheckFindChoices(choices(), pxe_))) QDialog::accept();
}

// ---- Check For Errors ----

CheckErrorsDialog::CheckErrorsDialog(const CheckChoices& c, bool pxe, const SheetServices& services,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName("dialog1102");
    setWindowTitle("Check For Errors");
    names_ = Check(this, "Duplicate &host names", "check1000");
    ipGroup_ = Check(this, "&IP numbers", "check110");
    missing_ = Check(this, "&Missing IP numbers", "check1024");
    duplicateIp_ = Check(this, "&Duplicate IP numbers", "check1025");
    outOfClass_ = Check(this, "&Out of class IP numbers", "check1026");
    nodeGroup_ = Check(this, "&Node addresses", "check109");
    duplicateNode_ = Check(this, "D&uplicate node addresses", "check1027");
    invalidNode_ = Check(this, "In&valid node addresses", "check1028");
    names_->setChecked(c.names);
    // The IP marks are cleared in PXE mode, not merely disabled, because marks() reads the boxes
    // without asking for the mode.
    ipGroup_->setChecked(c.ipGroup && !pxe);
    missing_->setChecked(c.missingIp && !pxe);
    duplicateIp_->setChecked(c.duplicateIp && !pxe);
    outOfClass_->setChecked(c.outOfClass && !pxe);
    nodeGroup_->setChecked(c.nodeGroup);
    duplicateNode_->setChecked(c.duplicateNode);
    invalidNode_->setChecked(c.invalidNode);
    // Hosts carry no IP numbers in PXE mode.
    ipGroup_->setEnabled(!pxe);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Check for which errors?", this));
    layout->addWidget(names_);
    auto indented = [&](QCheckBox* box) {
        auto* row = new QHBoxLayout;
        row->addSpacing(20);
        row->addWidget(box);
        layout->addLayout(row);
    };
    layout->addWidget(ipGroup_);
    for (QCheckBox* box : {missing_, duplicateIp_, outOfClass_}) indented(box);
    layout->addWidget(nodeGroup_);
    for (QCheckBox* box : {duplicateNode_, invalidNode_}) indented(box);
    layout->addWidget(OkCancelHelp(this, services.help, 43));
    connect(ipGroup_, &QCheckBox::toggled, this, &CheckErrorsDialog::EnableGroups);
    connect(nodeGroup_, &QCheckBox::toggled, this, &CheckErrorsDialog::EnableGroups);
    // The boxes got their marks before the signals were connected, so the first state has to be
    // set by a direct call.
    EnableGroups();
}

void CheckErrorsDialog::EnableGroups() {
    // The group must be enabled as well as marked, so in PXE mode its three boxes stay disabled.
    // Boxes under a group that is switched off keep their marks, which are back in use when the
    // group is switched on again.
    bool ip = ipGroup_->isEnabled() && ipGroup_->isChecked();
    for (QCheckBox* box : {missing_, duplicateIp_, outOfClass_}) box->setEnabled(ip);
    for (QCheckBox* box : {duplicateNode_, invalidNode_}) box->setEnabled(nodeGroup_->isChecked());
}

CheckChoices CheckErrorsDialog::marks() const {
    // Filled by position, so the order must follow the fields of CheckChoices. The values are all
    // bools, and the compiler would not notice two of them swapped.
    return {names_->isChecked(),       ipGroup_->isChecked(),       missing_->isChecked(),
            duplicateIp_->isChecked(), outOfClass_->isChecked(),    nodeGroup_->isChecked(),
            duplicateNode_->isChecked(), invalidNode_->isChecked()};
}

// ---- Errors ----

ErrorsWindow::ErrorsWindow(const SheetServices& services, QWidget* parent)
    : ResizableDialog(parent) {
    setObjectName("dialog138");
    setWindowTitle("Errors");
    setModal(false);
    // The window deletes itself when closed, also through the Close button, since QDialog honours
    // this attribute in reject(). It must therefore be created with new, as OpenErrors does.
    setAttribute(Qt::WA_DeleteOnClose);
    list_ = new QListWidget(this);
    list_->setObjectName("list102");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("button2");
    auto* help = new QPushButton("Help", this);
    help->setObjectName("button9");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(help);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The pointer is copied out so that the handler does not hold on to the services reference,
    // which is a parameter of this constructor.
    qtk::Help* h = services.help;
    connect(help, &QPushButton::clicked, this, [h] {
        if (h) h->ShowContext(44);
    });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row -1 means that no line is current, as after the list was emptied, and is not passed
        // on as a choice.
        if (row >= 0) emit lineChosen(row);
    });
    SetDesignedSize(QSize(420, 240));
}

void ErrorsWindow::Fill(const std::vector<ErrorLine>& lines) {
    // Clearing and refilling can change the current row. Without the blocker that would emit
    // lineChosen and move the selection in the Hosts list although the user picked no line.
    QSignalBlocker quiet(list_);
    list_->clear();
    for (const ErrorLine& line : lines) list_->addItem(Q(line.text));
}

// ---- Reassign ----

ReassignDialog::ReassignDialog(const CEditorDoc& doc, const SheetServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
    setObjectName("dialog134");
    setWindowTitle(kReassignCaption);
    image_ = new QLineEdit(this);
    image_->setObjectName("edit1001");
    image_->setMaxLength(258);
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("button1002");
    templ_ = new QComboBox(this);
    templ_->setObjectName("combo402");
    std::vector<std::string> names;
    doc.FillTemplateCombo(names);
    for (const std::string& n : names) templ_->addItem(Q(n));
    // The first addItem makes its entry current; -1 undoes that, so templ() answers empty until
    // the user picks a template.
    templ_->setCurrentIndex(-1);
    auto* imageRow = new QHBoxLayout;
    imageRow->addWidget(image_, 1);
    imageRow->addWidget(browse);
    auto* form = new QFormLayout;
    auto* imageLabel = new QLabel("&Image:", this);
    imageLabel->setBuddy(image_);
    auto* templLabel = new QLabel("&Template:", this);
    templLabel->setBuddy(templ_);
    form->addRow(imageLabel, imageRow);
    form->addRow(templLabel, templ_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(OkCancelHelp(this, services.help, 35));
    connect(browse, &QPushButton::clicked, this, [this] { BrowseForImage(this, services_, image_); });
}

std::string ReassignDialog::image() const { return image_->text().toStdString(); }

std::string ReassignDialog::templ() const {
    return templ_->currentIndex() >= 0 ? templ_->currentText().toStdString() : std::string();
}

void ReassignDialog::accept() {
    // Only the image text is checked. The template is either an entry of the list or empty,
    // because the combo box is not editable.
    if (services_.boxes.Passed(this, kReassignCaption, CheckReassign(image()))) QDialog::accept();
}

// ---- Reassign IP Numbers ----

ReassignIpDialog::ReassignIpDialog(uint32_t start, size_t selected, const SheetServices& services,
                                   QWidget* parent)
    : QDialog(parent), selected_(selected), services_(services) {
    setObjectName("dialog1103");
    setWindowTitle(kReassignIpCaption);
    ip_ = IpEdit(this);
    // A start of 0 is shown as an empty field, not as 0.0.0.0.
    ip_->setText(start ? Q(BootRecord::FormatIp(start)) : QString());
    all_ = new QRadioButton("Reassign &all hosts", this);
    all_->setObjectName("radio1036");
    selectedOnly_ = new QRadioButton("Reassign only &selected hosts", this);
    selectedOnly_->setObjectName("radio1037");
    // The two radio buttons exclude each other without a button group because they have the same
    // parent, so allHosts() needs to look at one of them only.
    all_->setChecked(true);
    auto* label = new QLabel("Starting IP &number:", this);
    label->setBuddy(ip_);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(ip_, 1);
    layout->addLayout(row);
    layout->addWidget(all_);
    layout->addWidget(selectedOnly_);
    layout->addWidget(OkCancelHelp(this, services.help, 64));
}

uint32_t ReassignIpDialog::start() const { return ReadIpControl(ip_->text().toStdString()); }
bool ReassignIpDialog::allHosts() const { return all_->isChecked(); }

void ReassignIpDialog::accept() {
    // The count of selected hosts goes into the check because the choice of selected hosts cannot
    // be told from all hosts later when none is selected; see OnReassignIp.
    if (services_.boxes.Passed(this, kReassignIpCaption, CheckReassignIp(start(), allHosts(), selected_)))
        QDialog::accept();
}

// ---- The commands ----

HostTools::HostTools(MainFrame& frame, SheetServices services)
    : QObject(&frame), frame_(frame), services_(std::move(services)) {
    // Commands of the Hosts view alone: with the Templates tab in front they
    // are disabled (the toolbar keeps its buttons).
    auto enable = [this] {
        bool hosts = frame_.activeView() == frame_.hostsView();
        for (int id : {kFind, kReassign, kCheckErrors}) frame_.action(id)->setEnabled(hosts);
        // The mode is read from the document's settings whenever this runs, not kept from the
        // construction.
        frame_.action(kReassignIp)->setEnabled(hosts && !pxe());
    };
    // currentChanged reports later changes only, so the first state is set here. The frame must
    // already have its tabs, its hosts view and these actions.
    enable();
    connect(frame.tabs(), &QTabWidget::currentChanged, this, enable);
    connect(frame.action(kFind), &QAction::triggered, this, &HostTools::OnFind);
    connect(frame.action(kCheckErrors), &QAction::triggered, this, &HostTools::OnCheckErrors);
    connect(frame.action(kReassign), &QAction::triggered, this, &HostTools::OnReassign);
    connect(frame.action(kReassignIp), &QAction::triggered, this, &HostTools::OnReassignIp);
    // The lines name rows: whenever the Hosts list is filled again (an edit,
    // add, delete, sort, reassignment or another file), the checks run again
    // so that each line still selects the hosts it speaks of.
    connect(view().model(), &QAbstractItemModel::modelReset, this, [this] {
        // The window is tested because model_ belongs to HostTools and lives on after the user has
        // closed the errors window.
        if (model_.ListChanged(frame_.doc().hosts, frame_.doc().settings()) && errors_) errors_->Fill(model_.lines);
    });
}

EditorView& HostTools::view() const { return *frame_.hostsView(); }
bool HostTools::pxe() const { return frame_.doc().settings().pxe; }

void HostTools::OnFind() {
    FindHostDialog dialog(find_, pxe(), services_, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    // Kept for the next call, so the dialog opens with the last accepted search. A cancelled
    // dialog has returned above and leaves find_ as it was.
    find_ = dialog.choices();
    FindResult found = FindHosts(frame_.doc().hosts, find_, pxe());
    // Only the selection changes; the current row stays where it is.
    QTreeView* list = view().list();
    QItemSelection selection;
    const int last = view().model()->columnCount() - 1;
    // The range from the first to the last column selects the row across its full width.
    for (int row : found.rows) selection.select(view().model()->index(row, 0), view().model()->index(row, last));
    // Replaces the old selection even when nothing was found; the empty selection then simply
    // clears it.
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Brings the last row of the result into view. The test is needed because back() on an empty
    // vector is undefined.
    if (!found.rows.empty()) list->scrollTo(view().model()->index(found.rows.back(), 0));
    services_.boxes.For(kFindCaption).Info(&frame_, Q(found.message));
}

void HostTools::OnCheckErrors() {
    CheckErrorsDialog dialog(model_.choices, pxe(), services_, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The choices must be in the model before OpenErrors, since Run is given only the hosts and
    // the settings.
    model_.choices = StoreCheckChoices(dialog.marks(), pxe());
    OpenErrors();
}

void HostTools::OpenErrors() {
    // A window that is still open is used again, so a second check refreshes its lines and does
    // not open another window.
    if (!errors_) {
        errors_ = new ErrorsWindow(services_, &frame_);
        connect(errors_, &ErrorsWindow::lineChosen, this, &HostTools::SelectLine);
        // Ties model_.open to the life of the window, which ends when it is closed. With `this` as
        // context the connection is dropped if HostTools goes first.
        connect(errors_, &QObject::destroyed, this, [this] { model_.open = false; });
        errors_->show();
    }
    model_.open = true;
    model_.Run(frame_.doc().hosts, frame_.doc().settings());
    if (errors_) errors_->Fill(model_.lines);
}

void HostTools::SelectLine(int line) {
    QTreeView* list = view().list();
    QItemSelectionModel* selection = list->selectionModel();
    // Cleared once, before the loop: inside it each row is added to the selection without dropping
    // the ones before, and the last one added is left as the current row.
    selection->clearSelection();
    for (int row : model_.RowsOf(line)) {
        // A row number past the end of the view has no index to select and is skipped.
        if (row >= view().model()->rowCount()) continue;
        QModelIndex index = view().model()->index(row, 0);
        selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->scrollTo(index);
    }
    list->setFocus();
}

// Sorts by the order already in force, because a reassignment may have changed the very field the
// list is sorted by.
void HostTools::Resort() { view().SortAndShow(view().rules().sortField(), view().rules().descending()); }

void HostTools::OnReassign() {
    ReassignDialog dialog(frame_.doc(), services_, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The selected rows are read before Resort, which can move the hosts to other rows.
    ReassignHosts(frame_.doc().hosts, view().SelectedRows(), dialog.image(), dialog.templ());
    Resort();
}

void HostTools::OnReassignIp() {
    // Taken before the dialog opens, because the dialog needs the count for its check.
    std::vector<int> selected = view().SelectedRows();
    ReassignIpDialog dialog(frame_.doc().hosts.BaseIp(), selected.size(), services_, &frame_);
    if (dialog.exec() != QDialog::Accepted) return;
    // All hosts are passed as an empty list, so choosing selected hosts with none selected would
    // look the same here. That is why accept() hands the count to CheckReassignIp first.
    frame_.doc().hosts.ReassignIps(dialog.start(), dialog.allHosts() ? std::vector<int>{} : selected);
    Resort();
}

}  // namespace tabeditor
