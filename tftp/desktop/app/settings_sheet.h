// The "Settings" sheet: the Configure page (101) and the File Transfer page
// (102) over their plain rules.
#pragma once
#include <memory>

#include "qtk/property_sheet.h"
#include "tftp/desk/settings_pages.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qtk {
class FileChoosers;
class MessageBoxes;
}  // namespace qtk

namespace tftp::desk {

class ConfigurePageWidget : public qtk::PropertyPage {
    Q_OBJECT
public:
    ConfigurePageWidget(ConfigurePage& page, qtk::MessageBoxes& boxes, qtk::FileChoosers& choosers);
    bool OnKillActive() override;

private:
    ConfigureFields Read() const;
    void Show(const ConfigureFields& f);
    void EnableLogControls(bool on);
    void Browse();
    void ViewLog();

    ConfigurePage& page_;
    qtk::MessageBoxes& boxes_;
    qtk::FileChoosers& choosers_;
    QLineEdit *port_, *retries_, *timeout_, *logSize_, *logPath_;
    QCheckBox *tsize_, *timeoutOption_, *blksize_, *logging_;
    std::vector<QWidget*> logControls_;
};

class FileTransferPageWidget : public qtk::PropertyPage {
    Q_OBJECT
public:
    FileTransferPageWidget(FileTransferPage& page, qtk::MessageBoxes& boxes, qtk::FileChoosers& choosers);
    bool OnKillActive() override;

private:
    FileTransferFields Read() const;
    void Follow();

    FileTransferPage& page_;
    qtk::MessageBoxes& boxes_;
    QCheckBox *overwrite_, *receiveSecure_, *transmitSecure_;
    QLineEdit *receiveFolder_, *transmitFolder_;
    std::vector<QWidget*> receiveControls_, transmitControls_;
};

// Shows a refused page's message (after a beep) and puts the focus on its field.
void ShowPageError(QWidget* page, qtk::MessageBoxes& boxes, const PageError& e);

}  // namespace tftp::desk
