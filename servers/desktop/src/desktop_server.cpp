#include "desktop/desktop_server.h"

#include <sys/stat.h>

#include "platform/paths.h"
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

const char kDhcpRunsText[] =
    "The Microsoft DHCP service is currently running,\nand the PXE server is configured for Proxy DHCP.\n\n"
    "You do not need Proxy DHCP if you are running PXE\non the same server as DHCP.\n\nSee Help for more information.";
const char kDhcpMissingText[] =
    "The Microsoft DHCP service is not running on this server, inorder to use PXE you need to enable Proxy DHCP "
    "on the server.\n\nDo you want to enable Proxy DHCP?";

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
                  " server is currently running.  You must stop the service before you can run the application "
                  "(.EXE).  If you want to configure the service, please use the Control Panel Applet.");
            return false;
        default: return true;
    }
}

void DesktopServer::CheckDhcpServer() {
    const bool runs = probes_.dhcpServerRuns();
    if (runs && settings_.proxy) {
        prompts_.Message(traits_.title, kDhcpRunsText, Icon::Error, kDhcpHelpContext);
        settings_.proxy = false;
    } else if (!runs && !settings_.proxy) {
        settings_.proxy = prompts_.AskYesNo(traits_.title, kDhcpMissingText, kDhcpHelpContext);
    } else {
        return;
    }
    WriteSettings();
}

bool DesktopServer::StartSet() {
    if (probes_.missingCapabilities) {
        const std::string caps =
            CapabilitiesMessage(probes_.missingCapabilities(), paths::ProgramDir() + "/" + traits_.program);
        if (!caps.empty()) prompts_.Message(traits_.title, caps, Icon::Information);
    }
    if (traits_.kind == ServerKind::Bootp) return bootpSet_.Start(reactor_);
    pxeSet_.SetProxy(settings_.proxy);
    return pxeSet_.Start(reactor_);
}

bool DesktopServer::Start() {
    if (traits_.kind == ServerKind::Bootp) {
        if (!ServiceAllowsStart()) return false;
        ReadServerSettings(traits_.kind, settings_);
    } else {
        ReadServerSettings(traits_.kind, settings_);
        if (!ServiceAllowsStart()) return false;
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
    const std::string current = settings_.dataFile;
    const size_t slash = current.rfind('/');
    const std::string folder = slash != std::string::npos && slash > 0 ? current.substr(0, slash) : paths::ProgramDir();
    const auto chosen = prompts_.ChooseBootFile(folder);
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
    WriteSettings();
    return true;
}

void DesktopServer::ToggleBroadcast() {
    bootpSet_.SetBroadcast(!bootpSet_.broadcast());
    settings_.broadcast = bootpSet_.broadcast();
    bootpSet_.SaveSelection();
}

void DesktopServer::ToggleProxy() {
    if (!settings_.proxy && probes_.dhcpServerRuns()) {
        prompts_.Message(traits_.title,
                         "DHCP is currently running on this server, you can't enable Proxy DHCP on a DHCP server.",
                         Icon::Information);
        return;
    }
    settings_.proxy = !settings_.proxy;
    WriteSettings();
    prompts_.Message(traits_.title, "Please restart the program to change the Proxy configuration.", Icon::Information);
}

bool DesktopServer::AcceptLogFile(const LogFileForm& form) {
    const std::string problem = AcceptLogFileForm(form, settings_);
    if (!problem.empty()) {
        Error(problem, kLogFileTitle);
        return false;
    }
    log_.Configure(settings_.logging, settings_.logFile, settings_.logSizeKb);
    WriteSettings();
    return true;
}

void DesktopServer::ViewLog(const std::string& path) {
    const std::string problem = ViewLogFile(path, probes_.spawn);
    if (!problem.empty()) Error(problem, kViewLogFileTitle);
}

std::vector<AdapterRow> DesktopServer::Adapters() const {
    return AdapterRowsOf(traits_.kind == ServerKind::Bootp ? static_cast<const SocketSetBase&>(bootpSet_) : pxeSet_);
}

bool DesktopServer::AcceptAdapters(const std::vector<bool>& checked) {
    const std::string problem = AcceptAdapterRows(checked, set());
    if (!problem.empty()) {
        Error(problem, kAdaptersTitle);
        return false;
    }
    set().SaveSelection();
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
    const std::string problem = EditBootptabEntry(selectedLine, traits_.kind, probes_.spawn);
    if (!problem.empty()) Error(problem);
}

std::string DesktopServer::AboutText() const { return std::string(traits_.title) + "\n" + traits_.version; }

}  // namespace servers::desktop
