/*
 * Reads and writes the editor's settings as values under one key of the current user's registry
 * hive. Reads turn a missing key or value into an empty string, no value or zero, while writes
 * return an empty string on success and a message otherwise. Load fills the object, asks for a
 * first choice when the application reads as kNotChosen, and then settles the mode of the run.
 */
#include "editor_settings.h"

#include "platform/reg.h"

namespace tabeditor {

namespace {

// The reason a value could not be stored, in words for a message box.
std::string WriteFailure(std::string_view name, reg::LONG rc) {
    std::string reason = reg::LastError();
    // The code is put into words only when the registry layer has no text of its own.
    if (reason.empty())
        reason = rc == reg::ERROR_ACCESS_DENIED ? "Access is denied." : "Error " + std::to_string(rc) + ".";
    return "Error:\nThe setting \"" + std::string(name) + "\" could not be stored in " +
           reg::HivePath(reg::HKEY_CURRENT_USER) + ".\n" + reason;
}

template <class Set>
std::string Write(std::string_view name, Set set) {
    reg::Key key;
    reg::LONG rc = reg::Key::Create(reg::HKEY_CURRENT_USER, kTabwrightKey, key);
    // The setter runs only on a key that was obtained, so rc holds the first step that failed.
    if (rc == reg::ERROR_SUCCESS) rc = set(key);
    return rc == reg::ERROR_SUCCESS ? std::string() : WriteFailure(name, rc);
}

}  // namespace

std::string CEditorSettings::GetString(std::string_view name) {
    reg::Key key;
    std::string value;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kTabwrightKey, key) != reg::ERROR_SUCCESS ||
        key.GetString(name, value) != reg::ERROR_SUCCESS)
        return {};
    return value;
}

// Tells a missing value from a stored zero, which Load needs for LF: absent gives 1, a stored 0
// stays 0.
std::optional<int32_t> CEditorSettings::FindInt(std::string_view name) {
    reg::Key key;
    uint32_t value = 0;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, kTabwrightKey, key) != reg::ERROR_SUCCESS ||
        key.GetDword(name, value) != reg::ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t CEditorSettings::GetInt(std::string_view name) { return FindInt(name).value_or(0); }

std::string CEditorSettings::WriteString(std::string_view name, std::string_view value) {
    return Write(name, [&](reg::Key& key) { return key.SetString(name, value); });
}

std::string CEditorSettings::WriteInt(std::string_view name, int32_t value) {
    // The cast keeps the bits, so 0xC0000001 passes through int32_t as -1073741823 and Load's cast
    // gives the same number back.
    return Write(name, [&](reg::Key& key) { return key.SetDword(name, static_cast<uint32_t>(value)); });
}

bool CEditorSettings::Load(const FirstRunAsker& firstRun, std::optional<Application> mode) {
    file = GetString("File");
    core.singleFormat = GetInt("SingleFormat");
    // New files on this system end their lines with LF unless the user chose CR LF.
    core.lf = FindInt("LF").value_or(1);
    core.ip = static_cast<uint32_t>(GetInt("IP"));
    application = GetInt("Application");
    if (application == kNotChosen) {
        // The dialog stores its choice on OK and stays open when that fails.
        auto store = [this](const FirstRunChoice& choice) {
            // The choice is tried on a copy, so a failed save leaves this object unchanged and the
            // dialog can call again.
            CEditorSettings chosen = *this;
            chosen.application = choice.application;
            chosen.file = choice.file;
            std::string error = chosen.Save();
            if (error.empty()) *this = chosen;
            return error;
        };
        if (!firstRun || !firstRun(store)) return false;
    }
    // The mode argument overrides core.pxe alone. With kBootp stored and kPxe given, the run is in
    // PXE mode while application stays kBootp, so a plain Save writes kBootp back.
    core.pxe = mode ? *mode == kPxe : application == kPxe;
    startApplication = application;
    return true;
}

std::string CEditorSettings::Save() const {
    // The list is built before the loop starts, so all four writes are attempted even when one
    // fails, and the first message is returned.
    for (std::string error : {WriteInt("SingleFormat", core.singleFormat), WriteInt("LF", core.lf),
                              WriteInt("IP", static_cast<int32_t>(core.ip)), WriteInt("Application", application)})
        if (!error.empty()) return error;
    return "";
}

}  // namespace tabeditor
