// The image field of the Identification and General pages: the image's
// name, "..." to choose one, and "&Edit Image" to open it in the image
// editor program.
#pragma once
#include "sheet_services.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tabeditor {

class ImageField : public QWidget {
public:
    ImageField(const SheetServices& services, QWidget* parent);
    QLineEdit* edit() const { return edit_; }

private:
    const SheetServices& services_;
    QLineEdit* edit_;
    QPushButton* browse_;
    QPushButton* editImage_;
};

// A field's limit holds for typing only. A longer value from the file is
// shown whole; it may be shortened, never lengthened, and is never cut unasked.
void LimitTyping(QLineEdit* edit, int limit);
// Sets a limited field's text whole, however long.
void SetWholeText(QLineEdit* edit, const QString& text);

// The image browse: starts in the setting "Image path"; a choice puts the
// file's name into `field` and its folder into "Image path".
void BrowseForImage(QWidget* parent, const SheetServices& services, QLineEdit* field);

}  // namespace tabeditor
