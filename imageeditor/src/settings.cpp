#include "imageeditor/settings.h"

#include <cstring>

#include "platform/reg.h"

namespace imageeditor {

std::string ReadSetting(std::string_view name) {
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kSettingsKey, key) != reg::ERROR_SUCCESS) return {};
    char buffer[256] = {};
    uint32_t size = sizeof buffer;
    // The value's type is not looked at: its bytes are read as text.
    if (key.QueryValue(name, nullptr, buffer, &size) != reg::ERROR_SUCCESS) return {};
    return std::string(buffer, strnlen(buffer, size));
}

void WriteSetting(std::string_view name, std::string_view value) {
    reg::Key key;
    if (reg::Key::Create(reg::HKEY_CURRENT_USER, kSettingsKey, key) != reg::ERROR_SUCCESS) return;
    key.SetString(name, value);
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

void SaveSettings(const AppSettings& s, const SettingWriter& write) {
    auto yesNo = [](bool on) { return on ? "Yes" : "No"; };
    write("NetWare", yesNo(s.networks.netware));
    write("TCP/IP", yesNo(s.networks.tcpip));
    write("PXE", yesNo(s.networks.pxe));
    write("Path", s.path);
}

}  // namespace imageeditor
