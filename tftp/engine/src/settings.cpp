#include "tftp/settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/net.h"
#include "platform/paths.h"
#include "platform/reg_names.h"
#include "platform/safe_file.h"

namespace tftp {

// ---- CRegistryKey ----

namespace {

// Failures that concern one value, not the store: the value is absent, too
// long for the buffer, or of another type. Anything else means the file
// itself could not be read.
bool ValueLevel(reg::LONG rc) {
    return rc == reg::ERROR_SUCCESS || rc == reg::ERROR_FILE_NOT_FOUND || rc == reg::ERROR_MORE_DATA ||
           rc == reg::ERROR_UNSUPPORTED_TYPE;
}

}  // namespace

std::string StoreFailureText(reg::LONG rc) {
    return reg::FailureText(rc);
}

reg::LONG CRegistryKey::Note(reg::LONG rc) {
    if (!ValueLevel(rc) && problem_.empty()) problem_ = StoreFailureText(rc);
    return rc;
}

namespace {

// A value of the key that is there but cannot be read, named with its file.
std::string UnreadableValueText(const std::string& file, std::string_view keyPath, std::string_view name,
                                reg::LONG rc, uint32_t stored, uint32_t room) {
    std::string text = file + ": the value " + std::string(name) + " of HKEY_LOCAL_MACHINE\\" + std::string(keyPath);
    if (rc == reg::ERROR_MORE_DATA)
        return text + " holds " + std::to_string(stored) + " bytes, more than the " + std::to_string(room) +
               " it is read into";
    return text + " cannot be read: " + StoreFailureText(rc);
}

}  // namespace

reg::LONG CRegistryKey::Open(reg::Hive root, std::string_view subKey) {
    Close();
    reg::LONG rc = Note(reg::Key::Open(root, subKey, key_));
    if (rc == reg::ERROR_SUCCESS) {
        keyPath_ = std::string(subKey);
        hive_ = root;
    }
    return rc;
}

reg::LONG CRegistryKey::Create(reg::Hive root, std::string_view subKey) {
    Close();
    // Created persistent, not volatile as the original program did: the
    // administrator's values written into a key that a program created
    // would otherwise be gone at the next reboot, leaving the server
    // without its secure modes. A key that exists keeps its kind.
    reg::LONG rc = reg::Key::Create(root, subKey, key_);
    if (rc == reg::ERROR_SUCCESS) {
        keyPath_ = std::string(subKey);
        hive_ = root;
    }
    return rc;
}

reg::LONG CRegistryKey::CreateWith(reg::Hive root, std::string_view subKey,
                                   const std::vector<reg::text::Value>& values) {
    Close();
    reg::LONG rc = reg::Key::CreateWith(root, subKey, values, key_);
    if (rc == reg::ERROR_SUCCESS) {
        keyPath_ = std::string(subKey);
        hive_ = root;
    }
    return rc;
}

reg::LONG CRegistryKey::Close() {
    key_ = reg::Key();
    problem_.clear();
    unreadable_.clear();
    return reg::ERROR_SUCCESS;
}

reg::LONG CRegistryKey::Query(std::string_view name, void* buffer, uint32_t& size) {
    // A key that does not exist reads as one without values; one whose
    // store could not be read fails every read.
    if (!key_.IsOpen()) return problem_.empty() ? reg::ERROR_FILE_NOT_FOUND : reg::ERROR_READ_FAULT;
    const uint32_t room = size;
    const reg::LONG rc = Note(key_.QueryValue(name, nullptr, buffer, &size));
    // A value that is there but does not fit its reader (a DWORD of more
    // than 4 bytes, a string stored where a flag belongs, a folder longer
    // than 200 bytes) is not a missing one: it never reads as a default.
    if ((rc == reg::ERROR_MORE_DATA || rc == reg::ERROR_UNSUPPORTED_TYPE) && unreadable_.empty())
        unreadable_ = UnreadableValueText(reg::HivePath(hive_), keyPath_, name, rc, size, room);
    return rc;
}

reg::LONG CRegistryKey::ReadDword(std::string_view name, uint32_t& out) {
    std::array<uint8_t, 4> buf{};
    uint32_t size = buf.size();
    reg::LONG rc = Query(name, buf.data(), size);
    if (rc != reg::ERROR_SUCCESS) return rc;
    // The stored type is not examined; a shorter value fills the low bytes.
    out = static_cast<uint32_t>(buf[0]) | static_cast<uint32_t>(buf[1]) << 8 | static_cast<uint32_t>(buf[2]) << 16 |
          static_cast<uint32_t>(buf[3]) << 24;
    return rc;
}

reg::LONG CRegistryKey::ReadString(std::string_view name, std::string& out) {
    std::array<char, 200> buf{};
    uint32_t size = buf.size();
    reg::LONG rc = Query(name, buf.data(), size);
    if (rc != reg::ERROR_SUCCESS) return rc;
    size_t len = std::min<size_t>(size, buf.size());
    const void* nul = std::memchr(buf.data(), 0, len);
    if (nul) len = static_cast<size_t>(static_cast<const char*>(nul) - buf.data());
    out.assign(buf.data(), len);
    return rc;
}

reg::LONG CRegistryKey::ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) {
    return Query(name, buffer, size);
}

