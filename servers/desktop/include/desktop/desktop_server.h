// The shell of the desktop BOOTP and PXE servers without their window: the
// start-up order, serving on and off, the 1-second data-file watch, and the
// commands of the menus. The window answers its questions through
// DesktopPrompts and shows the lines it is given.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_rules.h"
#include "platform/event_loop.h"
#include "servers/activity_log.h"
#include "servers/bootptab.h"
#include "servers/settings.h"
#include "servers/socket_sets.h"

namespace servers::desktop {

struct DesktopTraits {
    ServerKind kind;
    const char* program;        // "bootp"
    const char* title;          // "Varnel BOOTP Server": the window's and every box's title
    const char* serviceName;    // the service that may not run meanwhile
    const char* version;        // for the About box
    const char* fileFilter;     // Open Boot File, in the chooser's "Name (patterns);;..." form
    int adaptersHelp;           // help contexts of the two dialogs
    int logFileHelp;
};

extern const DesktopTraits kBootpDesktop;
extern const DesktopTraits kPxeDesktop;

inline constexpr int kDhcpHelpContext = 24;
inline constexpr const char* kOpenBootFileTitle = "Open Boot File";

enum class Icon { Error, Information, Question };

// What the window does for the shell; tests answer these without one.
class DesktopPrompts {
public:
    virtual ~DesktopPrompts() = default;
    // A box with an OK button (and a Help button for a non-zero context).
    virtual void Message(const std::string& title, const std::string& text, Icon icon, int helpContext = 0) = 0;
    // Yes or No, with a Help button for a non-zero context.
    virtual bool AskYesNo(const std::string& title, const std::string& text, int helpContext = 0) = 0;
    // The Open Boot File chooser; nothing when cancelled.
    virtual std::optional<std::string> ChooseBootFile(const std::string& startFolder) = 0;
};

enum class ServiceState { Unknown, Absent, Present, Running };
// The service layer's answer for a service name.
ServiceState QueryServiceState(const std::string& name);

// What the shell asks of the machine; tests replace any of them.
struct DesktopProbes {
    std::function<ServiceState(const std::string&)> service = QueryServiceState;
    std::function<bool()> dhcpServerRuns = DhcpServerRunsHere;
    // Who opens the ports 67 and 4011 and sets neighbour entries: the helper
    // netbind (the program holds no privilege), or this process (tests as
    // root). Null, with the text to show in `problem`, when it refuses.
    std::function<std::unique_ptr<netbind::Binder>(std::string& problem)> startBinder = netbind::StartHelper;
    std::function<std::vector<net::Interface>()> interfaces;   // empty: the host's own
    Spawner spawn = DetachedSpawner();
};

class DesktopServer {
public:
    DesktopServer(const DesktopTraits& traits, ev::EventLoop& loop, DesktopPrompts& prompts,
                  DesktopProbes probes = {});
    ~DesktopServer();

    const DesktopTraits& traits() const { return traits_; }
    // Where activity lines are shown (the window's list).
    void SetDisplay(ActivityLog::Display display) { log_.SetDisplay(std::move(display)); }

    // The start-up sequence, then serving on and the 1-second timer. False
    // when the program is to end (after its message, if any).
    bool Start();
    // " - Program exit"; the sockets are closed and the table freed.
    void Exit();

    void StartServing();
    void StopServing();
    bool serving() const { return serving_; }

    // Commands. Each reports through the prompts.
    bool OpenBootFile();
    void ToggleBroadcast();
    void ToggleProxy();
    bool broadcast() const;
    bool proxy() const;

    LogFileForm LogFile() const { return LogFileFormFor(settings_); }
    // OK of the Log File dialog: false, after the box, keeps it open.
    bool AcceptLogFile(const LogFileForm& form);
    void ViewLog(const std::string& path);

    std::vector<AdapterRow> Adapters() const;
    // OK of the Network Adapters dialog: false, after the box, keeps it open.
    // Taken: the choice is saved, the sockets closed and, 500 ms later,
    // opened again for the chosen adapters.
    bool AcceptAdapters(const std::vector<bool>& checked);

    void EditBootptab(const std::string* selectedLine);
    std::string AboutText() const;

    const ServerSettings& settings() const { return settings_; }
    const BootpTable* table() const { return table_.get(); }
    SocketSetBase& set();
    void Tick();

private:
    bool StartSet();
    // A failed write says so (under `title`, the program's by default);
    // true when stored.
    bool Stored(long rc, const std::string& title = "");
    bool ServiceAllowsStart();
    // Reads the key; false, after the message, when the store cannot be read.
    bool ReadSettings();
    void CheckDhcpServer();
    long WriteSettings();
    void Error(const std::string& text, const std::string& title = "");
    void Line(const std::string& text) { log_.Write(text); }
    void LineStamped(const char* text) { log_.Write(log_.Stamp() + text); }

    const DesktopTraits& traits_;
    ev::EventLoop& reactor_;
    DesktopPrompts& prompts_;
    DesktopProbes probes_;

    ServerSettings settings_;
    ActivityLog log_;
    // Before the sets, which use it until they close.
    std::unique_ptr<netbind::Binder> binder_;
    AdapterSet bootpSet_;
    PxeSocketSet pxeSet_;
    std::unique_ptr<BootpTable> table_;
    DataFileWatch watch_;
    bool serving_ = false;
    ev::EventLoop::TimerId timer_ = 0;
    ev::EventLoop::TimerId reopen_ = 0;
    ChildWatches children_{reactor_};
};

}  // namespace servers::desktop
