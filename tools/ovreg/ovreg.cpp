/*
 * Runs one command line against the settings store and returns an exit code. Run strips the
 * options, splits the key argument into a hive and a path, and picks a handler by command name and
 * argument count. Each handler makes its store calls with that target and stops at the first one
 * that does not succeed. Results go to the out stream and messages to err; store errors are worded
 * and mapped to exit codes in Fail, mistakes in the arguments in Usage. No state is kept between
 * runs.
 */
#include "ovreg.h"

#include "platform/reg.h"
#include "platform/version.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace ovreg {
namespace {

const char kUsageText[] =
    "usage: ovreg get HIVE\\PATH NAME\n"
    "       ovreg set [--volatile] HIVE\\PATH NAME sz|dword|binary VALUE\n"
    "       ovreg delete HIVE\\PATH [NAME]\n"
    "       ovreg list HIVE\\PATH\n"
    "       ovreg export HIVE\\PATH\n"
    "HIVE is HKLM, HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER. NAME \"\" is the default value.\n"
    "dword: decimal or 0x hex; binary: hex bytes as c0,a8,00,01 or c0a80001.\n";

// The key a command works on, filled by ParseTarget. The store calls use hive and path.
struct Target {
    reg::Hive hive = reg::HKEY_LOCAL_MACHINE;
    std::string path;
    std::string shown;  // as the user wrote it, for messages
};

// Compares without regard to letter case. The casts matter because std::tolower is undefined for
// negative values, which a plain char above 0x7f can be.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Splits at the first backslash only, so "hklm\A\B" gives HKEY_LOCAL_MACHINE and the path "A\B".
// On an unknown hive it returns false and leaves t untouched.
bool ParseTarget(const std::string& arg, Target& t) {
    size_t slash = arg.find('\\');
    std::string_view hive = std::string_view(arg).substr(0, slash);
    if (IEquals(hive, "HKLM") || IEquals(hive, "HKEY_LOCAL_MACHINE")) {
        t.hive = reg::HKEY_LOCAL_MACHINE;
    } else if (IEquals(hive, "HKCU") || IEquals(hive, "HKEY_CURRENT_USER")) {
        t.hive = reg::HKEY_CURRENT_USER;
    } else {
        return false;
    }
    // Without a backslash the whole argument was the hive name, and the empty path stands for the
    // hive itself.
    t.path = slash == std::string::npos ? "" : arg.substr(slash + 1);
    t.shown = arg;
    return true;
}

// Returns 0 to 15, or -1 for a character that is no hex digit; callers must test for the negative
// before using it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes out only on success. "0x10" gives 16 and "010" gives 10, since a leading zero does not
// mean octal here.
bool ParseDword(const std::string& s, uint32_t& out) {
    // strtoull accepts signs and would wrap a negative number around, so a leading sign is turned
    // away first.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for a failure.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // The whole text must be used up and hold at least one digit. The last test catches numbers
    // that fit 64 bits but not 32, such as 4294967296.
    if (errno != 0 || *end != '\0' || end == s.c_str() + (hex ? 2 : 0) || v > 0xffffffffULL) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "c0,a8,00,01" (one or two digits a byte) or "c0a80001" (two digits a byte).
bool ParseBinary(const std::string& s, std::vector<uint8_t>& out) {
    out.clear();
    // An empty text is valid and means a value of zero bytes.
    if (s.empty()) return true;
    if (s.find(',') != std::string::npos) {
        size_t from = 0;
        while (true) {
            size_t comma = s.find(',', from);
            std::string item = s.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            // An empty item comes from a doubled, leading or trailing comma: "c0," fails on its
            // second round. Bytes parsed before a failure stay in out, so it must be ignored when
            // the result is false.
            if (item.empty() || item.size() > 2) return false;
            int v = 0;
            for (char c : item) {
                if (HexDigit(c) < 0) return false;
                // For "c0" v goes from 12 to 12 * 16 + 0 = 192.
                v = v * 16 + HexDigit(c);
            }
            out.push_back(static_cast<uint8_t>(v));
            if (comma == std::string::npos) return true;
            from = comma + 1;
        }
    }
    // Without commas each byte needs both digits, which also keeps s[i + 1] below within the text.
    if (s.size() % 2) return false;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

std::string HexBytes(const std::vector<uint8_t>& data) {
    std::string out;
    // Room for a comma, two digits and the closing NUL.
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
        out += buf;
    }
    return out;
}

// The store's error as a sentence, with the file and line when it has one;
// a change of the machine settings refused says who may make it.
int Fail(std::ostream& err, const Target& t, const std::string& what, reg::LONG rc, bool changing = false) {
    const reg::Hive hive = t.hive;
    std::string reason;
    switch (rc) {
    case reg::ERROR_FILE_NOT_FOUND: reason = "not found"; break;
    case reg::ERROR_ACCESS_DENIED: reason = "access denied"; break;
    case reg::ERROR_INVALID_DATA: reason = "the settings file does not parse"; break;
    case reg::ERROR_INVALID_PARAMETER: reason = "invalid key path or name"; break;
    case reg::ERROR_WRITE_FAULT: reason = "the settings file could not be written"; break;
    case reg::ERROR_READ_FAULT: reason = "the settings file could not be read"; break;
    default: reason = "error " + std::to_string(rc); break;
    }
    std::string detail = reg::LastError();
    err << "ovreg: " << what << ": " << reason << (detail.empty() ? "" : " (" + detail + ")") << "\n";
    if (rc == reg::ERROR_ACCESS_DENIED && changing && hive == reg::HKEY_LOCAL_MACHINE) err << "ovreg: " << reg::AccessHint() << "\n";
    if (rc == reg::ERROR_FILE_NOT_FOUND) return kNotFound;
    if (rc == reg::ERROR_INVALID_PARAMETER) return kUsage;
    return kFailed;
}

int Usage(std::ostream& err, const std::string& problem) {
    err << "ovreg: " << problem << "\n" << kUsageText;
    return kUsage;
}

int Get(const Target& t, const std::string& name, std::ostream& out, std::ostream& err) {
    reg::Key key;
    reg::LONG rc = reg::Key::Open(t.hive, t.path, key);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown, rc);
    uint32_t type = 0;
    uint32_t size = 0;
    // Asks for the type and size without a buffer; the type decides below how the bytes are
    // printed.
    rc = key.QueryValue(name, &type, nullptr, &size);
    std::vector<uint8_t> data;
    if (rc == reg::ERROR_SUCCESS) rc = key.GetBinary(name, data);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown + " \"" + name + "\"", rc);
    if (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ) {
        size_t len = 0;  // up to the first NUL, as every reader of strings does
        while (len < data.size() && data[len] != 0) ++len;
        out << std::string(data.begin(), data.begin() + static_cast<long>(len)) << "\n";
    } else if (type == reg::REG_DWORD && data.size() == 4) {
        // Little-endian bytes: 01 00 a8 c0 print as 3232235521. The top byte is cast first because
        // shifting it as an int could reach the sign bit. A REG_DWORD of another length falls
        // through to hex.
        out << (data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24)) << "\n";
    } else {
        out << HexBytes(data) << "\n";
    }
    return kOk;
}

