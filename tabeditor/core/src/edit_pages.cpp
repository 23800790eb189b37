#include "tabeditor/edit_pages.h"

#include "platform/proc.h"

#include <sys/stat.h>

namespace tabeditor {

namespace {

bool IsControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool HasColonOrControl(std::string_view text) {
    for (char c : text)
        if (c == ':' || IsControl(c)) return true;
    return false;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::string> NormaliseNodeAddress(std::string_view typed, bool pxe) {
    if (typed.size() > 12) return std::nullopt;
    for (char c : typed) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (pxe && c == '?');
        if (!ok) return std::nullopt;
    }
    std::string out(12 - typed.size(), '0');
    out += typed;
    return out;
}

int FindEditedEntry(const CRecordList& list, const BootRecord& record) {
    for (int i = 0; i < list.count(); ++i)
        if (list.GetName(i) == record.name && list.At(i) == record) return i;
    return -1;
}

// A name is the text in front of the entry's first ':'. A leading '#' would
// make the entry a comment line, and "xx=" in front would read as a tag.
std::string CheckEntryName(std::string_view name) {
    if (HasColonOrControl(name) || (!name.empty() && name.front() == '#') || (name.size() >= 3 && name[2] == '='))
        return "Error:\nA name may not contain ':' or control characters, begin with '#' or have '=' as "
               "its third character.";
    return "";
}

std::string CheckImageText(std::string_view image) {
    if (HasColonOrControl(image)) return "Error:\nThe image may not contain ':' or control characters.";
    return "";
}

namespace {

// The IP number and the image have fields of their own, which the reader
// always takes from the line: typed again as options they would replace them
// when the file is read next. Further "ha=" and "tc=" fields are what the
// reader itself leaves among the options (the servers take the first "ha="
// and apply every "tc="), and the writer puts a host's own node address and
// template in front of them. In a template the first "ha=" must stay empty:
// a node address there would make it a host.
std::string CheckOptionFields(std::string_view options, bool host) {
    for (char c : options)
        if (IsControl(c)) return "Error:\nThe options may not contain control characters.";
    bool firstHa = true;
    for (size_t start = 0; start <= options.size();) {
        size_t end = options.find(':', start);
        if (end == std::string_view::npos) end = options.size();
        std::string_view field = options.substr(start, end - start);
        auto tagged = [&](std::string_view tag) {
            return field.size() >= 3 && field[2] == '=' && field.substr(0, 2) == tag;
        };
        if (host && tagged("ip")) return "Error:\nThe options may not set \"ip=\".";
        if (tagged("bf")) return "Error:\nThe options may not set \"bf=\".";
        if (!host && tagged("ha")) {
            if (firstHa && field.size() > 3) return "Error:\nThe options may not set \"ha=\".";
            firstHa = false;
        }
        start = end + 1;
    }
    return "";
}

}  // namespace

// ---- Identification ----

HostGeneralPage::HostGeneralPage(const CRecordList& hosts, const EditorSettings& settings, BootRecord& record,
                                 int self)
    : hosts_(hosts), settings_(settings), record_(record), self_(self) {}

HostGeneralFields HostGeneralPage::Open() {
    HostGeneralFields f;
    f.name = record_.name;
    f.node = record_.node;
    f.image = record_.image;
    f.ip = settings_.pxe ? 0 : record_.ip;  // shown in BOOTP mode only
    f.useNode = !record_.node.empty() && record_.name == record_.node;
    openName_ = record_.name;
    openNode_ = record_.node;
    openIp_ = record_.ip;
    return f;
}

bool HostGeneralPage::Duplicate(const std::function<bool(int)>& same) const {
    for (int i = 0; i < hosts_.count(); ++i)
        if (i != self_ && same(i)) return true;
    return false;
}

std::string HostGeneralPage::Leave(const HostGeneralFields& f) {
    record_.node = f.node;
    if (record_.node.empty()) return "Error:\nYou must provide a node address for this host.";
    std::optional<std::string> node = NormaliseNodeAddress(record_.node, settings_.pxe);
    if (!node) return "Error:\nInvalid node address.";
    // An address left as it was read is not padded: the servers match it
    // padded either way, and the file stays as it was.
    if (f.node != openNode_) record_.node = *node;
    // Node addresses compare padded, as the servers match them.
    if (record_.node != openNode_ && Duplicate([&](int i) { return PaddedNode(hosts_.GetNode(i)) == *node; }))
        return "Error: Duplicate node address.";

    if (f.useNode) {
        record_.name = record_.node;
    } else {
        record_.name = f.name;
        if (record_.name.empty()) return "Error:\nYou must provide a name for this host.";
        if (std::string bad = CheckEntryName(record_.name); !bad.empty()) return bad;
        if (record_.name != openName_ &&
            Duplicate([&](int i) { return CompareNoCase(hosts_.GetName(i), record_.name) == 0; }))
            return "Error: Duplicate host name.";
    }

    // PXE mode does not show the IP number: the host keeps the one it has
    // (a BOOTP file edited in PXE mode loses nothing; a new host has none).
    if (!settings_.pxe) {
        record_.ip = f.ip;
        if (record_.ip == 0) return "Error: Please specify an IP number.";
        if (record_.ip != openIp_ && Duplicate([&](int i) { return hosts_.GetIp(i) == record_.ip; }))
            return "Error: Duplicate IP number.";
    }

    record_.image = f.image;
    return CheckImageText(record_.image);
}

std::string HostGeneralPage::NextIp(uint32_t& ip) const {
    // With no starting number and no numbered host there is nothing to count
    // from; that is not a full class.
    if (uint32_t base = hosts_.BaseIp(); base == 0 || base == 0xFFFFFFFF) return kNoStartingIp;
    uint32_t next = hosts_.NextFreeIp();
    if (next == 0) return "There are no more IP numbers available for the current IP class.";
    ip = next;
    return "";
}

// ---- Options ----

HostOptionsView HostOptionsPage::Open() {
    HostOptionsView v;
    for (int i = 0; i < templates_.count(); ++i) v.templates.push_back(templates_.GetName(i));
    v.templates.push_back(" ");
    for (size_t i = 0; i < v.templates.size(); ++i)
        if (CompareNoCase(v.templates[i], record_.templ) == 0) {
            v.selected = static_cast<int>(i);
            break;
        }
    v.options = record_.OptionsToLines();
    opened_ = v.options;
    openedTempl_ = v.selected < 0 ? "" : v.templates[static_cast<size_t>(v.selected)];
    return v;
}

std::string HostOptionsPage::Leave(const std::string& templ, std::string_view optionsText) {
    // The choice left as it opened keeps the record's template as read: one
    // the list does not hold (nothing selected) or written in another case.
    if (!openedTempl_ || templ != *openedTempl_) record_.templ = templ;
    if (HasColonOrControl(templ)) return "Error:\nThe template name may not contain ':' or control characters.";
    // Options the user did not touch stay exactly as read, and what the
    // reader produced is accepted as it stands.
    if (opened_ && optionsText == *opened_) return "";
    record_.LinesToOptions(optionsText);
    return CheckOptionFields(record_.options, true);
}

// ---- Description ----

std::string DisplayToDescription(std::string_view text) {
    std::string t;
    // A NUL would end the field early in the packed record.
    for (char c : text)
        if (c != '\r' && c != '\0') t += c;
    if (t.empty()) return t;
    std::string out;
    for (size_t pos = 0;;) {
        if (t[pos] != '#') out += '#';
        size_t lf = t.find('\n', pos);
        if (lf == std::string::npos) {
            out.append(t, pos, std::string::npos);
            break;
        }
        out.append(t, pos, lf + 1 - pos);
        if (lf + 1 == t.size()) break;  // a trailing line break adds no "#" line
        pos = lf + 1;
    }
    return out;
}

uint32_t ReadIpControl(std::string_view text) {
    uint32_t ip = 0;
    int parts = 0;
    for (size_t start = 0; start <= text.size(); ++parts) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) dot = text.size();
        std::string_view part = text.substr(start, dot - start);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        if (parts == 4 || part.size() > 3) return 0;
        uint32_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return 0;
            v = v * 10 + static_cast<uint32_t>(c - '0');
        }
        if (v > 255) return 0;
        ip = (ip << 8) | v;
        start = dot + 1;
    }
    return parts == 4 ? ip : 0;
}

