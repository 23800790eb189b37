#include "applets/applet_app.h"

#include <cstring>
#include <sys/stat.h>

#include "platform/hints.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/reg.h"
#include "platform/svc.h"
#include "desktop/desktop_rules.h"
#include "servers/socket_sets.h"

namespace applets {
namespace {


const AppletTraits kBootp{AppletKind::Bootp,
                          "Software\\Varnel\\Ovalgate\\BOOTP",
                          "VarnelBOOTP",
                          "Broadcast",
                          "Broa&dcast Replies",
                          "Varnel-BOOTP.log",
                          "bootpanel",
                          1,
                          "Varnel BOOTP",
                          "Configure the Varnel BOOTP service.",
                          "Error:\r\nThe Varnel BOOTP service is not installed.",
                          "Warning:\r\nThe Varnel BOOTP service is currently not running, do you want to continue?",
                          "v2.11 build 2",
                          4,
                          50,
                          51};

const AppletTraits kPxe{AppletKind::Pxe,
                        "Software\\Varnel\\Ovalgate\\PXE",
                        "VarnelPXE",
                        "Proxy",
                        "&Proxy DHCP",
                        "Varnel-PXE.log",
                        "pxepanel",
                        3000,
                        "Varnel PXE",
                        "Configure the Varnel PXE service.",
                        "Error:\r\nThe Varnel PXE service is not installed.",
                        "Warning:\r\nThe Varnel PXE service is currently not running, do you want to continue?",
                        "v1.11 build 2",
                        4,
                        57,
                        58};

// Only the exact text "Yes" is on.
bool YesNo(const reg::Key& key, const char* name) {
    std::string v;
    return key.GetString(name, v) == reg::ERROR_SUCCESS && v == "Yes";
}

// The box text for a path over the length limit, or "". Such a path is
// refused, never cut: the cut path names another file.
std::string LongPathReason(const char* what, const std::string& path) {
    constexpr size_t limit = servers::kMaxPathLength;
    if (path.size() <= limit) return "";
    return std::string("The ") + what + " path is longer than " + std::to_string(limit) + " characters (" +
           std::to_string(path.size()) + ").";
}

// The servers' rule: names that begin with "Adapter", with case.
bool IsAdapterValue(const std::string& name) { return servers::IsAdapterValueName(name); }

// The entry named `name` (exact, with case); null when there is none.
const svc::ENUM_SERVICE_STATUS* FindService(const std::vector<svc::ENUM_SERVICE_STATUS>& all, const char* name) {
    for (const auto& e : all) {
        if (e.serviceName == name) return &e;
    }
    return nullptr;
}

std::string WriteFailure(long rc) {
    // The store's own report names the file and the reason; a user outside
    // the administrators' group is told how to become one.
    std::string detail = reg::LastError();
    if (detail.empty())
        detail = rc == reg::ERROR_ACCESS_DENIED ? "Access is denied."
                                                : "The settings could not be written (error " + std::to_string(rc) + ").";
    return rc == reg::ERROR_ACCESS_DENIED ? detail + priv::AdminGroupHintFor(EACCES) : detail;
}

}  // namespace

const AppletTraits& TraitsOf(AppletKind kind) { return kind == AppletKind::Pxe ? kPxe : kBootp; }

CAppletApp::CAppletApp(AppletKind kind) : traits_(&TraitsOf(kind)) {}

bool CAppletApp::ServiceCheck(Prompts& prompts) const {
    std::vector<svc::ENUM_SERVICE_STATUS> all;
    if (svc::EnumServicesStatus(all) != svc::NO_ERROR) return false;
    const auto* found = FindService(all, traits_->serviceName);
    if (!found) {
        prompts.Error(traits_->name, traits_->notInstalled);
        return false;
    }
    if (found->status.dwCurrentState == svc::SERVICE_RUNNING) return true;
    return prompts.YesNo(traits_->name, traits_->notRunning);
}

void CAppletApp::DhcpServerCheck(Prompts& prompts) {
    if (traits_->kind != AppletKind::Pxe) return;
    // A service list that cannot be had means nothing is done.
    std::vector<svc::ENUM_SERVICE_STATUS> all;
    if (svc::EnumServicesStatus(all) != svc::NO_ERROR) return;
    const auto* found = FindService(all, kDhcpServiceName);
    dhcpServerRunning = (found && found->status.dwCurrentState == svc::SERVICE_RUNNING) ||
                        (otherDhcpServer && otherDhcpServer());
    if (!dhcpServerRunning) return;
    if (mode) prompts.Error(traits_->name, kDhcpRunningText);
    mode = false;
}

bool CAppletApp::DhcpServiceActive() {
    for (const auto& unit : servers::desktop::KnownDhcpServices()) {
        struct stat st {};
        if (lstat(("/run/systemd/units/invocation:" + unit).c_str(), &st) == 0) return true;
    }
    return false;
}

void CAppletApp::SetLocalAddresses(const std::vector<uint32_t>& list) {
    addresses = {};
    addressCount = std::min(list.size(), kMaxAddresses);
    for (size_t i = 0; i < addressCount; ++i) addresses[i].address = list[i];
}

std::vector<uint32_t> CAppletApp::HostAddresses() {
    std::vector<uint32_t> out;
    for (const auto& i : net::LocalInterfaces()) out.push_back(i.address);
    return out;
}

void CAppletApp::ReadSettings() {
    dataFile.clear();
    installPath.clear();
    mode = logFound = logMissing = logging = false;
    logFile.clear();
    logSizeKb = 0;
    helpFile.clear();
    for (auto& a : addresses) a.selected = false;

    reg::Key key;
    if (reg::Key::Open(reg::HKEY_LOCAL_MACHINE, traits_->key, key) != reg::ERROR_SUCCESS) return;
    std::string text;
    // The paths are shown whole, so that the pages refuse an over-long one
    // instead of storing a cut one; an over-long "Path" counts as absent.
    if (key.GetString("Path", text) == reg::ERROR_SUCCESS && text.size() <= servers::kMaxPathLength) installPath = text;
    if (key.GetString("Data file", text) == reg::ERROR_SUCCESS) dataFile = text;
    mode = YesNo(key, traits_->modeValue);
    logFound = YesNo(key, "LogFound");
    logMissing = YesNo(key, "LogMissing");
    logging = YesNo(key, "Logging");
    if (key.GetString("Log file", text) == reg::ERROR_SUCCESS) logFile = text;
    uint32_t size = 0;
    if (key.GetDword("Log size", size) == reg::ERROR_SUCCESS) logSizeKb = size;

    // Without "Path" the default log would be a name relative to whatever
    // folder the applet runs in; the suite's log folder stands in.
    const std::string folder = installPath.empty() ? paths::LogDir() + "/" : installPath;
    if (logFile.empty()) {
        logFile = folder + traits_->defaultLogName;
        logSizeKb = 1;
    }

    // Each "Adapter*" value selects the local address equal to its first 4
    // bytes; shorter data names no address.
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    for (uint32_t i = 0; key.EnumValue(i, name, &type, &data) == reg::ERROR_SUCCESS; ++i) {
        if (!IsAdapterValue(name) || data.size() < 4) continue;
        uint32_t address = 0;
        std::memcpy(&address, data.data(), 4);
        for (size_t a = 0; a < addressCount; ++a) {
            if (addresses[a].address == address) addresses[a].selected = true;
        }
    }
    helpFile = folder + traits_->helpProgram + ".html";
}

std::string CAppletApp::WriteSettings() const {
    for (const auto& reason : {LongPathReason("data file", dataFile), LongPathReason("log file", logFile)})
        if (!reason.empty()) return reason;
    reg::Key key;
    long rc = reg::Key::Create(reg::HKEY_LOCAL_MACHINE, traits_->key, key);
    if (rc != reg::ERROR_SUCCESS) return WriteFailure(rc);
    auto yesNo = [](bool on) { return on ? "Yes" : "No"; };
    const std::pair<const char*, std::string> strings[] = {
        {traits_->modeValue, yesNo(mode)}, {"LogFound", yesNo(logFound)}, {"LogMissing", yesNo(logMissing)},
        {"Data file", dataFile},          {"Logging", yesNo(logging)},   {"Log file", logFile},
    };
    for (const auto& [name, value] : strings) {
        if ((rc = key.SetString(name, value)) != reg::ERROR_SUCCESS) return WriteFailure(rc);
    }
    if ((rc = key.SetDword("Log size", logSizeKb)) != reg::ERROR_SUCCESS) return WriteFailure(rc);

    // With no local address there was nothing to choose from: the stored
    // choice stays for when the adapters are back.
    if (addressCount == 0) return "";
    std::vector<std::string> old;
    std::string name;
    uint32_t type = 0;
    for (uint32_t i = 0; key.EnumValue(i, name, &type, nullptr) == reg::ERROR_SUCCESS; ++i) {
        if (IsAdapterValue(name)) old.push_back(name);
    }
    for (const auto& n : old) {
        if ((rc = key.DeleteValue(n)) != reg::ERROR_SUCCESS) return WriteFailure(rc);
    }
    unsigned number = 0;
    for (size_t a = 0; a < addressCount; ++a) {
        if (!addresses[a].selected) continue;
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &addresses[a].address, 4);
        rc = key.SetValue("Adapter" + std::to_string(number++), reg::REG_BINARY, bytes.data(), 4);
        if (rc != reg::ERROR_SUCCESS) return WriteFailure(rc);
    }
    return "";
}

long CAppletApp::SendReconfigure() const {
    svc::SERVICE_STATUS status;
    return svc::ControlService(traits_->serviceName, 200, &status);
}

}  // namespace applets