int Set(const Target& t, const std::string& name, const std::string& type, const std::string& value,
        bool isVolatile, std::ostream& err) {
    // The value is converted before the key is created, so a malformed one leaves the store
    // unchanged.
    std::vector<uint8_t> data;
    uint32_t regType = 0;
    if (type == "sz") {
        regType = reg::REG_SZ;
        data.assign(value.begin(), value.end());
        // The closing NUL is stored and counted: "ab" becomes three bytes.
        data.push_back(0);
    } else if (type == "dword") {
        uint32_t d = 0;
        if (!ParseDword(value, d)) return Usage(err, "not a 32-bit number: \"" + value + "\"");
        regType = reg::REG_DWORD;
        data = {static_cast<uint8_t>(d), static_cast<uint8_t>(d >> 8), static_cast<uint8_t>(d >> 16),
                static_cast<uint8_t>(d >> 24)};
    } else if (type == "binary") {
        if (!ParseBinary(value, data)) return Usage(err, "not hex bytes: \"" + value + "\"");
        regType = reg::REG_BINARY;
    } else {
        return Usage(err, "unknown type \"" + type + "\" (sz, dword or binary)");
    }
    reg::Key key;
    reg::LONG rc = reg::Key::Create(t.hive, t.path, key, isVolatile);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown, rc, true);
    rc = key.SetValue(name, regType, data.data(), static_cast<uint32_t>(data.size()));
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown + " \"" + name + "\"", rc, true);
    return kOk;
}