// ---- Template General ----

TemplateGeneralFields TemplateGeneralPage::Open() {
    openName_ = record_.name;
    openOptions_ = record_.OptionsToLines();
    return {record_.name, record_.image, *openOptions_};
}

std::string TemplateGeneralPage::Leave(const TemplateGeneralFields& f) {
    record_.name = f.name;
    if (record_.name.empty()) return "Error:\nYou must provide a name for this template.";
    if (std::string bad = CheckEntryName(record_.name); !bad.empty()) return bad;
    if (record_.name != openName_)
        for (int i = 0; i < templates_.count(); ++i)
            if (i != self_ && CompareNoCase(templates_.GetName(i), record_.name) == 0)
                return "Error: Duplicate template name.";
    record_.image = f.image;
    if (std::string bad = CheckImageText(record_.image); !bad.empty()) return bad;
    if (openOptions_ && f.options == *openOptions_) return "";
    record_.LinesToOptions(f.options);
    return CheckOptionFields(record_.options, false);
}

// ---- Images ----

std::string JoinImagePath(std::string_view folder, std::string_view image) {
    std::string out(folder);
    if (folder.empty()) return std::string(image);
    size_t b = image.rfind('/');
    if (b != std::string_view::npos && b < folder.size()) {
        // The image's folder part, e.g. "pxe/", against the same length at the
        // end of the folder ("/pxe/"): when the folder already ends with it,
        // only the file name is added. Paths here compare case-sensitively.
        std::string d(image.substr(0, b + 1));
        if (d.front() != '/') d.insert(d.begin(), '/');
        if (d.size() <= folder.size() && folder.substr(folder.size() - d.size()) == d)
            return out.append(image.substr(b + 1));
    }
    bool folderSlash = folder.back() == '/';
    bool imageSlash = !image.empty() && image.front() == '/';
    if (folderSlash && imageSlash) return out.append(image.substr(1));
    if (!folderSlash && !imageSlash) out += '/';
    return out.append(image);
}

