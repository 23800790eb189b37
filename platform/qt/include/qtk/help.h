// The help window: one HTML page per program, one anchor per help context id
// ("ctx-50"), shown in a QTextBrowser. Every Help button and F1 goes through
// the Help interface so that tests can see which context was asked for.
#pragma once
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QTextBrowser;

namespace qtk {

// The anchor name of a help context id: "ctx-<id>".
QString HelpAnchor(int contextId);

// Where `program`'s page is: the nearest folder, from the program's own
// folder upwards, that holds share/ovalgate/help/<program>.html. That finds
// /usr/share/ovalgate/help beside /usr/bin when installed, and
// <build>/share/ovalgate/help (where ovalgate_add_help_page copies it) from
// anywhere inside the build tree. `startDir` empty: the folder of
// /proc/self/exe. Empty when there is none.
QString FindHelpPage(const QString& program, const QString& startDir = {});

class Help {
public:
    virtual ~Help() = default;
    // Opens the help at `contextId`'s anchor (and brings the window up).
    virtual void ShowContext(int contextId) = 0;
};

// The help window of one program. It is a top-level window of its own,
// created hidden; ShowContext loads the page once and moves to the anchor.
// A missing page shows a line saying so instead. One window serves every
// Help button of the program, and showing it closes any other help window
// of the process; Escape and Ctrl+W close it. It stays usable
// beside a modal dialog: while one is up, the help window belongs to it (as
// its transient), so the dialog's modality does not block it.
class HelpWindow : public QWidget, public Help {
    Q_OBJECT
public:
    // `pagePath` empty: FindHelpPage(program).
    explicit HelpWindow(const QString& program, const QString& caption, const QString& pagePath = {});
    ~HelpWindow() override;
    void ShowContext(int contextId) override;

    QString pagePath() const { return pagePath_; }
    QTextBrowser* browser() const { return browser_; }  // object name "helpBrowser"

protected:
    bool event(QEvent* event) override;

private:
    // Joins the modal dialog that is up, if any, so that it does not block us.
    void BesideModalDialog();

    QString pagePath_;
    QTextBrowser* browser_;
};

// A test double that records the contexts asked for.
class FakeHelp : public Help {
public:
    void ShowContext(int contextId) override { shown.push_back(contextId); }
    std::vector<int> shown;
};

// F1 anywhere in `window` (its children included) opens the context that
// `context` returns at that moment.
void InstallF1(QWidget* window, Help* help, std::function<int()> context);

}  // namespace qtk
