/*
 * Edits a boot menu that lives as one binary block inside the MenuContext. The methods keep no
 * copy: they read and write the block's 16-bit words and fixed-width text fields in place, so a
 * stored change is at once what the next read returns. The dialogs come in through
 * MenuEditorDialogs; a dialog loads a plain struct (LoadOptions, LoadEntry) and hands it back to
 * the matching Store method. Add, Delete and SetDefault keep the entry count and the default index
 * in step. Save only settles the target path and passes it to the context.
 */
#include "imagelib/menu_editor.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace imagelib {
namespace {

using namespace menu_block;

constexpr char kHardDrive[] = "{hard drive}";

// Words are stored low byte first and handled byte by byte, so neither the host's byte order nor
// alignment matters: bytes 34 12 read as 0x1234.
uint16_t Get(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
void Put(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Descriptions and image names are two parallel tables; the same index in both belongs to one
// entry, so whatever moves an entry must move both.
size_t DescriptionAt(size_t i) { return kDescriptions + i * kMenuText; }
size_t ImageNameAt(size_t i) { return kImageNames + i * kMenuText; }

// The high byte of a PXE entry's flag word: the PXE stack that its image
// keeps in memory (the image's own header may add to it).
constexpr uint16_t kKeepBase = 0x8000, kKeepUndi = 0x4000;

}  // namespace

const char kCreateMenuCaption[] = "Create Menu File - [untitled]";

std::string ViewMenuCaption(const std::string& path) {
    // A path of 25 characters or more is shown as 28: its first 10, three dots and its last 15,
    // which keeps the end of the file name visible.
    std::string shown = path.size() < 25 ? path : path.substr(0, 10) + "..." + path.substr(path.size() - 15);
    return "View Menu File - " + shown;
}

MenuEditor::MenuEditor(MenuContext& menu, UserInterface& ui, MenuEditorDialogs& dialogs)
    : menu_(menu), ui_(ui), dialogs_(dialogs) {}

// Points straight into the block, so writes take effect at once. A field read from a file may lack
// its NUL, which is why readers bound the length with strnlen.
char* MenuEditor::Text(size_t at) { return reinterpret_cast<char*>(menu_.block() + at); }
const char* MenuEditor::Text(size_t at) const { return reinterpret_cast<const char*>(menu_.block() + at); }

// A file may say anything: the count stops at the 16 slots and every text at
// its 63 characters, whether or not the file ends it.
size_t MenuEditor::count() const { return std::min<size_t>(Get(menu_.block() + kCount), kMenuEntries); }
// Returned as stored, not limited to count(). If it lies past the last entry, Rows() marks no row
// as the default.
size_t MenuEditor::defaultEntry() const { return Get(menu_.block() + kDefault); }

std::string MenuEditor::Description(size_t index) const {
    return index < kMenuEntries ? std::string(Text(DescriptionAt(index)), strnlen(Text(DescriptionAt(index)), 63))
                                : std::string();
}

std::string MenuEditor::ImageName(size_t index) const {
    return index < kMenuEntries ? std::string(Text(ImageNameAt(index)), strnlen(Text(ImageNameAt(index)), 63))
                                : std::string();
}

// Reads as 0 for menus other than PXE, whose block has no flag word per entry.
uint16_t MenuEditor::EntryFlags(size_t index) const {
    return type() == kMenuPxe && index < kMenuEntries ? Get(menu_.block() + kEntryFlags + 2 * index) : 0;
}

std::vector<MenuRow> MenuEditor::Rows() const {
    std::vector<MenuRow> rows;
    for (size_t i = 0; i < count(); ++i) {
        std::string image = ImageName(i);
        // An empty image name is how the block says "boot from the hard drive"; StoreEntry writes
        // it that way.
        rows.push_back({image.empty() ? kHardDrive : image, Description(i), i == defaultEntry()});
    }
    return rows;
}

// Prepares the slot just past the last entry and lets the entry dialog fill it. The slot becomes
// part of the menu only when the count is raised at the end, so a cancelled dialog leaves the
// menu's entries as they were.
bool MenuEditor::Add() {
    size_t slot = count();
    if (slot >= kMenuEntries) {
        ui_.ShowMessage("Add entry", "Menu-boot image files are limited to 16 entries, this file is full.",
                        Icon::Error);
        return false;
    }
    std::memset(Text(DescriptionAt(slot)), 0, kMenuText);
    std::memset(Text(ImageNameAt(slot)), 0, kMenuText);
    // A new entry starts with both keep boxes clear.
    if (type() == kMenuPxe) Put(menu_.block() + kEntryFlags + 2 * slot, 0);
    if (!dialogs_.EditEntry(slot)) return false;
    Put(menu_.block() + kCount, uint16_t(slot + 1));
    return true;
}

bool MenuEditor::Edit(size_t index) { return index < count() && dialogs_.EditEntry(index); }

bool MenuEditor::Delete(size_t index) {
    size_t n = count();
    if (index >= n) return false;
    size_t def = defaultEntry();
    if (index == def) {
        ui_.ShowMessage("Delete entry", "You can not delete the default entry.", Icon::Error);
        return false;
    }
    if (ui_.Ask("Delete entry", "Are you sure you want to delete this entry?", Icon::Question, Buttons::YesNo) ==
        Answer::No)
        return false;
    uint8_t* b = menu_.block();
    // Closes the gap by moving later entries down one slot. With 4 entries and index 1, slot 2
    // goes to 1 and slot 3 to 2. Old slot 3 keeps its bytes, but lies outside the new count of 3,
    // and Add clears its texts before using it again.
    for (size_t i = index; i + 1 < n; ++i) {
        std::memcpy(Text(DescriptionAt(i)), Text(DescriptionAt(i + 1)), kMenuText);
        std::memcpy(Text(ImageNameAt(i)), Text(ImageNameAt(i + 1)), kMenuText);
        // Only PXE menus have a flag word per entry; the others keep their
        // local boot word there.
        if (type() == kMenuPxe) Put(b + kEntryFlags + 2 * i, Get(b + kEntryFlags + 2 * (i + 1)));
    }
    Put(b + kCount, uint16_t(n - 1));
    // The default must stay with its entry, not its number: with default 3, deleting entry 1 makes
    // it 2. Equality was refused above, so only a smaller index matters.
    if (index < def) Put(b + kDefault, uint16_t(def - 1));
    return true;
}

void MenuEditor::SetDefault(size_t index) {
    if (index < count()) Put(menu_.block() + kDefault, uint16_t(index));
}

// The menu's own path field wins; when it is empty the context's folder is used. The name is
// appended as it is, so the folder has to end in a separator, which StoreOptions sees to for the
// path field.
void MenuEditor::ViewEntryImage(const std::string& name) {
    std::string folder = Text(kPath)[0] ? std::string(Text(kPath), strnlen(Text(kPath), 63)) : menu_.folder();
    // The menu's folder is written for the boot client, which may separate
    // with '\'; on this host the separator is '/'.
    std::string path = folder + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (dialogs_.ViewImage(path) == -5)
        ui_.ShowMessage("View image", "Error: Image file not found.", Icon::Error);
}

MenuOptions MenuEditor::LoadOptions() const {
    MenuOptions o;
    o.title = std::string(Text(kTitle), strnlen(Text(kTitle), 63));
    o.wait = std::to_string(Get(menu_.block() + kWait));
    o.path = std::string(Text(kPath), strnlen(Text(kPath), 63));
    // Only the low two bits choose the local boot mode. A value of 3 matches no choice and loads
    // as -1, which StoreOptions takes as "leave the word alone".
    int local = Get(menu_.block() + kLocalBoot) & 3;
    o.localBoot = local < 3 ? local : -1;
    return o;
}

void MenuEditor::StoreOptions(const MenuOptions& o) {
    uint8_t* b = menu_.block();
    // Clearing the whole field first leaves no tail of a longer old title behind the new one.
    std::memset(Text(kTitle), 0, kMenuText);
    std::memcpy(Text(kTitle), o.title.data(), std::min(o.title.size(), kMenuTextChars));
    // Takes at most four leading digits and stops at the first other character: "12x" gives 12, an
    // empty text 0. The largest result, 9999, fits the 16-bit word.
    unsigned wait = 0;
    for (size_t i = 0; i < o.wait.size() && i < 4 && o.wait[i] >= '0' && o.wait[i] <= '9'; ++i)
        wait = wait * 10 + unsigned(o.wait[i] - '0');
    Put(b + kWait, uint16_t(wait));
    if (PathShown()) {
        std::string path = o.path.substr(0, kMenuTextChars);
        if (!path.empty() && path.back() != '\\' && path.back() != '/') {
            // The separator always fits: a path that fills the field gives
            // up its last character for it.
            path = path.substr(0, kMenuTextChars - 1) + '\\';
        }
        std::memset(Text(kPath), 0, kMenuText);
        std::memcpy(Text(kPath), path.data(), path.size());
    }
    if (LocalBootShown() && o.localBoot >= 0 && o.localBoot <= 2) Put(b + kLocalBoot, uint16_t(o.localBoot));
}

std::string MenuEditor::VersionLine() const {
    const char* system = type() == kMenuNetWare ? "System: NetWare" : type() == kMenuPxe ? "System: PXE" : "System: TCP/IP";
    // The version's high byte is the major part and both are printed in hexadecimal, so 0x0210
    // shows as v2.10; the build number is decimal.
    uint16_t version = Get(menu_.block() + kVersion);
    char line[80];
    std::snprintf(line, sizeof line, "%s v%X.%02X (build %u)", system, unsigned(version >> 8), unsigned(version & 0xFF),
                  unsigned(Get(menu_.block() + kBuild)));
    return line;
}

std::optional<std::string> MenuEditor::ChoosePath(const std::string& current) {
    auto chosen = dialogs_.ChooseFolder(current.empty() ? menu_.folder() : current);
    if (!chosen) return std::nullopt;
    // Trailing separators are dropped, but a lone "/" stays, as it is the root folder.
    std::string folder = *chosen;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

MenuEntryFields MenuEditor::LoadEntry(size_t index) const {
    MenuEntryFields f{ImageName(index), Description(index), false};
    // A blank slot from Add has neither image nor description, so it does not open as a hard drive
    // entry.
    f.hardDrive = f.image.empty() && !f.description.empty();
    uint16_t flags = EntryFlags(index);
    f.keepBase = (flags & kKeepBase) != 0;
    // Keeping the base code implies keeping UNDI: a flag word of 0x8000 alone loads with both
    // boxes set.
    f.keepUndi = (flags & (kKeepBase | kKeepUndi)) != 0;
    return f;
}

// Checks come before the first write, so a refused entry leaves its slot untouched.
bool MenuEditor::StoreEntry(size_t index, const MenuEntryFields& f) {
    if (index >= kMenuEntries) return false;
    std::string image = f.hardDrive ? std::string() : f.image.substr(0, kMenuTextChars);
    if (!f.hardDrive && image.empty()) {
        ui_.ShowMessage("Edit entry", "You have not selected an image file.", Icon::Error);
        return false;
    }
    std::memset(Text(DescriptionAt(index)), 0, kMenuText);
    std::memcpy(Text(DescriptionAt(index)), f.description.data(), std::min(f.description.size(), kMenuTextChars));
    std::memset(Text(ImageNameAt(index)), 0, kMenuText);
    std::memcpy(Text(ImageNameAt(index)), image.data(), image.size());
    if (type() == kMenuPxe) {
        // The boxes decide both bits: an entry whose boxes are clear
        // unloads the whole PXE stack.
        uint8_t* flags = menu_.block() + kEntryFlags + 2 * index;
        uint16_t keep = uint16_t((f.keepBase ? kKeepBase | kKeepUndi : 0) | (f.keepUndi ? kKeepUndi : 0));
        // The other bits of the word survive: 0x8001 with only the UNDI box set becomes 0x4001.
        Put(flags, uint16_t((Get(flags) & ~(kKeepBase | kKeepUndi)) | keep));
    }
    return true;
}

// Returns the bare name and remembers the folder for the next chooser: "/menus/a.img" sets
// "/menus/" and yields "a.img".
std::optional<std::string> MenuEditor::BrowseImage() {
    auto chosen = dialogs_.ChooseImageFile(menu_.folder());
    if (!chosen) return std::nullopt;
    size_t slash = chosen->find_last_of('/');
    if (slash == std::string::npos) return *chosen;
    menu_.SetFolder(chosen->substr(0, slash + 1));
    return chosen->substr(slash + 1);
}

bool MenuEditor::Save() {
    if (count() == 0) {
        ui_.ShowMessage(kCreateMenuCaption, "This file has no menu items.", Icon::Error);
        return false;
    }
    auto chosen = dialogs_.SaveMenuFile(menu_.folder(), type() == kMenuPxe ? "nlx.pxe" : "nlx.mnu");
    if (!chosen || chosen->empty() || chosen->back() == '/') return false;
    std::string path = *chosen;
    // A name typed without extension gets the menu type's.
    size_t slash = path.find_last_of('/');
    // The dot is looked for after the last slash only, so "/menus.d/boot" still gets an extension.
    // This comes before the existence check, so the overwrite question is about the final name.
    if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos)
        path += type() == kMenuPxe ? ".pxe" : type() == kMenuNetWare ? ".mlt" : ".mnu";
    // The caller's buffer holds 255 characters and the NUL.
    if (path.size() > 255) {
        ui_.ShowMessage(kCreateMenuCaption, "Error:\nThe file name is too long.", Icon::Error);
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 &&
        ui_.Ask("Save menu file", "Overwrite existing file?", Icon::Question, Buttons::YesNo) == Answer::No)
        return false;
    menu_.SetPath(path);
    return true;
}

}  // namespace imagelib
