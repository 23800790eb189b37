// The main window of bootp and pxedesk: the activity list, the menus, the
// right-click menu and the two dialogs, over the window-free DesktopServer.
#pragma once
#include <QMainWindow>
#include <QString>
#include <map>
#include <memory>

#include "desktop/desktop_server.h"

class QAction;
class QListWidget;
class QMenu;

namespace qtk {
class FileChoosers;
class Help;
class MessageBoxes;
}  // namespace qtk

namespace servers::desktop {

// The boxes, choosers and help a window uses; tests give doubles.
struct WindowKit {
    // Boxes of the program's own title. With `ownTitleOnly` every box goes
    // there (a test double); otherwise boxes of another title ("Log File")
    // get their own caption.
    qtk::MessageBoxes* boxes = nullptr;
    bool ownTitleOnly = false;
    qtk::FileChoosers* choosers = nullptr;
    qtk::Help* help = nullptr;
};

class ServerWindow : public QMainWindow, public DesktopPrompts {
    Q_OBJECT
public:
    ServerWindow(const DesktopTraits& traits, ev::EventLoop& loop, WindowKit kit, DesktopProbes probes = {});
    ~ServerWindow() override;

    // The start-up; false when the program is to end (also when it runs as
    // root while others may write the machine settings).
    bool StartUp();
    DesktopServer& server() { return *server_; }
    const ActivityLines& lines() const { return lines_; }
    QListWidget* list() const { return list_; }
    // The menu a right click on the list opens: every command.
    std::unique_ptr<QMenu> ContextMenu();

    // The commands, as the menus run them.
    void OpenBootFile();
    void StartServing();
    void StopServing();
    void ToggleBroadcast();
    void ToggleProxy();
    void LogFile();
    void NetworkAdapters();
    void EditBootptab();
    void CopyAddress();
    void About();

    // DesktopPrompts: the shell's boxes and the Open Boot File chooser.
    void Message(const std::string& title, const std::string& text, Icon icon, int helpContext) override;
    bool AskYesNo(const std::string& title, const std::string& text, int helpContext) override;
    std::optional<std::string> ChooseBootFile(const std::string& startFolder) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:

    void BuildMenus();
    void ShowLine(const std::string& line);
    void UpdateMenus();
    qtk::MessageBoxes& BoxesFor(const std::string& title);

    const DesktopTraits& traits_;
    WindowKit kit_;
    std::map<std::string, std::unique_ptr<qtk::MessageBoxes>> otherBoxes_;
    std::unique_ptr<DesktopServer> server_;
    ActivityLines lines_;
    QListWidget* list_ = nullptr;
    std::map<QString, QAction*> actions_;
    bool started_ = false;
    bool exited_ = false;
};

}  // namespace servers::desktop