// No name deletes the key, while an empty name given as "" deletes its default value. Run passes
// at most one name.
int Delete(const Target& t, const std::vector<std::string>& rest, std::ostream& err) {
    if (rest.empty()) {
        if (t.path.empty()) return Usage(err, "a whole hive cannot be deleted");
        reg::LONG rc = reg::DeleteKey(t.hive, t.path);
        return rc == reg::ERROR_SUCCESS ? kOk : Fail(err, t, t.shown, rc, true);
    }
    reg::Key key;
    reg::LONG rc = reg::Key::Open(t.hive, t.path, key);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown, rc);
    rc = key.DeleteValue(rest[0]);
    return rc == reg::ERROR_SUCCESS ? kOk : Fail(err, t, t.shown + " \"" + rest[0] + "\"", rc, true);
}

int List(const Target& t, std::ostream& out, std::ostream& err) {
    reg::Key key;
    reg::LONG rc = reg::Key::Open(t.hive, t.path, key);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown, rc);
    std::string name;
    reg::text::Value v;
    // Values come first, then subkeys in brackets. Both loops run until the store reports
    // ERROR_NO_MORE_ITEMS; any other code is an error, though lines already printed remain.
    for (uint32_t i = 0; (rc = key.EnumValue(i, v.name, &v.type, &v.data)) == reg::ERROR_SUCCESS; ++i)
        out << reg::text::FormatValue(v) << "\n";
    if (rc != reg::ERROR_NO_MORE_ITEMS) return Fail(err, t, t.shown, rc);
    for (uint32_t i = 0; (rc = key.EnumKey(i, name)) == reg::ERROR_SUCCESS; ++i) out << "[" << name << "]\n";
    if (rc != reg::ERROR_NO_MORE_ITEMS) return Fail(err, t, t.shown, rc);
    return kOk;
}

int Export(const Target& t, std::ostream& out, std::ostream& err) {
    std::string text;
    // The text is collected first, so a failed export prints nothing to out.
    reg::LONG rc = reg::ExportKey(t.hive, t.path, text);
    if (rc != reg::ERROR_SUCCESS) return Fail(err, t, t.shown, rc);
    out << text;
    return kOk;
}

}  // namespace

int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args;
    bool isVolatile = false;
    for (const auto& a : argsIn) {
        // Recognised at any position, so the positional arguments keep their order once it is
        // taken out.
        if (a == "--volatile") {
            isVolatile = true;
        } else if (a == "-h" || a == "--help") {
            out << kUsageText;
            return kOk;
        } else {
            args.push_back(a);
        }
    }
    // Options where the command belongs (values may start with '-').
    if (!args.empty() && args[0] == "--version") {
        out << version::Line("ovreg") << "\n";
        return kOk;
    }
    if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
        err << "ovreg: unknown option '" << args[0] << "'\nTry 'ovreg --help' for more information.\n";
        return kUsage;
    }
    // Every command needs a key, so args[1] exists from here on.
    if (args.size() < 2) return Usage(err, args.empty() ? "no command" : "no key given");
    const std::string& cmd = args[0];
    Target t;
    if (!ParseTarget(args[1], t)) return Usage(err, "unknown hive in \"" + args[1] + "\"");
    std::vector<std::string> rest(args.begin() + 2, args.end());
    if (isVolatile && cmd != "set") return Usage(err, "--volatile goes with set only");
    if (cmd == "get" && rest.size() == 1) return Get(t, rest[0], out, err);
    if (cmd == "set" && rest.size() == 3) return Set(t, rest[0], rest[1], rest[2], isVolatile, err);
    if (cmd == "delete" && rest.size() <= 1) return Delete(t, rest, err);
    if (cmd == "list" && rest.empty()) return List(t, out, err);
    if (cmd == "export" && rest.empty()) return Export(t, out, err);
    // A known command that gets here matched no argument count above, which separates this message
    // from the one for an unknown command.
    if (cmd == "get" || cmd == "set" || cmd == "delete" || cmd == "list" || cmd == "export")
        return Usage(err, "wrong number of arguments for " + cmd);
    return Usage(err, "unknown command \"" + cmd + "\"");
}

}  // namespace ovreg
