/*
 * Ties file extensions to this program through the freedesktop.org databases: a MIME package gives
 * the program's own type its globs, a desktop entry says how to start the program, and
 * mimeapps.list makes that entry the type's default. RegisterFileAssociations runs the whole path.
 * For each valid extension it asks ExtensionOwner, which goes from extension to type and from type
 * to program, so that the user is consulted only when another program would open the file. The
 * functions that build or parse texts work on strings alone; reading and writing happens around
 * them. Nothing is cached between calls.
 */
#include "imageeditor/associations.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imageeditor/rules.h"
#include "platform/paths.h"
#include "platform/proc.h"

namespace imageeditor {

namespace {

// An unset variable and an empty one both give "", so callers test with empty() and need no null
// check.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Empty parts are dropped: "/a::/b" gives two folders, and a value of colons alone gives none,
// which makes FromEnvironment fall back to its defaults.
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');)
        if (!part.empty()) out.push_back(part);
    return out;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char may hold for bytes above 0x7F.
std::string Lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// A file that is missing or cannot be opened reads as "". The callers count on that: an absent
// globs2, mimeapps.list or package is simply one without entries.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside the target and renamed into place, so that a reader never
// sees half a file.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
    if (!paths::MakeDirs(FolderOf(path))) return false;
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system; the process id keeps two running instances from writing to the same temporary file.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out a write error, such as a full disk, while the old target is
        // still untouched; without the check a cut-off text would be renamed over it.
        if (!out.flush()) {
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Takes '\r' off the end as well, since getline removes only '\n' and a file with CRLF line ends
// would otherwise give keys and ids that never match.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t start = s.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : s.substr(start);
}

}  // namespace

// A variable that is unset, empty or, for the two lists, made of colons alone gets its default.
// With HOME=/home/a and nothing else set, dataHome is /home/a/.local/share. The order within
// dataDirs and configDirs is kept, because the lookups below treat earlier folders as more
// important.
XdgDirs XdgDirs::FromEnvironment() {
    XdgDirs d;
    const std::string home = Env("HOME");
    d.dataHome = Env("XDG_DATA_HOME");
    if (d.dataHome.empty()) d.dataHome = home + "/.local/share";
    d.configHome = Env("XDG_CONFIG_HOME");
    if (d.configHome.empty()) d.configHome = home + "/.config";
    d.dataDirs = SplitColons(Env("XDG_DATA_DIRS"));
    if (d.dataDirs.empty()) d.dataDirs = {"/usr/local/share", "/usr/share"};
    d.configDirs = SplitColons(Env("XDG_CONFIG_DIRS"));
    if (d.configDirs.empty()) d.configDirs = {"/etc/xdg"};
    return d;
}

// The size includes the dot, so 1 to 16 characters may follow it. A second dot is refused, and so
// are quotes, '<', '/' and blanks; MimePackageText relies on this when it puts extensions into XML
// without escaping them.
bool ValidExtension(std::string_view ext) {
    if (ext.size() < 2 || ext.size() > 17 || ext[0] != '.') return false;
    return std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '+';
    });
}

// Gives the program path as it must stand in an Exec= line. An empty result means that the path
// holds a control character and cannot be written there; an empty argument is different and gives
// a pair of quotes.
std::string QuoteExecArgument(std::string_view argument) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    // An empty argument has to be quoted, or it would vanish from the command line.
    bool quote = argument.empty();
    for (char c : argument) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
        if (kReserved.find(c) != std::string_view::npos) quote = true;
        if (c == '%')
            arg += "%%";  // a literal percent sign, not a field code
        else
            arg += c;
    }
    if (!quote) return arg;
    // Inside double quotes '"', '`', '$' and '\' take a backslash; then the
    // value's own rules double every backslash.
    std::string quoted = "\"";
    // Two levels of escaping are applied in one pass: /opt/a$b/iw comes out as "/opt/a\\$b/iw"
    // with two backslashes before the '$', and one backslash in the path becomes four. Percent
    // signs were doubled in the loop above and need nothing more.
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$')
            quoted += std::string("\\\\") + c;
        else if (c == '\\')
            quoted += "\\\\\\\\";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// The path must be one that QuoteExecArgument accepts, otherwise Exec= would hold only the field
