// tftpdesk's start: one copy per user, none while the service runs, then
// the window, which starts serving once it is shown.
#pragma once
#include <memory>
#include <string>

#include "main_window.h"

namespace qtk {
class SingleInstance;
}

namespace tftp::desk {

inline constexpr const char* kServiceRunning =
    "The service version of Varnel TFTP server is currently running. You must stop the service (svcctl stop "
    "VarnelTFTP) before you can run this program.\nIf you wish to configure the service, please use ovreg on its "
    "key HKLM\\SOFTWARE\\Varnel\\Ovalgate\\TFTP.";

// True while tftpsvc is anything but stopped, as the service layer says.
bool TftpServiceRunning();

class DeskApplication {
public:
    explicit DeskApplication(MainWindow::Services services);
    ~DeskApplication();
    // False when the program should end: it runs as root while others may
    // write the machine settings, another copy runs (it was brought
    // forward), the service runs or the settings cannot be read (the user was
    // told). Otherwise the window is shown, centred, and serving has started.
    bool Start();
    // The program's exit code after Start returned false: 1 when root was
    // refused, else 0.
    int exitCode() const { return exitCode_; }
    MainWindow* window() { return window_.get(); }

private:
    MainWindow::Services services_;
    std::unique_ptr<qtk::SingleInstance> single_;
    std::unique_ptr<MainWindow> window_;
    int exitCode_ = 0;
};

}  // namespace tftp::desk
