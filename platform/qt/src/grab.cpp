/*
 * Saves a picture of a window as PNG after a delay, to a file that can be named on the command
 * line.
 */
#include "qtk/grab.h"

#include <QApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace qtk {

// The first --grab wins. As the last argument with no file after it, it gives an empty string, the
// same as no --grab at all.
QString GrabFileArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--grab")) return i + 1 < arguments.size() ? arguments[i + 1] : QString();
        if (a.startsWith(QLatin1String("--grab="))) return a.mid(7);
    }
    return {};
}

void GrabLater(QWidget* window, const QString& file, int delayMs, std::function<void(bool)> done) {
    if (!done) done = [](bool written) { QCoreApplication::exit(written ? 0 : 1); };
    // The window may be destroyed before the timer fires; the pointer is then null and, with no
    // modal dialog up to picture instead, the result is false.
    QPointer<QWidget> target(window);
    QTimer::singleShot(delayMs, qApp, [target, file, done = std::move(done)] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown || !shown->isVisible()) shown = target;
        const bool written = shown && shown->grab().save(file, "PNG");
        if (!written) qWarning("cannot save a picture to %s", qUtf8Printable(file));
        done(written);
    });
}

}  // namespace qtk