// code; RegisterFileAssociations checks this first. The %f stands outside the quoted path, where
// it is replaced by the file to open.
std::string DesktopEntryText(const std::string& programPath) {
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=") +
           kProgramName +
           "\n"
           "Comment=Create and edit boot image files and menu boot files\n"
           "Exec=" +
           QuoteExecArgument(programPath) +
           " %f\n"
           "Icon=" +
           kIconName +
           "\n"
           "MimeType=" +
           kMimeType +
           ";\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

// Invalid extensions are left out without notice. With no valid one the type is still declared,
// only without globs.
std::string MimePackageText(const std::vector<std::string>& extensions) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"";
    text += kMimeType;
    text += "\">\n    <comment>Boot image or menu boot file</comment>\n    <icon name=\"";
    text += kIconName;
    text += "\"/>\n";
    // Above the usual weight of 50, so that an extension the user gave us
    // wins over another type's glob for it.
    for (const std::string& ext : extensions)
        if (ValidExtension(ext)) text += "    <glob pattern=\"*" + ext + "\" weight=\"80\"/>\n";
    text += "  </mime-type>\n</mime-info>\n";
    return text;
}

// Reads back what MimePackageText wrote, by looking for that function's exact glob text instead of
// parsing XML. The two must therefore change together, or the extensions of earlier runs would be
// lost at the next registration. Order is kept and duplicates are dropped.
std::vector<std::string> PackageExtensions(std::string_view text) {
    std::vector<std::string> out;
    static constexpr std::string_view kStart = "<glob pattern=\"*";
    for (size_t at = text.find(kStart); at != std::string_view::npos; at = text.find(kStart, at + 1)) {
        size_t begin = at + kStart.size();
        size_t end = text.find('"', begin);
        // An unclosed pattern ends the search; what was found before it is still returned.
        if (end == std::string_view::npos) break;
        std::string ext(text.substr(begin, end - begin));
        if (ValidExtension(ext) && std::find(out.begin(), out.end(), ext) == out.end()) out.push_back(ext);
    }
    return out;
}

// Returns the whole text of mimeapps.list with one default set. The type's first line in [Default
// Applications] is replaced where it stands and further ones are dropped; the same key in other
// groups, such as [Added Associations], is left alone. Lines are copied untrimmed, but a last line
// without a line end gains one.
std::string WithDefaultApplication(std::string_view mimeapps, std::string_view type, std::string_view desktopId) {
    const std::string line = std::string(type) + "=" + std::string(desktopId) + ";";
    std::istringstream in{std::string(mimeapps)};
    std::string out;
    bool inDefaults = false, done = false;
    for (std::string l; std::getline(in, l);) {
        std::string t = Trim(l);
        if (!t.empty() && t[0] == '[') {
            // The group ends here without a line for the type, so the new line goes in just before
            // the next header. After that header it would belong to the wrong group.
            if (inDefaults && !done) {
                out += line + "\n";
                done = true;
            }
            inDefaults = t == "[Default Applications]";
        } else if (inDefaults && t.rfind(std::string(type) + "=", 0) == 0) {
            if (!done) out += line + "\n";
            done = true;
            continue;
        }
        out += l + "\n";
    }
    // The group was the last one in the file, so no header followed to trigger the insertion
    // above.
    if (inDefaults && !done) {
        out += line + "\n";
        done = true;
    }
    // There was no such group at all: it is added at the end, after a blank line unless the text
    // so far is empty.
    if (!done) {
        if (!out.empty() && out != "\n") out += "\n";
        out += "[Default Applications]\n" + line + "\n";
    }
    return out;
}

