// The create-image dialogs (17 "Create TCP/IP Image File", 93 "Create
// NetWare Image File") and Advanced Options (1001): thin views over
// imagelib/create_form.h.
#pragma once

#include <QDialog>
#include <functional>

#include "imagelib/create_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace qtk {
class FileChoosers;
class Help;
}  // namespace qtk

namespace imagelib::ui {

class AdvancedOptionsDialog : public QDialog {
    Q_OBJECT
public:
    AdvancedOptionsDialog(QWidget* parent, const AdvancedOptions& options, qtk::Help& help);
    const AdvancedOptions& options() const { return options_; }

private:
    void Sync();
    AdvancedOptions options_;
    QCheckBox* base_;
    QCheckBox* undi_;
};

class CreateImageDialog : public QDialog {
    Q_OBJECT
public:
    using Create = std::function<int(const CreateChoice&)>;
    // OK creates the image through `create` (which shows its own failures)
    // and closes the dialog only when that succeeded.
    CreateImageDialog(QWidget* owner, CreateForm& form, UserInterface& ui, qtk::FileChoosers& choosers,
                      qtk::Help& help, Create create);
    void accept() override;

private:
    void Sync();
    void Read();
    void Browse();
    void ChooseDisketteFile();
    void Advanced();

    CreateForm& form_;
    UserInterface& ui_;
    qtk::FileChoosers& choosers_;
    qtk::Help& help_;
    Create create_;
    bool syncing_ = false;
    QLineEdit* name_;
    QRadioButton *driveA_, *driveB_, *normal_, *extended_;
    QLabel *driveAValue_, *driveBValue_;
    QComboBox* sizes_;
    QCheckBox *fourth_, *trackCopy_, *preOS_, *noBanner_;
};

}  // namespace imagelib::ui
