/*
 * Builds the windows through which a user picks networks, starts image and menu work and steps
 * through the first-run settings. Network choices travel as a Networks value: check boxes are
 * filled from it, read back on acceptance and handed to a save callback, whose non-empty return is
 * an error text that keeps the window open. The main dialog turns clicks into Editor calls, shows
 * the editor's write error afterwards, and rebuilds its button column when the Networks dialog
 * closes. The wizard pages share the wizard's own networks_, written by the network page and then
 * read by the associations page, so their order matters.
 */
#include "dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "imageeditor/associations.h"
#include "qtk/choosers.h"
#include "qtk/message_boxes.h"
#include "qtk/help.h"
#include "qtk/property_sheet.h"

namespace imageeditor {

// Converts dialog units to pixels for the widget's current font. Multiplying before dividing keeps
// the fraction until the last step: with bx 7 and by 16, a width of 50 units becomes 350 / 4 = 87
// pixels and a height of 14 becomes 28.
QRect DialogUnits(const QWidget* widget, int x, int y, int width, int height) {
    // A dialog unit is a quarter of the font's average character width and
    // an eighth of its height.
    const QFontMetrics fm(widget->font());
    // The average over the 52 letters is cut to a whole pixel before it is used, so an alphabet
    // 390 pixels wide gives 7, not 7.5.
    const int bx = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int by = fm.height();
    return QRect(x * bx / 4, y * by / 8, width * bx / 4, height * by / 8);
}

namespace {

// The box belongs to parent, so callers can keep the bare pointer without deleting it.
QCheckBox* NetworkBox(const QString& text, const char* name, bool checked, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

QLabel* Text(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// button() returns null for a standard button the box was not given, so one table serves both the
// three-button box and the one with only OK.
void NameButtons(QDialogButtonBox* box) {
    const std::pair<QDialogButtonBox::StandardButton, const char*> names[] = {
        {QDialogButtonBox::Ok, "okButton"}, {QDialogButtonBox::Cancel, "cancelButton"}, {QDialogButtonBox::Help, "helpButton"}};
    for (auto [which, name] : names)
        if (QPushButton* b = box->button(which)) b->setObjectName(name);
}

}  // namespace

// The help lambdas hold on to the Help object without owning it, so it must outlive the dialog. n
// is only read here, to set the boxes.
NetworksDialog::NetworksDialog(const Networks& n, qtk::Help& help, QWidget* parent, SaveNetworks save,
                               qtk::MessageBoxes* boxes)
    : QDialog(parent), save_(std::move(save)), boxes_(boxes) {
    setObjectName("dialog132");
    setWindowTitle("Network Selection");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Text("Please select the type of network environment you are using.", this));
    layout->addWidget(tcpip_ = NetworkBox("&TCP/IP", "tcpipCheck", n.tcpip, this));
    layout->addWidget(pxe_ = NetworkBox("&PXE", "pxeCheck", n.pxe, this));
    layout->addWidget(netware_ = NetworkBox("Net&Ware", "netwareCheck", n.netware, this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    NameButtons(buttons);
    layout->addWidget(buttons);
    // accept is virtual, so this connection reaches NetworksDialog::accept and its save step, even
    // though it names the base class.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [&help] { help.ShowContext(kHelpNetworks); });
    qtk::InstallF1(this, &help, [] { return kHelpNetworks; });
}

// Reads the boxes as they stand now, which lets accept() use it before the dialog closes. The
// initializer is positional, so its order has to match the fields of Networks.
Networks NetworksDialog::networks() const {
    return {tcpip_->isChecked(), pxe_->isChecked(), netware_->isChecked()};
}

// Saves first and closes only on success. After an error the base accept is skipped, so the dialog
// stays open with its ticks intact for another try or a Cancel; without boxes_ the same happens
// but no message appears. With no save callback the dialog simply closes.
void NetworksDialog::accept() {
    if (save_) {
        std::string error = save_(networks());
        if (!error.empty()) {
            if (boxes_) boxes_->Error(this, QString::fromStdString(error));
            return;
        }
    }
    QDialog::accept();
}

AboutDialog::AboutDialog(const QString& version, QWidget* parent) : QDialog(parent) {
    setObjectName("dialog100");
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* program = new QLabel(kProgramName, this);
    program->setObjectName("programText");
    QFont bold = program->font();
    bold.setBold(true);
    program->setFont(bold);
    auto* versionText = new QLabel(version, this);
    versionText->setObjectName("versionText");
    layout->addWidget(program);
    layout->addWidget(versionText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    NameButtons(buttons);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

// Runs modally and returns true only for Replace. Keep, Escape and closing the window all end as
// Rejected and so return false.
bool AskReplaceAssociation(QWidget* parent, const std::string& ext) {
    QDialog dialog(parent);
    dialog.setObjectName("dialog135");
    dialog.setWindowTitle("File Associations");
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = Text(QString::fromStdString(ReplaceQuestionText(ext)), &dialog);
    text->setObjectName("questionText");
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(&dialog);
    // The role, not the label, decides whether the box emits accepted or rejected.
    QPushButton* replace = buttons->addButton("Replace", QDialogButtonBox::AcceptRole);
    replace->setObjectName("replaceButton");
    replace->setDefault(true);
    buttons->addButton("Keep", QDialogButtonBox::RejectRole)->setObjectName("keepButton");
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return dialog.exec() == QDialog::Accepted;
}

// --- main dialog ------------------------------------------------------------

MainDialog::MainDialog(Editor& editor, const QString& version, qtk::FileChoosers& choosers, qtk::Help& help,
                       qtk::MessageBoxes& boxes, QWidget* parent)
    : QDialog(parent), editor_(editor), version_(version), choosers_(choosers), help_(help), boxes_(boxes) {
    setObjectName("dialog1");
    setWindowTitle(kProgramName);
    // The window menu's two commands.
    auto* bar = menuBar_ = new QMenuBar(this);
    bar->setObjectName("menuBar");
    // R, not P: Alt+P belongs to "Create a &PXE menu boot file...".
    QMenu* menu = bar->addMenu("P&rogram");
    QAction* networks = menu->addAction("&Networks...", this, &MainDialog::OnNetworks);
    networks->setObjectName("networksAction");
    QAction* about = menu->addAction("&About...", this, &MainDialog::OnAbout);
    about->setObjectName("aboutAction");
    // Measured after the menu is added, because the bar's size hint depends on its contents.
    // Place() adds this height to y positions, so it must be known before LayoutButtons() runs.
    top_ = bar->sizeHint().height();

    auto* picture = picture_ = new QLabel(this);
    picture->setObjectName("picture");
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveFDIcon).pixmap(16, 16).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setAlignment(Qt::AlignCenter);
    question_ = new QLabel("What do you want to do?", this);
    question_->setObjectName("questionText");

    const std::pair<int, const char*> texts[] = {
        {kCreateImage, "Create a &TCP/IP or PXE image file..."}, {kCreateTcpipMenu, "Create a TCP/&IP menu boot file..."},
        {kCreatePxeMenu, "Create a &PXE menu boot file..."},     {kCreateNetWareImage, "Create a &NetWare image file..."},
        {kCreateNetWareMenu, "Create a Net&Ware menu boot file..."}, {kEditExisting, "&Edit an existing file..."},
        {kHelp, "&Help"},                                        {kExit, "E&xit"}};
    for (auto [id, text] : texts) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString("button%1").arg(id));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then
        // press one that does not have the focus.
        b->setAutoDefault(false);
        // LayoutButtons() looks buttons up with [], which would insert a null pointer for an
        // unknown id. An id that the layout can return must therefore be in the table above.
        buttons_[id] = b;
    }
    // Casting to QWidget* first makes the handle carry the address of the QWidget base rather than
    // that of MainDialog.
    auto owner = [this] { return static_cast<KSWindow>(static_cast<QWidget*>(this)); };
    // Returns a click handler with the system number fixed in it. The captures are copies because
    // owner and system are constructor locals, gone by the time a click arrives.
    auto image = [=, this](uint32_t system) {
        return [=, this] {
            editor_.CreateImage(owner(), system);
            ShowWriteError();
        };
    };
    auto menuFile = [=, this](uint32_t type) {
        return [=, this] {
            editor_.CreateMenu(owner(), type);
            ShowWriteError();
        };
    };
    connect(buttons_[kCreateImage], &QPushButton::clicked, this, image(1));
    connect(buttons_[kCreateNetWareImage], &QPushButton::clicked, this, image(2));
    // The menu types are numbered apart from the image systems: PXE has its own type 4 here, while
    // image system 1 above serves TCP/IP and PXE together.
    connect(buttons_[kCreateTcpipMenu], &QPushButton::clicked, this, menuFile(1));
    connect(buttons_[kCreatePxeMenu], &QPushButton::clicked, this, menuFile(4));
    connect(buttons_[kCreateNetWareMenu], &QPushButton::clicked, this, menuFile(2));
    connect(buttons_[kEditExisting], &QPushButton::clicked, this, &MainDialog::OnEditExisting);
    connect(buttons_[kHelp], &QPushButton::clicked, this, [this] { help_.ShowContext(kHelpMain); });
    connect(buttons_[kExit], &QPushButton::clicked, this, &QDialog::reject);
    // F1 opens the help contents, whereas the Help button opens the topic for this dialog.
    qtk::InstallF1(this, &help_, [] { return kHelpContents; });
    // Has to come last, since it positions the buttons, picture, question and menu bar created
    // above.
    LayoutButtons();
}

// Uses find so that an unknown id yields null and leaves the map unchanged.
QPushButton* MainDialog::button(int id) const {
    auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

// Turns dialog units into the final position: x and width are stretched by xScale_, y is moved
// below the menu bar, and height stays as it is. If DialogUnits gives (14, 40, 170, 120), a scale
// of 1.5 and a 22-pixel bar make it (21, 62, 255, 120).
QRect MainDialog::Place(int x, int y, int width, int height) const {
    QRect r = DialogUnits(this, x, y, width, height);
    return QRect(int(r.x() * xScale_), r.y() + top_, int(r.width() * xScale_), r.height());
}

// Recomputes the whole geometry from the editor's current settings, so it can be run again
// whenever the networks may have changed. xScale_ must be set before the first Place() call.
void MainDialog::LayoutButtons() {
    const ButtonLayout layout = imageeditor::LayoutButtons(editor_.settings().networks);
    // The dialog's proportions, widened when this font's texts need more
    // room than the column gives them.
    int widest = 0;
    // Hidden buttons are measured too, so the dialog's width does not jump when another set of
    // networks is chosen.
    for (auto& [id, b] : buttons_) widest = std::max(widest, b->sizeHint().width());
    // Divides by the unscaled DialogUnits width, because Place() would bring in the scale from the
    // previous run. A widest button of 130 pixels in a 100-pixel column gives 1.3; narrower texts
    // leave the scale at 1.
    xScale_ = std::max(1.0, double(widest) / DialogUnits(this, 0, 0, kColumnWidth, 0).width());
    // Hiding the action buttons first removes those whose network was switched off; the loop below
    // shows just the ones in the column. Help and Exit stay visible and only move.
    for (auto& [id, b] : buttons_)
        if (id != kHelp && id != kExit) b->hide();
    QWidget* previous = nullptr;
    for (const auto& place : layout.column) {
        QPushButton* b = buttons_[place.id];
        b->setGeometry(Place(kColumnLeft, place.y, kColumnWidth, kButtonHeight));
        b->show();
        // Tab order would otherwise follow creation order, which need not match the column from
        // top to bottom.
        if (previous) setTabOrder(previous, b);
        previous = b;
    }
    buttons_[kHelp]->setGeometry(Place(kHelpLeft, layout.bottomRow, kRowButtonWidth, kButtonHeight));
    buttons_[kExit]->setGeometry(Place(kExitLeft, layout.bottomRow, kRowButtonWidth, kButtonHeight));
    picture_->setGeometry(Place(7, 20, 85, 60));
    question_->setGeometry(Place(kColumnLeft, 7, kColumnWidth, 10));
    setTabOrder(previous, buttons_[kHelp]);
    setTabOrder(buttons_[kHelp], buttons_[kExit]);
    // The height counts the window frame and caption (18 units), which are
    // the window manager's here.
    const QRect size = Place(0, 0, layout.width, layout.height - 18);
    // QRect::bottom() is y + height - 1, hence the + 1. As Place() has put the menu bar's height
    // into y, the sum covers bar and contents: a bar of 22 and a height of 300 give 322.
    setFixedSize(size.width(), size.bottom() + 1);
    // The bar is not in a layout, so it has to be stretched to the new width by hand.
    menuBar_->setGeometry(0, 0, size.width(), top_);
}

// The editor supplies the starting path and calls back for the file; a cancelled chooser is passed
// on as nullopt. The callback captures locals by reference, so it is valid only while this method
// runs.
void MainDialog::OnEditExisting() {
    const QString filter = "Image files (*.sys *.img);;PXE files (*.pxe);;Menu files (*.mnu *.mlt);;All Files (*)";
    editor_.EditExisting(static_cast<QWidget*>(this), [&](const std::string& start) -> std::optional<std::string> {
        std::optional<QString> file = choosers_.OpenFile(this, "Open", QString::fromStdString(start), filter);
        if (!file) return std::nullopt;
        return file->toStdString();
    });
    ShowWriteError();
}

// Follows each create or edit command. An empty text means there is nothing to report.
void MainDialog::ShowWriteError() {
    if (!editor_.writeError().empty()) boxes_.Error(this, QString::fromStdString(editor_.writeError()));
}

// The text returned by SetNetworks becomes the dialog's save error. The result of exec() is not
// needed: the layout is rebuilt from the editor's settings, whether or not they changed.
void MainDialog::OnNetworks() {
    NetworksDialog dialog(
        editor_.settings().networks, help_, this, [this](const Networks& n) { return editor_.SetNetworks(n); },
        &boxes_);
    dialog.exec();
    LayoutButtons();
}

void MainDialog::OnAbout() {
    AboutDialog dialog(version_, this);
    dialog.exec();
}

// --- first-run wizard -------------------------------------------------------

namespace {

// Gives a page the caption and help context that SettingsWizard looks up through currentPage(), so
// the wizard needs no table of its own per page.
class WizardPage : public QWizardPage {
public:
    WizardPage(const char* name, const QString& caption, int helpContext)
        : caption_(caption), helpContext_(helpContext) {
        setObjectName(name);
    }
    QString caption() const { return caption_; }
    int helpContext() const { return helpContext_; }

private:
    QString caption_;
    int helpContext_;
};

class WelcomePage : public WizardPage {
public:
    WelcomePage() : WizardPage("dialog131", "Varnel Imagewright - Welcome", kHelpWelcome) {
        auto* layout = new QVBoxLayout(this);
        auto* text = Text(
            "Welcome to the Varnel Imagewright.\r\n\r\nThis program is used to create and edit boot image files for "
            "NLX and PXE ROMs.  As this is the first time you are running this program, you will first step through "
            "a couple of configuration parameters to customize the program for your environment.",
            this);
        text->setObjectName("welcomeText");
        layout->addWidget(text);
        layout->addStretch();
    }
};

}  // namespace

// Works directly on the wizard's networks_: the boxes start from it, and leaving the page writes
// them back.
class NetworkPage : public WizardPage {
public:
    explicit NetworkPage(SettingsWizard& wizard)
        : WizardPage("dialog102", "Varnel Imagewright - Network Selection", kHelpNetworks), wizard_(wizard) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Text("Please select the type of network booting environment you will be using.  You can "
                               "always change this selection later.",
                               this));
        const Networks& n = wizard.networks_;
        layout->addWidget(tcpip_ = NetworkBox("&TCP/IP", "tcpipCheck", n.tcpip, this));
        layout->addWidget(pxe_ = NetworkBox("&PXE", "pxeCheck", n.pxe, this));
        layout->addWidget(netware_ = NetworkBox("Net&Ware", "netwareCheck", n.netware, this));
        layout->addStretch();
    }
    // Leaving the page either way stores the boxes.
    bool validatePage() override {
        // QWizard calls this on Next before it initializes the following page, so the extension
        // list there is built from the new choice. Returning true accepts any combination, even no
        // box ticked.
        Store();
        return true;
    }
    void cleanupPage() override { Store(); }

private:
    void Store() { wizard_.networks_ = {tcpip_->isChecked(), pxe_->isChecked(), netware_->isChecked()}; }
    SettingsWizard& wizard_;
    QCheckBox* tcpip_;
    QCheckBox* pxe_;
    QCheckBox* netware_;
};

// Offers the extensions that go with the chosen networks and lets the user edit them or switch
// associations off.
class AssociationsPage : public WizardPage {
public:
    explicit AssociationsPage(SettingsWizard& wizard)
        : WizardPage("dialog130", "Varnel Imagewright - File Associations", kHelpAssociations), wizard_(wizard) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Text("File associations can be set up so you can double click files in the file manager "
                               "to edit them.",
                               this));
        enable_ = new QCheckBox("&Enable file associations", this);
        enable_->setObjectName("associateCheck");
        enable_->setChecked(true);
        layout->addWidget(enable_);
        layout->addWidget(Text("File extensions to associate to Image Editor:", this));
        list_ = new QLineEdit(this);
        list_->setObjectName("extensionsEdit");
        layout->addWidget(list_);
        layout->addStretch();
        // Connected after the initial tick, which therefore sends nothing to the field; a new line
        // edit is enabled anyway, so the two agree from the start.
        connect(enable_, &QCheckBox::toggled, list_, &QWidget::setEnabled);
    }
    // Each arrival fills the list anew from the networks chosen.
    void initializePage() override { list_->setText(QString::fromStdString(ExtensionList(wizard_.networks_))); }
    // Going back resets nothing: the enable box keeps its state. Hand edits to the list last only
    // until the next arrival refills it.
    void cleanupPage() override {}
    // An unticked box gives an empty string, just as a cleared list does, whatever text the
    // disabled field still shows.
    std::string Chosen() const { return enable_->isChecked() ? list_->text().toStdString() : std::string(); }

private:
    SettingsWizard& wizard_;
    QCheckBox* enable_;
    QLineEdit* list_;
};

