// The settings store over the hive files (see platform/reg.h).
//
// Each hive has two files: the persistent one and the volatile one (under
// run/, which does not survive a reboot). A key lives in one of them; a read
// sees both. A key also exists when only a key below it is written down, as a
// hand-edited file may have it.
//
// Every change: flock the ".lock" files beside both hive files (always in the
// same order, so two writers cannot deadlock), read, modify, write a temporary
// file in the same folder, fsync, rename. Readers read without a lock: rename
// puts a whole file in place at once.
#include "platform/reg.h"

#include "platform/paths.h"
#include "reg_names.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace reg {
namespace {

thread_local std::string g_lastError;

constexpr size_t kMaxFileSize = 64u << 20;  // a settings file is small; refuse anything absurd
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

LONG ErrnoCode(int err, LONG other) {
    return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED : other;
}

LONG FileError(const std::string& file, int err, LONG other) {
    g_lastError = file + ": " + std::strerror(err);
    return ErrnoCode(err, other);
}

// mkdir -p that keeps errno for the caller.
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return true;
    return false;
}

std::string DirOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

LONG ReadWhole(const std::string& file, std::string& text) {
    text.clear();
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ERROR_SUCCESS;  // no file yet: an empty hive
        return FileError(file, errno, ERROR_READ_FAULT);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        close(fd);
        g_lastError = file + ": not a regular file";
        return err == EACCES ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
    }
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            return FileError(file, err, ERROR_READ_FAULT);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) {
            close(fd);
            g_lastError = file + ": file too large for a settings file";
            return ERROR_INVALID_DATA;
        }
    }
    close(fd);
    return ERROR_SUCCESS;
}

LONG LoadFile(const std::string& file, const char* root, text::Document& doc) {
    std::string text;
    LONG rc = ReadWhole(file, text);
    if (rc != ERROR_SUCCESS) return rc;
    std::string error;
    if (!text::Parse(text, root, file, doc, error)) {
        g_lastError = error;
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new hive file's mode: the machine's files (and their locks) are the
// administrators' to write through the folder's group (the installed folder
// is root:ovalgate and setgid, so new files get that group); a user's own
// hive is private.
mode_t NewFileMode(Hive hive) { return hive == Hive::LocalMachine ? 0664 : 0600; }

// Temporary file in the same folder, fsync, rename: readers see the old file
// or the new one, never part of one, and a crash leaves one of the two. The
// new file keeps the old one's mode and group (and owner, when root writes),
// so a write by one administrator does not lock out the others.
LONG SaveFile(const std::string& file, const std::string& text, mode_t newMode) {
    std::string dir = DirOf(file);
    if (!MakeDirs(dir)) return FileError(dir, errno, ERROR_WRITE_FAULT);
    std::string tmp = file + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return FileError(file, errno, ERROR_WRITE_FAULT);
    struct stat st {};
    bool existed = stat(file.c_str(), &st) == 0;
    mode_t mode = existed ? (st.st_mode & 07777) : newMode;
    if (existed && fchown(fd, geteuid() == 0 ? st.st_uid : static_cast<uid_t>(-1), st.st_gid) != 0) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        g_lastError = file + ": its group cannot be kept by this user (" + std::strerror(err) + ")";
        return ERROR_ACCESS_DENIED;
    }
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return FileError(file, err, ERROR_WRITE_FAULT);
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return ERROR_SUCCESS;
}

std::string UserVolatilePath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/ovalgate/user-volatile.reg";
    return paths::RunDir() + "/user-" + std::to_string(getuid()) + "-volatile.reg";
}

// The two files of a hive, read together.
struct View {
    Hive hive = Hive::LocalMachine;
    std::string files[2];
    text::Document docs[2];
};

LONG LoadView(Hive hive, View& v) {
    v.hive = hive;
    for (int i = 0; i < 2; ++i) {
        v.files[i] = HivePath(hive, i == 1);
        LONG rc = LoadFile(v.files[i], RootName(hive), v.docs[i]);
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

// Opens a hive's lock file for writing, making it with the hive's mode
// (whatever the umask) when it is new.
int OpenLock(const std::string& lock, mode_t mode) {
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        if (fchmod(fd, mode) != 0) {
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    if (errno != EEXIST) return -1;
    return open(lock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

// A writer's hold on a hive: both lock files taken, both files read.
class Txn {
public:
    ~Txn() {
        for (int fd : lockFd_)
            if (fd >= 0) close(fd);  // closing drops the flock
    }

    LONG Begin(Hive hive) {
        for (int i = 0; i < 2; ++i) {
            std::string file = HivePath(hive, i == 1);
            std::string lock = file + ".lock";
            if (!MakeDirs(DirOf(file))) {
                lockError_[i] = ErrnoCode(errno, ERROR_WRITE_FAULT);
                lockMessage_[i] = DirOf(file) + ": " + std::strerror(errno);
                continue;
            }
            int fd = OpenLock(lock, NewFileMode(hive));
            if (fd < 0) {
                lockError_[i] = ErrnoCode(errno, ERROR_WRITE_FAULT);
                lockMessage_[i] = lock + ": " + std::strerror(errno);
                continue;
            }
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            lockFd_[i] = fd;
        }
        return LoadView(hive, view);
    }

    // A file we could not lock is only read: changing it is refused.
    LONG Commit() {
        for (int i = 0; i < 2; ++i) {
            if (!dirty[i]) continue;
            LONG rc = WriteAccess(i);
            if (rc != ERROR_SUCCESS) return rc;
            rc = SaveFile(view.files[i], text::Write(view.docs[i], RootName(view.hive)), NewFileMode(view.hive));
            if (rc != ERROR_SUCCESS) return rc;
        }
        return ERROR_SUCCESS;
    }

    // Whether file i may be changed: its lock was taken, and the file
    // itself is writable to us (the rename would replace it even if not).
    LONG WriteAccess(int i) const {
        if (lockFd_[i] < 0) {
            g_lastError = lockMessage_[i];
            return lockError_[i];
        }
        if (faccessat(AT_FDCWD, view.files[i].c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return FileError(view.files[i], errno, ERROR_WRITE_FAULT);
        return ERROR_SUCCESS;
    }

    View view;
    bool dirty[2] = {false, false};

private:
    int lockFd_[2] = {-1, -1};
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
    g_lastError.clear();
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

std::string LastError() { return g_lastError; }

std::string HivePath(Hive hive, bool isVolatile) {
    if (hive == Hive::CurrentUser) return isVolatile ? UserVolatilePath() : paths::UserConfigDir() + "/user.reg";
    return isVolatile ? paths::RunDir() + "/volatile.reg" : paths::EtcDir() + "/machine.reg";
}

LONG Key::Open(Hive hive, std::string_view path, Key& out) {
    g_lastError.clear();
    std::string p;
    View v;
    LONG rc = LoadExistingKey(hive, path, p, v);
    if (rc != ERROR_SUCCESS) return rc;
    out.hive_ = hive;
    out.path_ = std::move(p);
    out.open_ = true;
    return ERROR_SUCCESS;
}

LONG Key::Create(Hive hive, std::string_view path, Key& out, bool isVolatile) {
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
    g_lastError.clear();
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
