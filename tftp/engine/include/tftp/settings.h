// The TFTP key: HKEY_LOCAL_MACHINE "SOFTWARE\Varnel\Ovalgate\TFTP", the one
// store of the TFTP server's settings, read by tftpsvc and tftpdesk.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reg.h"
#include "tftp/packet.h"

namespace tftp {

inline constexpr const char* kTftpKeyPath = "SOFTWARE\\Varnel\\Ovalgate\\TFTP";
inline constexpr const char* kServiceLogFileName = "Varnel-TFTPS.LOG";
inline constexpr const char* kDesktopLogFileName = "Varnel-TFTP.LOG";

// What the settings readers need of an open TFTP key. CRegistryKey is the
// real one; tests give a key held in memory.
class TftpKey {
public:
    virtual ~TftpKey() = default;
    // Each returns the store's Win32-style code, 0 on success; on failure the
    // out value is left unchanged.
    virtual reg::LONG ReadDword(std::string_view name, uint32_t& out) = 0;
    virtual reg::LONG ReadString(std::string_view name, std::string& out) = 0;
    // size: in, the buffer's size; out, the bytes read.
    virtual reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) = 0;
    virtual reg::LONG WriteDword(std::string_view name, uint32_t value) = 0;
    // Why the settings could not be read ("FILE: reason"): the key exists,
    // or may, but its file cannot be opened, is not a regular file or does
    // not parse (every read then fails); or a value that was read is there
    // but does not fit its reader (a DWORD longer than 4 bytes, a string
    // longer than 200), which is a settings problem, never a missing value.
    // Empty while every read found the store and its values readable; a
    // program that serves checks it after reading and does not start
    // without its settings (its secure modes would silently be off).
    virtual std::string Problem() const { return {}; }
    // What is missing when there are no settings to read at all (no TFTP
    // key, or no hive) and no shipped values stand in for them, or when an
    // installed program cannot read the shipped values that stand in for
    // what is missing. Every read fails; a program that serves does not
    // start on such a key.
    virtual std::string Missing() const { return {}; }
    // The installed package's shipped values, which stand in for every value
    // that is missing; null where there are none (a scratch root, a build
    // tree). A program that makes the key makes it holding these, so that
    // one value written alone (fLogToFile, the adapters) does not leave
    // every other one, the secure modes among them, at its built-in value.
    virtual const std::vector<reg::text::Value>* ShippedValues() const { return nullptr; }
};

// The registry access class of both TFTP programs.
class CRegistryKey final : public TftpKey {
public:
    CRegistryKey() = default;
    ~CRegistryKey() override { Close(); }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens the sub-key for reading: needs no write access to the store and
    // changes nothing in it. ERROR_FILE_NOT_FOUND when the key does not
    // exist; any other failure leaves Problem() saying why.
    reg::LONG Open(reg::Hive root, std::string_view subKey);
    // Opens the sub-key for writing, at the moment something is written: a
    // key that does not exist is created persistent (it outlives a reboot),
    // an existing one keeps its kind.
    reg::LONG Create(reg::Hive root, std::string_view subKey);
    // Create for a key made whole: a key that does not exist is created
    // holding `values`, in one commit of the store; one that exists is
    // opened as Create opens it.
    reg::LONG CreateWith(reg::Hive root, std::string_view subKey, const std::vector<reg::text::Value>& values);
    reg::LONG Close();
    bool IsOpen() const { return key_.IsOpen(); }
    const std::string& keyPath() const { return keyPath_; }

    // A DWORD is read through a 4-byte buffer whatever its stored type; a
    // longer value fails. A string is read through a 200-byte buffer (with its
    // NUL) and ends at its first NUL; a longer value fails.
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override;
    reg::LONG ReadString(std::string_view name, std::string& out) override;
    reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) override;
    reg::LONG WriteDword(std::string_view name, uint32_t value) override;
    reg::LONG WriteString(std::string_view name, std::string_view value);
    reg::LONG WriteBinary(std::string_view name, const uint8_t* data, uint32_t size);
    std::string Problem() const override { return problem_.empty() ? unreadable_ : problem_; }

private:
    // Keeps the first failure that is the store's, not the value's.
    reg::LONG Note(reg::LONG rc);
    reg::LONG Query(std::string_view name, void* buffer, uint32_t& size);

    reg::Key key_;
    reg::Hive hive_ = reg::HKEY_LOCAL_MACHINE;
    std::string keyPath_;
    std::string problem_;
    std::string unreadable_;  // the first value read that is there but does not fit
};

// Opens the TFTP key for reading. Tests hand their own.
using KeyOpener = std::function<std::unique_ptr<TftpKey>()>;
// Never null. The machine's TFTP key; a key whose Problem() is set, and whose
// every read fails, when the store exists but cannot be read. Installed
// (`shippedFile` is ShippedSettingsFile(), not empty): every value that is
// missing, whether the hive, the key or the value alone is missing, reads
// as the package's shipped value (which is never written), or as its
// built-in value where the package ships none; shipped values that cannot
// be read give a key whose Missing() says so. In a scratch root or a build
// tree (no shipped file): a key that exists reads its missing values as
// built in, and a missing key gives a key whose Missing() says what is
// missing.
KeyOpener RegistryKeyOpener();
std::unique_ptr<TftpKey> OpenTftpKeyForReading();
std::unique_ptr<TftpKey> OpenTftpKeyForReading(const std::string& shippedFile);

