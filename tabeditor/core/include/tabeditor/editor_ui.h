// What the editor core asks of the program around it: the user's answers,
// the edit sheets, and the settings that shape the written file. The
// application implements it with message boxes and dialogs; tests answer it.
#pragma once
#include <cstdint>
#include <string>

namespace tabeditor {

struct BootRecord;

enum class MsgIcon { None, Error, Warning, Information };

// The program's name, the caption of the editor's message boxes.
inline constexpr const char* kProgramName = "tabwright";

class EditorUi {
public:
    virtual ~EditorUi() = default;

    // A message box. helpContext 0: none.
    virtual void Message(const std::string& /*text*/, MsgIcon /*icon*/, int /*helpContext*/,
                         const std::string& /*caption*/) {}
    // The file changed on disk since it was opened or last saved: overwrite it?
    virtual bool ConfirmOverwriteChanged(const std::string& /*path*/) { return false; }
    // The Edit Host and Edit Template sheets; true when the user accepted.
    virtual bool EditHost(BootRecord& /*record*/) { return false; }
    virtual bool EditTemplate(BootRecord& /*record*/) { return false; }
    // The document's title changed (path, " [modified]").
    virtual void TitleChanged(const std::string& /*title*/) {}
    // A file was opened successfully: remember it as the per-user setting "File".
    virtual void RememberFile(const std::string& /*path*/) {}
};

// The per-user settings the core reads; the application owns and loads them.
struct EditorSettings {
    int32_t singleFormat = 0;  // non-zero: entries written in the multi-line form
    int32_t lf = 0;            // non-zero: entries end with LF, else CR LF
    uint32_t ip = 0;           // starting IP number, host order; 0 none
    bool pxe = false;          // PXE mode: hosts carry no IP number
};

}  // namespace tabeditor
