/*
 * Carries out the commands of the image window on the current directory of an ImageContext. Rows
 * turns directory entries into sorted display rows, and the commands take such rows back, using
 * their names to find the entries again. Questions go through the UserInterface and the larger
 * dialogs through ViewDialogs; a cancelled dialog ends its command. The context holds a pointer to
 * the user interface, which adding a file swaps for an AgreedReplace during the engine call and
 * then puts back.
 */
#include "imagelib/image_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace imagelib {
namespace {

// The order of the labels fixes the answer numbers in the enum below. Cancel has no name there:
// callers treat every number other than the three named ones as cancel.
const std::vector<std::string> kFourButtons = {"&Yes", "Yes to &all...", "&No", "&Cancel"};
enum { kYes = 0, kYesToAll = 1, kNo = 2 };

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The format must hold exactly one conversion, for an unsigned long, such as %lu.
std::string Format(const char* format, unsigned long value) {
    char text[96];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string DateText(const DirEntry& e, const char* format) {
    time_t t = DosToTime(e.date, e.time);
    struct tm tm {};
    localtime_r(&t, &tm);
    char text[80];
    // strftime returns 0 when the text does not fit, and the buffer's content is then undefined,
    // so an empty string is returned instead.
    return strftime(text, sizeof text, format, &tm) ? text : "";
}

ViewRow RowOf(const DirEntry& e) {
    ViewRow row;
    row.name = e.DisplayName();
    row.isDirectory = e.IsDirectory();
    if (row.isDirectory) {
        // The leading space sorts below the characters of ordinary names, which puts directories
        // ahead of files in Rows.
        row.text = " <" + row.name + ">";
    } else {
        row.text = row.name;
        row.size = Format("%6lu", e.size);
        row.date = DateText(e, "%x");
        row.time = DateText(e, "%H:%M");
    }
    return row;
}

}  // namespace

// The text counts each line end as one LF; as CR LF it takes one byte more. Ten characters with
// two line feeds make 12 bytes when crlf is set, else 10.
size_t EditedBytes(size_t textChars, size_t lineFeeds, bool crlf) { return textChars + (crlf ? lineFeeds : 0); }

std::string ViewCaption(const std::string& imagePath) {
    std::string caption = "View Image File - ";
    if (imagePath.size() < 30) return caption + imagePath;
    return caption + imagePath.substr(0, 10) + "..." + imagePath.substr(imagePath.size() - 25);
}

std::string CheckDialogName(const std::string& typed) {
    std::string name = Upper(typed);
    size_t dot = name.find('.');
    // The extension length includes the dot, hence 4 for three characters. "README.TXT" has its
    // dot at 6 and 10 - 6 = 4, so it passes; "A.HTML" gives 6 - 1 = 5 and is refused for its
    // extension.
    bool lengthOk = dot == std::string::npos ? name.size() <= 8 : dot <= 8 && name.size() - dot <= 4;
    if (!lengthOk)
        return dot != std::string::npos && dot <= 8 ? "Illegal extension length." : "Illegal file name length.";
    // An empty name, "." and "..", a second dot or a character FAT does not
    // allow would give an entry that no system can use.
    if (!IsValidShortName(name)) return "Illegal file name.";
    return {};
}

bool LooksLikeText(const uint8_t* data, size_t size) {
    // DOS text files may end in 0x1A or padding, so such a tail does not count against them. An
    // empty buffer, or one made up of these bytes alone, reads as text.
    size_t end = size;
    while (end > 0 && (data[end - 1] == 0 || data[end - 1] == '\r' || data[end - 1] == '\n' || data[end - 1] == 0x1A))
        --end;
    for (size_t i = 0; i < end; ++i) {
        uint8_t c = data[i];
        if (c != '\t' && c != '\n' && c != '\r' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

// The engine asks its own Yes/No question before it replaces a file; the view
// has asked its four-button one already, so that one is answered Yes here.
class AgreedReplace : public UserInterface {
public:
    explicit AgreedReplace(UserInterface& ui) : ui_(ui) {}
    void ShowMessage(std::string_view caption, std::string_view text, Icon icon) override {
        ui_.ShowMessage(caption, text, icon);
    }
    // Only the engine's replace question is answered here, recognised by its caption and its
    // Yes/No buttons. Every other question still reaches the user, so a change of that caption in
    // the engine would bring the second question back.
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) override {
        if (caption == "Add file" && buttons == Buttons::YesNo) return Answer::Yes;
        return ui_.Ask(caption, text, icon, buttons);
    }
    int AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                       const std::vector<std::string>& labels) override {
        return ui_.AskWithButtons(caption, text, icon, labels);
    }

private:
    UserInterface& ui_;
};

// The four objects are held by reference, not owned, and must outlive the view.
ImageView::ImageView(ImageContext& context, UserInterface& ui, ViewDialogs& dialogs, FileSource& source)
    : context_(context), ui_(ui), dialogs_(dialogs), source_(source) {
    // Messages raised inside the engine then appear through the same interface as the view's own.
    context_.SetUserInterface(&ui_);
}

void ImageView::Error(const char* caption, const std::string& text) { ui_.ShowMessage(caption, text, Icon::Error); }

std::vector<ViewRow> ImageView::Rows() const {
    std::vector<ViewRow> rows;
    for (const DirEntry& e : context_.ListDirectory()) {
        if (e.IsVolumeLabel()) continue;
        ViewRow row = RowOf(e);
        if (row.name == "." || row.name.empty()) continue;
        rows.push_back(std::move(row));
    }
    // The parent row needs its own rule because text order alone would not keep it first: a
    // directory named "#1" gives " <#1>", and '#' sorts before '.'.
    std::stable_sort(rows.begin(), rows.end(), [](const ViewRow& a, const ViewRow& b) {
        bool aUp = a.isDirectory && a.name == "..", bUp = b.isDirectory && b.name == "..";
        if (aUp != bUp) return aUp;
        return a.text < b.text;
    });
    return rows;
}

std::string ImageView::PathLabel() const {
    const std::string& path = context_.GetCurrentPath();
    // The context's path is empty in the root, which is shown as a backslash.
    return path.empty() ? "\\" : path;
}

// Rounds down: 1536 free bytes show as 1K.
std::string ImageView::FreeLabel() const { return Format("%luK", (unsigned long)(context_.FreeBytes() / 1024)); }

std::string ImageView::CapacityLabel() const { return Format("%luK", (unsigned long)context_.capacityKB()); }

// --- Adding ------------------------------------------------------------------

int ImageView::AddFiles(const std::vector<std::string>& hostPaths) {
    // "Yes to all" holds for one call only; the next batch asks again.
    replaceAll_ = false;
    lastAdded_.clear();
    int added = 0;
    for (const std::string& path : hostPaths) {
        AddStep step = AddViewFile(path);
        if (step == AddStep::Added) ++added;
        // Cancel ends the batch but keeps the files already added. A skipped or failed file does
        // not stop the rest.
        if (step == AddStep::Cancelled) break;
    }
    return added;
}

ImageView::AddStep ImageView::AddViewFile(const std::string& hostPath) {
    std::vector<SourceItem> items;
    std::string name;
    // The clash must be looked for under the name the image would store, not the host name. When
    // the source finds nothing the name stays empty, no question is asked, and the engine call
    // below decides the outcome.
    if (source_.Find(hostPath, &items) && !items.empty()) name = context_.StoredNameFor(items.front());
    bool exists = !name.empty() && context_.FindEntry(name).has_value();
    if (exists && !replaceAll_) {
        // The box has a Cancel button, which Escape answers: one key press
        // never stands for "replace everything".
        int answer = ui_.AskWithButtons("Add file", "File \"" + name + "\" exists, replace it?", Icon::Question,
                                        kFourButtons);
        // The answer is kept in the member, so later files of this batch are replaced without a
        // question.
        if (answer == kYesToAll) replaceAll_ = true;
        else if (answer == kNo) return AddStep::Skipped;
        else if (answer != kYes) return AddStep::Cancelled;
    }
    // The engine deletes the old file only once the new one is known to fit.
    AgreedReplace agreed(ui_);
    context_.SetUserInterface(&agreed);
    int result = context_.AddOneFile(source_, hostPath);
    // agreed lives on this stack frame, so the context must be pointed back at ui_ before any
    // return, or it would keep a dangling pointer.
    context_.SetUserInterface(&ui_);
    if (result != kOk) return AddStep::Failed;
    lastAdded_ = name;
    return AddStep::Added;
}

// --- Delete, rename, folders -------------------------------------------------

void ImageView::DeleteFiles(const std::vector<ViewRow>& selection) {
    if (selection.empty()) return;
    std::string text = selection.size() == 1
                           ? std::string("Are you sure you want to delete this file from the image?")
                           : Format("Are you sure you want to delete %lu files from the image file?", selection.size());
    if (ui_.Ask("Delete file from image", text, Icon::Question, Buttons::YesNo) != Answer::Yes) return;
    // Directory rows are passed over; RemoveFolder is the command for them.
    for (const ViewRow& row : selection)
        if (!row.isDirectory) context_.DeleteEntry(row.name);
}

void ImageView::Rename(const std::vector<ViewRow>& selection) {
    if (selection.size() != 1) {
        Error("Rename file", selection.empty() ? "Please select the file or directory you wish to rename."
                                               : "You can only rename one file at a time.");
        return;
    }
    const ViewRow& row = selection.front();
    // Catches the ".." row, which is a link to the parent and has no name of its own to change.
    if (row.name.empty() || row.name[0] == '.') {
        Error("Rename file", "You can not rename this file.");
        return;
    }
    std::optional<std::string> name =
        dialogs_.AskName(row.isDirectory ? NameDialogKind::RenameDirectory : NameDialogKind::RenameFile, row.name);
    if (!name) return;
    // The old name finds the entry in the current directory. A name already in use gets its own
    // message; every other failure shares one.
    int result = context_.RenameEntry(row.name, *name);
    if (result == kNameExists)
        Error("Rename file", "The name \"" + Upper(*name) + "\" is already in use.");
    else if (result != kOk)
        Error("Rename file", "You can not rename this file.");
}

void ImageView::MakeFolder() {
    std::optional<std::string> name = dialogs_.AskName(NameDialogKind::CreateDirectory, "");
    if (!name) return;
    int result = context_.MakeDirectory(*name);
    if (result == kOk) {
        // Reached only after success, so a failed attempt does not trigger a flush.
        context_.FlushImage();
    } else if (result == kNameExists) {
        Error("Create Directory", "The name \"" + Upper(*name) + "\" is already in use.");
    } else if (result == kNoSlot || result == kNoCluster) {
        // No free directory slot and no free cluster look the same to the user: there is no room
        // left.
        Error("Error", "Image full");
    } else {
        Error("Create Directory", "Unable to create the directory \"" + Upper(*name) + "\".");
    }
}

// Anything but a single directory row is ignored without a message. A result of 0 from the engine
// is reported as a directory that still has content.
void ImageView::RemoveFolder(const std::vector<ViewRow>& selection) {
    if (selection.size() != 1 || !selection.front().isDirectory) return;
    const std::string& name = selection.front().name;
    if (name.empty() || name[0] == '.')
        Error("Remove directory", "You can not remove this directory.");
    else if (context_.RemoveDirectoryIfEmpty(name) == 0)
        Error("Remove directory", "Directory is not empty");
}

bool ImageView::Open(const std::vector<ViewRow>& selection) {
    if (selection.size() != 1 || !selection.front().isDirectory) return false;
    // The engine answers 1 when the directory was changed; any other result tells the window that
    // its list is still current.
    return context_.ChangeDirectory(selection.front().name.c_str()) == 1;
}

bool ImageView::Up() {
    if (!context_.FindEntry("..")) return false;  // the root has no parent
    return context_.ChangeDirectory("..") == 1;
}

// --- Extract -----------------------------------------------------------------

bool ImageView::ConfirmOverwrite(const std::string& target, bool* all, bool* cancel) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as an existing file even when its
    // target is missing, and the user is asked before it is touched.
    if (*all || lstat(target.c_str(), &st) != 0) return true;
    int answer = ui_.AskWithButtons("Extract file", "The file:\n" + target + "\nalready exists, overwrite it?",
                                    Icon::Question, kFourButtons);
    if (answer == kYesToAll) *all = true;
    if (answer == kYes || answer == kYesToAll) return true;
    // No skips this file alone. Cancel, or any unexpected answer, also sets the flag that makes
    // Extract stop.
    if (answer != kNo) *cancel = true;
    return false;
}

// Picks the folder once, then handles the rows one by one: look up the entry, derive a host name,
// ask if the target exists, write. Files written before a cancel stay on the host.
void ImageView::Extract(const std::vector<ViewRow>& selection) {
    if (selection.empty()) {
        Error("Extract file", "Please select the file, or files, you wish to extract.");
        return;
    }
    std::optional<std::string> folder = dialogs_.ChooseFolder("Select folder to extract files.");
    if (!folder || folder->empty()) return;
    while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
    // Shared by all rows of this run, so one "Yes to all" covers the files that follow.
    bool all = false, cancel = false;
    for (const ViewRow& row : selection) {
        // A row holds display text only, so the entry with its size and location is fetched again;
        // rows without a matching file are skipped.
        std::optional<DirEntry> entry = context_.FindEntry(row.name);
        if (!entry || entry->IsDirectory() || entry->IsVolumeLabel()) continue;
        // The host name is made from the entry alone and is never a path:
        // nothing can land outside the chosen folder.
        std::optional<std::string> hostName = SafeHostName(*entry);
        if (!hostName) continue;
        // For the root folder the separator alone is enough: "/" gives "/A.TXT" and not "//A.TXT".
        // The path serves the question and the error text; the engine call gets the entry and the
        // folder.
        std::string target = (*folder == "/" ? "" : *folder) + "/" + *hostName;
        if (!ConfirmOverwrite(target, &all, &cancel)) {
            if (cancel) return;
            continue;
        }
        // A failure is reported for this file, and the loop goes on with the next one.
        if (context_.ExtractEntryToFolder(*entry, *folder) != kOk)
            Error("Extract file", "Unable to create file:\n" + target);
    }
}

// --- Edit --------------------------------------------------------------------

void ImageView::Edit(const std::vector<ViewRow>& selection) {
    if (selection.size() != 1) {
        Error("Edit file", selection.empty() ? "Please select the file you wish to edit."
                                             : "You can only edit one file at a time.");
        return;
    }
    const std::string& name = selection.front().name;
    std::optional<DirEntry> entry = context_.FindEntry(name);
    if (!entry || entry->IsDirectory() || entry->IsVolumeLabel()) {
        Error("Edit file", "File not found.");
        return;
    }
    // This limit also keeps the entry's size below the 65535 bytes of the buffer, so the reads of
    // entry->size bytes further down stay inside it.
    if (entry->size > kMaxEditBytes) {
        Error("Edit file", "File too large. You can only edit files smaller than 64K");
        return;
    }
    // Filled with zeros, so bytes that the read does not deliver are defined.
    std::vector<uint8_t> buffer(kEditBufferBytes, 0);
    context_.ReadEntryData(*entry, buffer.data(), buffer.size());
    if (!LooksLikeText(buffer.data(), entry->size) &&
        ui_.Ask("Edit image text file", "This file does not appear to be a text file.\nEdit it anyway?",
                Icon::Question, Buttons::YesNo) != Answer::Yes)
        return;
    // Built with an explicit length: a NUL inside a file the user chose to edit anyway does not
    // cut the text short.
    std::string text(reinterpret_cast<const char*>(buffer.data()), entry->size);
    std::optional<std::string> edited = dialogs_.EditText("Edit Text File [" + name + "]", text);
    // Cancel leaves here, before anything is written to the image.
    if (!edited) return;
    // The editor takes no more than this; a longer text never reaches here.
    if (edited->size() > kMaxEditedBytes) {
        Error("Edit file", "The text is too long to be stored; nothing was changed.");
        return;
    }
    // The engine writes the chain and the size together ("Image full" when
    // the volume runs out), and keeps the entry's date and time.
    context_.WriteEntryData(name, reinterpret_cast<const uint8_t*>(edited->data()), edited->size());
}

}  // namespace imagelib
