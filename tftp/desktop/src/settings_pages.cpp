#include "tftp/desk/settings_pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/hints.h"
#include "platform/safe_file.h"
#include "tftp/file.h"

namespace tftp::desk {

namespace {

// Read through a key opened for reading, so that anyone may look; written
// through one opened for writing at the first write (creating the key when
// it is missing), which the store refuses to those who may not change it.
class RegistrySettingsKey final : public SettingsKey {
public:
    // The machine's key, the shipped values where it is missing, or a key
    // that says what is missing.
    explicit RegistrySettingsKey(std::unique_ptr<TftpKey> reader) : key(std::move(reader)) {}
    std::unique_ptr<TftpKey> key;
    reg::LONG ReadDword(std::string_view n, uint32_t& o) override { return key->ReadDword(n, o); }
    reg::LONG ReadString(std::string_view n, std::string& o) override { return key->ReadString(n, o); }
    reg::LONG ReadBinary(std::string_view n, uint8_t* b, uint32_t& s) override { return key->ReadBinary(n, b, s); }
    std::string Problem() const override { return key->Problem(); }
    std::string Missing() const override { return key->Missing(); }
    const std::vector<reg::text::Value>* ShippedValues() const override { return key->ShippedValues(); }
    reg::LONG WriteDword(std::string_view n, uint32_t v) override {
        reg::LONG rc = Writable();
        return rc != reg::ERROR_SUCCESS ? rc : writer_.WriteDword(n, v);
    }
    reg::LONG WriteString(std::string_view n, std::string_view v) override {
        reg::LONG rc = Writable();
        return rc != reg::ERROR_SUCCESS ? rc : writer_.WriteString(n, v);
    }
    reg::LONG WriteBinary(std::string_view n, const uint8_t* d, uint32_t s) override {
        reg::LONG rc = Writable();
        return rc != reg::ERROR_SUCCESS ? rc : writer_.WriteBinary(n, d, s);
    }

private:
    // The first write opens the key for writing. A key made now is made
    // holding every shipped value (installed), in one commit: a reader sees
    // no key or the whole key, never one without its secure modes, and a
    // failure leaves no key and no writer.
    reg::LONG Writable() {
        if (writer_.IsOpen()) return reg::ERROR_SUCCESS;
        const auto* shipped = key->ShippedValues();
        return shipped ? writer_.CreateWith(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath, *shipped)
                       : writer_.Create(reg::HKEY_LOCAL_MACHINE, kTftpKeyPath);
    }
    CRegistryKey writer_;
};

// Both separators end a folder: '\' as the Windows-minded values are stored,
// '/' as a Linux administrator types them.
size_t LastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

// Why a write failed: the store's file error when there is one.
// A user outside the administrators' group is told how to become one.
std::string WriteFailureReason(reg::LONG rc) {
    const std::string reason = reg::FailureText(rc);
    return rc == reg::ERROR_ACCESS_DENIED ? reason + priv::AdminGroupHintFor(EACCES) : reason;
}

// Collects the outcome of a page's writes: every value is tried, the first
// failure is the one told.
struct WriteResults {
    bool ok = true;
    std::string* reason;
    void operator()(reg::LONG rc) {
        if (rc == reg::ERROR_SUCCESS) return;
        if (ok && reason) *reason = WriteFailureReason(rc);
        ok = false;
    }
};

// A page that read a value it could not stores nothing: what it holds in
// that value's place was never the administrators' setting.
bool RefusedAsUnread(const std::string& unreadable, std::string* reason) {
    if (unreadable.empty()) return false;
    if (reason) *reason = UnreadableSettingsText(unreadable);
    return true;
}

std::string CurrentFolder() {
    std::array<char, 4096> buf{};
    if (!getcwd(buf.data(), buf.size())) return "/";
    std::string s = buf.data();
    return s.back() == '/' ? s : s + '/';
}

}  // namespace

SettingsKeyOpener RegistrySettingsKeyOpener(std::function<std::unique_ptr<TftpKey>()> reader) {
    return [reader = std::move(reader)]() -> std::unique_ptr<SettingsKey> {
        // A missing key is made at the first write.
        return std::make_unique<RegistrySettingsKey>(reader ? reader() : OpenTftpKeyForReading());
    };
}

std::string UnreadableSettingsText(const std::string& problem) {
    return "The TFTP settings cannot be read:\n" + problem;
}

std::optional<std::string> UnreadableSettingsRefusal(const SettingsKeyOpener& openKey) {
    auto key = openKey ? openKey() : nullptr;
    // Every value the program uses is read first: one that is there but
    // cannot be read is a problem of the settings, never a default.
    if (key) {
        ReadDesktopSettings(key.get(), "/");
        ReadTransferSettings(key.get());
    }
    const std::string problem = key ? key->Problem() : std::string();
    const std::string missing = key && problem.empty() ? key->Missing() : std::string();
    if (!missing.empty())
        return "The TFTP settings are missing:\n" + missing + "\n\nThe program does not start without them.";
    if (problem.empty()) return std::nullopt;
    return UnreadableSettingsText(problem) + "\n\nThe program does not start without them.";
}

KeyOpener AsKeyOpener(SettingsKeyOpener open) {
    return [open = std::move(open)]() -> std::unique_ptr<TftpKey> { return open ? open() : nullptr; };
}

std::optional<PageError> TakeNumber(const std::string& text, Range range, const std::string& field, uint32_t& out) {
    size_t b = text.find_first_not_of(' ');
    size_t e = text.find_last_not_of(' ');
    std::string digits = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    bool ok = !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos;
    uint64_t v = ok ? std::stoull(digits) : 0;
    if (!ok || v > UINT32_MAX) return PageError{"Please enter a positive integer.", field, ""};
    if (v < range.low || v > range.high)
        return PageError{"Please enter an integer between " + std::to_string(range.low) + " and " +
                             std::to_string(range.high) + ".",
                         field, ""};
    out = static_cast<uint32_t>(v);
    return std::nullopt;
}

std::string TrimTrailingBlanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// ---- Configure ----

ConfigurePage::ConfigurePage(TftpKey* key, const std::string& programFolder, const DesktopLogFile* openLog)
    : currentFolder(CurrentFolder()), openLog_(openLog) {
    const std::string folderDefault = WithTrailingSeparator(programFolder);
    logFolder = folderDefault;
    logFileName = kDesktopLogFileName;
    // The defaults: the package's shipped values where it ships them
    // (installed), else the built-in ones.
    defaultPort_ = ShippedDword(key, "wPort", 69);
    defaultRetries_ = ShippedDword(key, "wMaxTransmits", 3);
    defaultTimeout_ = ShippedDword(key, "wTimeout", 10);
    if (key) {
        auto number = [&](const char* name, uint32_t absent) {
            uint32_t v = absent;
            key->ReadDword(name, v);
            return v;
        };
        timeout = number("wTimeout", 10);
        retries = number("wMaxTransmits", 3);
        port = number("wPort", 69);
        logging = number("fLogToFile", 0) != 0;
        std::string folder, name;
        if (key->ReadString("szLogFilesDirectory", folder) == reg::ERROR_SUCCESS &&
            key->ReadString("szLogFileName", name) == reg::ERROR_SUCCESS) {
            logFolder = folder;
            logFileName = name;
        }
        logSizeKB = number("iLogFileSize", 10);
        uint32_t bits = 0;
        if (key->ReadDword("fTFTPOptions", bits) == reg::ERROR_SUCCESS) options = AllowedOptions::FromBits(bits);
        unreadable = key->Problem();
    }
    // The stored folder's own trailing separator parts it from the name.
    logPath = logFolder + logFileName;
    acceptedLogFileName = logFileName;
}

ConfigureFields ConfigurePage::Fields() const {
    return {std::to_string(port), std::to_string(retries), std::to_string(timeout), std::to_string(logSizeKB),
            logPath, options.tsize, options.timeout, options.blksize, logging};
}

std::optional<PageError> ConfigurePage::Take(const ConfigureFields& f) {
    options = {f.tsize, f.timeoutOption, f.blksize};
    logging = f.logging;
    // Numbers are taken into locals first: a refused field changes nothing.
    uint32_t p = 0, r = 0, t = 0, s = 0;
    if (auto e = TakeNumber(f.port, kPortRange, "port", p)) return e;
    if (auto e = TakeNumber(f.retries, kRetriesRange, "retries", r)) return e;
    if (auto e = TakeNumber(f.timeout, kTimeoutRange, "timeout", t)) return e;
    if (auto e = TakeNumber(f.logSize, kLogSizeRange, "logSize", s)) return e;
    port = p;
    retries = r;
    timeout = t;
    logSizeKB = s;
    logPath = f.logPath;
    return std::nullopt;
}

void ConfigurePage::Defaults() {
    port = defaultPort_;
    retries = defaultRetries_;
    timeout = defaultTimeout_;
}

void ConfigurePage::SetChosenLogFile(const std::string& path) {
    size_t sep = LastSeparator(path);
    logFileName = sep == std::string::npos ? path : path.substr(sep + 1);
    logPath = path;
}

std::optional<PageError> ConfigurePage::KillActive(const ConfigureFields& f) {
    if (f.logging) {
        if (auto e = Take(f)) return e;
        // Trimmed once: the name that is checked is the name that is stored.
        logPath = TrimTrailingBlanks(logPath);
        const PageError noName{"Please provide log file name!", "logPath", ""};
        if (logPath.empty()) return noName;
        size_t sep = LastSeparator(logPath);
        if (sep == std::string::npos) {
            logFolder = currentFolder;
            logFileName = logPath;
            logPath = logFolder + logFileName;
        } else {
            logFileName = logPath.substr(sep + 1);
            logFolder = logPath.substr(0, sep + 1);
            if (logFileName.empty()) return noName;
        }
        if (auto e = CheckLogFile()) return e;
    }
    acceptedLogFileName = logFileName;
    ConfigureFields again = f;
    again.logPath = logPath;
    return Take(again);
}

std::optional<PageError> ConfigurePage::CheckLogFile() const {
    const std::string path = LocalPath(logPath);
    // The program's own open log is known to be good.
    if (openLog_ && openLog_->IsOpen() && openLog_->path() == path) return std::nullopt;
    const PageError notText{"Error:\nThe selected log file does not appear to be a text file.", "logPath",
                            kLogFileCaption};
    struct stat st{};
    // FIFOs and devices are never opened: opening one may block or act.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notText;
    // Made as the log writers make it: the service's account and the other
    // administrators write it too.
    int fd = safefile::OpenShared(AT_FDCWD, path, O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if ((err == EACCES || err == EROFS) && stat(path.c_str(), &st) == 0) {
            const std::string hint = hints::WriteProtectedFileHint(path, err);
            return PageError{"Error:\nThe selected log file is write protected." + (hint.empty() ? "" : "\n\n" + hint),
                             "logPath", kLogFileCaption};
        }
        return PageError{path + ": " + std::strerror(err), "logPath", kLogFileCaption};
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return notText;
    }
    std::array<unsigned char, 1024> buf{};
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            unsigned char c = buf[static_cast<size_t>(i)];
            if (c != '\t' && c != '\n' && c != '\r' && (c < 32 || c > 126)) {
                ::close(fd);
                return notText;
            }
        }
    }
    ::close(fd);
    return std::nullopt;
}