// The settings the installed package ships ("PREFIX/share/ovalgate/machine.reg"
// for a program in PREFIX/libexec/ovalgate or PREFIX/bin, see
// paths::InstallPrefix), or "" for a program run from a build tree or in a
// scratch root (OVALGATE_ROOT set). The one home of the shipped values: the
// first hive is a copy of it, the programs read it where values are
// missing, and the upgrade takes the values it adds from it.
std::string ShippedSettingsFile();
// The TFTP key of a shipped settings file, whose values are then read as the
// machine's own. The file must be root's alone (a regular file, in a folder,
// that no one but root may write: safefile::OthersThanRootMayWrite), since
// root may run the service on it. Null, with `why`, otherwise.
std::unique_ptr<TftpKey> ShippedTftpKey(const std::string& file, std::string& why);
// A DWORD of a key's shipped values (TftpKey::ShippedValues()), else `builtIn`.
uint32_t ShippedDword(const TftpKey* key, std::string_view name, uint32_t builtIn);
// The text of a settings store failure: the store's own ("FILE: reason")
// when it gave one, else the hive file and the code.
std::string StoreFailureText(reg::LONG rc);

// Folders as this system writes them: every '\' becomes '/' (a value stored
// with '\' still reads), and a folder ends with '/' ("" becomes "/").
std::string SlashFolder(std::string folder);
std::string WithTrailingSeparator(std::string folder);
// The built-in folders, used when none is stored and none is shipped (a
// scratch root, a build tree): "/". An installed program reads the shipped
// ones (/srv/tftp/ and /var/lib/ovalgate/tftp-received/).
std::string DefaultTransmitFolder();
std::string DefaultReceiveFolder();

// tftpsvc's settings, read once at the engine's start.
struct EventSwitches {
    bool startService = true;
    bool stopService = true;
    bool pauseService = true;
    bool continueService = true;
    bool noAccess = true;
    bool noFile = true;
    bool noStart = true;
    bool noStop = true;
};

struct TftpSettings {
    uint32_t port = 69;                  // the low 16 bits are used
    uint32_t multicastTtl = 1;
    uint32_t firstMulticastGroup = 0x020000E0;  // 224.0.0.2 as stored (network order)
    uint32_t logSizeKB = 40;
    bool receiveSecureMode = false;
    bool transmitSecureMode = false;
    std::string receiveFolder = DefaultReceiveFolder();    // each ends in '/'
    std::string transmitFolder = DefaultTransmitFolder();
    std::string logFileName = kServiceLogFileName;
    std::string logFolder;               // ends in a separator
    EventSwitches events;
    bool multicastEnabled = false;
    AllowedOptions options;
    bool logToFile = false;

    std::string LogFilePath() const { return logFolder + logFileName; }
};

// Reads tftpsvc's settings from an open key, or the defaults of a key that
// cannot be opened (key null). `defaultLogFolder` stands in where neither
// szLogFilesDirectory nor "Path" is stored.
TftpSettings ReadTftpSettings(TftpKey* key, const std::string& defaultLogFolder);

// tftpdesk's settings, read when its view is made.
struct DesktopSettings {
    uint32_t port = 69;
    uint32_t logSizeKB = 10;
    bool receiveSecureMode = false;
    bool transmitSecureMode = false;
    std::string receiveFolder = DefaultReceiveFolder();
    std::string transmitFolder = DefaultTransmitFolder();
    std::string logFileName = kDesktopLogFileName;
    std::string logFolder;               // the program's folder by default
    AllowedOptions options;
    bool logToFile = false;
};

DesktopSettings ReadDesktopSettings(TftpKey* key, const std::string& defaultLogFolder);

// The three values each new connection reads (the last read wins).
struct TransferSettings {
    bool overwrite = false;      // fOverwriteIfExit
    uint32_t maxTransmits = 3;   // wMaxTransmits
    uint32_t timeout = 10;       // wTimeout, seconds
};

TransferSettings ReadTransferSettings(TftpKey* key);

// What shows that the stored settings may have changed: the identity, size
// and modification time of the machine's hive files (every write replaces a
// hive file by a new one). Equal stamps: nothing was written in between.
using SettingsStamp = std::array<int64_t, 8>;
using StampReader = std::function<SettingsStamp()>;
StampReader RegistryStampReader();

// bIPAddresses: a little-endian count N, then N little-endian addresses in
// host order (192.168.1.5 is 05 01 A8 C0). nullopt when the value is not
// valid: empty, not a multiple of 4, or not exactly 4 + 4 * N bytes.
std::optional<std::vector<uint32_t>> ParseIPAddressList(const uint8_t* data, size_t length);
std::vector<uint8_t> BuildIPAddressList(const std::vector<uint32_t>& addresses);

// tftpsvc's listening addresses, host order. `localAddresses` are the
// machine's IPv4 addresses (host order) in the kernel's order. A machine with
// fewer than two addresses, a missing or invalid bIPAddresses, or no stored
// address that is still local give INADDR_ANY (0) alone; otherwise the local
// addresses that are stored, in local order.
std::vector<uint32_t> SelectServiceAddresses(const std::vector<uint32_t>& localAddresses, TftpKey* key);
// The same over this machine's interfaces (up, loopback left out, kernel order).
std::vector<uint32_t> SelectServiceAddresses(TftpKey* key);

}  // namespace tftp
