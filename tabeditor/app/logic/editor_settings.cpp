#include "editor_settings.h"

#include "platform/reg.h"

namespace tabeditor {

std::string CEditorSettings::GetString(std::string_view name) {
    reg::Key key;
    std::string value;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kTabwrightKey, key) != reg::ERROR_SUCCESS ||
        key.GetString(name, value) != reg::ERROR_SUCCESS)
        return {};
    return value;
}

int32_t CEditorSettings::GetInt(std::string_view name) {
    reg::Key key;
    uint32_t value = 0;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kTabwrightKey, key) != reg::ERROR_SUCCESS ||
        key.GetDword(name, value) != reg::ERROR_SUCCESS)
        return 0;
    return static_cast<int32_t>(value);
}

void CEditorSettings::WriteString(std::string_view name, std::string_view value) {
    reg::Key key;
    if (reg::Key::Create(reg::HKEY_CURRENT_USER, kTabwrightKey, key) == reg::ERROR_SUCCESS)
        key.SetString(name, value);
}

void CEditorSettings::WriteInt(std::string_view name, int32_t value) {
    reg::Key key;
    if (reg::Key::Create(reg::HKEY_CURRENT_USER, kTabwrightKey, key) == reg::ERROR_SUCCESS)
        key.SetDword(name, static_cast<uint32_t>(value));
}

bool CEditorSettings::Load(const FirstRunAsker& firstRun) {
    file = GetString("File");
    core.singleFormat = GetInt("SingleFormat");
    core.lf = GetInt("LF");
    core.ip = static_cast<uint32_t>(GetInt("IP"));
    application = GetInt("Application");
    if (application == kNotChosen) {
        std::optional<FirstRunChoice> choice = firstRun ? firstRun() : std::nullopt;
        if (!choice) return false;
        application = choice->application;
        file = choice->file;
        Save();
    }
    core.pxe = application == kPxe;
    return true;
}

void CEditorSettings::Save() const {
    WriteInt("SingleFormat", core.singleFormat);
    WriteInt("LF", core.lf);
    WriteInt("IP", static_cast<int32_t>(core.ip));
    WriteInt("Application", application);
}

}  // namespace tabeditor
