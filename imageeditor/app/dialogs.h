// The program's windows: the main dialog, Network Selection, About, the
// first-run wizard and the Keep/Replace question of the file associations.
// Their rules are in imageeditor/*.h; these classes only show them.
#pragma once

#include <QDialog>
#include <QWizard>
#include <QWizardPage>
#include <functional>
#include <map>
#include <string>

#include "imageeditor/editor.h"
#include "imageeditor/rules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace imageeditor {

// Help context ids of the program's page.
enum HelpContext : int {
    kHelpContents = 1,
    kHelpWelcome = 4,
    kHelpMain = 5,
    kHelpNetworks = 57,
    kHelpAssociations = 59,
};

// Dialog units of the dialog's font, as the main dialog's layout is given.
QRect DialogUnits(const QWidget* widget, int x, int y, int width, int height);

// Stores the networks chosen: empty when stored, else the message.
using SaveNetworks = std::function<std::string(const Networks&)>;

// Dialog 132: three check boxes that start from `networks` and are stored
// back on OK; a failed store is shown and the dialog stays open.
class NetworksDialog : public QDialog {
    Q_OBJECT
public:
    NetworksDialog(const Networks& networks, qtk::Help& help, QWidget* parent, SaveNetworks save = {},
                   qtk::MessageBoxes* boxes = nullptr);
    Networks networks() const;
    void accept() override;

private:
    SaveNetworks save_;
    qtk::MessageBoxes* boxes_;
    QCheckBox* tcpip_;
    QCheckBox* pxe_;
    QCheckBox* netware_;
};

// Dialog 100.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const QString& version, QWidget* parent);
};

// Dialog 135: true for Replace.
bool AskReplaceAssociation(QWidget* parent, const std::string& ext);

// Dialog 1: a button per thing to make, laid out by the chosen networks.
class MainDialog : public QDialog {
    Q_OBJECT
public:
    MainDialog(Editor& editor, const QString& version, qtk::FileChoosers& choosers, qtk::Help& help,
               qtk::MessageBoxes& boxes, QWidget* parent = nullptr);
    QPushButton* button(int id) const;
    // The Network Selection and About commands of the window's menu.
    void OnNetworks();
    void OnAbout();

private:
    void LayoutButtons();
    QRect Place(int x, int y, int width, int height) const;  // dialog units to pixels
    void OnEditExisting();
    // A "Path" the last action could not store is said.
    void ShowWriteError();

    Editor& editor_;
    QString version_;
    qtk::FileChoosers& choosers_;
    qtk::Help& help_;
    qtk::MessageBoxes& boxes_;
    std::map<int, QPushButton*> buttons_;
    QMenuBar* menuBar_;
    QLabel* picture_;
    QLabel* question_;
    int top_ = 0;  // below the menu bar, in pixels
    double xScale_ = 1.0;
};

// The first-run wizard: Welcome, Network Selection, File Associations.
class SettingsWizard : public QWizard {
    Q_OBJECT
public:
    // Finish stores the settings through `save`; when that fails the message
    // is shown and the wizard stays open.
    SettingsWizard(Networks networks, qtk::Help& help, qtk::MessageBoxes& boxes, SaveNetworks save,
                   QWidget* parent = nullptr);
    const Networks& networks() const { return networks_; }
    // The extensions to associate (empty when associations are off), set
    // by Finish.
    const std::string& extensionList() const { return extensionList_; }

    void done(int result) override;

private:
    friend class NetworkPage;
    friend class AssociationsPage;
    Networks networks_;
    std::string extensionList_;
    qtk::MessageBoxes& boxes_;
    SaveNetworks save_;
};

}  // namespace imageeditor
