#include "service/boot_service.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hints.h"
#include "platform/paths.h"
#include "platform/reactor.h"
#include "platform/reg.h"
#include "platform/svc.h"
#include "servers/activity_log.h"
#include "servers/bootptab.h"
#include "servers/socket_sets.h"

namespace servers::service {

const ServiceTraits kBootpService = {ServerKind::Bootp, "VarnelBOOTP", "Varnel BOOTP", "BOOTP: ", 1000};
const ServiceTraits kPxeService = {ServerKind::Pxe, "VarnelPXE", "Varnel PXE", "PXE: ", 0};

const std::vector<MessageEntry>& MessageTable() {
    using evlog::Type;
    static const std::vector<MessageEntry> table = {
        {kEventStarted, Type::Information, "Service STARTED."},
        {kEventStopped, Type::Information, "Service STOPPED."},
        {kEventPaused, Type::Information, "Service PAUSED."},
        {kEventContinued, Type::Information, "Service CONTINUED."},
        {kEventReconfigured, Type::Information, "Configuration changed."},
        {kEventDataFileNotFound, Type::Error, "Data file not found: %1"},
        {kEventDataFileLoaded, Type::Information, "Data file loaded."},
        {kEventAddressNotFound, Type::Error, "Address not found: %1"},
        {kEventRequestFromHost, Type::Information, "Request from host: %1"},
        {kEventError, Type::Error, "Error: %1"},
    };
    return table;
}

void ReportEvent(const char* source, uint32_t id, const std::string& insert) {
    // The layer escapes control characters in inserts; the sets' messages
    // are several lines, which read better in one event line as blanks.
    std::string flat = insert;
    for (char& c : flat)
        if (c == '\n') c = ' ';
    for (const auto& m : MessageTable()) {
        if (m.id == id) {
            evlog::Report(source, id, m.type, evlog::Format(m.text, {flat}));
            return;
        }
    }
}

namespace {

using svc::DWORD;

constexpr uint64_t kTickMs = 1000;

bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

class BootService {
public:
    explicit BootService(const ServiceTraits& traits) : traits_(traits) {
        status_.dwCurrentState = svc::SERVICE_START_PENDING;
        log_.SetDisplay([this](const std::string& line) { Trace(line); });
        log_.SetProblemReport([this](const std::string& text) {
            Trace(text);
            Event(kEventError, text);
        });
    }

    void ServiceMain(const std::vector<std::string>& args);
    void Handler(DWORD control);

private:
    // Any thread.
    void SetStatus(DWORD state, DWORD checkpoint, DWORD exitCode = 0, DWORD specific = 0);
    DWORD CurrentState();
    void Event(uint32_t id, const std::string& insert = "");
    void Trace(const std::string& text);
    void Line(const std::string& text);

    // The worker thread.
    void WorkerMain();
    bool StartUp();
    void Reconfigure();
    void FinishReconfigure();
    void Tick();
    void Park();
    void FailWorker();
    void FreeSets();
    void RegisterEventSource();

    // The dispatcher's thread.
    void Pause();
    void Continue();
    void Stop();
    void Ended(bool startFailed);

    const ServiceTraits& traits_;
    bool debug_ = false;

    std::mutex statusMutex_;
    svc::StatusHandle handle_ = 0;
    svc::SERVICE_STATUS status_;

    // The activity log is written from the worker and from the control
    // handler (the service's own lines), so every use holds this lock.
    std::mutex logMutex_;
    ActivityLog log_;

    ev::Reactor reactor_;
    std::thread worker_;

    // Owned by the worker thread.
    ServerSettings settings_;
    std::unique_ptr<AdapterSet> bootpSet_;
    std::unique_ptr<PxeSocketSet> pxeSet_;
    std::unique_ptr<BootpTable> table_;
    DataFileWatch watch_;
    bool reconfiguring_ = false;
    int lastError_ = 0;
    bool settingsUnreadable_ = false;  // the last start-up found the settings unreadable

