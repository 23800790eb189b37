#include "app_rules.h"

#include "tabeditor/boot_record.h"

#include <cctype>

namespace tabeditor {

std::optional<HandOff> ParseHandOff(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments.size() > 3) return std::nullopt;
    const std::string& arg = arguments[1];
    if (arg.size() != 13 || arg[0] != '/') return std::nullopt;
    HandOff handOff;
    for (size_t i = 1; i < arg.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(arg[i]);
        if (!std::isxdigit(c)) return std::nullopt;
        handOff.node += static_cast<char>(std::toupper(c));
    }
    if (arguments.size() == 3) handOff.file = arguments[2];
    return handOff;
}

std::string DefaultBootptabPath(const std::string& programDir, const std::string& etcDir) {
    std::string dir = programDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const bool installed = dir == "/bin" || (dir.size() > 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0);
    if (installed) dir = etcDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + "bootptab";
}

PreferencesValues PreferencesOpening(const CEditorSettings& settings, bool lf) {
    PreferencesValues v;
    v.pxe = settings.pxe();
    v.multiLine = settings.core.singleFormat != 0;
    v.lf = lf;
    if (!v.pxe && settings.core.ip != 0) v.ip = BootRecord::FormatIp(settings.core.ip);
    return v;
}

std::string ApplyPreferences(CEditorSettings& settings, const PreferencesValues& values, bool& modeChanged) {
    CEditorSettings chosen = settings;
    chosen.core.singleFormat = values.multiLine ? 1 : 0;
    chosen.core.lf = values.lf ? 1 : 0;
    // The field is read in PXE mode too: an address typed there is kept.
    chosen.core.ip = BootRecord::ParseIp(values.ip);
    chosen.application = values.pxe ? kPxe : kBootp;
    if (std::string error = chosen.Save(); !error.empty()) return error;
    modeChanged = chosen.application != settings.application;
    settings = chosen;
    return "";
}

std::string KeepRunningMode(CEditorSettings& settings) {
    settings.application = settings.pxe() ? kPxe : kBootp;
    return CEditorSettings::WriteInt("Application", settings.application);
}

}  // namespace tabeditor

namespace tabeditor {
std::string MainCaption(const std::string& title) {
    if (title.empty() || title.front() == ' ') return "Tabwright - Untitled" + title;
    return "Tabwright - " + title;
}
}  // namespace tabeditor
