// Message boxes with the program's caption and an optional Help button,
// behind an interface so that tests answer them without a window.
#pragma once
#include <QString>
#include <optional>
#include <string>
#include <deque>
#include <vector>

class QWidget;

namespace qtk {

class Help;

enum class Icon { Information, Warning, Error, Question };
enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };
enum class Answer { Ok, Cancel, Yes, No };

struct Message {
    Icon icon = Icon::Information;
    QString text;
    Buttons buttons = Buttons::Ok;
    // A Help button that opens this context; 0: no Help button. Help does
    // not close the box.
    int helpContext = 0;
    // The button that Enter presses; none: the first one (Ok or Yes).
    std::optional<Answer> defaultAnswer;
    // The box's title when it is not the program's ("Varnel TFTP Log File").
    QString caption;
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // Shows the box modally over `parent` and returns the button pressed.
    // Escape (or closing the box) answers Cancel where there is a Cancel
    // button, Ok in a box with Ok only, and does nothing in a Yes/No box.
    virtual Answer Show(QWidget* parent, const Message& message) = 0;

    // Shorthands for the usual boxes.
    void Info(QWidget* parent, const QString& text, int helpContext = 0);
    void Warning(QWidget* parent, const QString& text, int helpContext = 0);
    void Error(QWidget* parent, const QString& text, int helpContext = 0);
    // Question with Yes/No (or Yes/No/Cancel): Yes, No or Cancel.
    Answer Question(QWidget* parent, const QString& text, Buttons buttons = Buttons::YesNo, int helpContext = 0);
    // OK/Cancel with the given icon: true for OK.
    bool OkCancel(QWidget* parent, const QString& text, Icon icon = Icon::Question, int helpContext = 0);
};

// The real boxes: a modal dialog (object name "messageBox") titled
// `caption`, with the text in "messageText" and buttons "okButton",
// "cancelButton", "yesButton", "noButton", "helpButton".
class QtMessageBoxes : public MessageBoxes {
public:
    // `help` may be null (no Help button is then shown).
    QtMessageBoxes(QString caption, Help* help);
    Answer Show(QWidget* parent, const Message& message) override;

private:
    QString caption_;
    Help* help_;
};

// A program that acts on the machine settings, run as root while others
// than root may write them (hints::RootOnSharedSettingsRefusal): says so on
// standard error and in an error box over `parent`, and returns true; the
// program then ends with a non-zero code before it uses any setting.
bool RefusedAsRootOnSharedSettings(MessageBoxes& boxes, const std::string& program, QWidget* parent = nullptr);

// A test double: records every message and returns the queued answers in
// order; when the queue is empty it answers `fallback`.
class FakeMessageBoxes : public MessageBoxes {
public:
    Answer Show(QWidget* parent, const Message& message) override;

    std::vector<Message> shown;
    std::deque<Answer> answers;
    Answer fallback = Answer::Ok;
};

}  // namespace qtk