    // Shared between the threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    enum class Start { Pending, Ok, Failed } start_ = Start::Pending;
    bool workerEnded_ = false;
    bool stopRequested_ = false;
    bool failed_ = false;
    bool pauseWanted_ = false;
    bool parked_ = false;
};

void BootService::SetStatus(DWORD state, DWORD checkpoint, DWORD exitCode, DWORD specific) {
    std::lock_guard lock(statusMutex_);
    // STOPPED is final: a late report from the other thread must not revive it.
    if (status_.dwCurrentState == svc::SERVICE_STOPPED && state != svc::SERVICE_STOPPED) return;
    status_.dwServiceType = svc::SERVICE_WIN32_OWN_PROCESS;
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = state == svc::SERVICE_START_PENDING || state == svc::SERVICE_STOPPED
                                     ? 0
                                     : svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_PAUSE_CONTINUE |
                                           svc::SERVICE_ACCEPT_SHUTDOWN;
    status_.dwWin32ExitCode = exitCode;
    status_.dwServiceSpecificExitCode = specific;
    status_.dwCheckPoint = checkpoint;
    status_.dwWaitHint = checkpoint ? 1000 : 0;
    if (handle_) svc::SetServiceStatus(handle_, status_);
}

DWORD BootService::CurrentState() {
    std::lock_guard lock(statusMutex_);
    return status_.dwCurrentState;
}

void BootService::Event(uint32_t id, const std::string& insert) { ReportEvent(traits_.eventSource, id, insert); }

// The debugger output of a service has no counterpart here; the trace goes
// to standard error and to syslog's debug level.
void BootService::Trace(const std::string& text) {
    if (!debug_) return;
    std::string line = std::string(traits_.tracePrefix) + text + ".\n";
    std::fputs(line.c_str(), stderr);
    syslog(LOG_DAEMON | LOG_DEBUG, "%s", line.c_str());
}

void BootService::Line(const std::string& text) {
    std::lock_guard lock(logMutex_);
    log_.Write(text);
}

void BootService::RegisterEventSource() {
    reg::Key key;
    const std::string path = std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
                             traits_.eventSource;
    if (reg::Key::Create(reg::HKEY_LOCAL_MACHINE, path, key) != reg::ERROR_SUCCESS) return;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string file = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    key.SetValue("EventMessageFile", reg::REG_EXPAND_SZ, file.c_str(), static_cast<uint32_t>(file.size() + 1));
    key.SetDword("TypesSupported", 7);
}

// ---- ServiceMain and the control handler ----------------------------------

void BootService::ServiceMain(const std::vector<std::string>& args) {
    if (args.size() == 2 && EqualsNoCase(args[1], "debug")) {
        debug_ = true;
        Trace("Starting debug mode");
    }
    const svc::StatusHandle handle =
        svc::RegisterServiceCtrlHandler(traits_.serviceName, [this](DWORD control) { Handler(control); });
    if (!handle) return;
    {
        std::lock_guard lock(statusMutex_);
        handle_ = handle;
    }
    SetStatus(svc::SERVICE_START_PENDING, 1);
    SetStatus(svc::SERVICE_START_PENDING, 2);
    try {
        worker_ = std::thread([this] { WorkerMain(); });
    } catch (const std::system_error&) {
        SetStatus(svc::SERVICE_STOPPED, 0, svc::ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }

    // The start-up result decides between RUNNING and STOPPED; a start-up
    // that takes long keeps its checkpoints moving instead of being taken
    // for a failure.
    bool started;
    {
        std::unique_lock lock(mutex_);
        DWORD checkpoint = 2;
        while (!changed_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return start_ != Start::Pending; })) {
            lock.unlock();
            SetStatus(svc::SERVICE_START_PENDING, ++checkpoint);
            lock.lock();
        }
        started = start_ == Start::Ok;
    }
    if (started) SetStatus(svc::SERVICE_RUNNING, 0);
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return workerEnded_; });
    }
    worker_.join();
    Ended(!started);
}

// After the worker has ended: a stop reports STOPPED; a start-up that failed,
// at the start or at a reconfiguration, reports its end and 1066, or 1012
// when it could not read the settings.
void BootService::Ended(bool startFailed) {
    bool failed;
    {
        std::lock_guard lock(mutex_);
        failed = startFailed || (failed_ && !stopRequested_);
    }
    if (!failed) {
        SetStatus(svc::SERVICE_STOPPED, 0);
        return;
    }
    Line(log_.Stamp() + " - Service stopped");
    Event(kEventStopped);
    if (settingsUnreadable_) SetStatus(svc::SERVICE_STOPPED, 0, svc::ERROR_CANTREAD);
    else SetStatus(svc::SERVICE_STOPPED, 0, svc::ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(lastError_));
}

