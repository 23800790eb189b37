// The editor's per-user settings: the values in the key
// HKEY_CURRENT_USER "Software\Varnel\Ovalgate\Tabwright", read once at start.
#pragma once
#include "tabeditor/editor_ui.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tabeditor {

inline constexpr const char* kTabwrightKey = "Software\\Varnel\\Ovalgate\\Tabwright";

enum Application : int32_t { kNotChosen = 0, kBootp = 1, kPxe = 2 };

// What the first-run dialog answers: the server and the file to open
// (empty: start with a new file).
struct FirstRunChoice {
    int32_t application = kPxe;
    std::string file;
};

class CEditorSettings {
public:
    // The first-run question. It stores the user's choice through `store`
    // (which gives "" or the message why it could not be stored) and
    // answers whether the user chose at all (false: cancelled).
    using ChoiceStore = std::function<std::string(const FirstRunChoice&)>;
    using FirstRunAsker = std::function<bool(const ChoiceStore& store)>;

    // Reads the values; with no application chosen asks `firstRun` and
    // returns true once its choice is stored, or false (nothing written)
    // when the user cancelled. `mode`, named on the command line, is the
    // mode of this run in place of the stored application (which stays).
    bool Load(const FirstRunAsker& firstRun, std::optional<Application> mode = std::nullopt);
    // Writes "SingleFormat", "LF", "IP" and "Application" (never "File"):
    // "" when all were stored, else the message for the first that was not.
    std::string Save() const;

    // Direct access to the values of the key: absent strings read empty,
    // absent numbers 0. A write gives "" or the message ("Error:" and why).
    static std::string GetString(std::string_view name);
    static int32_t GetInt(std::string_view name);
    static std::optional<int32_t> FindInt(std::string_view name);
    static std::string WriteString(std::string_view name, std::string_view value);
    static std::string WriteInt(std::string_view name, int32_t value);

    std::string file;
    int32_t application = kNotChosen;
    // "Application" as Load left it (the first-run choice included).
    int32_t startApplication = kNotChosen;
    // What the document core reads: format, line end, starting IP, mode.
    EditorSettings core;

    bool pxe() const { return core.pxe; }
};

}  // namespace tabeditor
