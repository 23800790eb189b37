// The rules of the image view window, without widgets: the sorted listing of
// the current directory and every command of the window (add, delete, rename,
// extract, edit, make and remove folders, moving between folders). The window
// shows what this class lists and passes its commands here; questions and
// messages go through the UserInterface, the window's own small dialogs
// (name, folder, text editor) through ViewDialogs, so tests answer both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/image.h"
#include "imagelib/sources.h"

namespace imagelib {

// One row of the list.
struct ViewRow {
    std::string name;       // the entry's name ("README.TXT", "DOS", "..")
    bool isDirectory = false;
    std::string text;       // the Name column: "README.TXT" or " <DOS>"
    std::string size, date, time;
};

enum class NameDialogKind { RenameFile = 39, RenameDirectory = 1002, CreateDirectory = 89 };

// The window's own dialogs. Each returns nothing when cancelled.
class ViewDialogs {
public:
    virtual ~ViewDialogs() = default;
    // The name dialog, opened on `initial`; it keeps itself open until the
    // typed name passes CheckDialogName, and returns it upper-cased.
    virtual std::optional<std::string> AskName(NameDialogKind kind, const std::string& initial) = 0;
    // A host folder to extract into.
    virtual std::optional<std::string> ChooseFolder(const std::string& title) = 0;
    // The text editor with its caption; the edited text.
    virtual std::optional<std::string> EditText(const std::string& caption, const std::string& text) = 0;
};

inline constexpr size_t kMaxEditBytes = 64000;   // larger files are not edited
inline constexpr size_t kEditBufferBytes = 65535;
// The most the text editor stores: the buffer less its NUL.
inline constexpr size_t kMaxEditedBytes = kEditBufferBytes - 1;

// The bytes the editor's text (lines ending in LF) takes once stored, each
// line ending as CR LF when crlf.
size_t EditedBytes(size_t textChars, size_t lineFeeds, bool crlf);

// "View Image File - " and the path, a path of 30 characters or more cut to
// its first 10, "..." and its last 25.
std::string ViewCaption(const std::string& imagePath);

// The name dialog's check on OK: empty when the name may be stored (after
// upper-casing), else the message to show (title "Rename").
std::string CheckDialogName(const std::string& typed);

// Whether the buffer reads as text: trailing NUL, CR, LF and 0x1A left out,
// only TAB, LF, CR and printable ASCII.
bool LooksLikeText(const uint8_t* data, size_t size);

class ImageView {
public:
    ImageView(ImageContext& context, UserInterface& ui, ViewDialogs& dialogs, FileSource& source);

    // --- What the window shows ---------------------------------------------
    std::vector<ViewRow> Rows() const;          // ".." first, then by the Name column
    std::string PathLabel() const;              // "\" in the root, "\DOS\" below it
    std::string FreeLabel() const;              // free KB, "%uK"
    std::string CapacityLabel() const;          // capacity KB, "%uK"

    // --- Commands (selections are rows of Rows()) --------------------------
    // Adds host files to the current directory, asking before a file of the
    // same name is replaced (Yes, Yes to all, No, Cancel). Returns the number
    // of files added.
    int AddFiles(const std::vector<std::string>& hostPaths);
    // The name the last added file was stored under.
    const std::string& lastAdded() const { return lastAdded_; }
    void DeleteFiles(const std::vector<ViewRow>& selection);
    void Rename(const std::vector<ViewRow>& selection);
    void Extract(const std::vector<ViewRow>& selection);
    void Edit(const std::vector<ViewRow>& selection);
    void MakeFolder();
    void RemoveFolder(const std::vector<ViewRow>& selection);
    // A double click: enters a directory row (".." goes up). True when the
    // current directory changed.
    bool Open(const std::vector<ViewRow>& selection);
    bool Up();

    ImageContext& context() { return context_; }

private:
    enum class AddStep { Added, Skipped, Cancelled, Failed };
    AddStep AddViewFile(const std::string& hostPath);
    bool ConfirmOverwrite(const std::string& target, bool* all, bool* cancel);
    void Error(const char* caption, const std::string& text);

    ImageContext& context_;
    UserInterface& ui_;
    ViewDialogs& dialogs_;
    FileSource& source_;
    bool replaceAll_ = false;
    std::string lastAdded_;
};

}  // namespace imagelib