reg::LONG CRegistryKey::WriteDword(std::string_view name, uint32_t value) { return key_.SetDword(name, value); }

reg::LONG CRegistryKey::WriteString(std::string_view name, std::string_view value) {
    return key_.SetString(name, value);
}

reg::LONG CRegistryKey::WriteBinary(std::string_view name, const uint8_t* data, uint32_t size) {
    return key_.SetValue(name, reg::REG_BINARY, data, size);
}

StampReader RegistryStampReader() {
    return [] {
        SettingsStamp stamp{};
        for (int i = 0; i < 2; ++i) {
            struct stat st{};
            if (stat(reg::HivePath(reg::HKEY_LOCAL_MACHINE, i == 1).c_str(), &st) != 0) continue;  // all 0: missing
            stamp[4 * i] = static_cast<int64_t>(st.st_ino);
            stamp[4 * i + 1] = static_cast<int64_t>(st.st_size);
            stamp[4 * i + 2] = static_cast<int64_t>(st.st_mtim.tv_sec);
            stamp[4 * i + 3] = static_cast<int64_t>(st.st_mtim.tv_nsec);
        }
        return stamp;
    };
}

namespace {

// A stored DWORD's value: its bytes, little-endian; a shorter one reads as
// if the missing high bytes were zero, as a 4-byte read of it would.
uint32_t DwordOf(const std::vector<uint8_t>& data) {
    uint32_t out = 0;
    for (size_t i = 0; i < data.size() && i < 4; ++i) out |= static_cast<uint32_t>(data[i]) << (8 * i);
    return out;
}

// An installed program's TFTP key: the stored key's values, and for each
// value it does not hold (or for every value, where the key or the hive is
// missing) the package's shipped one, read as a CRegistryKey reads the
// store's (the same buffer sizes). The shipped values are never written.
class ShippedKey final : public TftpKey {
public:
    ShippedKey(std::unique_ptr<TftpKey> stored, std::string file, std::vector<reg::text::Value> values)
        : stored_(std::move(stored)), file_(std::move(file)), values_(std::move(values)) {}
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override {
        if (reg::LONG rc = Stored([&] { return stored_->ReadDword(name, out); }); rc != reg::ERROR_FILE_NOT_FOUND)
            return rc;
        const reg::text::Value* v = Find(name);
        if (!v) return reg::ERROR_FILE_NOT_FOUND;
        if (v->data.size() > 4) return Unreadable(name, v->data.size(), 4);
        out = DwordOf(v->data);
        return reg::ERROR_SUCCESS;
    }
    reg::LONG ReadString(std::string_view name, std::string& out) override {
        if (reg::LONG rc = Stored([&] { return stored_->ReadString(name, out); }); rc != reg::ERROR_FILE_NOT_FOUND)
            return rc;
        const reg::text::Value* v = Find(name);
        if (!v) return reg::ERROR_FILE_NOT_FOUND;
        if (v->data.size() > 200) return Unreadable(name, v->data.size(), 200);
        std::string text(v->data.begin(), v->data.end());
        out = text.substr(0, text.find('\0'));
        return reg::ERROR_SUCCESS;
    }
    reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) override {
        if (reg::LONG rc = Stored([&] { return stored_->ReadBinary(name, buffer, size); });
            rc != reg::ERROR_FILE_NOT_FOUND)
            return rc;
        const reg::text::Value* v = Find(name);
        if (!v) return reg::ERROR_FILE_NOT_FOUND;
        if (v->data.size() > size) return Unreadable(name, v->data.size(), size);
        std::copy(v->data.begin(), v->data.end(), buffer);
        size = static_cast<uint32_t>(v->data.size());
        return reg::ERROR_SUCCESS;
    }
    // A write goes to the stored key, never into the shipped values (the
    // package's file is not the administrators' settings); where no key is
    // stored it is refused, since it would make a key holding that value
    // alone.
    reg::LONG WriteDword(std::string_view name, uint32_t value) override {
        return stored_ ? stored_->WriteDword(name, value) : reg::ERROR_ACCESS_DENIED;
    }
    // The stored key's problem first, else a shipped value that does not fit
    // its reader.
    std::string Problem() const override {
        std::string problem = stored_ ? stored_->Problem() : std::string();
        return problem.empty() ? unreadable_ : problem;
    }
    const std::vector<reg::text::Value>* ShippedValues() const override { return &values_; }

private:
    reg::LONG Unreadable(std::string_view name, size_t stored, uint32_t room) {
        if (unreadable_.empty())
            unreadable_ = UnreadableValueText(file_, kTftpKeyPath, name, reg::ERROR_MORE_DATA,
                                              static_cast<uint32_t>(stored), room);
        return reg::ERROR_MORE_DATA;
    }
    template <typename Read>
    reg::LONG Stored(Read read) {
        return stored_ ? read() : reg::ERROR_FILE_NOT_FOUND;
    }
    const reg::text::Value* Find(std::string_view name) const {
        for (const auto& v : values_)
            if (reg::names::IEquals(v.name, name)) return &v;
        return nullptr;
    }
    std::unique_ptr<TftpKey> stored_;
    std::string file_;
    std::vector<reg::text::Value> values_;
    std::string unreadable_;
};

