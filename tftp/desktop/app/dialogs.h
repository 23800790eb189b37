// tftpdesk's small dialogs: the waits for running downloads at Stop (144)
// and at Exit (142), the Network Adapters dialog (132) and About (100).
#pragma once
#include <QDialog>

#include <functional>

#include "tftp/desk/adapters.h"
#include "tftp/desk/serving.h"

class QListWidget;
class QListWidgetItem;

namespace qtk {
class Help;
class MessageBoxes;
}  // namespace qtk

namespace tftp::desk {

// Dialog 144 ("...and stop", "&Stop") or 142 ("...and exit", "E&xit"). It
// closes itself as "now" when a transfer ends and no download is left.
class WaitDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind { Stop, Exit };
    WaitDialog(Kind kind, std::function<bool()> downloadsLeft, QWidget* parent);
    WaitChoice choice() const { return choice_; }
    // A transfer ended.
    void TransferEnded();

private:
    std::function<bool()> downloadsLeft_;
    WaitChoice choice_ = WaitChoice::Cancel;
};

// Dialog 132: the machine's addresses with check boxes.
class AdaptersDialog : public QDialog {
    Q_OBJECT
public:
    AdaptersDialog(std::vector<uint32_t> local, const std::vector<uint32_t>& selection, SettingsKeyOpener openKey,
                   qtk::MessageBoxes& boxes, qtk::Help& help, QWidget* parent);
    std::vector<uint32_t> Selection() const { return choice_.Selection(); }
    void accept() override;

private:
    void ItemChanged(QListWidgetItem* item);
    AdapterChoice choice_;
    SettingsKeyOpener openKey_;
    qtk::MessageBoxes& boxes_;
    QListWidget* list_;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
};

}  // namespace tftp::desk
