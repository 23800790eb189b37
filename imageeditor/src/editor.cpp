/*
 * Carries out the user's create, view and settings actions by filling records for the image
 * library. The create calls lend the library a name buffer that starts out with the stored folder;
 * on result 0 the folder of the name then in the buffer is stored as the new path. A failure to
 * store it lands in writeError_ and does not change the call's result.
 */
#include "imageeditor/editor.h"

#include <cstring>

namespace imageeditor {

namespace {

// A 256-byte name buffer holding `text` (cut to what fits).
struct NameBuffer {
    // One byte more than is ever copied, so the text always ends in a zero.
    char bytes[kMaxFileName + 1] = {};
    explicit NameBuffer(const std::string& text) {
        std::memcpy(bytes, text.data(), std::min(text.size(), kMaxFileName));
    }
    std::string str() const { return std::string(bytes, strnlen(bytes, sizeof bytes)); }
};

}  // namespace

Editor::Editor(ImageLibrary& library, AppSettings settings, SettingWriter write)
    : library_(library), settings_(std::move(settings)), write_(std::move(write)) {}

void Editor::SetPath(const std::string& folder) {
    // The new folder holds for this session even when writing it fails.
    settings_.path = folder;
    writeError_ = write_("Path", folder);
}

int32_t Editor::CreateImage(KSWindow owner, uint32_t system) {
    writeError_.clear();
    NameBuffer name(settings_.path);
    CreateImageRecord record{};
    record.cbSize = sizeof record;
    record.hwndOwner = owner;
    record.fileName = name.bytes;
    record.system = system;
    int32_t result = library_.CreateImage(&record);
    if (result == 0) SetPath(FolderOf(name.str()));
    return result;
}

int32_t Editor::CreateMenu(KSWindow owner, uint32_t menuType) {
    writeError_.clear();
    NameBuffer name(settings_.path);
    MultiRecord record{};
    record.cbSize = sizeof record;
    record.hwndOwner = owner;
    record.menuType = menuType;
    record.fileName = name.bytes;
    int32_t result = library_.CreateMulti(&record);
    if (result == 0) SetPath(FolderOf(name.str()));
    return result;
}

int32_t Editor::ViewFile(KSWindow owner, const std::string& file) {
    // Refused here because NameBuffer would cut the name, and the cut name could be another file.
    if (file.size() > kMaxFileName) return KS_ERR_OPEN;
    NameBuffer name(file);
    ViewImageRecord record{};
    record.cbSize = sizeof record;
    record.hwndOwner = owner;
    record.fileName = name.bytes;
    return library_.ViewImage(&record);
}

void Editor::EditExisting(KSWindow owner, const Chooser& choose) {
    writeError_.clear();
    // A file that cannot be viewed brings the chooser up again; the loop ends on success or when
    // the user cancels.
    for (;;) {
        std::optional<std::string> file = choose(settings_.path);
        if (!file) return;
        if (ViewFile(owner, *file) == 0) {
            SetPath(FolderOf(*file));
            return;
        }
    }
}

std::string Editor::SetNetworks(const Networks& networks) {
    AppSettings changed = settings_;
    changed.networks = networks;
    std::string error = SaveSettings(changed, write_);
    // The copy is taken over only when every value was stored.
    if (error.empty()) settings_ = changed;
    return error;
}

}  // namespace imageeditor
