/*
 * Builds the row of an image name box with its two buttons, and lets a line edit show text longer
 * than its typing limit. Browsing reads the remembered folder from the settings, asks the chooser,
 * then puts the chosen name in the field and the folder back in the settings. The edit button
 * reads that same setting at each click, so a browse also decides where the next edit looks for
 * the image.
 */
#include "image_field.h"

#include "editor_settings.h"
#include "qtk/choosers.h"
#include "tabeditor/edit_pages.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

namespace tabeditor {

namespace {
const QString kImageFilter =
    QStringLiteral("Image files (*.img);;PXE files (*.pxe);;Menu files (*.mnu);;All Files (*)");
constexpr const char* kImagePath = "Image path";
}  // namespace

void LimitTyping(QLineEdit* e, int limit) {
    e->setMaxLength(limit);
    // The maximum follows the text: with a limit of 12, a value of 13 set whole allows 13, and
    // deleting one character brings it back to 12.
    QObject::connect(e, &QLineEdit::textChanged, e,
                     [e, limit](const QString& text) { e->setMaxLength(std::max<int>(limit, text.size())); });
}

void SetWholeText(QLineEdit* e, const QString& text) {
    // setText cuts at the maximum, so the maximum has to be raised first.
    e->setMaxLength(std::max<int>(e->maxLength(), text.size()));
    e->setText(text);
}

void BrowseForImage(QWidget* parent, const SheetServices& services, QLineEdit* field) {
    std::string folder = CEditorSettings::GetString(kImagePath);
    std::string start = BrowseStartName(folder, field->text().toStdString());
    std::optional<QString> chosen =
        services.choosers.OpenFile(parent, QStringLiteral("Open"), QString::fromStdString(start), kImageFilter);
    // A cancelled chooser leaves both field and setting alone.
    if (!chosen) return;
    BrowseChoice choice = SplitChosenImage(chosen->toStdString());
    SetWholeText(field, QString::fromStdString(choice.field));
    // The field is already filled here, so a failed write costs only the remembered folder.
    if (std::string error = CEditorSettings::WriteString(kImagePath, choice.folder); !error.empty())
        services.boxes.Error(parent, kTabwrightTitle, error);
}

ImageField::ImageField(const SheetServices& services, QWidget* parent) : QWidget(parent), services_(services) {
    edit_ = new QLineEdit(this);
    edit_->setObjectName("edit1001");
    LimitTyping(edit_, kImageLimit);
    browse_ = new QPushButton("...", this);
    browse_->setObjectName("button1002");
    browse_->setToolTip("Browse");
    browse_->setMaximumWidth(browse_->fontMetrics().horizontalAdvance("...") * 3);
    editImage_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView), "&Edit Image", this);
    editImage_->setObjectName("button210");
    editImage_->setToolTip("View image");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit_, 1);
    row->addWidget(browse_);
    row->addWidget(editImage_);
    setFocusProxy(edit_);

    connect(browse_, &QPushButton::clicked, this, [this] { BrowseForImage(this, services_, edit_); });
    connect(editImage_, &QPushButton::clicked, this, [this] {
        ImageEditorStart start{services_.programDir, CEditorSettings::GetString(kImagePath), services_.spawn};
        std::string message = EditImage(start, edit_->text().toStdString());
        if (!message.empty()) services_.boxes.Error(this, kTabwrightTitle, message);
    });
}

}  // namespace tabeditor
