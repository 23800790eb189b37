// The settings store over the hive files (see platform/reg.h).
//
// Each hive has two files: the persistent one and the volatile one (under
// run/, which does not survive a reboot). A key lives in one of them; a read
// sees both. A key also exists when only a key below it is written down, as a
// hand-edited file may have it.
//
// Every change: flock the ".lock" files beside both hive files (always in the
// same order, so two writers cannot deadlock), read, modify, write a temporary
// file in the same folder, fsync, rename. Readers take the locks shared on
// read-only descriptors (a reader needs no write access to anything); rename
// puts a whole file in place at once. How the files are opened and checked:
// reg_files.h.
#include "platform/reg.h"
#include "platform/hints.h"

#include "platform/paths.h"
#include "platform/priv.h"
#include "reg_files.h"
#include "platform/reg_names.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace reg {
namespace {

constexpr uint32_t kMaxValueSize = 1u << 20;

const char* RootName(Hive h) { return h == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

using names::IEquals;

// Is `path` strictly below `ancestor`?
bool IsBelow(std::string_view path, std::string_view ancestor) {
    if (ancestor.empty()) return !path.empty();
    return path.size() > ancestor.size() && path[ancestor.size()] == '\\' &&
           IEquals(path.substr(0, ancestor.size()), ancestor);
}

bool IsBelowOrSelf(std::string_view path, std::string_view ancestor) {
    return IEquals(path, ancestor) || IsBelow(path, ancestor);
}

std::string_view Parent(std::string_view path) {
    size_t slash = path.rfind('\\');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

bool BadNameChar(char c) { return c == '\n' || c == '\r' || c == '\0'; }

// A key path from a caller: leading and trailing '\' are dropped; no empty
// component, and no character that cannot stand on a line of the file.
bool NormalizePath(std::string_view in, std::string& out) {
    while (!in.empty() && in.front() == '\\') in.remove_prefix(1);
    while (!in.empty() && in.back() == '\\') in.remove_suffix(1);
    if (in.find("\\\\") != std::string_view::npos) return false;
    for (char c : in)
        if (BadNameChar(c)) return false;
    out.assign(in);
    return true;
}

// A new hive file's mode: the machine's files are the administrators' to
// write through the folder's group (the installed folder is root:ovalgate
// and setgid, so new files get that group) and everyone's to read; a user's
// own hive is private.
mode_t NewFileMode(Hive hive) { return hive == Hive::LocalMachine ? 0664 : 0600; }
// A lock is the group's alone: whoever may open it may hold it, and keep
// every writer, root among them, waiting. Readers outside the group read
// without it.
mode_t NewLockMode(Hive hive) { return hive == Hive::LocalMachine ? 0660 : 0600; }

// A user's volatile keys live in a folder of the user's own that does not
// survive a reboot: the session's runtime folder, else one made in the
// temporary folder for this user alone (never a folder others can write in).
std::string UserVolatileDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/ovalgate";
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/ovalgate-" + std::to_string(geteuid());
}

files::Folder FolderKind(Hive hive, bool isVolatile) {
    if (hive == Hive::LocalMachine) return files::Folder::Machine;
    return isVolatile ? files::Folder::Private : files::Folder::User;
}

LONG LoadFile(const std::string& file, const char* root, text::Document& doc, files::FileState& state) {
    std::string text;
    LONG rc = files::ReadHive(file, text, state);
    if (rc != ERROR_SUCCESS) return rc;
    std::string error;
    if (!text::Parse(text, root, file, doc, error)) {
        files::ErrorText() = error;
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

// The two files of a hive, read together.
struct View {
    Hive hive = Hive::LocalMachine;
    std::string hiveFiles[2];
    files::FileState states[2];
    text::Document docs[2];
};

// Reads both files of a hive. A reader takes the shared locks first (a
// writer already holds the exclusive ones: readLocks false).
LONG LoadView(Hive hive, View& v, bool readLocks = true) {
    v.hive = hive;
    files::Lock locks[2];
    for (int i = 0; i < 2; ++i) {
        v.hiveFiles[i] = HivePath(hive, i == 1);
        if (FolderKind(hive, i == 1) == files::Folder::Private) {
            LONG rc = files::CheckPrivateFolder(files::DirOf(v.hiveFiles[i]));
            if (rc != ERROR_SUCCESS) return rc;
        }
        if (readLocks) {
            LONG rc = locks[i].Shared(v.hiveFiles[i] + ".lock");
            if (rc != ERROR_SUCCESS) return rc;
        }
    }
    for (int i = 0; i < 2; ++i) {
        LONG rc = LoadFile(v.hiveFiles[i], RootName(hive), v.docs[i], v.states[i]);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

long FindSection(const text::Document& doc, std::string_view path) {
    for (size_t i = 0; i < doc.sections.size(); ++i)
        if (IEquals(doc.sections[i].path, path)) return static_cast<long>(i);
    return -1;
}

bool ImpliedIn(const text::Document& doc, std::string_view path) {
    for (const auto& s : doc.sections)
        if (IsBelow(s.path, path)) return true;
    return false;
}

bool ExistsIn(const text::Document& doc, std::string_view path) {
    return FindSection(doc, path) >= 0 || ImpliedIn(doc, path);
}

bool Exists(const View& v, std::string_view path) {
    return path.empty() || ExistsIn(v.docs[0], path) || ExistsIn(v.docs[1], path);
}

// Reads the hive for a key that must exist: its normalised path in `p`.
LONG LoadExistingKey(Hive hive, std::string_view path, std::string& p, View& v) {
    if (!NormalizePath(path, p)) return ERROR_INVALID_PARAMETER;
    LONG rc = LoadView(hive, v);
    if (rc != ERROR_SUCCESS) return rc;
    return Exists(v, p) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Which file holds the key's values: the one that writes the key down, else
// the one that implies it; -1 when the key does not exist.
int Home(const View& v, std::string_view path) {
    for (int i = 0; i < 2; ++i)
        if (FindSection(v.docs[i], path) >= 0) return i;
    if (path.empty()) return 0;
    for (int i = 0; i < 2; ++i)
        if (ImpliedIn(v.docs[i], path)) return i;
    return -1;
}

const std::vector<text::Value>* ValuesOf(const View& v, std::string_view path) {
    int home = Home(v, path);
    if (home < 0) return nullptr;
    long s = FindSection(v.docs[home], path);
    static const std::vector<text::Value> none;
    return s < 0 ? &none : &v.docs[home].sections[static_cast<size_t>(s)].values;
}

const text::Value* FindValue(const std::vector<text::Value>& values, std::string_view name) {
    for (const auto& val : values)
        if (IEquals(val.name, name)) return &val;
    return nullptr;
}

// Names of the direct sub-keys, as stored, in order of first appearance.
std::vector<std::string> Children(const View& v, std::string_view path) {
    std::vector<std::string> names;
    for (const auto& doc : v.docs) {
        for (const auto& s : doc.sections) {
            if (!IsBelow(s.path, path)) continue;
            std::string_view rest = std::string_view(s.path).substr(path.empty() ? 0 : path.size() + 1);
            std::string_view name = rest.substr(0, rest.find('\\'));
            bool seen = false;
            for (const auto& n : names) seen = seen || IEquals(n, name);
            if (!seen) names.emplace_back(name);
        }
    }
    return names;
}

// Adds a section for the key, after the last section of its parent's subtree
// so that the file keeps the tree order regedit writes.
text::Section& AddSection(text::Document& doc, const std::string& path) {
    long s = FindSection(doc, path);
    if (s >= 0) return doc.sections[static_cast<size_t>(s)];
    size_t at = doc.sections.size();
    for (std::string_view anc = Parent(path); !anc.empty(); anc = Parent(anc)) {
        long last = -1;
        for (size_t i = 0; i < doc.sections.size(); ++i)
            if (IsBelowOrSelf(doc.sections[i].path, anc)) last = static_cast<long>(i);
        if (last >= 0) {
            at = static_cast<size_t>(last) + 1;
            break;
        }
    }
    auto it = doc.sections.insert(doc.sections.begin() + static_cast<long>(at), text::Section{path, {}});
    return *it;
}

std::function<void(const std::string&)>& CommitHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// A writer's hold on a hive: both lock files taken, both files read.
class Txn {
public:
    LONG Begin(Hive hive) {
        for (int i = 0; i < 2; ++i) {
            const std::string file = HivePath(hive, i == 1);
            LONG rc = files::PrepareFolder(files::DirOf(file), FolderKind(hive, i == 1));
            if (rc == ERROR_SUCCESS) {
                rc = locks_[i].Exclusive(file + ".lock", NewLockMode(hive));
                // Said of the hive, which is what the user wanted to change.
                if (rc == ERROR_ACCESS_DENIED)
                    files::ErrorText() = file + ": may not be changed by this user (" + files::ErrorText() + ")";
            }
            if (rc != ERROR_SUCCESS) {
                lockError_[i] = rc;
                lockMessage_[i] = files::ErrorText();
            }
        }
        files::ErrorText().clear();
        return LoadView(hive, view, false);
    }

    // A file we could not lock is only read: changing it is refused.
    LONG Commit() {
        for (int i = 0; i < 2; ++i) {
            if (!dirty[i]) continue;
            LONG rc = WriteAccess(i);
            if (rc != ERROR_SUCCESS) return rc;
            rc = files::SaveHive(view.hiveFiles[i], text::Write(view.docs[i], RootName(view.hive)), view.states[i],
                                 NewFileMode(view.hive));
            if (rc != ERROR_SUCCESS) return rc;
            if (CommitHook()) CommitHook()(view.hiveFiles[i]);
        }
        return ERROR_SUCCESS;
    }

    // Whether file i may be changed: its lock was taken, and the file
    // itself is writable to us (the rename would replace it even if not).
    LONG WriteAccess(int i) const {
        if (!locks_[i].held()) {
            files::ErrorText() = lockMessage_[i];
            return lockError_[i];
        }
        if (faccessat(AT_FDCWD, view.hiveFiles[i].c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
            const int err = errno;
            files::ErrorText() = view.hiveFiles[i] + ": " + std::strerror(err);
            return err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    }

    View view;
    bool dirty[2] = {false, false};

private:
    files::Lock locks_[2];
    LONG lockError_[2] = {ERROR_SUCCESS, ERROR_SUCCESS};
    std::string lockMessage_[2];
};

// The stored spelling of a path that exists (case of the first writer kept).
std::string StoredPath(const View& v, std::string_view path) {
    std::string stored;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::string_view name = rest.substr(0, rest.find('\\'));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        std::string found(name);
        for (const auto& child : Children(v, stored))
            if (IEquals(child, name)) found = child;
        if (!stored.empty()) stored.push_back('\\');
        stored += found;
    }
    return stored;
}

void ExportInto(const View& v, const std::string& path, text::Document& out) {
    const auto* values = ValuesOf(v, path);
    if (!path.empty() || (values && !values->empty()))
        out.sections.push_back(text::Section{path, values ? *values : std::vector<text::Value>{}});
    for (const auto& child : Children(v, path)) ExportInto(v, path.empty() ? child : path + "\\" + child, out);
}

LONG ReadValue(const Key& key, std::string_view name, uint32_t& type, std::vector<uint8_t>& data) {
    files::ErrorText().clear();
    if (!key.IsOpen()) return ERROR_INVALID_HANDLE;
    View v;
    LONG rc = LoadView(key.hive(), v);
    if (rc != ERROR_SUCCESS) return rc;
    const auto* values = ValuesOf(v, key.path());
    if (!values) return ERROR_FILE_NOT_FOUND;
    const text::Value* val = FindValue(*values, name);
    if (!val) return ERROR_FILE_NOT_FOUND;
    type = val->type;
    data = val->data;
    return ERROR_SUCCESS;
}

}  // namespace

std::string LastError() { return files::ErrorText(); }

std::string FailureText(LONG rc) {
    std::string text = LastError();
    if (!text.empty()) return text;
    return HivePath(Hive::LocalMachine) + ": " +
           (rc == ERROR_ACCESS_DENIED ? std::string(std::strerror(EACCES)) : "error " + std::to_string(rc));
}

std::string AccessHint(const std::string& user) {
    std::string name = user;
    if (name.empty()) {
        std::vector<char> buf(16384);
        passwd pw{}, *found = nullptr;
        name = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found ? found->pw_name : "USER";
    }
    return priv::AdminGroupHint(name, ::getgrnam(priv::kAdminGroup) != nullptr);
}

std::string HivePath(Hive hive, bool isVolatile) {
    if (hive == Hive::CurrentUser)
        return isVolatile ? UserVolatileDir() + "/user-volatile.reg" : paths::UserConfigDir() + "/user.reg";
    return isVolatile ? paths::RunAdminDir() + "/volatile.reg" : paths::AdminDir() + "/machine.reg";
}

LONG Key::Open(Hive hive, std::string_view path, Key& out) {
    files::ErrorText().clear();
    std::string p;
    View v;
    LONG rc = LoadExistingKey(hive, path, p, v);
    if (rc != ERROR_SUCCESS) return rc;
    out.hive_ = hive;
    out.path_ = std::move(p);
    out.open_ = true;
    return ERROR_SUCCESS;
}

void SetCommitHookForTesting(std::function<void(const std::string&)> hook) { CommitHook() = std::move(hook); }

LONG Key::Create(Hive hive, std::string_view path, Key& out, bool isVolatile) {
    return CreateKey(hive, path, out, isVolatile, nullptr);
}

LONG Key::CreateWith(Hive hive, std::string_view path, const std::vector<text::Value>& values, Key& out) {
    return CreateKey(hive, path, out, false, &values);
}

LONG Key::CreateKey(Hive hive, std::string_view path, Key& out, bool isVolatile, const std::vector<text::Value>* seed) {
    files::ErrorText().clear();
    std::string p;
    if (!NormalizePath(path, p)) return ERROR_INVALID_PARAMETER;
    Txn t;
    LONG rc = t.Begin(hive);
    if (rc != ERROR_SUCCESS) return rc;
    if (!Exists(t.view, p)) {
        // Missing parents are made of the same kind as the key. A persistent
        // key below a volatile one is written to the persistent file, where
        // its parents exist by implication, so it outlives a reboot intact.
        int target = isVolatile ? 1 : 0;
        std::vector<std::string> missing;
        for (std::string_view k = p; !k.empty() && !Exists(t.view, k); k = Parent(k)) missing.emplace_back(k);
        // Parents that exist keep their stored spelling in the new lines.
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            AddSection(t.view.docs[target], StoredPath(t.view, *it));
        if (seed) {
            for (const auto& v : *seed) {
                for (char c : v.name)
                    if (BadNameChar(c)) return ERROR_INVALID_PARAMETER;
                if (v.data.size() > kMaxValueSize) return ERROR_INVALID_PARAMETER;
            }
            auto& values = AddSection(t.view.docs[target], StoredPath(t.view, p)).values;
            for (const auto& v : *seed) {
                auto same = std::find_if(values.begin(), values.end(), [&](const text::Value& o) { return IEquals(o.name, v.name); });
                if (same == values.end()) values.push_back(v);
                else *same = v;
            }
        }
        t.dirty[target] = true;
        rc = t.Commit();
        if (rc != ERROR_SUCCESS) return rc;
    } else {
        // Creating is opening for writing, as RegCreateKeyEx asks for
        // KEY_ALL_ACCESS: a caller that may not change the file holding the
        // key is refused, and falls back to its defaults as on Windows.
        rc = t.WriteAccess(Home(t.view, p));
        if (rc != ERROR_SUCCESS) return rc;
    }
    out.hive_ = hive;
    out.path_ = std::move(p);
    out.open_ = true;
    return ERROR_SUCCESS;
}

LONG Key::QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
    files::ErrorText().clear();
    if (!open_) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    View v;
    LONG rc = LoadView(hive_, v);
    if (rc != ERROR_SUCCESS) return rc;
    const auto* values = ValuesOf(v, path_);
    if (!values) return ERROR_FILE_NOT_FOUND;
    const text::Value* val = FindValue(*values, name);
    if (!val) return ERROR_FILE_NOT_FOUND;
    uint32_t need = static_cast<uint32_t>(val->data.size());
    if (type) *type = val->type;
    if (data) {
        if (*size < need) {
            *size = need;
            return ERROR_MORE_DATA;
        }
        if (need) std::memcpy(data, val->data.data(), need);
    }
    if (size) *size = need;
    return ERROR_SUCCESS;
}

LONG Key::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) {
    files::ErrorText().clear();
    if (!open_) return ERROR_INVALID_HANDLE;
    for (char c : name)
        if (BadNameChar(c)) return ERROR_INVALID_PARAMETER;
    if ((size && !data) || size > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    Txn t;
    LONG rc = t.Begin(hive_);
    if (rc != ERROR_SUCCESS) return rc;
    int home = Home(t.view, path_);
    if (home < 0) return ERROR_FILE_NOT_FOUND;  // deleted since it was opened
    auto& section = AddSection(t.view.docs[home], StoredPath(t.view, path_));
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> value(bytes, bytes + size);
    bool replaced = false;
    for (auto& old : section.values) {
        if (IEquals(old.name, name)) {  // the name keeps the case it was first written with
            old.type = type;
            old.data = std::move(value);
            replaced = true;
            break;
        }
    }
    if (!replaced) section.values.push_back(text::Value{std::string(name), type, std::move(value)});
    t.dirty[home] = true;
    return t.Commit();
}

LONG Key::DeleteValue(std::string_view name) {
    files::ErrorText().clear();
    if (!open_) return ERROR_INVALID_HANDLE;
    Txn t;
    LONG rc = t.Begin(hive_);
    if (rc != ERROR_SUCCESS) return rc;
    bool found = false;
    for (int i = 0; i < 2; ++i) {
        long s = FindSection(t.view.docs[i], path_);
        if (s < 0) continue;
        auto& values = t.view.docs[i].sections[static_cast<size_t>(s)].values;
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (IEquals(it->name, name)) {
                values.erase(it);
                t.dirty[i] = found = true;
                break;
            }
        }
    }
    return found ? t.Commit() : ERROR_FILE_NOT_FOUND;
}

LONG Key::EnumValue(uint32_t index, std::string& name, uint32_t* type, std::vector<uint8_t>* data) const {
    files::ErrorText().clear();
    if (!open_) return ERROR_INVALID_HANDLE;
    View v;
    LONG rc = LoadView(hive_, v);
    if (rc != ERROR_SUCCESS) return rc;
    const auto* values = ValuesOf(v, path_);
    if (!values) return ERROR_FILE_NOT_FOUND;
    if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
    const auto& val = (*values)[index];
    name = val.name;
    if (type) *type = val.type;
    if (data) *data = val.data;
    return ERROR_SUCCESS;
}

LONG Key::EnumKey(uint32_t index, std::string& name) const {
    files::ErrorText().clear();
    if (!open_) return ERROR_INVALID_HANDLE;
    View v;
    LONG rc = LoadView(hive_, v);
    if (rc != ERROR_SUCCESS) return rc;
    if (!Exists(v, path_)) return ERROR_FILE_NOT_FOUND;
    auto names = Children(v, path_);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    name = names[index];
    return ERROR_SUCCESS;
}

LONG Key::GetString(std::string_view name, std::string& out) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    LONG rc = ReadValue(*this, name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // Up to the first NUL, or the whole data when it was stored without one.
    size_t len = 0;
    while (len < data.size() && data[len] != 0) ++len;
    out.assign(reinterpret_cast<const char*>(data.data()), len);
    return ERROR_SUCCESS;
}

LONG Key::SetString(std::string_view name, std::string_view value) {
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    if (data.size() > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    return SetValue(name, REG_SZ, data.data(), static_cast<uint32_t>(data.size()));
}

LONG Key::GetDword(std::string_view name, uint32_t& out) const {
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    LONG rc = ReadValue(*this, name, type, data);
    if (rc != ERROR_SUCCESS) return rc;
    if (type != REG_DWORD || data.size() != 4) return ERROR_UNSUPPORTED_TYPE;
    out = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
    return ERROR_SUCCESS;
}

LONG Key::SetDword(std::string_view name, uint32_t value) {
    uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                       static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(name, REG_DWORD, data, 4);
}

LONG Key::GetBinary(std::string_view name, std::vector<uint8_t>& out) const {
    uint32_t type = REG_NONE;
    return ReadValue(*this, name, type, out);
}

LONG Key::SetBinary(std::string_view name, const std::vector<uint8_t>& value) {
    if (value.size() > kMaxValueSize) return ERROR_INVALID_PARAMETER;
    return SetValue(name, REG_BINARY, value.data(), static_cast<uint32_t>(value.size()));
}

LONG DeleteKey(Hive hive, std::string_view path) {
    files::ErrorText().clear();
    std::string p;
    if (!NormalizePath(path, p) || p.empty()) return ERROR_INVALID_PARAMETER;
    Txn t;
    LONG rc = t.Begin(hive);
    if (rc != ERROR_SUCCESS) return rc;
    if (!Exists(t.view, p)) return ERROR_FILE_NOT_FOUND;
    // A parent that exists only because this key is written below it would
    // vanish with it; write it down first, where it is implied.
    std::string parent(Parent(p));
    if (!parent.empty() && FindSection(t.view.docs[0], parent) < 0 && FindSection(t.view.docs[1], parent) < 0) {
        bool keptByOther = false;
        for (const auto& doc : t.view.docs)
            for (const auto& s : doc.sections)
                keptByOther = keptByOther || (IsBelow(s.path, parent) && !IsBelowOrSelf(s.path, p));
        if (!keptByOther) {
            int home = Home(t.view, parent);
            AddSection(t.view.docs[home], StoredPath(t.view, parent));
            t.dirty[home] = true;
        }
    }
    for (int i = 0; i < 2; ++i) {
        auto& sections = t.view.docs[i].sections;
        size_t before = sections.size();
        std::erase_if(sections, [&](const text::Section& s) { return IsBelowOrSelf(s.path, p); });
        if (sections.size() != before) t.dirty[i] = true;
    }
    return t.Commit();
}

LONG ExportKey(Hive hive, std::string_view path, std::string& out) {
    files::ErrorText().clear();
    std::string p;
    View v;
    LONG rc = LoadExistingKey(hive, path, p, v);
    if (rc != ERROR_SUCCESS) return rc;
    text::Document doc;
    ExportInto(v, StoredPath(v, p), doc);
    out = text::Write(doc, RootName(hive));
    return ERROR_SUCCESS;
}

}  // namespace reg
