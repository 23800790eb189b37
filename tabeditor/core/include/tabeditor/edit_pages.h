// The rules of the Edit Host and Edit Template sheets: what each page shows
// when it opens and what it checks and stores when it is left. No widgets;
// the sheets are thin views over these classes.
#pragma once
#include "tabeditor/boot_record.h"
#include "tabeditor/editor_ui.h"
#include "tabeditor/record_list.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabeditor {

inline constexpr const char* kEditHostCaption = "Edit Host";
inline constexpr const char* kEditTemplateCaption = "Edit Template";

// Field limits of the pages. They limit typing only: a longer value read
// from the file is shown whole and kept unless the user changes it.
inline constexpr int kNameLimit = 128;
inline constexpr int kNodeLimit = 12;
inline constexpr int kImageLimit = 128;
inline constexpr int kOptionsLimit = 256;
inline constexpr int kDescriptionLimit = 256;

// The typed node address right-aligned in "000000000000"; nothing when it
// is longer than 12 characters or holds a character other than '0'-'9' and
// 'A'-'F' ('?' too in PXE mode, where it is a wildcard digit).
std::optional<std::string> NormaliseNodeAddress(std::string_view typed, bool pxe);

// The position of the entry a sheet is editing: the first entry equal to the
// record in every field, or -1 (a new record). The duplicate checks skip it,
// so renaming a host to another letter case does not find the host itself.
int FindEditedEntry(const CRecordList& list, const BootRecord& record);

// Checks shared by the pages: "" when the value can be written to the file
// as it is, else the message.
std::string CheckEntryName(std::string_view name);
std::string CheckImageText(std::string_view image);

inline constexpr const char* kNoStartingIp =
    "No starting IP number is set, and no host has an IP number to count from.\n\n"
    "Set the starting IP number in Edit > Preferences, or type this host's IP number.";

// Identification page of Edit Host.
struct HostGeneralFields {
    std::string name;
    bool useNode = false;
    std::string node;
    uint32_t ip = 0;  // the IP address control; unused in PXE mode, where the host keeps its number
    std::string image;
};

class HostGeneralPage {
public:
    // self: the position of the host being edited in `hosts`, -1 for a new one.
    HostGeneralPage(const CRecordList& hosts, const EditorSettings& settings, BootRecord& record, int self);

    // The fields as the page opens; remembers the name, node and IP number.
    HostGeneralFields Open();
    bool IpEnabled() const { return !settings_.pxe; }
    static bool NameEnabled(bool useNode) { return !useNode; }

    // Stores the fields into the record; "" when the page may be left,
    // else the message for a box captioned "Edit Host".
    std::string Leave(const HostGeneralFields& fields);

    // The "#" button: the next free IP number, or the message (captioned with
    // the program's name) when there is none or nothing to count from.
    std::string NextIp(uint32_t& ip) const;

private:
    bool Duplicate(const std::function<bool(int)>& same) const;

    const CRecordList& hosts_;
    const EditorSettings& settings_;
    BootRecord& record_;
    int self_;
    std::string openName_, openNode_;
    uint32_t openIp_ = 0;
};

// Options page of Edit Host.
struct HostOptionsView {
    std::vector<std::string> templates;  // the template names, then one " "
    int selected = -1;                   // -1: nothing selected
    std::string options;                 // one option a line, CR LF between them
};

class HostOptionsPage {
public:
    HostOptionsPage(const CTemplateList& templates, BootRecord& record) : templates_(templates), record_(record) {}
    HostOptionsView Open();
    // `templ` is the selected entry's text, empty when none is selected.
    // Options text equal to what Open showed leaves the options as they were.
    std::string Leave(const std::string& templ, std::string_view optionsText);

private:
    const CTemplateList& templates_;
    BootRecord& record_;
    std::optional<std::string> opened_, openedTempl_;
};

// Description page of both sheets: the field's lines in comment form.
std::string DisplayToDescription(std::string_view text);

// The IP address control's text ("10.0..5"): four parts of 0-255, a blank
// part counting as 0; 0 when the text is not of that form.
uint32_t ReadIpControl(std::string_view text);

// General page of Edit Template.
struct TemplateGeneralFields {
    std::string name;
    std::string image;
    std::string options;  // one option a line
};

class TemplateGeneralPage {
public:
    TemplateGeneralPage(const CTemplateList& templates, BootRecord& record, int self)
        : templates_(templates), record_(record), self_(self) {}
    TemplateGeneralFields Open();
    // "" or the message for a box captioned "Edit Template".
    std::string Leave(const TemplateGeneralFields& fields);

private:
    const CTemplateList& templates_;
    BootRecord& record_;
    int self_;
    std::string openName_;
    std::optional<std::string> openOptions_;
};

// ---- Images ----

// The full path of an image: the folder of the setting "Image path" joined
// with the image field. A folder part that the folder already ends with is
// not repeated, and exactly one '/' stands between the two.
std::string JoinImagePath(std::string_view folder, std::string_view image);

// The browse: where the file chooser starts, and what the choice gives.
std::string BrowseStartName(std::string_view folder, std::string_view field);
struct BrowseChoice {
    std::string field;   // the chosen file's name alone
    std::string folder;  // its folder with the final '/', the new "Image path"
};
BrowseChoice SplitChosenImage(std::string_view chosen);

// "&Edit Image": starts the image editor program beside this program on the
// image. Returns "" when it was started (a failure to start it is not
// reported), else the message for a box captioned with the program's name.
struct ImageEditorStart {
    std::string programDir;  // the folder this program runs from
    std::string imageFolder; // the setting "Image path"
    // Starts the program; argv[0] is its path, argv[1] the image path.
    std::function<void(const std::vector<std::string>&)> spawn;
};
inline constexpr const char* kImageEditorName = "imagewright";
std::string EditImage(const ImageEditorStart& start, std::string_view field);
// The spawn the program uses: detached, in a session of its own.
void SpawnDetached(const std::vector<std::string>& argv);

}  // namespace tabeditor