// No settings at all: every read fails, and Missing() says why.
class MissingKey final : public TftpKey {
public:
    explicit MissingKey(std::string what) : what_(std::move(what)) {}
    reg::LONG ReadDword(std::string_view, uint32_t&) override { return reg::ERROR_FILE_NOT_FOUND; }
    reg::LONG ReadString(std::string_view, std::string&) override { return reg::ERROR_FILE_NOT_FOUND; }
    reg::LONG ReadBinary(std::string_view, uint8_t*, uint32_t&) override { return reg::ERROR_FILE_NOT_FOUND; }
    reg::LONG WriteDword(std::string_view, uint32_t) override { return reg::ERROR_ACCESS_DENIED; }
    std::string Missing() const override { return what_; }

private:
    std::string what_;
};

// The TFTP key's values in a shipped settings file, or nullopt with `why`.
// Root may run the service on them, so the file and its folder must be
// root's alone (safefile's rule), judged on the descriptors that are read.
std::optional<std::vector<reg::text::Value>> ShippedTftpValues(const std::string& file, std::string& why) {
    const size_t slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
    int dirFd = folder.empty() ? -1 : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        why = folder + ": " + (folder.empty() ? "not a folder" : std::strerror(errno));
        return std::nullopt;
    }
    if (std::string who = safefile::OthersThanRootMayWrite(dirFd); !who.empty()) {
        close(dirFd);
        why = folder + " is not a folder of root's alone: " + who;
        return std::nullopt;
    }
    int fd = openat(dirFd, file.substr(slash + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    const int openErr = errno;
    close(dirFd);
    if (fd < 0) {
        why = file + ": " + std::strerror(openErr);
        return std::nullopt;
    }
    std::string text;
    struct stat st{};
    std::string who;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (1 << 20) &&
              (who = safefile::OthersThanRootMayWrite(fd)).empty();
    if (ok) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        ok = n == 0;
    }
    close(fd);
    if (!ok) {
        why = file + ": not a regular file of root's alone" + (who.empty() ? "" : " (" + who + ")") +
              ", or it could not be read";
        return std::nullopt;
    }
    reg::text::Document doc;
    std::string error;
    if (!reg::text::Parse(text, "HKEY_LOCAL_MACHINE", file, doc, error)) {
        why = error;
        return std::nullopt;
    }
    for (auto& section : doc.sections)
        if (reg::names::IEquals(section.path, kTftpKeyPath)) return std::move(section.values);
    why = file + " holds no key " + kTftpKeyPath;
    return std::nullopt;
}

}  // namespace

