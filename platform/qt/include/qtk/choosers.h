// File and folder choosers behind an interface so that tests answer them.
#pragma once
#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace qtk {

class FileChoosers {
public:
    virtual ~FileChoosers() = default;
    // Each returns the chosen path, or nothing when the user cancelled.
    // `filter` is Qt's form: "Bootptab files (bootptab);;All files (*)".
    virtual std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filter) = 0;
    // Asks before replacing an existing file; a name typed without an
    // extension gets DefaultSuffixOf(filter).
    virtual std::optional<QString> SaveFile(QWidget* parent, const QString& title, const QString& start,
                                            const QString& filter) = 0;
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
};

// The extension of a filter whose first entry has one pattern "*.EXT"
// ("Log files (*.log);;All Files (*)" gives "log"); empty otherwise.
QString DefaultSuffixOf(const QString& filter);

// QFileDialog's own (non-native) dialogs.
class QtFileChoosers : public FileChoosers {
public:
    std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter) override;
    std::optional<QString> SaveFile(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
};

// A test double: records each call and returns the queued answers in order
// (nothing, i.e. Cancel, once the queue is empty).
class FakeFileChoosers : public FileChoosers {
public:
    enum class Kind { Open, Save, Folder };
    struct Call {
        Kind kind;
        QString title;
        QString start;
        QString filter;
    };
    std::optional<QString> OpenFile(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter) override;
    std::optional<QString> SaveFile(QWidget* parent, const QString& title, const QString& start,
                                    const QString& filter) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;

    std::vector<Call> calls;
    std::deque<std::optional<QString>> answers;

private:
    std::optional<QString> Answer(Call call);
};

}  // namespace qtk
