/*
 * Asks for a file or a folder through Qt's dialogs or, in the fake, from a queue of prepared
 * answers. Qt's static functions return an empty path when the user cancels, and Chosen turns that
 * into nullopt, so a caller has one case to test. Saving sets up its own dialog object, on which
 * the suffix derived from the filter is set before it runs.
 */
#include "qtk/choosers.h"

#include <QFileDialog>

namespace qtk {

namespace {

std::optional<QString> Chosen(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// Qt's own dialogs: the same look everywhere and no portal or desktop
// service needed (the programs also run offscreen and inside network
// namespaces).
constexpr QFileDialog::Options kOptions = QFileDialog::DontUseNativeDialog;

}  // namespace

std::optional<QString> QtFileChoosers::OpenFile(QWidget* parent, const QString& title, const QString& start,
                                                const QString& filter) {
    return Chosen(QFileDialog::getOpenFileName(parent, title, start, filter, nullptr, kOptions));
}

// Uses the first filter only, and only if it has a single plain pattern: "Logs (*.log);;All (*)"
// gives "log". "Images (*.png *.jpg)", "All (*)" and "Archives (*.tar.gz)" give an empty string,
// and a typed name then stays as it is.
QString DefaultSuffixOf(const QString& filter) {
    const QString first = filter.section(QStringLiteral(";;"), 0, 0);
    // The last parentheses hold the patterns, so the description may have its own: "Text (plain)
    // (*.txt)" still gives "txt".
    const qsizetype open = first.lastIndexOf('('), close = first.lastIndexOf(')');
    const QStringList patterns =
        open >= 0 && close > open ? first.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts) : QStringList();
    if (patterns.size() != 1 || !patterns[0].startsWith(QStringLiteral("*."))) return {};
    const QString suffix = patterns[0].mid(2);
    for (QChar c : suffix)
        if (!c.isLetterOrNumber()) return {};
    return suffix;
}

std::optional<QString> QtFileChoosers::SaveFile(QWidget* parent, const QString& title, const QString& start,
                                                const QString& filter) {
    // A new file may be named; an existing one is replaced only after a
    // question. A name typed without an extension gets the first filter's.
    QFileDialog dialog(parent, title, start, filter);
    dialog.setOptions(kOptions);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(DefaultSuffixOf(filter));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return Chosen(dialog.selectedFiles().first());
}

std::optional<QString> QtFileChoosers::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return Chosen(QFileDialog::getExistingDirectory(parent, title, start, kOptions | QFileDialog::ShowDirsOnly));
}

std::optional<QString> FakeFileChoosers::OpenFile(QWidget*, const QString& title, const QString& start,
                                                  const QString& filter) {
    return Answer({Kind::Open, title, start, filter});
}

std::optional<QString> FakeFileChoosers::SaveFile(QWidget*, const QString& title, const QString& start,
                                                  const QString& filter) {
    return Answer({Kind::Save, title, start, filter});
}

std::optional<QString> FakeFileChoosers::ChooseFolder(QWidget*, const QString& title, const QString& start) {
    return Answer({Kind::Folder, title, start, {}});
}

// The call is recorded even when no answer is queued; an empty queue acts as a cancelled dialog.
std::optional<QString> FakeFileChoosers::Answer(Call call) {
    calls.push_back(std::move(call));
    if (answers.empty()) return std::nullopt;
    std::optional<QString> answer;
    // Takes the value out of the front entry before pop_front destroys it.
    answer.swap(answers.front());
    answers.pop_front();
    return answer;
}

}  // namespace qtk
