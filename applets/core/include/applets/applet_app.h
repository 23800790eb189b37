// The settings applets' rules, without a window: the service and DHCP-server
// checks, the local address table, and reading and writing the BOOTP or PXE
// key. bootpanel and pxepanel are this code with their own traits.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace applets {

enum class AppletKind { Bootp, Pxe };

struct AppletTraits {
    AppletKind kind;
    const char* key;             // under HKEY_LOCAL_MACHINE
    const char* serviceName;     // "VarnelBOOTP"
    const char* modeValue;       // "Broadcast" or "Proxy"
    const char* modeLabel;       // the Options page's check box
    const char* defaultLogName;  // "Varnel-BOOTP.log"
    const char* helpProgram;     // the help page's name (share/ovalgate/help/NAME.html)
    int icon;                    // for the host's list
    const char* name;            // "Varnel BOOTP": the dialog's title too
    const char* description;     // "Configure the Varnel BOOTP service."
    const char* notInstalled;    // error box when the service has no record
    const char* notRunning;      // question when it does not run
    const char* version;         // for the About box
    int helpOptions, helpAdapters, helpLogging;
};

const AppletTraits& TraitsOf(AppletKind kind);

// The boxes the flow shows. Titles are the applet's name unless given.
class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void Error(const std::string& title, const std::string& text) = 0;
    // Yes/No with the error icon; true for Yes.
    virtual bool YesNo(const std::string& title, const std::string& text) = 0;
};

inline constexpr const char* kDhcpRunningText =
    "A DHCP server service (isc-dhcp-server, kea-dhcp4-server or udhcpd) is currently running,\nand the PXE server is configured for Proxy "
    "DHCP.\n\nYou do not need Proxy DHCP if you are running PXE\non the same server as DHCP.\n\nProxy "
    "DHCP will be disabled.";
inline constexpr const char* kDhcpServiceName = "DHCPServer";

struct LocalAddress {
    uint32_t address = 0;  // network order
    bool selected = false;
};

// The applet's settings while its dialog runs (`CAppletApp` of the Windows
// build): read afresh for every run, written after OK.
class CAppletApp {
public:
    static constexpr size_t kMaxAddresses = 20;

    explicit CAppletApp(AppletKind kind);
    const AppletTraits& traits() const { return *traits_; }

    // True when the service is recorded and runs, or the user chose to go on
    // although it does not run. A missing record shows the error and fails.
    bool ServiceCheck(Prompts& prompts) const;
    // PXE: notes whether a DHCP server runs (the "DHCPServer" service, or
    // what `otherDhcpServer` finds); when it does, Proxy is turned off (with
    // the box when it was on).
    void DhcpServerCheck(Prompts& prompts);
    // The applets set it to DhcpServiceActive; null: the service layer only.
    std::function<bool()> otherDhcpServer;
    // Whether one of Debian's DHCP server services is active (systemd keeps
    // a link per active unit; without systemd there is none). Not a port
    // probe: the PXE service itself holds port 67 with Proxy DHCP on.
    static bool DhcpServiceActive();

    // Fills the address table from `addresses` (network order), at most 20.
    void SetLocalAddresses(const std::vector<uint32_t>& addresses);
    // The IPv4 addresses of this host's interfaces that are up.
    static std::vector<uint32_t> HostAddresses();

    void ReadSettings();
    // Writes the key; "" when saved, else the reason (for "Error:\n" + reason).
    std::string WriteSettings() const;
    // Control 200 to the service; failures are ignored (a stopped service
    // reads the settings when it next starts). Returns the service layer's code.
    long SendReconfigure() const;

    // The settings the pages show and take back.
    bool mode = false;  // Broadcast (BOOTP) or Proxy (PXE)
    bool logFound = false;
    bool logMissing = false;
    std::string dataFile;
    std::string logFile;
    std::string installPath;  // "Path"
    bool logging = false;
    uint32_t logSizeKb = 0;
    bool dhcpServerRunning = false;
    std::array<LocalAddress, kMaxAddresses> addresses{};
    size_t addressCount = 0;
    std::string helpFile;

private:
    const AppletTraits* traits_;
};

}  // namespace applets
