// The settings applets' dialog: Options, Network Adapters and Logging pages
// over the rules of applets/core, and the settings flow that a double-click
// on the applet runs.
#pragma once
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <vector>

#include "applets/applet_app.h"
#include "applets/page_rules.h"

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace applets {

// Message boxes with a title of their own (the pages' boxes are titled
// "Network Adapters", "Log File", ...), also serving the flow's prompts.
class Boxes : public Prompts {
public:
    // `parent` is where boxes are shown over; null before the dialog exists.
    virtual void Show(QWidget* parent, const std::string& title, const std::string& text, bool error) = 0;
    void Error(const std::string& title, const std::string& text) override { Show(parent, title, text, true); }
    void Info(const std::string& title, const std::string& text) { Show(parent, title, text, false); }
    QWidget* parent = nullptr;
};

// The real boxes: qtk's message box with the title given.
class QtBoxes : public Boxes {
public:
    void Show(QWidget* parent, const std::string& title, const std::string& text, bool error) override;
    bool YesNo(const std::string& title, const std::string& text) override;
};

// What the dialog needs from outside.
struct DialogServices {
    Boxes& boxes;
    qtk::FileChoosers& choosers;
    qtk::Help& help;
    Spawner spawn;
};

// A page that knows whether it has been shown: one never shown takes
// nothing from its fields (they were never filled).
class AppletPage : public QWidget {
public:
    using QWidget::QWidget;
    bool shown() const { return shown_; }
    virtual bool Validate() = 0;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool shown_ = false;
};

class COptionsDlg : public AppletPage {
public:
    COptionsDlg(CAppletApp& app, DialogServices& services);
    bool Validate() override;

private:
    CAppletApp& app_;
    DialogServices& services_;
    QLineEdit* dataFile_;
    QCheckBox* mode_;
};

class CAdaptersDlg : public AppletPage {
public:
    CAdaptersDlg(CAppletApp& app, DialogServices& services);
    bool Validate() override;

private:
    void Changed(QListWidgetItem* item);
    CAppletApp& app_;
    DialogServices& services_;
    QListWidget* list_;
    std::vector<bool> checked_;
};

class CLoggingDlg : public AppletPage {
public:
    CLoggingDlg(CAppletApp& app, DialogServices& services);
    bool Validate() override;

private:
    void Enable(bool on);
    void View();
    CAppletApp& app_;
    DialogServices& services_;
    QCheckBox* enable_;
    QLineEdit* path_;
    QLineEdit* size_;
    QWidget* upDown_;
    QPushButton* browse_;
    QPushButton* view_;
    QCheckBox* found_;
    QCheckBox* missing_;
};

class CAppletDlg : public QDialog {
public:
    CAppletDlg(CAppletApp& app, DialogServices& services, QWidget* parent = nullptr);
    // OK: the pages' checks in order, then the settings are written; a page
    // that fails becomes the active one, a failed write is reported, and in
    // both cases the dialog stays open.
    void accept() override;
    int HelpContext() const;
    QTabWidget* sheet() const { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    CAppletApp& app_;
    DialogServices& services_;
    QTabWidget* sheet_;
    std::vector<AppletPage*> pages_;
};

// The double-click: the refusal as root on settings others may write (on
// standard error and in an error box), service check, local addresses,
// settings, the DHCP server check (PXE), the dialog, and after OK control
// 200 to the service.
// `addresses` are the host's (network order); `exec` runs the dialog
// (tests drive it). Returns 1 when the dialog was shown, else 0.
int RunSettingsFlow(CAppletApp& app, DialogServices& services, const std::vector<uint32_t>& addresses,
                    QWidget* parent, const std::function<int(CAppletDlg&)>& exec);

}  // namespace applets