std::string ShippedSettingsFile() {
    if (!paths::Root().empty()) return {};
    std::string prefix = paths::InstallPrefix();
    if (prefix.empty()) return {};
    if (prefix.back() == '/') prefix.pop_back();
    return prefix + "/share/ovalgate/machine.reg";
}

std::unique_ptr<TftpKey> ShippedTftpKey(const std::string& file, std::string& why) {
    auto values = ShippedTftpValues(file, why);
    if (!values) return nullptr;
    return std::make_unique<ShippedKey>(nullptr, file, std::move(*values));
}

uint32_t ShippedDword(const TftpKey* key, std::string_view name, uint32_t builtIn) {
    const auto* values = key ? key->ShippedValues() : nullptr;
    if (!values) return builtIn;
    for (const auto& v : *values) {
        if (!reg::names::IEquals(v.name, name) || v.type != reg::REG_DWORD || v.data.size() != 4) continue;
        return DwordOf(v.data);
    }
    return builtIn;
}

std::unique_ptr<TftpKey> OpenTftpKeyForReading(const std::string& shippedFile) {
    auto key = std::make_unique<CRegistryKey>();
    const reg::LONG rc = key->Open(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath);
    // A store that cannot be read: Problem() says why, and every read fails.
    if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) return key;
    // Nothing found is never read as "every value built in": both secure
    // modes would be off, serving and receiving anywhere.
    std::string what;
    if (rc == reg::ERROR_FILE_NOT_FOUND) {
        const std::string hive = reg::HivePath(reg::HKEY_LOCAL_MACHINE);
        struct stat st{};
        what = lstat(hive.c_str(), &st) == 0
                   ? std::string("the key HKEY_LOCAL_MACHINE\\") + kTftpKeyPath + " is not in " + hive
                   : "the machine settings file " + hive + " does not exist";
    }
    if (shippedFile.empty()) {
        // A scratch root or a build tree: a key that exists reads its
        // missing values as built in; a missing key stops.
        if (rc == reg::ERROR_SUCCESS) return key;
        return std::make_unique<MissingKey>(
            what + (paths::Root().empty() ? ", and a program run from its build folder has no shipped settings"
                                          : ", and a scratch root (OVALGATE_ROOT) takes no shipped settings"));
    }
    // Installed: every value that is missing (one value, the key, the hive)
    // takes its shipped value.
    std::string why;
    auto shipped = ShippedTftpValues(shippedFile, why);
    if (!shipped) {
        if (rc == reg::ERROR_SUCCESS)
            return std::make_unique<MissingKey>(
                "the package's shipped settings, which stand in for any value missing from the key "
                "HKEY_LOCAL_MACHINE\\" + std::string(kTftpKeyPath) + ", cannot be read: " + why);
        return std::make_unique<MissingKey>(what + ", and the shipped settings cannot stand in for it: " + why);
    }
    return std::make_unique<ShippedKey>(rc == reg::ERROR_SUCCESS ? std::move(key) : nullptr, shippedFile,
                                        std::move(*shipped));
}

std::unique_ptr<TftpKey> OpenTftpKeyForReading() { return OpenTftpKeyForReading(ShippedSettingsFile()); }

KeyOpener RegistryKeyOpener() {
    return [] { return OpenTftpKeyForReading(); };
}