// Finds the type whose glob is exactly "*" plus the extension, ignoring case, so ".IMG" finds
// "*.img". Globs of other forms are not considered. Empty when no line matches.
std::string TypeOfExtension(const XdgDirs& dirs, std::string_view ext) {
    const std::string pattern = "*" + Lower(ext);
    std::vector<std::string> files{dirs.dataHome + "/mime/globs2"};
    for (const std::string& d : dirs.dataDirs) files.push_back(d + "/mime/globs2");
    std::string best;
    long bestWeight = -1;
    for (const std::string& file : files) {
        std::istringstream in(ReadFile(file));
        for (std::string l; std::getline(in, l);) {
            if (l.empty() || l[0] == '#') continue;
            // weight:type:glob[:flags]
            size_t a = l.find(':'), b = a == std::string::npos ? a : l.find(':', a + 1);
            if (b == std::string::npos) continue;
            size_t c = l.find(':', b + 1);
            std::string glob = l.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
            if (Lower(glob) != pattern) continue;
            // strtol stops at the first colon: for "50:text/x-sys:*.sys" the weight is 50, a is 2,
            // b is 13, and the type is the 10 characters between them.
            long weight = std::strtol(l.c_str(), nullptr, 10);
            // The highest weight over the whole set of files wins. Because the comparison is
            // strict, the earlier file keeps a tie, and the user's own file is read first.
            if (weight > bestWeight) {
                bestWeight = weight;
                best = l.substr(a + 1, b - a - 1);
            }
        }
    }
    return best;
}

namespace {

// The ids a list value names ("a.desktop;b.desktop;"), in order.
std::vector<std::string> SplitIds(const std::string& value) {
    // A missing key gives "" from GroupValue and so an empty list here, which lets
    // DefaultApplication loop without testing for absence.
    std::vector<std::string> out;
    std::stringstream in(value);
    for (std::string id; std::getline(in, id, ';');)
        if (!(id = Trim(id)).empty()) out.push_back(id);
    return out;
}

// The value of key in group of a key file's text; empty when absent.
std::string GroupValue(const std::string& text, std::string_view group, std::string_view key) {
    std::istringstream in(text);
    bool inGroup = false;
    for (std::string l; std::getline(in, l);) {
        l = Trim(l);
        if (!l.empty() && l[0] == '[') {
            inGroup = l.size() == group.size() + 2 && l.compare(1, group.size(), group) == 0;
            continue;
        }
        // The line is cut at its first '=', so a value may contain more of them. The first match
        // in the group wins.
        size_t eq = l.find('=');
        if (inGroup && eq != std::string::npos && Trim(l.substr(0, eq)) == key) return Trim(l.substr(eq + 1));
    }
    return {};
}

// The applications folders, most important first.
std::vector<std::string> ApplicationDirs(const XdgDirs& dirs) {
    std::vector<std::string> out{dirs.dataHome + "/applications"};
    for (const std::string& d : dirs.dataDirs) out.push_back(d + "/applications");
    return out;
}

// The text of the desktop entry an id names (the first folder that has it
// wins, as for every desktop file id); empty when there is none.
std::string DesktopEntry(const XdgDirs& dirs, const std::string& id) {
    if (id.find('/') != std::string::npos || id.rfind(".desktop") != id.size() - 8) return {};
    for (const std::string& folder : ApplicationDirs(dirs)) {
        std::string path = folder + "/" + id;
        if (::access(path.c_str(), R_OK) == 0) return ReadFile(path);
        // "vendor-app.desktop" may live as vendor/app.desktop.
        for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
            // One dash is replaced per try: "a-b-c.desktop" is looked for as a/b-c.desktop and
            // then as a-b/c.desktop, all within this folder before the next one is tried.
            std::string nested = id;
            nested[dash] = '/';
            if (::access((folder + "/" + nested).c_str(), R_OK) == 0) return ReadFile(folder + "/" + nested);
        }
    }
    return {};
}

// Only the first entry found counts, so a Hidden=true entry in the user's folder switches off a
// system entry with the same id.
bool Installed(const XdgDirs& dirs, const std::string& id) {
    std::string entry = DesktopEntry(dirs, id);
    return !entry.empty() && GroupValue(entry, "Desktop Entry", "Hidden") != "true";
}

// The desktop entries that one applications folder's mimeinfo.cache lists
// for the type (the list update-desktop-database makes from each entry's
// MimeType=; GIO, too, takes MimeType= from there).
std::vector<std::string> EntriesForType(const std::string& folder, std::string_view type) {
    return SplitIds(GroupValue(ReadFile(folder + "/mimeinfo.cache"), "MIME Cache", type));
}

}  // namespace

