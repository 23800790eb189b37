// The settings store: our stand-in for the registry.
//
// One REGEDIT4 text file per hive, as regedit exports it (HivePath gives
// them): the machine's in the administrators' folders (paths::AdminDir(),
// its volatile keys in paths::RunAdminDir(), gone at reboot), a user's in the
// user's configuration folder (volatile keys in a folder of the user's own).
// Key paths and value names compare without regard to case. Strings keep the
// Windows rule: stored with their NUL, read up to the first NUL (or the end of
// the data). Every call reads the file afresh; every change takes flock, reads,
// modifies, writes a temporary file and renames it into place, so concurrent
// writers in several processes lose nothing and readers never see half a file.
// A file that does not parse is never overwritten; the error names file and line.
//
// Reading needs read access only (Key::Open and the queries never write or
// create anything), so a service account outside the administrators' group
// reads their settings. Hives and locks are never followed through a link
// and must be regular files: a link, FIFO or device at a hive's name is an
// error at once. Run as root, the store reads only a hive that root, the
// caller or an administrator owns and that not everyone may write.
//
// Calls return Win32-style codes so callers keep the rules they were written to.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reg {

namespace text {
struct Value;
}

using LONG = long;
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_DATA = 13;     // the hive file does not parse
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_WRITE_FAULT = 29;      // the hive could not be written
constexpr LONG ERROR_INVALID_HANDLE = 6;    // a call on a Key that is not open
constexpr LONG ERROR_READ_FAULT = 30;       // the hive file exists but could not be read
constexpr LONG ERROR_UNSUPPORTED_TYPE = 1630;  // GetString/GetDword on a value of another type

enum class Hive { LocalMachine, CurrentUser };
inline constexpr Hive HKEY_LOCAL_MACHINE = Hive::LocalMachine;
inline constexpr Hive HKEY_CURRENT_USER = Hive::CurrentUser;

enum Type : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_BINARY = 3,
    REG_DWORD = 4,
    // Other types are kept as their number and raw bytes ("hex(N):" in the file).
    REG_EXPAND_SZ = 2,
    REG_MULTI_SZ = 7,
};

// The last parse error ("FILE:LINE: reason"), for messages; empty if none.
// Kept per thread and cleared at the start of every call of the store, so it
// describes the last call that failed on a file (parse, read or write error).
std::string LastError();

// An open key. Cheap to copy: it holds the hive and the path, nothing else.
class Key {
public:
    Key() = default;

    // RegOpenKeyEx: ERROR_FILE_NOT_FOUND when the key does not exist.
    static LONG Open(Hive hive, std::string_view path, Key& out);
    // RegCreateKeyEx: opens or creates the key and its parents. A key created
    // volatile lives in the volatile file; an existing key keeps its kind.
    // Creating is opening for writing: ERROR_ACCESS_DENIED when the file
    // that holds the key cannot be changed, even if the key exists.
    static LONG Create(Hive hive, std::string_view path, Key& out, bool isVolatile = false);
    // Create for a key that is made whole: a persistent key that does not
    // exist is created holding `values`, in one commit of the file, so that a
    // reader sees either no key or the key with every value, and a failure
    // leaves no key (and `out` closed). An existing key is opened as Create
    // opens it, and `values` are not written.
    static LONG CreateWith(Hive hive, std::string_view path, const std::vector<text::Value>& values, Key& out);

    bool IsOpen() const { return open_; }
    Hive hive() const { return hive_; }
    const std::string& path() const { return path_; }

    // RegQueryValueEx. type and data may be null. *size is in/out: the
    // buffer's size on entry, the value's size on return. A buffer too small
    // gives ERROR_MORE_DATA with *size set to the size needed.
    LONG QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
    // RegSetValueEx: the bytes as given (a REG_SZ caller includes the NUL).
    LONG SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size);
    LONG DeleteValue(std::string_view name);
    // RegEnumValue by index, in stored order; ERROR_NO_MORE_ITEMS past the end.
    LONG EnumValue(uint32_t index, std::string& name, uint32_t* type, std::vector<uint8_t>* data) const;
    // RegEnumKeyEx: names of direct sub-keys, in stored order.
    LONG EnumKey(uint32_t index, std::string& name) const;

    // Conveniences over the calls above.
    LONG GetString(std::string_view name, std::string& out) const;  // REG_SZ up to the first NUL
    LONG SetString(std::string_view name, std::string_view value);  // stored with its NUL
    LONG GetDword(std::string_view name, uint32_t& out) const;      // needs REG_DWORD of 4 bytes
    LONG SetDword(std::string_view name, uint32_t value);
    LONG GetBinary(std::string_view name, std::vector<uint8_t>& out) const;  // any type, raw bytes
    LONG SetBinary(std::string_view name, const std::vector<uint8_t>& value);

private:
    static LONG CreateKey(Hive hive, std::string_view path, Key& out, bool isVolatile,
                          const std::vector<text::Value>* seed);

    Hive hive_ = Hive::LocalMachine;
    std::string path_;
    bool open_ = false;
};

// RegDeleteKey: deletes the key with its values and sub-keys.
LONG DeleteKey(Hive hive, std::string_view path);

// For tests: called with a hive file's path each time a change has put that
// file in place, while the writer still holds the hive's locks (so read the
// file itself, not through a Key). An empty function takes the hook away.
void SetCommitHookForTesting(std::function<void(const std::string& hiveFile)> hook);

// The hive file's path (for tools and messages).
std::string HivePath(Hive hive, bool isVolatile = false);

// What a user refused a change of the machine settings (ERROR_ACCESS_DENIED)
// may do about it, for every program's message, after LastError() (which
// names the file and the system's reason): that only root and the members of
// the group "ovalgate" may change them, and how an administrator adds the
// user (adduser USER ovalgate; the membership counts from the next login).
// user: the name to show; "" is the caller's login name.
std::string AccessHint(const std::string& user = "");

// Why a call failed on a file, for messages and events: LastError() when it
// names the file and the reason, else the machine hive with the code's text.
std::string FailureText(LONG rc);

// The key and its sub-keys as REGEDIT4 text, in the form the hive files use.
LONG ExportKey(Hive hive, std::string_view path, std::string& text);

// The hive text format itself, for the store, tools and tests.
namespace text {

struct Value {
    std::string name;  // "" is the key's default value ("@" in the file)
    uint32_t type = REG_NONE;
    std::vector<uint8_t> data;
    bool operator==(const Value&) const = default;
};

struct Section {
    std::string path;  // below the hive's root, components joined by '\'; "" is the root
    std::vector<Value> values;
    bool operator==(const Section&) const = default;
};

struct Document {
    std::vector<Section> sections;  // in file order
    bool operator==(const Document&) const = default;
};

// Parses REGEDIT4 text whose keys all lie under `root` ("HKEY_LOCAL_MACHINE").
// On failure returns false and sets error to "SOURCE:LINE: reason".
bool Parse(std::string_view text, std::string_view root, std::string_view source, Document& doc,
           std::string& error);
// Writes the document as regedit does (long hex wrapped with "\" at 80 columns).
std::string Write(const Document& doc, std::string_view root);
// One value line ("\"name\"=dword:0000000a"), with continuations, without the newline.
std::string FormatValue(const Value& value);

}  // namespace text

}  // namespace reg
