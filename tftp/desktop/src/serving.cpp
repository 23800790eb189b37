#include "tftp/desk/serving.h"

#include <unistd.h>

#include <cstring>
#include <utility>

namespace tftp::desk {

std::string ReceiveFailedText(int error) {
    return "Error, TFTP receiving data failed!\nrecvmmsg() return code " + std::to_string(error) + " (" +
           std::strerror(error) + ").";
}

std::string PortNeedsRootText(uint16_t port) {
    return "Port " + std::to_string(port) +
           " is below 1024: only root may serve on it.\nThe helper netbind binds port 69 alone; choose port 69, or a "
           "port above 1023, in Options, Settings.";
}

// ---- EventQueue ----

void EventQueue::Push(Event e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
}

std::deque<EventQueue::Event> EventQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(events_, {});
}

// ---- QueueHost ----

QueueHost::QueueHost(const clk::Clock& clock, KeyOpener openKey, EventQueue& queue)
    : queue_(queue),
      lines_(
          clock, std::move(openKey), [this](const std::string& line) { queue_.Push({line, "", false}); },
          [this](const std::string& error) { queue_.Push({"", error, false}); }) {}

void QueueHost::TransferEnded(Direction d, uint8_t end, uint32_t a, const std::string& p) {
    lines_.TransferEnded(d, end, a, LocalPath(p));
    queue_.Push({"", "", true});
}

// ---- ServingControl ----

ServingControl::ServingControl(const clk::Clock& clock, SettingsKeyOpener openKey, std::string programFolder,
                               Hooks hooks)
    : clock_(clock),
      openKey_(std::move(openKey)),
      hooks_(std::move(hooks)),
      log_(AsKeyOpener(openKey_), hooks_.box),
      host_(clock, AsKeyOpener(openKey_), queue_) {
    auto key = openKey_ ? openKey_() : nullptr;
    settings_ = ReadDesktopSettings(key.get(), programFolder);
    log_.Configure(settings_.logFolder, settings_.logFileName, settings_.logSizeKB);
    log_.SetLogWanted(settings_.logToFile);
}

ServingControl::~ServingControl() {
    if (engine_) engine_->Stop();
}

bool ServingControl::IsDownloadInProgress() const { return engine_ && engine_->LiveDownloads() > 0; }

std::vector<uint16_t> ServingControl::ListeningPorts() const {
    return engine_ ? engine_->ListeningPorts() : std::vector<uint16_t>{};
}

UnicastConfig ServingControl::RequestConfig() const {
    UnicastConfig c;
    c.port = static_cast<uint16_t>(settings_.port);  // only the low 16 bits count
    c.addresses = listen_;
    c.transmitSecureMode = settings_.transmitSecureMode;
    c.transmitFolder = settings_.transmitFolder;
    c.receiveSecureMode = settings_.receiveSecureMode;
    c.receiveFolder = settings_.receiveFolder;
    c.options = settings_.options;
    return c;
}

void ServingControl::ProgramStarted() {
    log_.Reopen();
    Print(Stamp() + " - Program started\n");
    StartServing();
}

void ServingControl::ProgramExiting() {
    Print(Stamp() + " - Program exited\n");
    if (serving_) {
        serving_ = false;
        StopEngine();
    }
    log_.CloseFile();
}

void ServingControl::StartServingCommand() {
    if (serving_) return;
    log_.Reopen();
    StartServing();
}

void ServingControl::StartServing() {
    std::string line = Stamp() + " - Server stopped\n";
    auto key = openKey_ ? openKey_() : nullptr;
    auto local = hooks_.localAddresses ? hooks_.localAddresses() : LocalAddresses();
    listen_ = SelectListenAddresses(local, key.get(), hooks_.chooseAdapters);
    key.reset();

    // The helper binds the TFTP port 69 alone: nothing a member of the group
    // can store widens what it binds. Another port below 1024 is bound by
    // this process, which takes root.
    const uint16_t port = static_cast<uint16_t>(settings_.port);
    const bool helperPort = port == netbind::kTftpPort;
    const bool root = hooks_.runsAsRoot ? hooks_.runsAsRoot() : geteuid() == 0;
    if (netbind::NeedsPrivilege(port) && !helperPort && !root) {
        if (hooks_.box) hooks_.box(PortNeedsRootText(port));
        serving_ = false;
        Print(line);
        return;
    }
    // The helper stays for the program's life once it has started; after a
    // refusal the next start of serving asks again.
    std::string helperProblem;
    if (helperPort && !binder_ && hooks_.startBinder) binder_ = hooks_.startBinder(helperProblem);

    auto engine = std::make_unique<UnicastEngine>(host_);
    engine->SetBinder(helperPort ? binder_.get() : nullptr);
    int code = 0;
    std::string reason;
    if (!engine->OpenSockets(RequestConfig(), code, reason)) {
        const bool bind = reason.find("binding") != std::string::npos;
        // The helper's refusal says what failed and how to put it right; the
        // general bind message would only send the user away from that.
        const bool refused = !binder_ && !helperProblem.empty();
        if (!refused && hooks_.box) hooks_.box(bind ? kBindFailed : kSocketFailed);
        // Why the helper could not bind a port below 1024, when it is known.
        if (helperProblem.empty() && bind)
            helperProblem = netbind::CapabilityWarning(binder_.get(), netbind::Bit(netbind::Capability::NetBindService));
        if (!helperProblem.empty() && hooks_.box) hooks_.box(helperProblem);
    } else if (!engine->StartReceiver(code, reason) || !engine->StartWorker(code, reason)) {
        engine->Stop();
        if (hooks_.box) hooks_.box(kThreadsFailed);
    } else {
        engine_ = std::move(engine);
        line = Stamp() + " - Server started\n";
    }
    serving_ = engine_ != nullptr;
    Print(line);
}

