// The "--show NAME" hook of scripts/screenshots: opens one page of a sheet
// or one tool dialog so that "--grab" saves it.
#pragma once
#include <QString>

class QWidget;

namespace tabeditor {

class HostTools;
class MainFrame;
class QtEditSheets;

// The value of "--show NAME" among `arguments`; empty when there is none.
QString ShowArgument(const QStringList& arguments);

// Opens what `name` names (later, from the event loop); returns the window
// to grab when it is not a modal dialog (the Errors window), else null.
QWidget* ShowForPicture(const QString& name, MainFrame& frame, QtEditSheets& sheets, HostTools& tools);

}  // namespace tabeditor
