/*
 * Routes each error to the message boxes of its caption, which are made on first use and then
 * kept.
 */
#include "sheet_services.h"

namespace tabeditor {

void CaptionedBoxes::Error(QWidget* parent, const QString& caption, const std::string& text) {
    For(caption).Error(parent, QString::fromStdString(text));
}

bool CaptionedBoxes::Passed(QWidget* parent, const QString& caption, const std::string& message) {
    if (message.empty()) return true;
    Error(parent, caption, message);
    return false;
}

qtk::MessageBoxes& QtCaptionedBoxes::For(const QString& caption) {
    // A new caption gets a null entry here, which the next line fills.
    auto& boxes = boxes_[caption];
    if (!boxes) boxes = std::make_unique<qtk::QtMessageBoxes>(caption, help_);
    return *boxes;
}

}  // namespace tabeditor
