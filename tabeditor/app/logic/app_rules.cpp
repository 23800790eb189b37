/*
 * Turns command-line arguments, folder names and dialog values into start-up and Preferences
 * decisions. TakeModeArgument edits the argument list in place and has to run before ParseHandOff,
 * which accepts only two or three arguments with the node in the second. ApplyPreferences changes
 * the caller's settings object only after a successful save, and KeepRunningMode can afterwards
 * put the stored application back.
 */
#include "app_rules.h"

#include "platform/paths.h"
#include "tabeditor/boot_record.h"
#include "tabeditor/record_list.h"

#include <cctype>

namespace tabeditor {

std::optional<HandOff> ParseHandOff(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments.size() > 3) return std::nullopt;
    const std::string& arg = arguments[1];
    // Thirteen characters are the slash and 12 digits: /00a0c91b2c3d gives node 00A0C91B2C3D. The
    // path /etc/bootptab is just as long, and is turned down in the loop at its first "t".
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

std::string TakeModeArgument(std::vector<std::string>& arguments, std::optional<Application>& mode) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::string value;
        size_t taken = 1;
        // Arguments from "--" on are left alone, so a "--mode" after it stays an ordinary
        // argument.
        if (arguments[i] == "--") break;
        if (arguments[i] == "--mode") {
            if (i + 1 >= arguments.size()) return "tabwright: option needs a value: '--mode'";
            value = arguments[i + 1];
            taken = 2;
        } else if (arguments[i].starts_with("--mode=")) {
            value = arguments[i].substr(7);
        } else {
            continue;
        }
        if (CompareNoCase(value, "bootp") == 0)
            mode = kBootp;
        else if (CompareNoCase(value, "pxe") == 0)
            mode = kPxe;
        else
            return "tabwright: the mode is 'bootp' or 'pxe', not '" + value + "'";
        // Erasing moves the next argument into slot i, and stepping back makes the loop look at
        // that slot again. A repeated option is removed as well, and the last one decides.
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.begin() + static_cast<std::ptrdiff_t>(i + taken));
        --i;
    }
    return "";
}

std::string DefaultBootptabPath(const std::string& programDir, const std::string& adminDir) {
    std::string dir = programDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The size test keeps the subtraction from wrapping below zero. /usr/bin/ has lost its slash
    // by now and matches; /usr/sbin does not.
    const bool installed = dir == "/bin" || (dir.size() > 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0);
    if (installed) dir = adminDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + "bootptab";
}

std::string ProposedBootptabPath() {
    // The administrators' folder, $OVALGATE_ROOT/etc/ovalgate/admin.
    return DefaultBootptabPath(paths::ProgramDir(), paths::AdminDir());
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
    const bool changed = values.pxe != settings.pxe();
    if (changed) chosen.application = values.pxe ? kPxe : kBootp;
    if (std::string error = chosen.Save(); !error.empty()) return error;
    modeChanged = changed;
    settings = chosen;
    return "";
}

std::string KeepRunningMode(CEditorSettings& settings) {
    // A start value of kNotChosen is replaced by the running mode, because storing it would make
    // the next Load ask the first-run question again.
    settings.application = settings.startApplication != kNotChosen ? settings.startApplication
                                                                    : settings.pxe() ? kPxe : kBootp;
    return CEditorSettings::WriteInt("Application", settings.application);
}

}  // namespace tabeditor

namespace tabeditor {
std::string MainCaption(const std::string& title) {
    // A leading blank means the title has no path, only the mark: " [modified]" becomes "Tabwright
    // - Untitled [modified]".
    if (title.empty() || title.front() == ' ') return "Tabwright - Untitled" + title;
    return "Tabwright - " + title;
}
}  // namespace tabeditor
