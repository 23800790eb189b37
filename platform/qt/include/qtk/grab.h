// The screenshot hook: a program started with "--grab FILE" saves a picture
// of its window (or of the dialog it has open) and ends. scripts/screenshots
// uses it under Xvfb; it works offscreen too.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qtk {

// The FILE of "--grab FILE" or "--grab=FILE" among `arguments`; empty when
// there is none.
QString GrabFileArgument(const QStringList& arguments);

// After `delayMs`, saves the modal dialog on top (or, with none, `window`)
// to `file` as PNG, then calls `done` with whether the file was written.
// The default `done` ends the program: exit code 0, or 1 on failure.
void GrabLater(QWidget* window, const QString& file, int delayMs = 500,
               std::function<void(bool written)> done = {});

}  // namespace qtk
