// The "Settings" sheet: the Configure page (101) and the File Transfer page
// (102) over their plain rules.
#pragma once
#include <QAbstractSpinBox>
#include <QLineEdit>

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

// An edit with a spin: any text may be typed (the page's check says what is
// wrong with it); the arrows step a number within the spin's range.
class NumberField : public QAbstractSpinBox {
    Q_OBJECT
public:
    NumberField(const char* name, Range range);
    QString text() const { return lineEdit()->text(); }
    void setText(const QString& t) { lineEdit()->setText(t); }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    void fixup(QString&) const override {}
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }

private:
    Range range_;
};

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
    NumberField *port_, *retries_, *timeout_, *logSize_;
    QLineEdit* logPath_;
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
