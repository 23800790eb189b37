// What the edit sheets and the host tools ask of the program around them:
// message boxes under the captions the dialogs name, the file chooser, help
// and the start of the image editor program.
#pragma once
#include "qtk/message_boxes.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qtk {
class FileChoosers;
class Help;
}  // namespace qtk

namespace tabeditor {

// The program's title, the caption of the boxes that belong to no dialog.
inline const QString kTabwrightTitle = QStringLiteral("Varnel Tabwright");

// Message boxes by caption ("Edit Host", "Find Host", the program's title).
class CaptionedBoxes {
public:
    virtual ~CaptionedBoxes() = default;
    virtual qtk::MessageBoxes& For(const QString& caption) = 0;
    void Error(QWidget* parent, const QString& caption, const std::string& text);
    // A check's verdict: "" passes (true); a message is shown as an error.
    bool Passed(QWidget* parent, const QString& caption, const std::string& message);
};

class QtCaptionedBoxes : public CaptionedBoxes {
public:
    explicit QtCaptionedBoxes(qtk::Help* help) : help_(help) {}
    qtk::MessageBoxes& For(const QString& caption) override;

private:
    qtk::Help* help_;
    std::map<QString, std::unique_ptr<qtk::QtMessageBoxes>> boxes_;
};

// A test double: one FakeMessageBoxes per caption.
class FakeCaptionedBoxes : public CaptionedBoxes {
public:
    qtk::MessageBoxes& For(const QString& caption) override { return boxes[caption]; }
    std::map<QString, qtk::FakeMessageBoxes> boxes;
};

struct SheetServices {
    CaptionedBoxes& boxes;
    qtk::FileChoosers& choosers;
    qtk::Help* help;
    // The folder this program runs from; the image editor program is beside it.
    std::string programDir;
    std::function<void(const std::vector<std::string>&)> spawn;
};

}  // namespace tabeditor