// ---- readers ----

namespace {

bool ReadFlag(TftpKey& key, std::string_view name, bool absent) {
    uint32_t v = 0;
    if (key.ReadDword(name, v) != reg::ERROR_SUCCESS) return absent;
    return v != 0;
}

uint32_t ReadNumber(TftpKey& key, std::string_view name, uint32_t absent) {
    uint32_t v = absent;
    key.ReadDword(name, v);
    return v;
}

std::string ReadRootFolder(TftpKey& key, std::string_view name, std::string absent) {
    std::string v;
    if (key.ReadString(name, v) != reg::ERROR_SUCCESS) return absent;
    return WithTrailingSeparator(std::move(v));
}

AllowedOptions ReadAllowedOptions(TftpKey& key) {
    uint32_t bits = 0;
    if (key.ReadDword("fTFTPOptions", bits) != reg::ERROR_SUCCESS) return AllowedOptions{};
    return AllowedOptions::FromBits(bits);
}

}  // namespace

std::string SlashFolder(std::string folder) {
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

std::string WithTrailingSeparator(std::string folder) {
    folder = SlashFolder(std::move(folder));
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string DefaultTransmitFolder() { return "/"; }

std::string DefaultReceiveFolder() { return "/"; }

TftpSettings ReadTftpSettings(TftpKey* key, const std::string& defaultLogFolder) {
    TftpSettings s;
    if (!key) {
        // A key that cannot be opened: the service-state events stay on, the
        // four failure events are off.
        s.events.noAccess = s.events.noFile = s.events.noStart = s.events.noStop = false;
        s.logFolder = WithTrailingSeparator(defaultLogFolder);
        return s;
    }
    s.logSizeKB = ReadNumber(*key, "iLogFileSize", 40);
    s.receiveFolder = ReadRootFolder(*key, "szReceiveFilesDirectory", DefaultReceiveFolder());
    s.multicastEnabled = ReadFlag(*key, "fEnableMulticast", false);
    s.receiveSecureMode = ReadFlag(*key, "fReceiveFilesSecureMode", false);
    s.transmitFolder = ReadRootFolder(*key, "szTransmitFilesDirectory", DefaultTransmitFolder());
    s.transmitSecureMode = ReadFlag(*key, "fTransmitFilesSecureMode", false);
    s.port = ReadNumber(*key, "wPort", 69);
    s.firstMulticastGroup = ReadNumber(*key, "wFirstMulticastIP", 0x020000E0);
    s.multicastTtl = ReadNumber(*key, "wTTL", 1);
    uint32_t logAll = 0;
    if (key->ReadDword("fLogAll", logAll) == reg::ERROR_SUCCESS && logAll != 0) {
        s.events = EventSwitches{};  // all eight on
    } else {
        EventSwitches& e = s.events;
        e.startService = ReadFlag(*key, "fEventStartService", true);
        e.stopService = ReadFlag(*key, "fEventStopService", true);
        e.pauseService = ReadFlag(*key, "fEventPauseService", true);
        e.continueService = ReadFlag(*key, "fEventContinueService", true);
        e.noAccess = ReadFlag(*key, "fEventNoAccess", true);
        e.noFile = ReadFlag(*key, "fEventNoFile", true);
        e.noStart = ReadFlag(*key, "fEventNoStart", true);
        e.noStop = ReadFlag(*key, "fEventNoStop", true);
    }
    s.logToFile = ReadFlag(*key, "fLogToFile", false);
    std::string name;
    if (key->ReadString("szLogFileName", name) == reg::ERROR_SUCCESS && !name.empty()) s.logFileName = name;
    std::string folder;
    if (key->ReadString("szLogFilesDirectory", folder) != reg::ERROR_SUCCESS &&
        key->ReadString("Path", folder) != reg::ERROR_SUCCESS)
        folder.clear();
    // With neither value the log goes to the suite's log folder (the place
    // this system keeps the files it writes), not the root of the file system.
    if (folder.empty()) folder = defaultLogFolder;
    s.logFolder = WithTrailingSeparator(std::move(folder));
    s.options = ReadAllowedOptions(*key);
    return s;
}

DesktopSettings ReadDesktopSettings(TftpKey* key, const std::string& defaultLogFolder) {
    DesktopSettings s;
    s.logFolder = WithTrailingSeparator(defaultLogFolder);
    if (!key) return s;
    s.logSizeKB = ReadNumber(*key, "iLogFileSize", 10);
    s.receiveFolder = ReadRootFolder(*key, "szReceiveFilesDirectory", DefaultReceiveFolder());
    s.transmitFolder = ReadRootFolder(*key, "szTransmitFilesDirectory", DefaultTransmitFolder());
    s.receiveSecureMode = ReadFlag(*key, "fReceiveFilesSecureMode", false);
    s.transmitSecureMode = ReadFlag(*key, "fTransmitFilesSecureMode", false);
    s.port = ReadNumber(*key, "wPort", 69);
    s.logToFile = ReadFlag(*key, "fLogToFile", false);
    // Name first, then folder; when either is missing both take their
    // defaults. Values that are present are used as stored, even empty.
    std::string name, folder;
    if (key->ReadString("szLogFileName", name) == reg::ERROR_SUCCESS &&
        key->ReadString("szLogFilesDirectory", folder) == reg::ERROR_SUCCESS) {
        s.logFileName = name;
        s.logFolder = folder;
    }
    s.options = ReadAllowedOptions(*key);
    return s;
}

TransferSettings ReadTransferSettings(TftpKey* key) {
    TransferSettings t;
    if (!key) return t;
    t.overwrite = ReadFlag(*key, "fOverwriteIfExit", false);
    t.maxTransmits = ReadNumber(*key, "wMaxTransmits", 3);
    t.timeout = ReadNumber(*key, "wTimeout", 10);
    return t;
}

// ---- listening addresses ----

std::optional<std::vector<uint32_t>> ParseIPAddressList(const uint8_t* data, size_t length) {
    if (!data || length == 0 || length % 4 != 0) return std::nullopt;
    auto le32 = [&](size_t off) {
        return static_cast<uint32_t>(data[off]) | static_cast<uint32_t>(data[off + 1]) << 8 |
               static_cast<uint32_t>(data[off + 2]) << 16 | static_cast<uint32_t>(data[off + 3]) << 24;
    };
    uint64_t count = le32(0);
    if (4 + 4 * count != length) return std::nullopt;
    std::vector<uint32_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(le32(4 + 4 * i));
    return out;
}

std::vector<uint8_t> BuildIPAddressList(const std::vector<uint32_t>& addresses) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(addresses.size()));
    for (uint32_t a : addresses) put(a);
    return out;
}

