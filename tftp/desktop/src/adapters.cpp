/*
 * Turns the machine's IPv4 addresses into the list that serving binds. SelectListenAddresses keeps
 * the local addresses found in the stored bIPAddresses list, asks the dialog when none match, and
 * falls back to {0}. AdapterChoice holds the dialog's ticks, and its Accept writes the list that a
 * later selection reads back.
 */
#include "tftp/desk/adapters.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/net.h"

namespace tftp::desk {

std::string FormatDottedAddress(uint32_t hostOrder) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                  hostOrder & 0xFF);
    return buf;
}

std::vector<uint32_t> LocalAddresses() {
    std::vector<uint32_t> out;
    for (const auto& i : net::LocalInterfaces()) out.push_back(ntohl(i.address));
    return out;
}

std::vector<uint32_t> SelectListenAddresses(const std::vector<uint32_t>& local, TftpKey* key,
                                            const AdapterDialog& dialog) {
    const std::vector<uint32_t> any = {0};
    // A machine with a single address is served on all of them, whatever is stored.
    if (local.size() < 2) return any;
    // Addresses past the 31st are neither matched nor offered.
    std::vector<uint32_t> table(local.begin(), local.begin() + std::min(local.size(), kMaxLocalAddresses));
    std::vector<uint32_t> selected;
    if (key) {
        std::array<uint8_t, 1024> buf{};
        uint32_t size = buf.size();
        if (key->ReadBinary("bIPAddresses", buf.data(), size) == reg::ERROR_SUCCESS) {
            if (auto stored = ParseIPAddressList(buf.data(), std::min<size_t>(size, buf.size()))) {
                // Walking the local table keeps kernel order and drops stored addresses the
                // machine no longer has: local {A, B} with stored {C, B} gives {B}.
                for (uint32_t a : table)
                    if (std::find(stored->begin(), stored->end(), a) != stored->end()) selected.push_back(a);
            }
        }
    }
    if (!selected.empty()) return selected;
    auto chosen = dialog ? dialog(table) : std::nullopt;
    // Cancel, a missing dialog and an empty choice all end in {0}.
    return chosen && !chosen->empty() ? *chosen : any;
}

AdapterChoice::AdapterChoice(std::vector<uint32_t> local, const std::vector<uint32_t>& selection)
    : local_(std::move(local)) {
    if (local_.size() > kMaxLocalAddresses) local_.resize(kMaxLocalAddresses);
    // ticked_ stays index for index with local_, so local_ is cut to size first.
    for (uint32_t a : local_) ticked_.push_back(std::find(selection.begin(), selection.end(), a) != selection.end());
    if (local_.size() == 1) ticked_[0] = true;
}

void AdapterChoice::SetTicked(size_t i, bool on) {
    if (i >= ticked_.size()) return;
    ticked_[i] = on || local_.size() == 1;
}

std::vector<uint32_t> AdapterChoice::Selection() const {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < local_.size(); ++i)
        if (ticked_[i]) out.push_back(local_[i]);
    return out;
}

std::optional<std::string> AdapterChoice::Accept(SettingsKey* key, bool* stored) {
    auto selection = Selection();
    if (selection.empty()) return std::string(kCheckOneInterface);
    auto bytes = BuildIPAddressList(selection);
    // A null key or failed write still returns nullopt; only `stored` tells the caller.
    bool ok = key && key->WriteBinary("bIPAddresses", bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                         reg::ERROR_SUCCESS;
    if (stored) *stored = ok;
    return std::nullopt;
}

}  // namespace tftp::desk
