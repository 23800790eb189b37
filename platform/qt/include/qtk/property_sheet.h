// Property sheets: a dialog of tabbed pages with OK, Cancel, Apply and Help.
// A page's check runs whenever it is left (another tab, OK, Apply); a check
// that fails keeps that page current with the user's input in place.
#pragma once
#include <functional>
#include <QDialog>
#include <QString>
#include <QWidget>
#include <vector>

class QDialogButtonBox;
class QPushButton;
class QTabWidget;

namespace qtk {

class Help;

// How the kit's dialogs are modal: to their parent's window, so that the
// help window stays usable; to the whole program when they have no parent.
void SetModality(QDialog* dialog);

// Puts the focus on the first field of a sheet's page that Tab reaches,
// when the window's focus is nowhere yet or on the row of tabs: a sheet
// opens ready for typing in its page. False when it left the focus alone.
bool FocusFirstField(QTabWidget* tabs);

class PropertyPage : public QWidget {
    Q_OBJECT
public:
    // `helpContext`: what Help and F1 open while this page is current.
    PropertyPage(const QString& title, int helpContext, QWidget* parent = nullptr);

    QString title() const { return title_; }
    int helpContext() const { return helpContext_; }

    // Each time the page becomes current (the first time before it shows).
    virtual void OnSetActive() {}
    // The check when the page is left. False keeps it current; the page
    // itself tells the user why (a message box) and may focus the field.
    virtual bool OnKillActive() { return true; }
    // OK or Apply, once the current page's check passed: take the values.
    // Called for every page that was current at least once, in page order
    // (pages never shown hold nothing new). False stops there and keeps the
    // sheet open.
    virtual bool OnApply() { return true; }
    // Cancel, Escape or closing the sheet, for every page that was current.
    virtual void OnCancel() {}

    // Marks the page changed, which enables Apply.
    void SetModified(bool modified = true);
    bool isModified() const { return modified_; }

signals:
    void modifiedChanged(bool modified);

private:
    friend class PropertySheet;
    QString title_;
    int helpContext_;
    bool modified_ = false;
    bool visited_ = false;
};

// The sheet. Object names: "pages" (the QTabWidget), "okButton",
// "cancelButton", "applyButton" (enabled while a page is modified),
// "helpButton" (shown when there is a Help).
class PropertySheet : public QDialog {
    Q_OBJECT
public:
    // `help` may be null.
    PropertySheet(const QString& caption, Help* help, QWidget* parent = nullptr);

    // The sheet takes the page. The first page added is current.
    void AddPage(PropertyPage* page);
    int pageCount() const;
    PropertyPage* page(int index) const;
    PropertyPage* currentPage() const;
    int currentIndex() const;
    // Moves to another page as a click on its tab does: the current page's
    // check first. True when the page is now current.
    bool SetCurrentPage(int index);

    // Apply: the current page's check, then OnApply of the visited pages.
    // True when all passed; Apply is then disabled until the next change.
    bool Apply();
    // Some sheets have no Apply button.
    void SetApplyVisible(bool visible);
    // OK and Apply, once every page took its values: `store` writes them
    // and says why when it cannot (a box); false keeps the sheet open.
    void SetStore(std::function<bool()> store) { store_ = std::move(store); }

    QTabWidget* tabs() const { return tabs_; }

    // OK: Apply, and close only when it passed.
    void accept() override;
    // Cancel: every visited page's OnCancel, then close.
    void reject() override;

signals:
    // After a successful Apply (by the button or by OK).
    void applied();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void TabChanged(int index);
    void UpdateApply();
    void ShowHelp();

    Help* help_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    QPushButton* applyButton_;
    int shownIndex_ = -1;  // the page whose check guards leaving
    bool switching_ = false;
    std::function<bool()> store_;
};

}  // namespace qtk
