#include "tftp/service.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/hints.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/priv.h"
#include "platform/reg.h"
#include "tftp/file.h"

namespace tftp {

namespace {

std::string ProgramPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// -install [--account USER] [--capabilities LIST].
int Install(const std::string& self, const std::vector<std::string>& args) {
    std::string account, capabilities;
    for (size_t i = 1; i < args.size(); ++i) {
        bool known = args[i] == "--account" || args[i] == "--capabilities";
        if (!known || i + 1 >= args.size()) {
            std::fprintf(stderr, "tftpsvc: %s %s\nusage: tftpsvc -install [--account USER] [--capabilities CAP,...]\n",
                         args[i].c_str(), known ? "needs a value" : "is not an option of -install");
            return 1;
        }
        (args[i] == "--account" ? account : capabilities) = args[i + 1];
        ++i;
    }
    svc::ServiceConfig record;
    std::string problem = svc::SetAccount(&record, account, capabilities);
    if (!problem.empty()) {
        std::fprintf(stderr, "tftpsvc: -install: %s\n", problem.c_str());
        return 1;
    }
    RegisterEventSource(self);
    // A record that was there already (the package's, under its account) is
    // not this one: nothing is said about it.
    if (InstallService(self, record) != svc::NO_ERROR) return 0;
    // Root runs a service as root (no account, or the account root) only on
    // settings that root alone may write; on an installed machine the
    // administrators write them.
    priv::Account named;
    const bool asRoot = account.empty() || (priv::LookupAccount(account, &named) && named.uid == 0);
    if (asRoot) {
        if (std::string why = svc::RootOnSettingsOthersMayWrite(); !why.empty()) {
            std::fprintf(stderr,
                         "tftpsvc: -install: %s is recorded %s, and root will not start it while others may write "
                         "its settings (%s). %s\n",
                         kServiceName, account.empty() ? "without an account" : ("with the account " + account).c_str(),
                         why.c_str(), hints::RecordWithAccountAdvice(kServiceName, self).c_str());
        }
    }
    return 0;
}

}  // namespace

// ---- the event source and the two verbs ----

bool RegisterEventSource(const std::string& programPath) {
    if (programPath.empty()) return false;
    reg::Key key;
    if (reg::Key::Create(reg::HKEY_LOCAL_MACHINE, std::string(kEventSourceKey) + kEventSource, key) != 0) return false;
    // REG_EXPAND_SZ, stored with its NUL like every string.
    std::string file = programPath;
    if (key.SetValue("EventMessageFile", reg::REG_EXPAND_SZ, file.c_str(), static_cast<uint32_t>(file.size() + 1)) != 0)
        return false;
    // Error, warning and information.
    return key.SetDword("TypesSupported", 7) == 0;
}

long InstallService(const std::string& programPath, const svc::ServiceConfig& account) {
    if (programPath.empty()) return svc::ERROR_INVALID_PARAMETER;
    svc::ServiceConfig c;
    c.account = account.account;
    c.capabilities = account.capabilities;
    c.name = kServiceName;
    c.displayName = kServiceDisplayName;
    // The program path as one argument: no quoting is needed, since the
    // service layer starts it from an argument vector.
    c.binaryPath = programPath;
    c.startType = svc::SERVICE_AUTO_START;
    c.dependencies = {"Tcpip"};
    return svc::CreateService(c);
}

void RemoveService(const KeyOpener& openKey, CEventLogReporter& reporter) {
    if (svc::OpenService(kServiceName) != svc::NO_ERROR) return;
    using Clock = std::chrono::steady_clock;
    // The stop control returns only when the service's handler has, and our
    // handler waits for the running downloads; follow the status meanwhile.
    auto sent = std::async(std::launch::async, [] {
        svc::SERVICE_STATUS s;
        return svc::ControlService(kServiceName, svc::SERVICE_CONTROL_STOP, &s);
    });
    bool failed = false;
    if (sent.wait_for(std::chrono::seconds(1)) == std::future_status::ready) {
        long rc = sent.get();
        failed = rc != svc::NO_ERROR && rc != svc::ERROR_SERVICE_REQUEST_TIMEOUT;  // e.g. not running
    }
    if (!failed) {
        auto giveUp = Clock::now() + std::chrono::seconds(30);
        for (;;) {
            svc::SERVICE_STATUS s;
            if (svc::QueryServiceStatus(kServiceName, &s) != svc::NO_ERROR ||
                s.dwCurrentState != svc::SERVICE_STOP_PENDING)
                break;
            if (Clock::now() >= giveUp) {
                auto key = openKey ? openKey() : nullptr;
                uint32_t logAll = 0, noStop = 1;
                bool report = !key || key->ReadDword("fLogAll", logAll) != 0 || logAll != 0;
                if (!report) {
                    key->ReadDword("fEventNoStop", noStop);
                    report = noStop != 0;
                }
                if (report) reporter.Report(kEvUnableToStop, evlog::Type::Error, {});
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    // A service that still runs is removed once it has stopped.
    svc::DeleteService(kServiceName);
    if (sent.valid()) sent.wait();
}

int ProgramMain(const std::vector<std::string>& args) {
    static CEventLogReporter reporter;
    std::string self = ProgramPath();
    // The event source is recorded where events are written: by -install and
    // by the service itself. Nothing else changes the machine settings (an
    // administrator's --help would rewrite the hive and make it theirs).
    const std::string usage = svc::ServiceProgramUsage(kServiceName, "the TFTP server");
    // --help is the one word besides the two verbs that says something: a
    // new user's first try. Any other verb still ends silently.
    if (!args.empty() && args[0] == "--help") {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }
    if (!args.empty() && !args[0].empty() && (args[0][0] == '-' || args[0][0] == '/')) {
        std::string_view verb = std::string_view(args[0]).substr(1);
        if (SameWord(verb, "install")) return Install(self, args);
        else if (SameWord(verb, "remove")) RemoveService(RegistryKeyOpener(), reporter);
        return 0;  // whatever the verb was
    }
    TftpService service(clk::System(), RegistryKeyOpener(), reporter);
    service.ReadSettingsOnChange(RegistryStampReader());
    // Started by hand, not as the service: the dispatcher refuses and the
    // program ends at once, saying on standard error what it is.
    long rc = svc::StartServiceCtrlDispatcher(
        kServiceName, [&service](const std::vector<std::string>& a) { service.ServiceMain(a); });
    if (rc == svc::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) std::fputs(usage.c_str(), stderr);
    return 0;
}

// ---- the service ----

TftpService::TftpService(const clk::Clock& clock, KeyOpener openKey, CEventLogReporter& reporter)
    : openKey_(std::move(openKey)), reporter_(reporter), host_(clock, openKey_, reporter), engine_(host_) {}

void TftpService::SetStatus(svc::DWORD state, svc::DWORD win32, svc::DWORD checkpoint, svc::DWORD accepted,
                            svc::DWORD specific) {
    svc::SERVICE_STATUS s;
    s.dwServiceType = svc::SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = accepted ? accepted
                                    : svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_PAUSE_CONTINUE |
                                          svc::SERVICE_ACCEPT_SHUTDOWN;
    if (specific != 0) {
        s.dwWin32ExitCode = svc::ERROR_SERVICE_SPECIFIC_ERROR;
        s.dwServiceSpecificExitCode = specific;
        s.dwWaitHint = 0;
    } else {
        s.dwWin32ExitCode = win32;
        s.dwServiceSpecificExitCode = 0;
        s.dwWaitHint = 3000;
    }
    s.dwCheckPoint = checkpoint;
    std::lock_guard<std::mutex> lock(statusMu_);
    currentState_ = state;
    svc::SetServiceStatus(status_, s);
}

bool TftpService::StartEngine(int& code, std::string& unreadable) {
    TftpSettings settings;
    std::vector<uint32_t> addresses;
    {
        auto key = openKey_ ? openKey_() : nullptr;
        settings = ReadTftpSettings(key.get(), paths::LogDir());
        std::vector<uint32_t> local;
        for (const auto& i : net::LocalInterfaces()) local.push_back(ntohl(i.address));
        addresses = SelectServiceAddresses(local, key.get());
        // The values each connection reads are read now too, so that one
        // that cannot be read stops the start rather than every transfer
        // taking a built-in pace.
        ReadTransferSettings(key.get());
        // Checked after every value is read: a store that broke half-way
        // would have left the rest, the secure modes among them, at their
        // built-in values, and a value that is there but does not fit its
        // reader would read as one. Settings that are not there at all,
        // with no shipped values in their place, stop it too.
        if (key && !key->Problem().empty()) unreadable = "settings it cannot read: " + key->Problem();
        else if (key && !key->Missing().empty()) unreadable = "settings that are missing: " + key->Missing();
    }
    if (!unreadable.empty()) return false;
    host_.Configure(settings);
    std::string reason;
    if (!engine_.OpenSockets(UnicastConfig::FromSettings(settings, addresses), code, reason)) {
        host_.ReportStartFailure(reason);
        return false;
    }
    // Unicast and multicast transfers draw on one set of descriptors.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        descriptors_.SetCapacity(TransferLimits::DescriptorRoom(files.rlim_cur));
        engine_.SetDescriptorBudget(&descriptors_);
        multicast_.SetDescriptorBudget(&descriptors_);
    }
    if (settings.logToFile) {
        paths::MakeDirs(paths::LogDir());  // the default place, when nothing else is stored
        host_.OpenLogFile(LocalPath(settings.LogFilePath()));
    }
    if (!engine_.StartReceiver(code, reason)) {
        host_.ReportStartFailure(reason);
        engine_.Stop();
        return false;
    }
    if (settings.multicastEnabled) {
        // Without its socket or threads the service runs unicast only.
        auto key = openKey_ ? openKey_() : nullptr;
        if (!multicast_.Start(MulticastConfig::FromSettings(settings, key.get()), reason)) {
            host_.ReportMulticastDisabled(reason);
        } else if (!multicast_.StartTicker()) {
            multicast_.Stop();
            host_.ReportMulticastDisabled("the multicast worker thread could not be started");
        }
    }
    return true;
}

void TftpService::ServiceMain(const std::vector<std::string>&) {
    status_ = svc::RegisterServiceCtrlHandler(kServiceName, [this](svc::DWORD c) { ControlHandler(c); });
    if (!status_) return;
    SetStatus(svc::SERVICE_START_PENDING, 0, 1, 0, 0);
    // Run as root (a record without an account, or with root's), the service
    // would serve, receive and log where settings others may write say.
    if (std::string why = svc::RootOnSettingsOthersMayWrite(); !why.empty()) {
        reporter_.Report(kEvUnableToStart, evlog::Type::Error,
                         {"settings that others than root may change while it runs as root: " + why +
                          ". " + hints::RecordWithAccountAdvice(kServiceName, ProgramPath())});
        SetStatus(svc::SERVICE_STOPPED, svc::ERROR_CANTREAD, 0, 7, 0);
        return;
    }
    RegisterEventSource(ProgramPath());
    int code = kStartOk;
    std::string unreadable;
    if (!StartEngine(code, unreadable)) {
        if (!unreadable.empty()) {
            // Said whatever fEventNoStart holds: that switch could not be read either.
            reporter_.Report(kEvUnableToStart, evlog::Type::Error, {unreadable});
            SetStatus(svc::SERVICE_STOPPED, svc::ERROR_CANTREAD, 0, 7, 0);
            return;
        }
        SetStatus(svc::SERVICE_STOPPED, 0, 0, 7, static_cast<svc::DWORD>(code));
        return;
    }
    SetStatus(svc::SERVICE_START_PENDING, 0, 2, 0, 0);
    SetStatus(svc::SERVICE_START_PENDING, 0, 3, 0, 0);
    std::string reason;
    if (!engine_.StartWorker(code, reason)) {
        host_.ReportStartFailure(reason);
        // The receive thread and the sockets go before the service says it
        // has stopped, so that a new start finds the port free.
        multicast_.Stop();
        engine_.Stop();
        {
            std::lock_guard<std::mutex> lock(handlerMu_);
            stopped_ = true;
        }
        SetStatus(svc::SERVICE_STOPPED, 0, 0, 7, kStartThreadFailed);
        return;
    }
    host_.NoteServiceStarted();
    SetStatus(svc::SERVICE_RUNNING, 0, 0, 0, 0);
    std::unique_lock<std::mutex> lock(stopMu_);
    stopCv_.wait(lock, [&] { return stopSignalled_; });
}

void TftpService::ControlHandler(svc::DWORD control) {
    // The service layer hands us one control at a time and answers any other
    // that comes meanwhile as busy; this lock keeps that true for SIGTERM too.
    std::lock_guard<std::mutex> lock(handlerMu_);
    switch (control) {
        case svc::SERVICE_CONTROL_STOP: Stop(); break;
        case svc::SERVICE_CONTROL_PAUSE: Pause(); break;
        case svc::SERVICE_CONTROL_CONTINUE: Continue(); break;
        case svc::SERVICE_CONTROL_SHUTDOWN: break;  // the machine goes down: nothing to save
        default: {
            svc::DWORD state;
            {
                std::lock_guard<std::mutex> s(statusMu_);
                state = currentState_;
            }
            SetStatus(state, 0, 0, 0, 0);
            break;
        }
    }
}

void TftpService::WaitForDownloads(svc::DWORD state, svc::DWORD accepted) {
    using Clock = std::chrono::steady_clock;
    // A request accepted now would prolong the wait, and a client that keeps
    // asking would hold it for ever.
    engine_.RefuseRequests(true);
    svc::DWORD checkpoint = 1;
    SetStatus(state, 0, checkpoint, accepted, 0);
    const auto giveUp = Clock::now() + kDownloadWaitLimit;
    auto nextCheckpoint = Clock::now() + kCheckpointWait;
    // A client that has fallen silent would hold the wait until its own
    // time-out, which it may have asked to be 255 seconds: its download ends
    // as aborted instead. Whatever is still live at the limit ends so too.
    while (!engine_.WaitForNoDownloads(kSilenceCheck)) {
        engine_.AbortSilentDownloads(kSilentTicks);
        if (Clock::now() >= giveUp) break;
        if (Clock::now() >= nextCheckpoint) {
            SetStatus(state, 0, ++checkpoint, accepted, 0);
            nextCheckpoint += kCheckpointWait;
        }
    }
}

void TftpService::Stop() {
    if (stopped_) return;  // a second stop never runs the stop path again
    // Before held threads go on: requests that waited in the sockets during a
    // pause are not taken either.
    engine_.RefuseRequests(true);
    if (paused_) {
        engine_.Continue();
        multicast_.Continue();
        paused_ = false;
    }
    WaitForDownloads(svc::SERVICE_STOP_PENDING, 0);
    // Live unicast transfers end (and are logged) first, then the multicast
    // ones, which are not waited for.
    engine_.Stop();
    multicast_.Stop();
    stopped_ = true;
    {
        std::lock_guard<std::mutex> lock(stopMu_);
        stopSignalled_ = true;
        stopCv_.notify_all();
    }
    SetStatus(svc::SERVICE_STOPPED, 0, 0, 0, 0);
    host_.NoteServiceStopped();
}

void TftpService::Pause() {
    if (stopped_) return;
    if (!paused_) {
        WaitForDownloads(svc::SERVICE_PAUSE_PENDING, svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_SHUTDOWN);
        engine_.Pause();
        // A download accepted while the wait ended, or one that outlasted
        // it, would stay live with its reaper held, and a later stop or
        // pause would wait for it in vain: it ends here, with its line.
        engine_.EndDownloads();
        // Requests that come while paused wait in the sockets until continue.
        engine_.RefuseRequests(false);
        // Multicast requests and acknowledgements go on; its tick waits.
        multicast_.Pause();
        paused_ = true;
    }
    // A pause while paused has nothing to wait for.
    SetStatus(svc::SERVICE_PAUSED, 0, 0, 0, 0);
    host_.NoteServicePaused();
}

void TftpService::Continue() {
    if (stopped_) return;
    SetStatus(svc::SERVICE_CONTINUE_PENDING, 0, 1, 0, 0);
    engine_.Continue();
    multicast_.Continue();
    SetStatus(svc::SERVICE_RUNNING, 0, 0, 0, 0);
    host_.NoteServiceContinued();
    paused_ = false;
}

}  // namespace tftp