std::string BrowseStartName(std::string_view folder, std::string_view field) {
    return JoinImagePath(folder, field.empty() ? std::string_view("*.img") : field);
}

BrowseChoice SplitChosenImage(std::string_view chosen) {
    size_t slash = chosen.rfind('/');
    if (slash == std::string_view::npos) return {std::string(chosen), ""};
    return {std::string(chosen.substr(slash + 1)), std::string(chosen.substr(0, slash + 1))};
}

// Existence is a stat of the very path, so a name such as "*.img" is looked up
// as it stands and never matched as a pattern.
std::string EditImage(const ImageEditorStart& start, std::string_view field) {
    std::string program = start.programDir + "/" + kImageEditorName;
    if (!IsRegularFile(program)) return "Varnel Imagewright was not found.";
    if (field.empty()) return "No image file specified.";
    std::string image = JoinImagePath(start.imageFolder, field);
    if (!IsRegularFile(image)) return "Image file not found.\n" + image;
    // The path is one argument, blanks and all; no shell sees it.
    if (start.spawn) start.spawn({program, image});
    return "";
}

void SpawnDetached(const std::vector<std::string>& argv) {
    proc::SpawnOptions options;
    options.newSession = true;
    proc::Spawn(argv, options);
}

}  // namespace tabeditor
