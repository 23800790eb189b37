// The tools of the Hosts view that work on many hosts at once: Find, Check
// For Errors, Reassign and Reassign IP Numbers. Rows are positions in the
// host list, which are also the rows of the Hosts list control.
#pragma once
#include "tabeditor/editor_ui.h"
#include "tabeditor/record_list.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabeditor {

// ---- Find ----

enum FindField : unsigned { kFindName = 1, kFindNode = 2, kFindIp = 4, kFindImage = 8 };

struct FindChoices {
    std::string text;
    unsigned fields = kFindName | kFindNode | kFindIp | kFindImage;
};

inline constexpr const char* kFindCaption = "Find Host";

// The Find Host dialog's OK: "" or the message that keeps it open. In PXE mode
// the IP field does not count (its box is disabled).
std::string CheckFindChoices(const FindChoices& choices, bool pxe);

struct FindResult {
    std::vector<int> rows;  // the matching rows, in list order
    std::string message;    // the report, information icon
};
FindResult FindHosts(const CRecordList& hosts, const FindChoices& choices, bool pxe);

// ---- Check For Errors ----

struct CheckChoices {
    bool names = true;
    bool ipGroup = true, missingIp = true, duplicateIp = true, outOfClass = true;
    bool nodeGroup = true, duplicateNode = true, invalidNode = true;
};

// The dialog's OK: the marks as the boxes show them become the choices; a
// group's sub-choices count only when the group is checked, and in PXE mode
// the IP group is off.
CheckChoices StoreCheckChoices(const CheckChoices& marks, bool pxe);

struct ErrorLine {
    std::string text;
    int first = -1;  // host rows the line names; -1 none
    int second = -1;
};
std::vector<ErrorLine> RunHostChecks(const CRecordList& hosts, const CheckChoices& choices,
                                     const EditorSettings& settings);

// What the Errors window keeps: the choices and the lines. The lines name
// rows, so whenever the host list changes while the window is open (an edit,
// an add or delete, a sort, a reassignment, another file) the checks run
// again and the rows stay those of the hosts the lines speak of.
class ErrorsModel {
public:
    CheckChoices choices;
    std::vector<ErrorLine> lines;
    bool open = false;

    void Run(const CRecordList& hosts, const EditorSettings& settings) {
        lines = RunHostChecks(hosts, choices, settings);
    }
    // true when the lines were run again.
    bool ListChanged(const CRecordList& hosts, const EditorSettings& settings) {
        if (open) Run(hosts, settings);
        return open;
    }
    // The rows to select for a chosen line (none for a line without hosts).
    std::vector<int> RowsOf(int line) const;
};

// ---- Reassign ----

inline constexpr const char* kReassignCaption = "Reassign";
inline constexpr const char* kReassignIpCaption = "Reassign IP Numbers";

// The Reassign dialog's OK: "" or the message that keeps it open.
std::string CheckReassign(std::string_view image);
// Gives the hosts at `rows` the image and/or template; an empty one leaves
// that field as it is. Nothing selected: nothing changes.
void ReassignHosts(CRecordList& hosts, const std::vector<int>& rows, const std::string& image,
                   const std::string& templ);

// The Reassign IP Numbers dialog's OK: "" or the message that keeps it open.
// Renumbering "only selected hosts" with none selected is refused: it would
// otherwise renumber every host.
std::string CheckReassignIp(uint32_t start, bool allHosts, size_t selectedCount);

}  // namespace tabeditor