// The lookup of the Association between MIME types and applications rules,
// as GIO does it for "gio mime TYPE": the first installed entry of the
// type's [Default Applications] in the mimeapps.list files (most important
// first), else the first of [Added Associations] in those files, else the
// first entry whose MimeType= names the type, each time leaving out what a
// [Removed Associations] group of the same or a more important file names.
std::string DefaultApplication(const XdgDirs& dirs, std::string_view type) {
    std::vector<std::string> files{dirs.configHome + "/mimeapps.list"};
    for (const std::string& d : dirs.configDirs) files.push_back(d + "/mimeapps.list");
    files.push_back(dirs.dataHome + "/applications/mimeapps.list");
    for (const std::string& d : dirs.dataDirs) files.push_back(d + "/applications/mimeapps.list");
    std::vector<std::string> removed, added;
    // Holds the removed list by reference, so each call sees the removals collected up to that
    // moment.
    auto usable = [&](const std::string& id) {
        return std::find(removed.begin(), removed.end(), id) == removed.end() && Installed(dirs, id);
    };
    for (const std::string& file : files) {
        std::string text = ReadFile(file);
        // Removals are read before the file's other two groups, since they apply to that same file
        // as well as to the less important ones that follow.
        for (const std::string& id : SplitIds(GroupValue(text, "Removed Associations", type))) removed.push_back(id);
        for (const std::string& id : SplitIds(GroupValue(text, "Default Applications", type)))
            if (usable(id)) return id;
        // These are only collected, not returned at once: a default in a less important file still
        // goes before an added association in a more important one.
        for (const std::string& id : SplitIds(GroupValue(text, "Added Associations", type)))
            if (usable(id)) added.push_back(id);
    }
    if (!added.empty()) return added.front();
    for (const std::string& folder : ApplicationDirs(dirs))
        for (const std::string& id : EntriesForType(folder, type))
            if (usable(id)) return id;
    return {};
}

// Empty means that nobody needs to be asked: the extension has no type, its type is already this
// program's, the type has no installed program, or that program is this one.
std::string ExtensionOwner(const XdgDirs& dirs, std::string_view ext) {
    const std::string type = TypeOfExtension(dirs, ext);
    if (type.empty() || type == kMimeType) return {};
    const std::string app = DefaultApplication(dirs, type);
    return app == kDesktopId ? std::string() : app;
}

std::string ReplaceQuestionText(std::string_view ext) {
    return "The file extension " + std::string(ext) +
           " is already associated with another program.\n\nDo you want to keep the existing association, or "
           "replace it.";
}

// Returns the extensions accepted in this run, while the package also keeps those of earlier runs.
// Ownership is judged by the databases as they stand before the run, since nothing is written
// until the loop is over.
std::vector<std::string> RegisterFileAssociations(const XdgDirs& dirs, const std::string& programPath,
                                                  const std::string& list,
                                                  const std::function<bool(const std::string& ext)>& replace) {
    const std::string package = dirs.dataHome + "/mime/packages/" + kMimePackage;
    // Extensions associated before stay ours.
    std::vector<std::string> globs = PackageExtensions(ReadFile(package));
    std::vector<std::string> associated;
    for (const std::string& ext : SplitExtensions(list)) {
        if (!ValidExtension(ext)) continue;
        // The question comes up only when there is another owner. A false answer skips this
        // extension and the loop goes on with the rest.
        if (!ExtensionOwner(dirs, ext).empty() && !replace(ext)) continue;
        if (std::find(globs.begin(), globs.end(), ext) == globs.end()) globs.push_back(ext);
        associated.push_back(ext);
    }
    WriteFileAtomically(package, MimePackageText(globs));
    proc::SpawnOptions quiet;
    quiet.nullStdio = true;
    // Has to follow the writing of the package: the tool builds globs2 from the packages folder,
    // and globs2 is what TypeOfExtension reads the next time.
    proc::SpawnAndWait({"update-mime-database", dirs.dataHome + "/mime"}, false, quiet);

    // A path with a control character has no valid Exec= form, so no entry is written for it.
    const std::string exec = QuoteExecArgument(programPath);
    if (!exec.empty()) WriteFileAtomically(dirs.dataHome + "/applications/" + kDesktopId, DesktopEntryText(programPath));
    const std::string mimeapps = dirs.configHome + "/mimeapps.list";
    // The current file is read and rewritten as a whole, so the user's other defaults survive.
    WriteFileAtomically(mimeapps, WithDefaultApplication(ReadFile(mimeapps), kMimeType, kDesktopId));
    return associated;
}

}  // namespace imageeditor
