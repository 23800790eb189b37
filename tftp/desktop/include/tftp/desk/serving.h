// tftpdesk's serving: Start and Stop Serving, the engine's lines on their way
// to the window, the waits for running downloads at Stop and at Exit, and the
// settings the sheet changes while serving.
//
// Threads: the engine's receive and worker threads only ever push into the
// event queue below (under its own lock) and never wait for the window; the
// user interface thread drains it, prints, shows boxes and decides. Stop joins
// the engine threads first and drains afterwards, so every line of a transfer
// comes before its ABORT line and "Server stopped" comes last.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tftp/desk/activity_log.h"
#include "tftp/desk/adapters.h"
#include "tftp/desk/settings_pages.h"
#include "tftp/file.h"
#include "tftp/host.h"
#include "tftp/unicast.h"

namespace tftp::desk {

inline constexpr const char* kProgramName = "Varnel TFTP Server";
inline constexpr const char* kVersionText = "v2.03 build 1";
inline constexpr const char* kRestartNotice =
    "Please make sure you perform Stop/Start serving\nfor the changes to be effective.";
inline constexpr const char* kSocketFailed = "TFTP has failed to start!\n\nInvalid window socket error.";
inline constexpr const char* kBindFailed =
    "An error has occurred when binding the window socket!\n\nTFTP will not function properly.\nPlease shutdown the "
    "program now.";
inline constexpr const char* kThreadsFailed = "An error has occurred when creating window threads!";
// The box when receiving fails, with the system's error code.
std::string ReceiveFailedText(int error);
// The box for a port below 1024 other than 69 when the program does not run
// as root: the helper binds 69 alone.
std::string PortNeedsRootText(uint16_t port);

// Dialog 144's and dialog 142's answers: wait until the downloads end, stop
// (or exit) now, or cancel.
enum class WaitChoice { Wait, Now, Cancel };
// What a close request of the main window comes to.
enum class CloseResult { Close, Stay, Pending };

// Lines and notices from the engine threads to the user interface thread.
class EventQueue {
public:
    struct Event {
        std::string line;        // printed and logged
        std::string error;       // shown in a box
        bool transferEnded = false;
    };
    void Push(Event e);
    std::deque<Event> TakeAll();

private:
    std::mutex mu_;
    std::deque<Event> events_;
};

// The engine's host for tftpdesk: the desktop lines, and after each ended
// transfer a notice, all into the queue.
class QueueHost final : public EngineHost {
public:
    QueueHost(const clk::Clock& clock, KeyOpener openKey, EventQueue& queue);
    void RequestReread() { lines_.RequestReread(); }

    // Paths reach the lines as this system writes them: a client's '\' as '/'.
    TransferSettings SettingsForNewConnection() override { return lines_.SettingsForNewConnection(); }
    void FileNotFound(const std::string& p) override { lines_.FileNotFound(LocalPath(p)); }
    void AccessViolation(const std::string& p) override { lines_.AccessViolation(LocalPath(p)); }
    void NoMemory() override { lines_.NoMemory(); }
    void ReceiveFailed(int error) override { queue_.Push({"", ReceiveFailedText(error), false}); }
    void EngineFault(const std::string& what) override { queue_.Push({"", "Error, TFTP " + what + ".", false}); }
    void TransferStarted(Direction d, uint32_t a, const std::string& p) override {
        lines_.TransferStarted(d, a, LocalPath(p));
    }
    void TransferEnded(Direction d, uint8_t end, uint32_t a, const std::string& p) override;
    void TransferAbortedAtStop(Direction d, uint32_t a, const std::string& p) override {
        lines_.TransferAbortedAtStop(d, a, LocalPath(p));
    }

private:
    EventQueue& queue_;
    DesktopHost lines_;
};

class ServingControl {
public:
    struct Hooks {
        MessageSink box;                              // a beep and an error box with OK
        AdapterDialog chooseAdapters;                 // dialog 132 as the fallback
        std::function<WaitChoice()> askStopWait;      // dialog 144
        std::function<WaitChoice()> askExitWait;      // dialog 142
        std::function<void()> transferEnded;          // to the dialog that is open, if any
        std::function<void()> closeWindow;            // the wait at exit is over
        std::function<std::vector<uint32_t>()> localAddresses;  // the machine's, host order
        // Who binds port 69: the helper netbind, started at the first start
        // of serving that needs it (null, with the text to show, when it
        // refuses); unset: this process binds every port itself. The helper
        // binds no other TFTP port: another one below 1024 takes root.
        std::function<std::unique_ptr<netbind::Binder>(std::string& problem)> startBinder;
        std::function<bool()> runsAsRoot;             // unset: the effective user is root
    };

    ServingControl(const clk::Clock& clock, SettingsKeyOpener openKey, std::string programFolder, Hooks hooks);
    ~ServingControl();

    // The window is shown: the log reopens, "Program started", serving starts.
    void ProgramStarted();
    // The window goes: "Program exited", the engine stops, the log closes.
    void ProgramExiting();

    void StartServingCommand();
    void StopServingCommand();
    // The frame's close request (menu, system menu, window manager).
    CloseResult CloseRequest();

    // User interface thread: prints what the engine threads queued, shows
    // their boxes, then lets a pending stop or exit go ahead.
    void Drain();

    bool serving() const { return serving_; }
    bool stopPending() const { return stopPending_; }
    bool exitPending() const { return exitPending_; }
    bool IsDownloadInProgress() const;

    // The Settings sheet's OK, after the pages have taken their values and
    // before they write the key. Returns whether the Stop/Start notice is due
    // (it is shown only while serving).
    bool ApplySettings(const ConfigurePage& configure, const FileTransferPage& transfer, bool loggingAtConstruction);
    // The pages have written the key: the next connection reads it anew.
    void SettingsStored() { host_.RequestReread(); }

    // The Network Adapters command: the refusal message, or nothing and the
    // dialog may be shown with `local`.
    std::optional<std::string> NetworkAdaptersRefusal(std::vector<uint32_t>& local) const;
    void SetListenAddresses(std::vector<uint32_t> a) { listen_ = std::move(a); }
    const std::vector<uint32_t>& listenAddresses() const { return listen_; }

    ActivityLog& log() { return log_; }
    const DesktopSettings& settings() const { return settings_; }
    // The bound ports while serving (a stored port 0 lets the kernel choose).
    std::vector<uint16_t> ListeningPorts() const;

    // For tests: the engine's tick, run by hand.
    UnicastEngine* engine() { return engine_.get(); }

private:
    void StartServing();
    void StopServing();
    void StopEngine();
    // Closes the window when an exit waits and no download is left.
    void FinishPendingExit();
    void Print(const std::string& text) { log_.Print(text); }
    std::string Stamp() const { return FormatDesktopTimeStamp(clock_.Local()); }
    void PrintQueued(std::vector<std::string>& errors, bool& ended);
    UnicastConfig RequestConfig() const;

    const clk::Clock& clock_;
    SettingsKeyOpener openKey_;
    Hooks hooks_;
    DesktopSettings settings_;
    ActivityLog log_;
    EventQueue queue_;
    QueueHost host_;
    std::unique_ptr<netbind::Binder> binder_;   // before the engine, which uses it
    std::unique_ptr<UnicastEngine> engine_;
    std::vector<uint32_t> listen_{0};
    std::vector<std::string> heldErrors_;
    bool serving_ = false;
    bool stopPending_ = false;
    bool exitPending_ = false;
    bool closeRequested_ = false;
    bool draining_ = false;
    int lastDownloads_ = 0;
};

}  // namespace tftp::desk