std::vector<uint32_t> SelectServiceAddresses(const std::vector<uint32_t>& localAddresses, TftpKey* key) {
    const std::vector<uint32_t> any = {0};
    // A single-homed server listens on all interfaces whatever is stored.
    if (localAddresses.size() < 2 || !key) return any;
    // The local table holds at most 31 addresses, the stored list at most
    // 1024 bytes (255 addresses).
    std::vector<uint32_t> local(localAddresses.begin(),
                                localAddresses.begin() + std::min<size_t>(localAddresses.size(), 31));
    std::array<uint8_t, 1024> buf{};
    uint32_t size = buf.size();
    if (key->ReadBinary("bIPAddresses", buf.data(), size) != reg::ERROR_SUCCESS) return any;
    auto stored = ParseIPAddressList(buf.data(), std::min<size_t>(size, buf.size()));
    if (!stored) return any;
    std::vector<uint32_t> out;
    for (uint32_t a : local) {
        for (uint32_t s : *stored) {
            if (a == s) {
                out.push_back(a);
                break;
            }
        }
    }
    return out.empty() ? any : out;
}

std::vector<uint32_t> SelectServiceAddresses(TftpKey* key) {
    std::vector<uint32_t> local;
    for (const auto& i : net::LocalInterfaces()) local.push_back(ntohl(i.address));
    return SelectServiceAddresses(local, key);
}

}  // namespace tftp
