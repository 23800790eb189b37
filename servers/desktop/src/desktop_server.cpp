#include "desktop/desktop_server.h"

#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/reg.h"
#include "platform/svc.h"

namespace servers::desktop {

const DesktopTraits kBootpDesktop = {
    ServerKind::Bootp, "bootp", "Varnel BOOTP Server", "VarnelBOOTP", "v2.11 build 2",
    "BOOTP Files (bootp*);;All Files (*)", 50, 51};
const DesktopTraits kPxeDesktop = {
    ServerKind::Pxe, "pxedesk", "Varnel PXE Server", "VarnelPXE", "v1.11 build 2",
    "BOOTPTAB files (bootptab*);;All Files (*)", 57, 58};

namespace {

constexpr uint64_t kTickMs = 1000;
constexpr uint64_t kReopenDelayMs = 500;

// The DHCP servers looked for, as the boxes name them.
std::string DhcpServices() {
    std::string names;
    for (const auto& unit : KnownDhcpServices()) {
        if (!names.empty()) names += ", ";
        names += unit.substr(0, unit.rfind(".service"));
    }
    return names;
}

std::string DhcpRunsText() {
    return "A DHCP server is currently running (a program holds UDP port 67, or one of the services " +
           DhcpServices() +
           " is active),\nand the PXE server is configured for Proxy DHCP.\n\n"
           "You do not need Proxy DHCP if you are running PXE\non the same server as DHCP.\n\n"
           "See Help for more information.";
}

std::string DhcpMissingText() {
    return "No DHCP server is running on this server (no program holds UDP port 67 and none of the services " +
           DhcpServices() +
           " is active); in order to use PXE you need to enable Proxy DHCP on the server.\n\n"
           "Do you want to enable Proxy DHCP?";
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Every record is looked at and its name compared exactly: the service layer
// itself finds names in any letter case.
ServiceState QueryServiceState(const std::string& name) {
    std::vector<svc::ENUM_SERVICE_STATUS> services;
    if (svc::EnumServicesStatus(services) != svc::NO_ERROR) return ServiceState::Unknown;
    for (const auto& service : services) {
        if (service.serviceName != name) continue;
        return service.status.dwCurrentState == svc::SERVICE_RUNNING ? ServiceState::Running : ServiceState::Present;
    }
    return ServiceState::Absent;
}

DesktopServer::DesktopServer(const DesktopTraits& traits, ev::EventLoop& loop, DesktopPrompts& prompts,
                             DesktopProbes probes)
    : traits_(traits), reactor_(loop), prompts_(prompts), probes_(std::move(probes)) {
    SocketSetHooks hooks;
    hooks.message = [this](const std::string& text) { Error(text); };
    hooks.line = [this](const std::string& text) { Line(text); };
    hooks.state = [this](ServerState& state) {
        state.table = table_.get();
        state.serving = serving_;
    };
    set().SetHooks(std::move(hooks));
    if (probes_.interfaces) set().SetInterfaceSource(probes_.interfaces);
}

DesktopServer::~DesktopServer() {
    reactor_.Cancel(timer_);
    reactor_.Cancel(reopen_);
    set().Close();
}

SocketSetBase& DesktopServer::set() {
    if (traits_.kind == ServerKind::Bootp) return bootpSet_;
    return pxeSet_;
}

void DesktopServer::Error(const std::string& text, const std::string& title) {
    prompts_.Message(title.empty() ? traits_.title : title, text, Icon::Error);
}

bool DesktopServer::broadcast() const { return bootpSet_.broadcast(); }
bool DesktopServer::proxy() const { return settings_.proxy; }

// The Broadcast flag lives in the socket set alone; the settings copy is
// refreshed from it before every write, so a toggle is never undone by a
// later write of the other settings.
long DesktopServer::WriteSettings() {
    settings_.broadcast = bootpSet_.broadcast();
    return WriteServerSettings(traits_.kind, settings_);
}

bool DesktopServer::ServiceAllowsStart() {
    switch (probes_.service(traits_.serviceName)) {
        case ServiceState::Unknown: return false;
        case ServiceState::Running:
            Error(std::string("The service version of the ") + (traits_.kind == ServerKind::Bootp ? "Varnel BOOTP" : "Varnel PXE") +
                  " server is currently running.  You must stop the service (svcctl stop " + traits_.serviceName +
                  ") before you can run this program.  If you want to configure the service, please use the " +
                  (traits_.kind == ServerKind::Bootp ? "BOOTP" : "PXE") + " settings applet.");
            return false;
        default: return true;
    }
}

void DesktopServer::CheckDhcpServer() {
    const bool runs = probes_.dhcpServerRuns();
    if (runs && settings_.proxy) {
        prompts_.Message(traits_.title, DhcpRunsText(), Icon::Error, kDhcpHelpContext);
        settings_.proxy = false;
    } else if (!runs && !settings_.proxy) {
        settings_.proxy = prompts_.AskYesNo(traits_.title, DhcpMissingText(), kDhcpHelpContext);
    } else {
        return;
    }
    Stored(WriteSettings());
}

bool DesktopServer::Stored(long rc, const std::string& title) {
    if (rc == reg::ERROR_SUCCESS) return true;
    Error(SettingsWriteFailure(rc), title);
    return false;
}

bool DesktopServer::StartSet() {
    // The helper is started once, at the first start-up, and serves the
    // program's whole life (the adapters' sockets are opened again later).
    if (!binder_) {
        std::string problem;
        binder_ = probes_.startBinder ? probes_.startBinder(problem) : std::make_unique<netbind::LocalBinder>();
        if (!binder_) {
            Error(problem);
            return false;
        }
        const std::string warning = netbind::CapabilityWarning(binder_.get(), netbind::kAllCapabilities);
        if (!warning.empty()) prompts_.Message(traits_.title, warning, Icon::Information);
        set().SetBinder(binder_.get());
    }
    if (traits_.kind == ServerKind::Bootp) return bootpSet_.Start(reactor_);
    pxeSet_.SetProxy(settings_.proxy);
    return pxeSet_.Start(reactor_);
}

bool DesktopServer::ReadSettings() {
    std::string unreadable;
    if (ReadServerSettings(traits_.kind, settings_, unreadable)) return true;
    // Serving on the built-in values would ignore the administrator's choices.
    Error("The settings cannot be read:\n" + unreadable + "\n\nThe program does not start without them.");
    return false;
}

bool DesktopServer::Start() {
    if (traits_.kind == ServerKind::Bootp) {
        if (!ServiceAllowsStart() || !ReadSettings()) return false;
    } else {
        if (!ReadSettings() || !ServiceAllowsStart()) return false;
        CheckDhcpServer();
    }
    log_.Configure(settings_.logging, settings_.logFile, settings_.logSizeKb);
    if (!StartSet()) return false;
    settings_.broadcast = bootpSet_.broadcast();
    LineStamped(" - Program started");
    if (settings_.dataFile.empty()) {
        if (!OpenBootFile()) return false;
    } else {
        watch_.Reset();
        Tick();
    }
    StartServing();
    timer_ = reactor_.Every(kTickMs, [this] { Tick(); });
    return true;
}

void DesktopServer::Exit() {
    reactor_.Cancel(timer_);
    reactor_.Cancel(reopen_);
    timer_ = reopen_ = 0;
    table_.reset();
    LineStamped(" - Program exit");
    set().Close();
}

void DesktopServer::Tick() { watch_.Tick(settings_.dataFile, table_, log_); }

void DesktopServer::StartServing() {
    serving_ = true;
    LineStamped(" - Server started");
}

void DesktopServer::StopServing() {
    serving_ = false;
    LineStamped(" - Server stopped");
}

bool DesktopServer::OpenBootFile() {
    const auto chosen = prompts_.ChooseBootFile(BootFileStartFolder(settings_.dataFile));
    if (!chosen || !FileExists(*chosen)) return false;
    // Refused, never cut: the cut path would name another file.
    if (chosen->size() > kMaxPathLength) {
        prompts_.Message(traits_.title, kLongDataPathText + *chosen, Icon::Error);
        return false;
    }
    settings_.dataFile = *chosen;
    // The watch loads it now and records its time, so the next tick does not
    // load it again; a file that cannot be read leaves the table in use.
    watch_.Reset();
    Tick();
    // Served from now on even when it cannot be stored; the box says so.
    Stored(WriteSettings());
    return true;
}

void DesktopServer::ToggleBroadcast() {
    const bool before = bootpSet_.broadcast();
    bootpSet_.SetBroadcast(!before);
    if (!Stored(bootpSet_.SaveSelection())) bootpSet_.SetBroadcast(before);
    settings_.broadcast = bootpSet_.broadcast();
}

void DesktopServer::ToggleProxy() {
    if (!settings_.proxy && probes_.dhcpServerRuns()) {
        prompts_.Message(traits_.title,
                         "DHCP is currently running on this server, you can't enable Proxy DHCP on a DHCP server.",
                         Icon::Information);
        return;
    }
    settings_.proxy = !settings_.proxy;
    if (!Stored(WriteSettings())) {
        settings_.proxy = !settings_.proxy;
        return;
    }
    prompts_.Message(traits_.title, "Please restart the program to change the Proxy configuration.", Icon::Information);
}

bool DesktopServer::AcceptLogFile(const LogFileForm& form) {
    const ServerSettings before = settings_;
    const std::string problem = AcceptLogFileForm(form, settings_);
    if (!problem.empty()) {
        Error(problem, kLogFileTitle);
        return false;
    }
    if (!Stored(WriteSettings(), kLogFileTitle)) {
        settings_ = before;
        return false;
    }
    log_.Configure(settings_.logging, settings_.logFile, settings_.logSizeKb);
    return true;
}

void DesktopServer::ViewLog(const std::string& path) {
    // The viewer's end is awaited on the loop: a viewer that finds no
    // program for the file (xdg-open exits 3) says so in a box.
    const std::string viewer = LogViewerProgram();
    auto start = [this, viewer](const std::vector<std::string>& argv) {
        return children_.Start(argv, [this, viewer](int code) {
            if (code != 0) Error(ViewerFailedText(viewer, code), kViewLogFileTitle);
        });
    };
    const std::string problem = ViewLogFile(path, start);
    if (!problem.empty()) Error(problem, kViewLogFileTitle);
}

std::vector<AdapterRow> DesktopServer::Adapters() const {
    return AdapterRowsOf(traits_.kind == ServerKind::Bootp ? static_cast<const SocketSetBase&>(bootpSet_) : pxeSet_);
}

bool DesktopServer::AcceptAdapters(const std::vector<bool>& checked) {
    std::vector<bool> before;
    for (const auto& entry : set().entries()) before.push_back(entry.selected);
    const std::string problem = AcceptAdapterRows(checked, set());
    if (!problem.empty()) {
        Error(problem, kAdaptersTitle);
        return false;
    }
    if (!Stored(set().SaveSelection(), kAdaptersTitle)) {
        for (size_t i = 0; i < before.size(); ++i) set().entries()[i].selected = before[i];
        return false;
    }
    // Closing a socket always releases it here, so there is no failed close
    // to report. The sockets are opened again after the wait without holding
    // up the window; a second OK meanwhile restarts the wait.
    set().Close();
    reactor_.Cancel(reopen_);
    reopen_ = reactor_.After(kReopenDelayMs, [this] {
        reopen_ = 0;
        if (traits_.kind == ServerKind::Bootp) bootpSet_.OpenSockets(reactor_);
        else pxeSet_.Open(reactor_);
    });
    return true;
}

void DesktopServer::EditBootptab(const std::string* selectedLine) {
    const std::string problem = EditBootptabEntry(selectedLine, traits_.kind, settings_.dataFile, probes_.spawn);
    if (!problem.empty()) Error(problem);
}

std::string DesktopServer::AboutText() const { return std::string(traits_.title) + "\n" + traits_.version; }

}  // namespace servers::desktop
