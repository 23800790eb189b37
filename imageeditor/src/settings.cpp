/*
 * Loads and stores the settings as text values under one key in the user's registry hive. Path
 * doubles as the mark of an earlier run: while it is empty, LoadSettings leaves the flags alone.
 * SaveSettings goes through a replaceable writer, so callers can put their own in place of
 * WriteSetting.
 */
#include "imageeditor/settings.h"

#include <cstring>
#include <utility>

#include "platform/reg.h"

namespace imageeditor {

std::string ReadSetting(std::string_view name) {
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kSettingsKey, key) != reg::ERROR_SUCCESS) return {};
    char buffer[256] = {};
    // Goes in as the buffer's capacity and comes back as the value's length.
    uint32_t size = sizeof buffer;
    // The value's type is not looked at: its bytes are read as text.
    if (key.QueryValue(name, nullptr, buffer, &size) != reg::ERROR_SUCCESS) return {};
    // Stops at the first zero byte, or at size when the value has none.
    return std::string(buffer, strnlen(buffer, size));
}

std::string WriteSetting(std::string_view name, std::string_view value) {
    reg::Key key;
    reg::LONG result = reg::Key::Create(reg::HKEY_CURRENT_USER, kSettingsKey, key);
    // Each step runs only after the last succeeded, so result keeps the first failure.
    if (result == reg::ERROR_SUCCESS) result = key.SetString(name, value);
    if (result == reg::ERROR_SUCCESS) return {};
    std::string reason = reg::LastError();
    if (reason.empty()) reason = "Error " + std::to_string(result) + ".";
    return "Error:\nThe setting \"" + std::string(name) + "\" could not be stored in " +
           reg::HivePath(reg::HKEY_CURRENT_USER) + ".\n\n" + reason;
}

AppSettings LoadSettings() {
    AppSettings s;
    s.path = ReadSetting("Path");
    if (!s.path.empty()) {
        s.networks.netware = FlagOn(ReadSetting("NetWare"));
        s.networks.tcpip = FlagOn(ReadSetting("TCP/IP"));
        s.networks.pxe = FlagOn(ReadSetting("PXE"));
    }
    return s;
}

std::string SaveSettings(const AppSettings& s, const SettingWriter& write) {
    auto yesNo = [](bool on) { return on ? "Yes" : "No"; };
    // Path goes last: if a first save fails on a flag, no Path exists and the next start still
    // counts as the first run.
    const std::pair<const char*, std::string> values[] = {{"NetWare", yesNo(s.networks.netware)},
                                                          {"TCP/IP", yesNo(s.networks.tcpip)},
                                                          {"PXE", yesNo(s.networks.pxe)},
                                                          {"Path", s.path}};
    for (const auto& [name, value] : values)
        if (std::string error = write(name, value); !error.empty()) return error;
    return {};
}

}  // namespace imageeditor
