#include "qtk/help.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace qtk {

QString HelpAnchor(int contextId) { return QStringLiteral("ctx-%1").arg(contextId); }

QString FindHelpPage(const QString& program, const QString& startDir) {
    QString start = startDir;
    if (start.isEmpty()) start = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section('/', 0, -2);
    if (start.isEmpty() || program.isEmpty() || program.contains('/')) return {};
    const QString relative = QStringLiteral("share/ovalgate/help/%1.html").arg(program);
    QDir dir(start);
    while (true) {
        const QFileInfo page(dir.filePath(relative));
        if (page.isFile()) return page.absoluteFilePath();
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
    show();
    raise();
    activateWindow();
}

void InstallF1(QWidget* window, Help* help, std::function<int()> context) {
    auto* shortcut = new QShortcut(QKeySequence(QKeySequence::HelpContents), window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [help, context = std::move(context)] {
        if (help) help->ShowContext(context());
    });
}

}  // namespace qtk
