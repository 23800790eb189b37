// Which of the machine's IPv4 addresses tftpdesk listens on: the stored list
// bIPAddresses, and the Network Adapters dialog (132) as its fallback.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tftp/desk/settings_pages.h"

namespace tftp::desk {

inline constexpr size_t kMaxLocalAddresses = 31;
inline constexpr const char* kCheckOneInterface = "Please check at least one network interface !";
inline constexpr const char* kStopBeforeSelecting = "Please stop the server before you make a selection.";
inline constexpr const char* kNoHostInformation = "Error: fail to get host information";

// "a.b.c.d" of a host-order address, each byte unsigned.
std::string FormatDottedAddress(uint32_t hostOrder);

// The machine's addresses in host order, kernel order, loopback left out.
std::vector<uint32_t> LocalAddresses();

// Shows dialog 132 with nothing ticked; the selection on OK, nullopt on Cancel.
using AdapterDialog = std::function<std::optional<std::vector<uint32_t>>(const std::vector<uint32_t>& local)>;

// The addresses for the next start of serving (host order; {0} is all).
std::vector<uint32_t> SelectListenAddresses(const std::vector<uint32_t>& local, TftpKey* key,
                                            const AdapterDialog& dialog);

// The rules of dialog 132.
class AdapterChoice {
public:
    AdapterChoice(std::vector<uint32_t> local, const std::vector<uint32_t>& selection);

    size_t size() const { return local_.size(); }
    uint32_t address(size_t i) const { return local_[i]; }
    bool ticked(size_t i) const { return ticked_[i]; }
    // A sole adapter cannot be unticked.
    void SetTicked(size_t i, bool on);
    // OK: the message when nothing is ticked (the dialog stays); otherwise the
    // selection is stored in bIPAddresses and nothing is returned. `stored`
    // tells whether the key took it.
    std::optional<std::string> Accept(SettingsKey* key, bool* stored = nullptr);
    std::vector<uint32_t> Selection() const;

private:
    std::vector<uint32_t> local_;
    std::vector<bool> ticked_;
};

}  // namespace tftp::desk
