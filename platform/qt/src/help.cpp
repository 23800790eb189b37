/*
 * Shows a program's HTML help page in a window of its own, at the anchor of a context number. The
 * page is looked for from the program's folder upwards unless the caller names one. A modal dialog
 * would block the help window, so the window is made a transient of that dialog, both when help is
 * opened and when a dialog comes up later. F1 takes its context number from a callback and ends in
 * the same ShowContext.
 */
#include "qtk/help.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

namespace qtk {

namespace {
// Every help window of the process: showing one closes the others, so the
// program's help never piles up in several windows.
std::vector<HelpWindow*>& AllHelpWindows() {
    static std::vector<HelpWindow*> windows;
    return windows;
}
}  // namespace

QString HelpAnchor(int contextId) { return QStringLiteral("ctx-%1").arg(contextId); }

// Tries the start folder and then each folder above it. For a program "tool" in /usr/bin,
// /usr/bin/share/ovalgate/help/tool.html comes first and /usr/share/ovalgate/help/tool.html next.
// A name with a slash is refused, as it could point outside the help folder.
QString FindHelpPage(const QString& program, const QString& startDir) {
    QString start = startDir;
    if (start.isEmpty()) start = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    if (start.isEmpty() || program.isEmpty() || program.contains('/')) return {};
    const QString relative = QStringLiteral("share/ovalgate/help/%1.html").arg(program);
    QDir dir(start);
    while (true) {
        const QFileInfo page(dir.filePath(relative));
        if (page.isFile()) return page.absoluteFilePath();
        // cdUp fails at the root, which ends the search with an empty path.
        if (!dir.cdUp()) return {};
    }
}

HelpWindow::HelpWindow(const QString& program, const QString& caption, const QString& pagePath)
    : QWidget(nullptr, Qt::Window),
      pagePath_(pagePath.isEmpty() ? FindHelpPage(program) : pagePath),
      browser_(new QTextBrowser(this)) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(caption.isEmpty() ? tr("Help") : tr("%1 Help").arg(caption));
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(640, 480);
    AllHelpWindows().push_back(this);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
    // ShowContext loads nothing while the path is empty, so this notice stays in view.
    if (pagePath_.isEmpty())
        browser_->setPlainText(tr("No help page for %1 was found.").arg(program));
}

void HelpWindow::ShowContext(int contextId) {
    if (!pagePath_.isEmpty()) {
        QUrl url = QUrl::fromLocalFile(pagePath_);
        url.setFragment(HelpAnchor(contextId));
        // The same page with another fragment only scrolls; a first call loads it.
        browser_->setSource(url);
    }
    for (HelpWindow* other : AllHelpWindows())
        if (other != this) other->close();
    // Comes before show(), so that the window does not appear already blocked by the dialog.
    BesideModalDialog();
    show();
    raise();
    activateWindow();
}

// Without this the list would keep a pointer to a destroyed window, and the next ShowContext would
// call close() on it.
HelpWindow::~HelpWindow() { std::erase(AllHelpWindows(), this); }

void HelpWindow::BesideModalDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == this) return;
    // A window is never blocked by a modal window it is a transient of.
    winId();
    // winId() is called for its effect: it creates the native window, and windowHandle() can be
    // null before that.
    modal->winId();
    if (windowHandle() && modal->windowHandle() && windowHandle()->transientParent() != modal->windowHandle())
        windowHandle()->setTransientParent(modal->windowHandle());
}

bool HelpWindow::event(QEvent* event) {
    // Already open when a modal dialog came up: join it.
    if (event->type() == QEvent::WindowBlocked) BesideModalDialog();
    return QWidget::event(event);
}

// The callback runs at each key press, so the number may change while the window is open, as with
// the pages of a sheet. The shortcut is a child of the window and goes with it; help must live as
// long, or be null, and F1 then does nothing.
void InstallF1(QWidget* window, Help* help, std::function<int()> context) {
    auto* shortcut = new QShortcut(QKeySequence(QKeySequence::HelpContents), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [help, context = std::move(context)] {
        if (help) help->ShowContext(context());
    });
}

}  // namespace qtk