// Takes networks by value, so the pages edit the wizard's own copy and the caller's value is
// untouched if the user cancels.
SettingsWizard::SettingsWizard(Networks networks, qtk::Help& help, qtk::MessageBoxes& boxes, SaveNetworks save,
                               QWidget* parent)
    : QWizard(parent), networks_(networks), boxes_(boxes), save_(std::move(save)) {
    setObjectName("settingsWizard");
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::HaveHelpButton | QWizard::NoBackButtonOnStartPage);
    const std::pair<QWizard::WizardButton, const char*> names[] = {
        {QWizard::BackButton, "backButton"},     {QWizard::NextButton, "nextButton"},
        {QWizard::FinishButton, "finishButton"}, {QWizard::CancelButton, "cancelButton"},
        {QWizard::HelpButton, "helpButton"}};
    for (auto [which, name] : names) button(which)->setObjectName(name);
    // Pages are visited in the order they are added, and the wizard takes ownership of them.
    // NetworkPage must precede AssociationsPage, which derives its list from the stored choice.
    addPage(new WelcomePage);
    addPage(new NetworkPage(*this));
    addPage(new AssociationsPage(*this));
    // Looks up the page at the moment help is asked for, so F1 and the Help button follow the
    // visible page. Without a current page it falls back to the welcome topic.
    auto contextNow = [this] {
        auto* page = dynamic_cast<WizardPage*>(currentPage());
        return page ? page->helpContext() : kHelpWelcome;
    };
    connect(this, &QWizard::helpRequested, this, [&help, contextNow] { help.ShowContext(contextNow()); });
    qtk::InstallF1(this, &help, contextNow);
    connect(this, &QWizard::currentIdChanged, this, [this] {
        if (auto* page = dynamic_cast<WizardPage*>(currentPage())) setWindowTitle(page->caption());
    });
    // No page is current until the wizard is shown, so the first title is set by hand.
    setWindowTitle("Varnel Imagewright - Welcome");
}

// Finish and Cancel both end here, but only an accepted result collects the extensions and saves.
// If saving fails, the base call is skipped and the wizard stays on its last page; a further
// Finish reads the extension list again.
void SettingsWizard::done(int result) {
    if (result == QDialog::Accepted) {
        if (auto* page = dynamic_cast<AssociationsPage*>(currentPage())) extensionList_ = page->Chosen();
        // A missing save callback counts as success, because it yields an empty error text.
        if (std::string error = save_ ? save_(networks_) : std::string(); !error.empty()) {
            boxes_.Error(this, QString::fromStdString(error));
            return;
        }
    }
    QWizard::done(result);
}

}  // namespace imageeditor
