// The library's common Qt dialogs: the question box with up to four buttons,
// the progress window, and the user interface and progress sink that the
// engine talks to through them.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/image.h"

class QLabel;
class QProgressBar;

namespace qtk {
class Help;
}

namespace imagelib::ui {

// The box of a question with up to four buttons of the caller's labels
// (object name "dialog44"; text "buttonText", buttons "button1" to
// "button4"). Each button is as wide as its label needs, the box as wide as
// its buttons. Escape and closing the box answer with the last button, the
// one that changes least (No, or Cancel where there is one).
class ButtonBox : public QDialog {
    Q_OBJECT
public:
    ButtonBox(QWidget* owner, const QString& caption, const QString& text, Icon icon, const QStringList& labels);
    int answer() const { return answer_; }
    void reject() override;

    // Shows the box modally over the active window and returns the index of
    // the button pressed.
    static int Ask(const QString& caption, const QString& text, Icon icon, const QStringList& labels);

private:
    int answer_;
};

// The progress window of one long operation (object name "dialog88"):
// the caption, a first line, a second line ("progressText"), the bar
// ("progressBar") and its percent ("progressPercent"). Each report repaints
// the screen's windows, but lets no user input through until the operation
// is done, so nothing can start a second operation inside the first.
class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    ProgressWindow(QWidget* owner, const QString& caption, const QString& firstLine);
    ~ProgressWindow() override;
    // text null keeps the second line; percent 0 keeps the bar.
    void Report(const char* text, unsigned percent);

    // Whether a progress window is open in this process.
    static bool AnyOpen();

private:
    QLabel* second_;
    QProgressBar* bar_;
    QLabel* percent_;
};

class ProgressWindowSink : public ProgressSink {
public:
    ProgressWindowSink(QWidget* owner, const QString& caption, const QString& firstLine)
        : window_(owner, caption, firstLine) {}
    void Report(const char* text, unsigned percent) override { window_.Report(text, percent); }
    ProgressWindow& window() { return window_; }

private:
    ProgressWindow window_;
};

// Messages and questions as button boxes.
class QtUserInterface : public UserInterface {
public:
    void ShowMessage(std::string_view caption, std::string_view text, Icon icon) override;
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) override;
    int AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                       const std::vector<std::string>& labels) override;
};

// The library's help window ("imagewright" page, anchors ctx-<context>),
// found from the host program's folder.
qtk::Help& LibraryHelp();

}  // namespace imagelib::ui
