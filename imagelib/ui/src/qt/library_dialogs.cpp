/*
 * Puts the engine's messages, questions and progress on screen as Qt windows and hands the answers
 * back. Every message or question ends in one modal box that yields a button index, which the
 * callers turn into an answer or return as it is. Progress windows are counted from construction
 * to destruction, so other code can ask whether an operation is running. All of it needs a
 * QApplication to exist first.
 */
#include "library_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "qtk/help.h"

namespace imagelib::ui {
namespace {

int gOpenProgressWindows = 0;

// Passes the length along because a string_view need not end in a null byte.
QString Text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QStyle::StandardPixmap PixmapOf(Icon icon) {
    switch (icon) {
        case Icon::Error: return QStyle::SP_MessageBoxCritical;
        case Icon::Question: return QStyle::SP_MessageBoxQuestion;
        case Icon::Information: return QStyle::SP_MessageBoxInformation;
        default: return QStyle::SP_MessageBoxWarning;
    }
}

}  // namespace

// The answer starts as the last label's index, and a click replaces it with the button's own
// index. Only the first four labels become buttons, and the first of them is the default that
// Enter presses.
ButtonBox::ButtonBox(QWidget* owner, const QString& caption, const QString& text, Icon icon,
                     const QStringList& labels)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      answer_(labels.isEmpty() ? 0 : int(labels.size()) - 1) {
    setObjectName("dialog44");
    setWindowTitle(caption);
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName("buttonIcon");
    iconLabel->setPixmap(style()->standardIcon(PixmapOf(icon)).pixmap(32, 32));
    auto* textLabel = new QLabel(text);
    textLabel->setObjectName("buttonText");
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* top = new QHBoxLayout;
    top->addWidget(iconLabel, 0, Qt::AlignTop);
    top->addWidget(textLabel, 1);
    auto* buttons = new QHBoxLayout;
    for (int i = 0; i < labels.size() && i < 4; ++i) {
        auto* b = new QPushButton(labels[i]);
        b->setObjectName(QString("button%1").arg(i + 1));
        if (i == 0) b->setDefault(true);
        connect(b, &QPushButton::clicked, this, [this, i] {
            answer_ = i;
            done(QDialog::Accepted);
        });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    // Ties the box to its layout's size hint, so it fits its text and buttons and can't be resized
    // by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Counts the buttons actually made, not the labels: with six labels there are four buttons and the
// answer is 3. With no buttons it is 0, never -1.
void ButtonBox::reject() {
    answer_ = std::max(0, int(findChildren<QPushButton*>().size()) - 1);
    QDialog::reject();
}

int ButtonBox::Ask(const QString& caption, const QString& text, Icon icon, const QStringList& labels) {
    ButtonBox box(QApplication::activeWindow(), caption, text, icon, labels);
    box.exec();
    return box.answer();
}

ProgressWindow::ProgressWindow(QWidget* owner, const QString& caption, const QString& firstLine)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    ++gOpenProgressWindows;
    setObjectName("dialog88");
    setWindowTitle(caption);
    auto* first = new QLabel(firstLine);
    first->setObjectName("progressLine");
    first->setAlignment(Qt::AlignCenter);
    second_ = new QLabel;
    second_->setObjectName("progressText");
    second_->setAlignment(Qt::AlignCenter);
    second_->setMinimumWidth(320);
    bar_ = new QProgressBar;
    bar_->setObjectName("progressBar");
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    percent_ = new QLabel("0%");
    percent_->setObjectName("progressPercent");
    auto* row = new QHBoxLayout;
    row->addWidget(bar_, 1);
    row->addWidget(percent_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(first);
    layout->addWidget(second_);
    layout->addLayout(row);
    show();
    // Paints the empty window at once, before the operation sends its first report; null and 0
    // leave the text and bar as they were set up.
    Report(nullptr, 0);
}

ProgressWindow::~ProgressWindow() { --gOpenProgressWindows; }

bool ProgressWindow::AnyOpen() { return gOpenProgressWindows > 0; }

// Values above 100 are held at 100, so 130 shows a full bar and "100%". The operation doesn't
// return to the event loop between reports, so each one has to paint by itself.
void ProgressWindow::Report(const char* text, unsigned percent) {
    if (text) second_->setText(QString::fromUtf8(text));
    if (percent != 0) {
        bar_->setValue(int(std::min(percent, 100u)));
        percent_->setText(QString("%1%").arg(std::min(percent, 100u)));
    }
    repaint();
    // Paint and window-system events only: a click queued now reaches its
    // window when the operation is over, never inside it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtUserInterface::ShowMessage(std::string_view caption, std::string_view text, Icon icon) {
    ButtonBox::Ask(Text(caption), Text(text), icon, {"OK"});
}

// The affirmative button comes first in each list, so index 0 means Ok, Yes or Retry. Escape gives
// the last index, 1 in the two-button boxes, and so counts as Cancel or No.
Answer QtUserInterface::Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) {
    switch (buttons) {
        case Buttons::Ok: ButtonBox::Ask(Text(caption), Text(text), icon, {"OK"}); return Answer::Ok;
        case Buttons::OkCancel:
            return ButtonBox::Ask(Text(caption), Text(text), icon, {"OK", "Cancel"}) == 0 ? Answer::Ok : Answer::Cancel;
        case Buttons::YesNo:
            return ButtonBox::Ask(Text(caption), Text(text), icon, {"&Yes", "&No"}) == 0 ? Answer::Yes : Answer::No;
        case Buttons::RetryCancel:
            return ButtonBox::Ask(Text(caption), Text(text), icon, {"&Retry", "Cancel"}) == 0 ? Answer::Retry
                                                                                                 : Answer::Cancel;
    }
    return Answer::Cancel;
}

// The result is an index into labels, so the caller's order decides its meaning, and the last
// shown label should be the harmless one, since Escape picks it.
int QtUserInterface::AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                                    const std::vector<std::string>& labels) {
    QStringList list;
    for (const std::string& l : labels) list << QString::fromStdString(l);
    return ButtonBox::Ask(Text(caption), Text(text), icon, list);
}

// Made on first use and never deleted, so no destructor runs during static cleanup, when Qt may
// already be gone.
qtk::Help& LibraryHelp() {
    static qtk::HelpWindow* help = new qtk::HelpWindow("imagewright", "Imagewright");
    return *help;
}

}  // namespace imagelib::ui
