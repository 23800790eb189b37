// The Log File dialog (110) and the Network Adapters dialog: thin views
// whose OK asks the DesktopServer, which keeps them open on a refusal.
#pragma once
#include <QDialog>

#include "desktop/desktop_server.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qtk {
class FileChoosers;
class Help;
class UpDownArrows;
}  // namespace qtk

namespace servers::desktop {

class LogFileDialog : public QDialog {
    Q_OBJECT
public:
    LogFileDialog(DesktopServer& server, qtk::FileChoosers* choosers, qtk::Help* help, QWidget* parent = nullptr);
    LogFileForm Form() const;

private:
    void Governed(bool enabled);
    void Browse();
    void Accept();
    bool eventFilter(QObject* watched, QEvent* event) override;

    DesktopServer& server_;
    qtk::FileChoosers* choosers_;
    QCheckBox* enable_;
    QLineEdit* path_;
    QPushButton* browse_;
    QLineEdit* size_;
    qtk::UpDownArrows* upDown_;
    QPushButton* view_;
};

class AdaptersDialog : public QDialog {
    Q_OBJECT
public:
    AdaptersDialog(DesktopServer& server, qtk::Help* help, QWidget* parent = nullptr);

private:
    void Accept();

    DesktopServer& server_;
    QListWidget* list_;
};

}  // namespace servers::desktop
