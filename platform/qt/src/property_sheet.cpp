/*
 * Runs a tabbed dialog whose pages can refuse to be left or applied. shownIndex_ is the sheet's
 * own record of the current page and can differ from the tab widget's index while a switch is
 * being decided, so the sheet asks currentPage() and not the tabs. A page's modifiedChanged signal
 * leads to UpdateApply, which enables the Apply button. OK goes through Apply and closes the sheet
 * only if that succeeds. visited_ marks the pages that have been activated, and only those get
 * OnApply or OnCancel.
 */
#include "qtk/property_sheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "qtk/help.h"

namespace qtk {

void SetModality(QDialog* dialog) {
    // Modal to the window it belongs to: the help window, a window of its
    // own, stays usable while it waits. Without a parent that would block
    // nothing, so it blocks the whole program.
    dialog->setWindowModality(dialog->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
}

// Returns true only if it moved the focus. Focus that already sits on a widget other than the tabs
// or their bar is left alone, so a field chosen beforehand keeps it.
bool FocusFirstField(QTabWidget* tabs) {
    QWidget* page = tabs->currentWidget();
    QWidget* focus = tabs->window()->focusWidget();
    if (!page || (focus && focus != tabs && focus != tabs->tabBar())) return false;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // page. It also passes widgets outside the page, such as the dialog buttons, which
    // isAncestorOf filters out.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return false;
}

PropertyPage::PropertyPage(const QString& title, int helpContext, QWidget* parent)
    : QWidget(parent), title_(title), helpContext_(helpContext) {}

// Emits only on a real change, so a page may call this at every edit without making the sheet
// recount its pages each time.
void PropertyPage::SetModified(bool modified) {
    if (modified_ == modified) return;
    modified_ = modified;
    emit modifiedChanged(modified);
}

PropertySheet::PropertySheet(const QString& caption, Help* help, QWidget* parent)
    : QDialog(parent), help_(help), tabs_(new QTabWidget(this)), buttons_(new QDialogButtonBox(this)) {
    setWindowTitle(caption);
    SetModality(this);
    tabs_->setObjectName(QStringLiteral("pages"));
    buttons_->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply |
                                 (help ? QDialogButtonBox::Help : QDialogButtonBox::NoButton));
    buttons_->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons_->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    applyButton_ = buttons_->button(QDialogButtonBox::Apply);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    applyButton_->setEnabled(false);
    if (help) {
        buttons_->button(QDialogButtonBox::Help)->setObjectName(QStringLiteral("helpButton"));
        connect(buttons_, &QDialogButtonBox::helpRequested, this, &PropertySheet::ShowHelp);
        // The page is looked up when the lambda is called, not now, so the help context follows
        // the tab. With no page it is 0.
        InstallF1(this, help, [this] { return currentPage() ? currentPage()->helpContext() : 0; });
    }
    connect(buttons_, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
    connect(applyButton_, &QPushButton::clicked, this, &PropertySheet::Apply);
    connect(tabs_, &QTabWidget::currentChanged, this, &PropertySheet::TabChanged);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons_);
}

// The first page counts as shown as soon as it is added, so it is activated here; later pages wait
// until their tab is opened. The tab widget becomes the page's parent.
void PropertySheet::AddPage(PropertyPage* page) {
    connect(page, &PropertyPage::modifiedChanged, this, &PropertySheet::UpdateApply);
    const int index = tabs_->addTab(page, page->title());
    if (index == 0) {
        shownIndex_ = 0;
        page->visited_ = true;
        page->OnSetActive();
    }
}

int PropertySheet::pageCount() const { return tabs_->count(); }

// Null for an index out of range, which makes currentPage() null on an empty sheet; the callers
// test for that.
PropertyPage* PropertySheet::page(int index) const { return qobject_cast<PropertyPage*>(tabs_->widget(index)); }

PropertyPage* PropertySheet::currentPage() const { return page(shownIndex_); }

int PropertySheet::currentIndex() const { return shownIndex_; }

bool PropertySheet::SetCurrentPage(int index) {
    if (index < 0 || index >= pageCount()) return false;
    // currentChanged is delivered before this call returns, so TabChanged has already asked the
    // page being left. If it refused, shownIndex_ is unchanged and the result is false.
    tabs_->setCurrentIndex(index);
    return shownIndex_ == index;
}

// Going from tab 0 to tab 2, Qt has already moved to 2: the tab is set back to 0 and page 0 is
// asked. If it agrees, the tab moves to 2 and shownIndex_ becomes 2; if not, both stay at 0.
void PropertySheet::TabChanged(int index) {
    if (switching_ || index == shownIndex_) return;
    // The tab has already moved. Put the page being left back first, so that
    // its check's message and focus land on the page the user sees.
    {
        // Blocks only the signals of tabs_ itself, so the visible page still changes but
        // TabChanged is not entered again.
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(shownIndex_);
    }
    PropertyPage* leaving = currentPage();
    switching_ = true;
    const bool leave = !leaving || leaving->OnKillActive();
    switching_ = false;
    if (!leave) return;
    {
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(index);
    }
    shownIndex_ = index;
    if (PropertyPage* entering = currentPage()) {
        entering->visited_ = true;
        entering->OnSetActive();
    }
}

// The shown page is checked first, then the visited pages apply in tab order, then store_ runs,
// and only then are the modified marks cleared. If page 1 refuses, page 0 has had its OnApply,
// page 1 is brought up and store_ is not called. The marks stay set on failure, so the Apply
// button stays enabled.
bool PropertySheet::Apply() {
    if (PropertyPage* current = currentPage(); current && !current->OnKillActive()) return false;
    for (int i = 0; i < pageCount(); ++i) {
        PropertyPage* p = page(i);
        if (!p->visited_) continue;
        if (!p->OnApply()) {
            // Show the page that refused, as a leave check would.
            if (i != shownIndex_) {
                const QSignalBlocker block(tabs_);
                tabs_->setCurrentIndex(i);
                shownIndex_ = i;
                p->OnSetActive();
            }
            return false;
        }
    }
    // An unset store_ counts as success.
    if (store_ && !store_()) return false;
    for (int i = 0; i < pageCount(); ++i) page(i)->SetModified(false);
    emit applied();
    return true;
}

void PropertySheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FocusFirstField(tabs_);
}

void PropertySheet::SetApplyVisible(bool visible) { applyButton_->setVisible(visible); }

void PropertySheet::accept() {
    if (Apply()) QDialog::accept();
}

// Escape and the window's close button also arrive here through QDialog. Pages get OnCancel even
// if an earlier Apply succeeded.
void PropertySheet::reject() {
    for (int i = 0; i < pageCount(); ++i)
        if (page(i)->visited_) page(i)->OnCancel();
    QDialog::reject();
}

// Looks at every page, because one page turning clean says nothing about the others: with pages 0
// and 1 modified, clearing 0 must leave the button enabled.
void PropertySheet::UpdateApply() {
    bool any = false;
    for (int i = 0; i < pageCount(); ++i) any = any || page(i)->isModified();
    applyButton_->setEnabled(any);
}

void PropertySheet::ShowHelp() {
    if (help_ && currentPage()) help_->ShowContext(currentPage()->helpContext());
}

}  // namespace qtk