void ServingControl::StopServingCommand() {
    if (stopPending_ || !serving_) return;
    if (IsDownloadInProgress()) {
        WaitChoice choice = hooks_.askStopWait ? hooks_.askStopWait() : WaitChoice::Now;
        if (choice == WaitChoice::Cancel) return;
        if (choice == WaitChoice::Wait && IsDownloadInProgress()) {
            stopPending_ = true;
            return;
        }
    }
    StopServing();
}

void ServingControl::StopServing() {
    stopPending_ = false;
    serving_ = false;
    StopEngine();
    Print(Stamp() + " - Server stopped\n");
    log_.CloseFile();
    // An exit that waited for the downloads goes ahead: stopping ended them.
    FinishPendingExit();
}

void ServingControl::FinishPendingExit() {
    if (!exitPending_ || IsDownloadInProgress()) return;
    exitPending_ = false;
    if (hooks_.closeWindow) hooks_.closeWindow();
}

void ServingControl::StopEngine() {
    if (!engine_) return;
    // Joins both threads; the transfers still live are logged as aborted
    // through the queue, after everything the threads had queued.
    engine_->Stop();
    engine_.reset();
    bool ended = false;
    PrintQueued(heldErrors_, ended);
}

void ServingControl::PrintQueued(std::vector<std::string>& errors, bool& ended) {
    for (auto& e : queue_.TakeAll()) {
        if (!e.line.empty()) Print(e.line);
        if (!e.error.empty()) errors.push_back(std::move(e.error));
        ended = ended || e.transferEnded;
    }
}

void ServingControl::Drain() {
    // A box shown below runs a nested event loop; the next drain waits.
    if (draining_) return;
    draining_ = true;
    std::vector<std::string> errors = std::exchange(heldErrors_, {});
    bool ended = false;
    PrintQueued(errors, ended);
    for (const auto& e : errors)
        if (hooks_.box) hooks_.box(e);
    draining_ = false;
    // The engine may tell of an ended download before it lowers its count,
    // so the waits look at the count at every drain, not only after a
    // notice: whatever ended the downloads, a wait ends when none is left.
    const int downloads = engine_ ? engine_->LiveDownloads() : 0;
    const bool changed = ended || downloads != lastDownloads_;
    lastDownloads_ = downloads;
    // The open dialog (144 or 142) closes itself when no download is left.
    if (changed && hooks_.transferEnded) hooks_.transferEnded();
    if (stopPending_ && !IsDownloadInProgress()) StopServing();
    FinishPendingExit();
}

CloseResult ServingControl::CloseRequest() {
    if (exitPending_) return CloseResult::Stay;
    closeRequested_ = true;
    if (!IsDownloadInProgress()) return CloseResult::Close;
    WaitChoice choice = hooks_.askExitWait ? hooks_.askExitWait() : WaitChoice::Now;
    switch (choice) {
        case WaitChoice::Cancel: return CloseResult::Stay;
        case WaitChoice::Wait:
            if (IsDownloadInProgress()) {
                exitPending_ = true;
                return CloseResult::Pending;
            }
            return CloseResult::Close;
        case WaitChoice::Now: break;
    }
    exitPending_ = false;
    return CloseResult::Close;
}

bool ServingControl::ApplySettings(const ConfigurePage& configure, const FileTransferPage& transfer,
                                   bool loggingAtConstruction) {
    // Paths compare exactly: Linux file names have case.
    const bool changed = configure.port != settings_.port ||
                         (configure.logging && configure.logPath != settings_.logFolder + settings_.logFileName) ||
                         configure.logging != loggingAtConstruction;
    if (changed) {
        settings_.port = configure.port;
        settings_.logFileName = configure.acceptedLogFileName;
        settings_.logFolder = configure.logFolder;
        settings_.logToFile = configure.logging;
        // The file itself changes at the next start of serving.
        log_.SetLogWanted(configure.logging);
    }
    settings_.options = configure.options;
    settings_.logSizeKB = configure.logSizeKB;
    log_.Configure(settings_.logFolder, settings_.logFileName, settings_.logSizeKB);
    settings_.receiveSecureMode = transfer.receiveSecure;
    settings_.transmitSecureMode = transfer.transmitSecure;
    settings_.receiveFolder = transfer.receiveSecure ? WithTrailingSeparator(transfer.receiveFolder) : "/";
    settings_.transmitFolder = transfer.transmitSecure ? WithTrailingSeparator(transfer.transmitFolder) : "/";
    // One snapshot for the requests that follow; the port waits for a restart.
    if (engine_) engine_->UpdateRequestConfig(RequestConfig());
    return changed && serving_;
}

std::optional<std::string> ServingControl::NetworkAdaptersRefusal(std::vector<uint32_t>& local) const {
    if (serving_) return std::string(kStopBeforeSelecting);
    local = hooks_.localAddresses ? hooks_.localAddresses() : LocalAddresses();
    if (local.empty()) return std::string(kNoHostInformation);
    if (local.size() > kMaxLocalAddresses) local.resize(kMaxLocalAddresses);
    return std::nullopt;
}

}  // namespace tftp::desk
