// The editor's document: one bootptab file as header, templates, hosts and
// the comments after the last entry, read from and written to the editor's
// own dialect of the file.
#pragma once
#include "tabeditor/boot_record.h"
#include "tabeditor/editor_ui.h"
#include "tabeditor/record_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace tabeditor {

namespace docfile {
class Place;
}

enum class LineKind { Host, Template, Error };

class CEditorDoc {
public:
    // ui and settings may be null (no questions answered, default settings);
    // both must outlive the document.
    explicit CEditorDoc(EditorUi* ui = nullptr, const EditorSettings* settings = nullptr);
    CEditorDoc(const CEditorDoc&) = delete;
    CEditorDoc& operator=(const CEditorDoc&) = delete;

    bool OnNewDocument();
    bool OnOpenDocument(const std::string& path);
    bool OnSaveDocument(const std::string& path);
    void DeleteContents();
    bool IsModified() const;
    void SetModifiedFlag(bool flag) { baseModified_ = flag; }
    // The Edit Header result: the text in comment form, its lines separated
    // by CR LF, without a final line end. A changed header is a change of the
    // document (it is written to the file), so it marks the document modified.
    void SetHeaderFromEdit(std::string_view text);
    void SetTitle(std::string_view ignored);
    const std::string& title() const { return title_; }
    const std::string& path() const { return path_; }
    // The file's line end, used for every line written: LF, or CR LF. A file
    // read keeps the form its first line end has; a new file takes the
    // setting "LF". Preferences changes it for the next save.
    bool lf() const { return lf_; }
    void SetLineEnd(bool lf) { lf_ = lf; }
    // The template names in the Templates list's current order.
    void FillTemplateCombo(std::vector<std::string>& combo) const;

    // Reading and writing the text itself (used by open and save).
    // ReadText returns false when the text normalises to nothing.
    bool ReadText(std::string_view bytes);
    std::string WriteText() const;

    CRecordList hosts{"Hosts"};
    CTemplateList templates{"Templates"};
    std::string header;   // comment lines at the top, CR LF between them
    std::string trailer;  // comment lines after the last entry, LF between them

    EditorUi* ui() const { return ui_; }
    const EditorSettings& settings() const;
    void RefreshTitle() { SetTitle(""); }

private:
    void Message(const std::string& text, MsgIcon icon, int helpContext = 0) const;
    void SplitBootptabText(std::string_view text);
    bool ChangedOnDisk(const std::string& path, const docfile::Place& place) const;

    EditorUi* ui_;
    const EditorSettings* settings_;
    std::string path_;
    std::string title_;
    std::string afterNul_;  // the file from its first NUL byte on, when text follows it
    bool lf_ = false;
    bool baseModified_ = false;
    // What the file on disk looked like when it was opened or last saved.
    struct DiskState {
        bool known = false;
        uint64_t dev = 0, ino = 0, size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const DiskState&) const = default;
    } disk_;
    static DiskState StateOf(const struct stat& st);
};

// The text-level steps of reading, usable on their own.
// Line ends (LF, CR LF, lone CR) become LF; entry lines lose their TABs and
// the blanks around them and have ":\" continuations joined; comment lines
// keep their TABs and are never joined. Stops at the first NUL byte.
std::string NormaliseBootptabText(std::string_view bytes);
// One entry line into a record; messages go to ui when it is not null.
LineKind ParseBootptabLine(std::string_view line, BootRecord& record, EditorUi* ui);
// One record in the file's form (description, entry), with the given line end
// after every line.
std::string FormatRecord(const BootRecord& record, bool multiLine, std::string_view eol);

}  // namespace tabeditor