void BootService::Handler(DWORD control) {
    switch (control) {
        case svc::SERVICE_CONTROL_STOP: Stop(); break;
        case svc::SERVICE_CONTROL_PAUSE: Pause(); break;
        case svc::SERVICE_CONTROL_CONTINUE: Continue(); break;
        case svc::SERVICE_CONTROL_INTERROGATE: {
            Trace("Interrogate");
            svc::SERVICE_STATUS copy;
            {
                std::lock_guard lock(statusMutex_);
                copy = status_;
            }
            SetStatus(copy.dwCurrentState, copy.dwCheckPoint, copy.dwWin32ExitCode, copy.dwServiceSpecificExitCode);
            break;
        }
        case svc::SERVICE_CONTROL_SHUTDOWN: Trace("Shutdown"); break;
        case SERVICE_CONTROL_RECONFIGURE:
            // Runs on the worker between two pieces of its own work; while
            // the service is paused it waits for the continue.
            reactor_.Post([this] { Reconfigure(); });
            break;
        default: break;
    }
}

void BootService::Stop() {
    Line(log_.Stamp() + " - Service stopped");
    SetStatus(svc::SERVICE_STOP_PENDING, 1);
    Event(kEventStopped);
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    reactor_.Stop();
    // ServiceMain reports STOPPED once the worker has closed its sockets.
}

// The worker is never stopped in the middle of a request: it is asked to park
// itself between two pieces of work, and PAUSED is reported once it has.
void BootService::Pause() {
    if (CurrentState() == svc::SERVICE_PAUSED) {
        SetStatus(svc::SERVICE_PAUSED, 0);
        return;
    }
    Line(log_.Stamp() + " - Service paused");
    SetStatus(svc::SERVICE_PAUSE_PENDING, 1);
    Event(kEventPaused);
    {
        std::lock_guard lock(mutex_);
        pauseWanted_ = true;
    }
    reactor_.Post([this] { Park(); });
    std::unique_lock lock(mutex_);
    DWORD checkpoint = 1;
    while (!changed_.wait_for(lock, std::chrono::milliseconds(1000), [&] { return parked_ || workerEnded_; })) {
        lock.unlock();
        SetStatus(svc::SERVICE_PAUSE_PENDING, ++checkpoint);
        lock.lock();
    }
    if (workerEnded_) return;   // ServiceMain reports the end
    lock.unlock();
    SetStatus(svc::SERVICE_PAUSED, 0);
}

void BootService::Continue() {
    if (CurrentState() != svc::SERVICE_PAUSED) {
        SetStatus(CurrentState(), 0);
        return;
    }
    Line(log_.Stamp() + " - Service continued");
    SetStatus(svc::SERVICE_CONTINUE_PENDING, 1);
    Event(kEventContinued);
    {
        std::lock_guard lock(mutex_);
        pauseWanted_ = false;
    }
    changed_.notify_all();
    SetStatus(svc::SERVICE_RUNNING, 0);
}

// ---- the worker ------------------------------------------------------------

void BootService::Park() {
    std::unique_lock lock(mutex_);
    if (!pauseWanted_ || stopRequested_) return;
    parked_ = true;
    changed_.notify_all();
    // Datagrams wait in the sockets and the timer ticks are held meanwhile.
    changed_.wait(lock, [&] { return !pauseWanted_ || stopRequested_; });
    parked_ = false;
}

void BootService::WorkerMain() {
    RegisterEventSource();
    Event(kEventStarted);
    const bool ok = StartUp();
    {
        std::lock_guard lock(mutex_);
        start_ = ok ? Start::Ok : Start::Failed;
    }
    changed_.notify_all();
    if (ok) {
        const auto timer = reactor_.Every(kTickMs, [this] { Tick(); });
        reactor_.Run();
        reactor_.Cancel(timer);
    }
    FreeSets();
    table_.reset();
    {
        std::lock_guard lock(mutex_);
        workerEnded_ = true;
    }
    changed_.notify_all();
}

void BootService::FreeSets() {
    if (bootpSet_) bootpSet_->Close();
    if (pxeSet_) pxeSet_->Close();
    bootpSet_.reset();
    pxeSet_.reset();
}

