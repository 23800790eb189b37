#include "app_rules.h"

#include "tabeditor/boot_record.h"

#include <cctype>

namespace tabeditor {

std::optional<std::string> HandOffNode(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    const std::string& arg = arguments[1];
    if (arg.size() != 13 || arg[0] != '/') return std::nullopt;
    for (size_t i = 1; i < arg.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(arg[i]))) return std::nullopt;
    return arg.substr(1);
}

std::string DefaultBootptabPath(const std::string& programDir) {
    std::string dir = programDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + "bootptab";
}

PreferencesValues PreferencesOpening(const CEditorSettings& settings) {
    PreferencesValues v;
    v.pxe = settings.pxe();
    v.multiLine = settings.core.singleFormat != 0;
    v.lf = settings.core.lf != 0;
    if (!v.pxe && settings.core.ip != 0) v.ip = BootRecord::FormatIp(settings.core.ip);
    return v;
}

bool ApplyPreferences(CEditorSettings& settings, const PreferencesValues& values) {
    const int32_t before = settings.application;
    settings.core.singleFormat = values.multiLine ? 1 : 0;
    settings.core.lf = values.lf ? 1 : 0;
    // The field is read in PXE mode too: an address typed there is kept.
    settings.core.ip = BootRecord::ParseIp(values.ip);
    settings.application = values.pxe ? kPxe : kBootp;
    settings.Save();
    return settings.application != before;
}

void KeepRunningMode(CEditorSettings& settings) {
    settings.application = settings.pxe() ? kPxe : kBootp;
    CEditorSettings::WriteInt("Application", settings.application);
}

}  // namespace tabeditor

namespace tabeditor {
std::string MainCaption(const std::string& title) {
    if (title.empty() || title.front() == ' ') return "Tabwright - Untitled" + title;
    return "Tabwright - " + title;
}
}  // namespace tabeditor
