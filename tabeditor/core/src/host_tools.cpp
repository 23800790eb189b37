/*
 * Works on the host list as a whole: text search, consistency checks and bulk change of image or
 * template. FindHosts and RunHostChecks leave the list as it is and return row indexes with
 * finished message text, while ReassignHosts writes changed records back. The functions that vet
 * the user's choices return an empty string when these are usable, and the working functions do
 * not call them, so the caller has to. Row indexes describe the list at the time of the call;
 * adding, removing or reordering hosts makes them stale.
 */
#include "tabeditor/host_tools.h"

#include "tabeditor/edit_pages.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace tabeditor {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and bytes of UTF-8 text
// stay as they are.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Masks out unknown bits, then the IP field in PXE mode. Both the check and the search go through
// here, so a choice of IP alone becomes 0 in PXE mode and is refused before a search.
unsigned EffectiveFields(unsigned fields, bool pxe) {
    fields &= kFindName | kFindNode | kFindIp | kFindImage;
    return pxe ? fields & ~unsigned{kFindIp} : fields;
}

}  // namespace

// ---- Find ----

std::string CheckFindChoices(const FindChoices& c, bool pxe) {
    // An empty text has to be stopped here, because a substring search for it would match every
    // host.
    if (c.text.empty()) return "Please specify the text to search for.";
    if (EffectiveFields(c.fields, pxe) == 0) return "Please select at least one field to search.";
    return "";
}

FindResult FindHosts(const CRecordList& hosts, const FindChoices& c, bool pxe) {
    FindResult r;
    // Upper-casing both sides makes the match ignore case: "ab1" becomes "AB1" and is found in
    // "lab12". The result message quotes this upper-cased form, not the text as typed.
    std::string text = Upper(c.text);
    unsigned fields = EffectiveFields(c.fields, pxe);
    for (int i = 0; i < hosts.count(); ++i) {
        BootRecord h = hosts.At(i);
        auto has = [&](const std::string& s) { return s.find(text) != std::string::npos; };
        bool match = ((fields & kFindName) && has(Upper(h.name))) || ((fields & kFindNode) && has(h.node)) ||
                     ((fields & kFindImage) && has(Upper(h.image))) ||
                     ((fields & kFindIp) && has(BootRecord::FormatIp(h.ip)));
        if (match) r.rows.push_back(i);
    }
    if (r.rows.empty())
        r.message = "No items found containing \"";
    else if (r.rows.size() == 1)
        r.message = "Found 1 item containing \"";
    else
        r.message = "Found " + std::to_string(r.rows.size()) + " items containing \"";
    r.message += text + "\".";
    return r;
}

// ---- Check For Errors ----

CheckChoices StoreCheckChoices(const CheckChoices& m, bool pxe) {
    CheckChoices c;
    c.names = m.names;
    // The group flag is settled first because the flags below read it from c, not from m. In PXE
    // mode a set duplicateIp is therefore cleared along with its group.
    c.ipGroup = m.ipGroup && !pxe;
    c.missingIp = c.ipGroup && m.missingIp;
    c.duplicateIp = c.ipGroup && m.duplicateIp;
    c.outOfClass = c.ipGroup && m.outOfClass;
    c.nodeGroup = m.nodeGroup;
    c.duplicateNode = c.nodeGroup && m.duplicateNode;
    c.invalidNode = c.nodeGroup && m.invalidNode;
    return c;
}

namespace {

// The classful network of an address, with the class of the reference
// address deciding how many octets count.
uint32_t Network(uint32_t ip, uint32_t reference) {
    switch (ClassOf(reference)) {
    case IpClass::C: return ip >> 8;
    case IpClass::B: return ip >> 16;
    default: return ip >> 24;
    }
}

// A copy of the fields the checks need; its index in the vector is the host's row in the list.
struct Host {
    std::string name, node;
    uint32_t ip;
};

// One line for every pair i < j of hosts with the same key, in the order of
// i and then j. Hosts are grouped by key first, so a list of thousands of
// hosts costs one pass plus the pairs found, not a comparison of every pair.
void Pairs(const std::vector<Host>& h, const std::function<std::string(const Host&)>& key,
           const std::function<std::string(int, int)>& text, std::vector<ErrorLine>& out, bool& found) {
    std::vector<std::string> keys;
    keys.reserve(h.size());
    std::unordered_map<std::string, std::vector<int>> groups;
    for (size_t i = 0; i < h.size(); ++i) {
        keys.push_back(key(h[i]));
        // Rows are added in ascending order, which the binary search below depends on.
        groups[keys.back()].push_back(static_cast<int>(i));
    }
    for (size_t i = 0; i < h.size(); ++i) {
        const std::vector<int>& group = groups[keys[i]];
        // Starts just past i, so no host pairs with itself and no pair appears twice. Rows 2, 5
        // and 9 with one key give (2,5), (2,9) and (5,9).
        for (auto j = std::upper_bound(group.begin(), group.end(), static_cast<int>(i)); j != group.end(); ++j) {
            out.push_back({text(static_cast<int>(i), *j), static_cast<int>(i), *j});
            found = true;
        }
    }
}

}  // namespace