bool BootService::StartUp() {
    SocketSetHooks hooks;
    hooks.message = [this](const std::string& text) {
        Trace(text);
        Event(kEventError, text);
    };
    hooks.line = [this](const std::string& text) { Line(text); };
    hooks.event = [this](const EventToReport& e) { Event(e.id, e.insert); };
    hooks.state = [this](ServerState& state) {
        state.table = table_.get();
        state.serving = true;
    };

    std::vector<std::string> problems;
    std::string unreadable;
    settingsUnreadable_ = false;
    // Run as root (a record without an account, or with root's), the
    // service would read, log and hand out what settings others may write
    // say: it ends as on settings it cannot use.
    if (const std::string why = svc::RootOnSettingsOthersMayWrite(); !why.empty()) {
        const std::string text = "Others than root may change the settings (" + why +
                                 "); run as root, the service does not use them. " +
                                 hints::RecordWithAccountAdvice(traits_.serviceName, paths::ProgramPath());
        Trace(text);
        Event(kEventError, text);
        settingsUnreadable_ = true;
        return false;
    }
    if (!ReadServerSettings(traits_.kind, settings_, unreadable, &problems)) {
        // Never served on built-in values: the data file, the log and the
        // reply mode are the administrator's to choose.
        const std::string text = "The settings cannot be read (" + unreadable + "); the service does not run without them";
        Trace(text);
        Event(kEventError, text);
        settingsUnreadable_ = true;
        return false;
    }
    for (const auto& text : problems) {
        Trace(text);
        Event(kEventError, text);
    }
    {
        std::lock_guard lock(logMutex_);
        log_.Configure(settings_.logging, settings_.logFile, settings_.logSizeKb);
    }
    SocketSetBase* set;
    bool opened;
    if (traits_.kind == ServerKind::Bootp) {
        bootpSet_ = std::make_unique<AdapterSet>();
        bootpSet_->SetHooks(std::move(hooks));
        set = bootpSet_.get();
        opened = bootpSet_->Start(reactor_);
    } else {
        pxeSet_ = std::make_unique<PxeSocketSet>();
        pxeSet_->SetHooks(std::move(hooks));
        pxeSet_->SetProxy(settings_.proxy);
        set = pxeSet_.get();
        opened = pxeSet_->Start(reactor_);
    }
    if (!opened) {
        lastError_ = set->lastError();
        FreeSets();
        return false;
    }

    Line(log_.Stamp() + " - Service started");
    watch_.Reset();
    struct stat st {};
    if (settings_.dataFile.empty() || ::stat(settings_.dataFile.c_str(), &st) != 0) {
        // Without a table the service answers nobody; a missing key or value
        // is named rather than left as an empty path.
        Event(kEventDataFileNotFound, !settings_.dataFile.empty()
                                          ? settings_.dataFile
                                          : std::string("none is set (no \"Data file\" in HKEY_LOCAL_MACHINE\\") +
                                                KeyPath(traits_.kind) + "); the service answers nobody");
        return true;
    }
    Tick();
    return true;
}

void BootService::Tick() {
    if (reconfiguring_) return;
    bool loaded;
    {
        std::lock_guard lock(logMutex_);
        loaded = watch_.Tick(settings_.dataFile, table_, log_);
    }
    if (loaded) Event(kEventDataFileLoaded);
}

void BootService::Reconfigure() {
    // A second request during the BOOTP service's wait is the same
    // reconfiguration: the settings are read when the wait ends.
    if (reconfiguring_) return;
    Event(kEventReconfigured);
    Line(log_.Stamp() + " - Service reconfigured");
    table_.reset();
    FreeSets();
    reconfiguring_ = true;
    if (traits_.reconfigurePauseMs == 0) {
        FinishReconfigure();
        return;
    }
    // The wait runs on the reactor, so a stop meanwhile is not held up.
    reactor_.After(traits_.reconfigurePauseMs, [this] { FinishReconfigure(); });
}

void BootService::FinishReconfigure() {
    reconfiguring_ = false;
    if (!StartUp()) FailWorker();
}

// A start-up that fails at a reconfiguration ends the service as one that
// fails at the start does, rather than leave it RUNNING without sockets.
void BootService::FailWorker() {
    {
        std::lock_guard lock(mutex_);
        failed_ = true;
    }
    reactor_.Stop();
}

}  // namespace

int RunServiceProgram(const ServiceTraits& traits, const std::vector<std::string>& args) {
    const std::string usage = svc::ServiceProgramUsage(
        traits.serviceName, traits.kind == ServerKind::Bootp ? "the BOOTP boot server" : "the PXE boot server");
    if (!args.empty() && args[0] == "--help") {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    // Never destroyed: the service layer may leave a ServiceMain that does
    // not end in time running while the process exits.
    static BootService* service = new BootService(traits);
    svc::DispatcherOptions options;
    options.hangupAsControl200 = true;
    const long rc = svc::StartServiceCtrlDispatcher(
        traits.serviceName, [](const std::vector<std::string>& a) { service->ServiceMain(a); }, options);
    if (rc == svc::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        // Run by hand: say what the program is and how it is started.
        std::fputs(usage.c_str(), stderr);
        return 1;
    }
    if (rc != svc::NO_ERROR) {
        std::fprintf(stderr, "%s: %s\n", traits.serviceName, svc::ErrorText(rc).c_str());
        return 1;
    }
    return 0;
}

}  // namespace servers::service
