/*
 * Builds and runs modal message boxes and gives back the pressed button as an Answer. The
 * shorthands fill in a Message and go through the virtual Show, so real and fake boxes receive the
 * same messages. The real Show runs a MessageDialog, where an answer button, or Escape if the box
 * allows it, leads to Finish, which stores the answer and ends the dialog. Show reads that answer
 * after exec() has returned.
 */
#include "qtk/message_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "platform/hints.h"

#include "qtk/help.h"
#include "qtk/property_sheet.h"

namespace qtk {

// The last {} leaves defaultAnswer empty, and caption, which is not listed, stays empty too: the
// box gets the program's caption and its first button as the default. The other shorthands do the
// same.
void MessageBoxes::Info(QWidget* parent, const QString& text, int helpContext) {
    Show(parent, Message{Icon::Information, text, Buttons::Ok, helpContext, {}});
}

void MessageBoxes::Warning(QWidget* parent, const QString& text, int helpContext) {
    Show(parent, Message{Icon::Warning, text, Buttons::Ok, helpContext, {}});
}

void MessageBoxes::Error(QWidget* parent, const QString& text, int helpContext) {
    Show(parent, Message{Icon::Error, text, Buttons::Ok, helpContext, {}});
}

Answer MessageBoxes::Question(QWidget* parent, const QString& text, Buttons buttons, int helpContext) {
    return Show(parent, Message{Icon::Question, text, buttons, helpContext, {}});
}

// Escape arrives as Cancel and so gives false, like the Cancel button.
bool MessageBoxes::OkCancel(QWidget* parent, const QString& text, Icon icon, int helpContext) {
    return Show(parent, Message{icon, text, Buttons::OkCancel, helpContext, {}}) == Answer::Ok;
}

// An empty refusal means there is no objection. Otherwise standard error is written first, because
// a real box then waits until someone answers it.
bool RefusedAsRootOnSharedSettings(MessageBoxes& boxes, const std::string& program, QWidget* parent) {
    const std::string refusal = hints::RootOnSharedSettingsRefusal(program);
    if (refusal.empty()) return false;
    std::fprintf(stderr, "%s: %s\n", program.c_str(), refusal.c_str());
    boxes.Error(parent, QString::fromStdString(refusal));
    return true;
}

namespace {

struct ButtonInfo {
    Answer answer;
    QDialogButtonBox::StandardButton standard;
    const char* objectName;
};

// Needs an entry for each Answer: the dialog's loop passes over an answer that is not found here,
// and its button would be missing.
constexpr ButtonInfo kButtonInfos[] = {
    {Answer::Ok, QDialogButtonBox::Ok, "okButton"},
    {Answer::Yes, QDialogButtonBox::Yes, "yesButton"},
    {Answer::No, QDialogButtonBox::No, "noButton"},
    {Answer::Cancel, QDialogButtonBox::Cancel, "cancelButton"},
};

// The first answer in a list is the default button when the message names none. The order on the
// screen is not set here: QDialogButtonBox arranges the buttons by the style's rules.
std::vector<Answer> AnswersOf(Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: return {Answer::Ok};
        case Buttons::OkCancel: return {Answer::Ok, Answer::Cancel};
        case Buttons::YesNo: return {Answer::Yes, Answer::No};
        case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
    }
    return {Answer::Ok};
}

QStyle::StandardPixmap PixmapOf(Icon icon) {
    switch (icon) {
        case Icon::Information: return QStyle::SP_MessageBoxInformation;
        case Icon::Warning: return QStyle::SP_MessageBoxWarning;
        case Icon::Error: return QStyle::SP_MessageBoxCritical;
        case Icon::Question: return QStyle::SP_MessageBoxQuestion;
    }
    return QStyle::SP_MessageBoxInformation;
}

// A message box whose Help button leaves it open, as a Windows box with a
// Help button does (QMessageBox closes on every button).
class MessageDialog : public QDialog {
public:
    // The button and F1 handlers keep the help pointer, so a help that is not null must outlive
    // the dialog.
    MessageDialog(QWidget* parent, const QString& caption, const Message& message, Help* help)
        : QDialog(parent), escapeAnswer_(EscapeAnswer(message.buttons)) {
        setObjectName(QStringLiteral("messageBox"));
        setWindowTitle(caption);
        SetModality(this);

        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("messageIcon"));
        const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        icon->setPixmap(style()->standardIcon(PixmapOf(message.icon), nullptr, this).pixmap(size, size));
        icon->setAlignment(Qt::AlignTop);
        auto* text = new QLabel(message.text, this);
        text->setObjectName(QStringLiteral("messageText"));
        // By default a label guesses the format, and a text that looks like HTML would be rendered
        // instead of shown as written.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A wrapped label asks for little width; let a long line use up to
        // about 70 characters before it wraps, as a system box does.
        int natural = 0;
        for (const QString& line : message.text.split('\n'))
            natural = std::max(natural, text->fontMetrics().horizontalAdvance(line));
        // With an average character of 7 pixels the limit is 490: a longest line of 300 pixels
        // gives a minimum of 302, and one of 900 gives 490 and wraps.
        text->setMinimumWidth(std::min(natural + 2, text->fontMetrics().averageCharWidth() * 70));