// The IP checks here go by their flags alone and do not look at s.pxe; leaving them out in PXE
// mode relies on StoreCheckChoices.
std::vector<ErrorLine> RunHostChecks(const CRecordList& hosts, const CheckChoices& c, const EditorSettings& s) {
    std::vector<Host> h;
    h.reserve(static_cast<size_t>(hosts.count()));
    for (int i = 0; i < hosts.count(); ++i) h.push_back({hosts.GetName(i), hosts.GetNode(i), hosts.GetIp(i)});
    auto ipText = [](uint32_t ip) { return BootRecord::FormatIp(ip); };
    std::vector<ErrorLine> out;
    bool found = false;

    if (c.names) {
        found = false;
        // Names compare ignoring ASCII letter case, as the list's finds do.
        Pairs(h, [](const Host& x) { return Upper(x.name); },
              [&](int i, int) { return "Duplicate name " + h[i].name; }, out, found);
        if (!found) out.push_back({"No duplicate names found."});
    }
    if (c.ipGroup && c.missingIp) {
        found = false;
        for (size_t i = 0; i < h.size(); ++i)
            if (h[i].ip == 0) {
                out.push_back({"Missing IP number for host " + h[i].name, static_cast<int>(i)});
                found = true;
            }
        if (!found) out.push_back({"No missing IP numbers found."});
    }
    if (c.ipGroup && c.duplicateIp) {
        Pairs(h, [](const Host& x) { return std::to_string(x.ip); },
              [&](int i, int j) {
                  return "Duplicate IP number: " + ipText(h[i].ip) + " found in " + h[i].name + " and " + h[j].name;
              },
              out, found);
    }
    if (c.ipGroup && c.outOfClass) {
        found = false;
        if (s.ip != 0) {
            for (size_t i = 0; i < h.size(); ++i)
                if (h[i].ip != 0 && Network(h[i].ip, s.ip) != Network(s.ip, s.ip)) {
                    out.push_back({"Out of class IP number: " + ipText(h[i].ip) + " found in " + h[i].name,
                                   static_cast<int>(i)});
                    found = true;
                }
            if (!found) out.push_back({"No out of class IP numbers found."});
        } else {
            // Without a base number in the settings, the list's own base serves as reference. That
            // shows whether networks are mixed, but not which hosts are wrong, so the line names
            // no rows.
            uint32_t base = hosts.BaseIp();
            for (const Host& x : h)
                if (x.ip != 0 && Network(x.ip, base) != Network(base, base)) found = true;
            out.push_back({found ? "Different IP number classes found, please define a base IP number in "
                                   "Preferences to detect out of class numbers."
                                 : "No out of class IP numbers found."});
        }
    }
    if (c.nodeGroup && c.duplicateNode) {
        found = false;
        Pairs(h, [](const Host& x) { return x.node; },
              [&](int i, int j) {
                  return "Duplicate node address: " + h[i].node + " found in " + h[i].name + " and " + h[j].name;
              },
              out, found);
        if (!found) out.push_back({"No duplicate node addresses found."});
    }
    if (c.nodeGroup && c.invalidNode) {
        found = false;
        for (size_t i = 0; i < h.size(); ++i) {
            bool bad = false;
            // The flag gives one line per host however many characters are wrong. Lower-case hex
            // digits count as wrong, and '?' passes in PXE mode only.
            for (char ch : h[i].node)
                if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (s.pxe && ch == '?'))) bad = true;
            if (bad) {
                out.push_back({"Invalid node address: " + h[i].node + " found in " + h[i].name, static_cast<int>(i)});
                found = true;
            }
        }
        if (!found) out.push_back({"No invalid node addresses found."});
    }
    return out;
}

std::vector<int> ErrorsModel::RowsOf(int line) const {
    std::vector<int> rows;
    if (line < 0 || line >= static_cast<int>(lines.size())) return rows;
    // A negative index stands for no row, so a line about a pair yields two rows and a line about
    // one host yields one.
    for (int r : {lines[static_cast<size_t>(line)].first, lines[static_cast<size_t>(line)].second})
        if (r >= 0) rows.push_back(r);
    return rows;
}

// ---- Reassign ----

std::string CheckReassign(std::string_view image) { return CheckImageText(image); }

void ReassignHosts(CRecordList& hosts, const std::vector<int>& rows, const std::string& image,
                   const std::string& templ) {
    // An empty string means "leave this field alone"; with both empty no record is rewritten.
    if (image.empty() && templ.empty()) return;
    for (int row : rows) {
        BootRecord h;
        // The whole record is unpacked and put back, so the fields not reassigned survive. A row
        // that cannot be unpacked is skipped and the rest still change.
        if (!hosts.Unpack(row, h)) continue;
        if (!templ.empty()) h.templ = templ;
        if (!image.empty()) h.image = image;
        hosts.Replace(row, h);
    }
}

std::string CheckReassignIp(uint32_t start, bool allHosts, size_t selectedCount) {
    // Zero is the value of a host without an IP number, so it cannot serve as a start.
    if (start == 0) return "Please specify a starting IP number";
    if (!allHosts && selectedCount == 0) return "Please select the hosts to reassign.";
    return "";
}

}  // namespace tabeditor
