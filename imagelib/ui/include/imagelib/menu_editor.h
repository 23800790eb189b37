// The rules of the menu editor, without widgets: the Files page (entries,
// default, delete and add), the Options page, the entry dialog and the
// Create sheet's Save. It edits the data block of a MenuContext in place;
// whether the edits reach a file is the caller's business (View saves after
// OK, Create writes a new file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/image.h"
#include "imagelib/menu.h"

namespace imagelib {

// What the editor asks of the user besides message boxes.
class MenuEditorDialogs {
public:
    virtual ~MenuEditorDialogs() = default;
    // The entry dialog on the entry at index; true when it closed with OK.
    virtual bool EditEntry(size_t index) = 0;
    // The save-file dialog of the Create sheet, starting in folder with name.
    virtual std::optional<std::string> SaveMenuFile(const std::string& folder, const std::string& name) = 0;
    // The entry dialog's Browse: an image file (full path).
    virtual std::optional<std::string> ChooseImageFile(const std::string& folder) = 0;
    // The Options page's "...": a folder.
    virtual std::optional<std::string> ChooseFolder(const std::string& start) = 0;
    // The image view on a host path: its result, -5 when there is no such image file.
    virtual int ViewImage(const std::string& path) = 0;
};

struct MenuRow {
    std::string image;  // "{hard drive}" for an entry without an image
    std::string description;
    bool isDefault = false;
};

struct MenuOptions {
    std::string title;
    std::string wait;  // as typed: digits
    std::string path;
    int localBoot = 0;  // 0 Auto, 1 INT 18, 2 INT 19; -1 none selected
};

struct MenuEntryFields {
    std::string image;
    std::string description;
    bool hardDrive = false;
    // PXE menus: what the entry's image keeps of the PXE stack (keeping the
    // base code keeps UNDI too). Both clear: everything is unloaded.
    bool keepUndi = false, keepBase = false;
};

inline constexpr size_t kMenuTextChars = 63;       // the 64-byte fields hold 63 and their NUL
inline constexpr size_t kMenuEntryEditChars = 60;  // the entry dialog's edits
inline constexpr size_t kMenuPathEditChars = 62;   // room for the separator that is added

extern const char kCreateMenuCaption[];  // "Create Menu File - [untitled]"
// "View Menu File - " and the path, shortened when it has 25 characters or more.
std::string ViewMenuCaption(const std::string& path);

class MenuEditor {
public:
    MenuEditor(MenuContext& menu, UserInterface& ui, MenuEditorDialogs& dialogs);

    MenuContext& menu() { return menu_; }
    uint32_t type() const { return menu_.type(); }
    size_t count() const;
    size_t defaultEntry() const;
    std::string Description(size_t index) const;
    std::string ImageName(size_t index) const;
    uint16_t EntryFlags(size_t index) const;  // PXE menus only

    // Files page.
    std::vector<MenuRow> Rows() const;
    // Add: the entry dialog on the slot after the last entry; true when an
    // entry was added.
    bool Add();
    bool Edit(size_t index);
    // Delete: the default entry stays; asks first; true when removed.
    bool Delete(size_t index);
    void SetDefault(size_t index);
    // View: the entry's image file, in the menu's folder.
    void ViewEntryImage(const std::string& name);

    // Options page.
    bool PathShown() const { return type() != kMenuNetWare; }
    bool LocalBootShown() const { return type() != kMenuPxe; }
    MenuOptions LoadOptions() const;
    void StoreOptions(const MenuOptions& options);
    std::string VersionLine() const;
    // "...": the chosen folder without its trailing separator.
    std::optional<std::string> ChoosePath(const std::string& current);

    // Entry dialog.
    MenuEntryFields LoadEntry(size_t index) const;
    // OK: checks the fields first; the entry changes only when they pass.
    bool StoreEntry(size_t index, const MenuEntryFields& fields);
    // Browse: the chosen file's name for the image field; its folder becomes
    // the folder of later choices.
    std::optional<std::string> BrowseImage();

    // The Create sheet's Save: true when the menu has entries and a file name
    // was chosen (left as the context's path).
    bool Save();

private:
    char* Text(size_t at);
    const char* Text(size_t at) const;

    MenuContext& menu_;
    UserInterface& ui_;
    MenuEditorDialogs& dialogs_;
};

}  // namespace imagelib