        auto* buttons = new QDialogButtonBox(this);
        buttons->setCenterButtons(true);
        const std::vector<Answer> answers = AnswersOf(message.buttons);
        // A default named by the message must be among the box's answers; another value would
        // match no button in the loop below.
        const Answer defaultAnswer = message.defaultAnswer.value_or(answers.front());
        for (Answer answer : answers) {
            for (const ButtonInfo& info : kButtonInfos) {
                if (info.answer != answer) continue;
                QPushButton* button = buttons->addButton(info.standard);
                button->setObjectName(QLatin1String(info.objectName));
                connect(button, &QPushButton::clicked, this, [this, answer] { Finish(answer); });
                if (answer == defaultAnswer) {
                    button->setDefault(true);
                    button->setFocus();
                }
            }
        }
        if (message.helpContext != 0 && help) {
            QPushButton* button = buttons->addButton(QDialogButtonBox::Help);
            button->setObjectName(QStringLiteral("helpButton"));
            // Buttons in a dialog are auto-default and take over Enter while they have the focus;
            // this leaves Enter to the answer buttons.
            button->setAutoDefault(false);
            const int context = message.helpContext;
            connect(button, &QPushButton::clicked, this, [help, context] { help->ShowContext(context); });
            InstallF1(this, help, [context] { return context; });
        }

        auto* row = new QHBoxLayout;
        row->addWidget(icon);
        row->addWidget(text, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(row);
        layout->addWidget(buttons);
        // The title bar is the window manager's, and the box is only as wide
        // as its text: a short text under a longer caption had the caption
        // cut ("View M… u File"). Room for the caption in a bold face of the
        // box's font (as most window managers draw titles), with an icon and
        // three buttons of title-bar height beside it.
        layout->addStrut(TitleWidth(caption));
        // The box takes exactly the size its layout asks for and the user cannot resize it, so the
        // minimum widths set above decide how wide it gets.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    Answer answer() const { return answer_; }

    // The width a title bar needs to show the caption whole.
    int TitleWidth(const QString& caption) const {
        // The four bar heights stand for the icon and the three buttons: a caption of 150 pixels
        // with a title bar of 24 needs 150 + 4 * 24 = 246.
        QFont bold = font();
        bold.setBold(true);
        return QFontMetrics(bold).horizontalAdvance(caption) + 4 * style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    }

    // Escape and closing the window both arrive here. When there is no escape answer the dialog
    // stays visible, and QDialog then ignores the close.
    void reject() override {
        // No way out but the buttons of a Yes/No box.
        if (escapeAnswer_) Finish(*escapeAnswer_);
    }

private:
    static std::optional<Answer> EscapeAnswer(Buttons buttons) {
        switch (buttons) {
            case Buttons::Ok: return Answer::Ok;
            case Buttons::OkCancel:
            case Buttons::YesNoCancel: return Answer::Cancel;
            case Buttons::YesNo: return std::nullopt;
        }
        return std::nullopt;
    }

    // The answer is stored before done() lets exec() return. The result is Accepted even for No
    // and Cancel, since Show goes by answer() and not by the result of exec().
    void Finish(Answer answer) {
        answer_ = answer;
        done(QDialog::Accepted);
    }

    std::optional<Answer> escapeAnswer_;
    // Stands when the dialog is ended without Finish, for example by a direct done(): a box that
    // nobody answered counts as cancelled.
    Answer answer_ = Answer::Cancel;
};

}  // namespace

// The help object is not owned and has to outlive the boxes shown with it.
QtMessageBoxes::QtMessageBoxes(QString caption, Help* help) : caption_(std::move(caption)), help_(help) {}

// A caption in the message goes before the program's own. exec() runs a nested event loop, so
// timers and other callbacks of the program can still run while the caller waits here.
Answer QtMessageBoxes::Show(QWidget* parent, const Message& message) {
    MessageDialog dialog(parent, message.caption.isEmpty() ? caption_ : message.caption, message, help_);
    dialog.exec();
    return dialog.answer();
}

// The message is recorded before the queue is looked at, so an unexpected box shows up in the list
// as well. Answers are not checked against the message's buttons; a test has to queue ones that
// fit.
Answer FakeMessageBoxes::Show(QWidget*, const Message& message) {
    shown.push_back(message);
    if (answers.empty()) return fallback;
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

}  // namespace qtk