bool ConfigurePage::Write(SettingsKey* key, std::string* reason) const {
    if (!key) {
        if (reason) *reason = std::string("The key ") + kTftpKeyPath + " could not be opened.";
        return false;
    }
    if (RefusedAsUnread(unreadable, reason)) return false;
    WriteResults check{true, reason};
    check(key->WriteDword("wPort", port));
    check(key->WriteDword("wTimeout", timeout));
    check(key->WriteDword("fTFTPOptions", (options.tsize ? 1u : 0u) | (options.timeout ? 2u : 0u) |
                                              (options.blksize ? 4u : 0u)));
    check(key->WriteDword("wMaxTransmits", retries));
    check(key->WriteDword("iLogFileSize", logSizeKB));
    check(key->WriteDword("fLogToFile", logging ? 1 : 0));
    if (logging) {
        size_t sep = LastSeparator(logPath);
        std::string name = sep == std::string::npos ? logPath : logPath.substr(sep + 1);
        std::string folder = sep == std::string::npos ? currentFolder : logPath.substr(0, sep + 1);
        check(key->WriteString("szLogFileName", TrimTrailingBlanks(name)));
        check(key->WriteString("szLogFilesDirectory", folder));
    }
    return check.ok;
}

std::optional<std::string> ViewLogFileRefusal(const std::string& path) {
    struct stat st{};
    if (stat(LocalPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
    return path + " not found!";
}

// ---- File Transfer ----

FileTransferPage::FileTransferPage(TftpKey* key)
    : receiveFolder(DefaultReceiveFolder()), transmitFolder(DefaultTransmitFolder()) {
    if (!key) return;
    auto flag = [&](const char* name) {
        uint32_t v = 0;
        return key->ReadDword(name, v) == reg::ERROR_SUCCESS && v != 0;
    };
    receiveSecure = flag("fReceiveFilesSecureMode");
    transmitSecure = flag("fTransmitFilesSecureMode");
    overwrite = flag("fOverwriteIfExit");
    // Shown as this system writes folders: a stored '\' reads as '/'.
    std::string v;
    if (key->ReadString("szReceiveFilesDirectory", v) == reg::ERROR_SUCCESS) receiveFolder = SlashFolder(v);
    if (key->ReadString("szTransmitFilesDirectory", v) == reg::ERROR_SUCCESS) transmitFolder = SlashFolder(v);
    unreadable = key->Problem();
}

FileTransferFields FileTransferPage::Fields() const {
    return {overwrite, receiveSecure, transmitSecure, receiveFolder, transmitFolder};
}

void FileTransferPage::Take(const FileTransferFields& f) {
    overwrite = f.overwrite;
    receiveSecure = f.receiveSecure;
    transmitSecure = f.transmitSecure;
    receiveFolder = TrimTrailingBlanks(f.receiveFolder);
    transmitFolder = TrimTrailingBlanks(f.transmitFolder);
}

std::optional<PageError> FileTransferPage::KillActive(const FileTransferFields& f) {
    Take(f);
    if (receiveSecure && receiveFolder.empty())
        return PageError{"Please provide a path name to be used with Receive Secure Mode!", "receiveFolder", ""};
    if (transmitSecure && transmitFolder.empty())
        return PageError{"Please provide a path name to be used with Transmit Secure Mode!", "transmitFolder", ""};
    return std::nullopt;
}

bool FileTransferPage::Write(SettingsKey* key, std::string* reason) const {
    if (!key) {
        if (reason) *reason = std::string("The key ") + kTftpKeyPath + " could not be opened.";
        return false;
    }
    if (RefusedAsUnread(unreadable, reason)) return false;
    WriteResults check{true, reason};
    check(key->WriteDword("fOverwriteIfExit", overwrite ? 1 : 0));
    check(key->WriteDword("fReceiveFilesSecureMode", receiveSecure ? 1 : 0));
    check(key->WriteDword("fTransmitFilesSecureMode", transmitSecure ? 1 : 0));
    // A folder is stored with its trailing '/', as tftpsvc reads it; a
    // folder whose secure mode is off keeps its stored value.
    if (receiveSecure) check(key->WriteString("szReceiveFilesDirectory", WithTrailingSeparator(receiveFolder)));
    if (transmitSecure) check(key->WriteString("szTransmitFilesDirectory", WithTrailingSeparator(transmitFolder)));
    return check.ok;
}

std::optional<std::string> StoreSettings(const ConfigurePage& configure, const FileTransferPage& transfer,
                                         SettingsKey* key) {
    std::string reason;
    // Neither page writes when either read a value it could not: the pages
    // would store what they showed in its place.
    if (RefusedAsUnread(configure.unreadable, &reason) || RefusedAsUnread(transfer.unreadable, &reason))
        return std::string(kRegistryWriteFailed) + "\n" + reason;
    if (configure.Write(key, &reason) && transfer.Write(key, &reason)) return std::nullopt;
    return std::string(kRegistryWriteFailed) + "\n" + reason;
}

}  // namespace tftp::desk
