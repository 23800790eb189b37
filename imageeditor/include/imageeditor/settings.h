// The program's per-user settings: the key "SoftWare\Varnel\Ovalgate\Imagewright"
// in the user hive, four REG_SZ values whose names keep their '/'.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "imageeditor/rules.h"

namespace imageeditor {

inline constexpr char kSettingsKey[] = "SoftWare\\Varnel\\Ovalgate\\Imagewright";

struct AppSettings {
    std::string path;  // the folder last used, ending in '/'; empty: first run
    Networks networks;
};

// A value's text; empty when the key or the value is missing, or when the
// value does not fit the 256-byte buffer it is read into.
std::string ReadSetting(std::string_view name);
// Creates the key when needed. Empty when stored; otherwise the message for
// the user: "Error:", the value, the settings file and the reason.
std::string WriteSetting(std::string_view name, std::string_view value);

// Anything but exactly "No" is on (an absent value too).
inline bool FlagOn(std::string_view text) { return text != "No"; }

// "Path" and, when it is not empty, the three flags.
AppSettings LoadSettings();
// Writes one value: empty when stored, else the message.
using SettingWriter = std::function<std::string(std::string_view name, std::string_view value)>;
// "NetWare", "TCP/IP" and "PXE" ("Yes" or "No"), then "Path"; stops at the
// first value that cannot be stored and gives its message.
std::string SaveSettings(const AppSettings& settings, const SettingWriter& write = WriteSetting);

}  // namespace imageeditor
