// tftpdesk's one window: the log view, the File, Options and Help menus, and
// the serving control behind them.
#pragma once
#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "tftp/desk/serving.h"

class QAction;
class QTimer;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace tftp::desk {

class LogView;
class WaitDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Services {
        qtk::MessageBoxes& boxes;
        qtk::FileChoosers& choosers;
        qtk::Help& help;
        SettingsKeyOpener openKey;
        std::string programFolder;
        // The machine's addresses (host order); empty: the real ones.
        std::function<std::vector<uint32_t>()> localAddresses;
    };
    explicit MainWindow(Services services);
    ~MainWindow() override;

    // The window is up: "Program started" and serving starts.
    void Begin();
    ServingControl& control() { return *control_; }

    void StartServing();
    void StopServing();
    void Settings();
    void NetworkAdapters();

signals:
    // A transfer ended (the UI thread learnt it from the queue).
    void transferEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    WaitChoice AskWait(bool stop);
    std::optional<std::vector<uint32_t>> ChooseAdapters(const std::vector<uint32_t>& local);
    // A beep and a box: an error icon for a failure, else an information icon.
    void Box(const std::string& text, bool failure = false);
    void Drain();
    void UpdateActions();

    Services services_;
    std::unique_ptr<ServingControl> control_;
    LogView* view_ = nullptr;
    QTimer* drainTimer_ = nullptr;
    QAction *start_ = nullptr, *stop_ = nullptr;
    bool exited_ = false;
};

}  // namespace tftp::desk
