// The rules of tftpdesk's "Settings" sheet: the Configure page and the File
// Transfer page. Each page reads the TFTP key when it is made, checks its
// fields when it is left, and writes the key only after the sheet's OK.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tftp/desk/activity_log.h"
#include "tftp/settings.h"

namespace tftp::desk {

// The TFTP key with the writes the pages and the adapters dialog need.
class SettingsKey : public TftpKey {
public:
    virtual reg::LONG WriteString(std::string_view name, std::string_view value) = 0;
    virtual reg::LONG WriteBinary(std::string_view name, const uint8_t* data, uint32_t size) = 0;
};
// Null when there is no key (tests). The store's opener always gives a key:
// a missing one reads as the installed package's shipped values (or says
// in Missing() what is missing) and is made at the first write; one whose
// store cannot be read says so in Problem().
using SettingsKeyOpener = std::function<std::unique_ptr<SettingsKey>()>;
// `reader` reads the key (OpenTftpKeyForReading when empty; tests hand
// their own). A key the first write makes holds every shipped value that
// the reader gave (ShippedValues()) from its first commit on.
SettingsKeyOpener RegistrySettingsKeyOpener(std::function<std::unique_ptr<TftpKey>()> reader = {});
KeyOpener AsKeyOpener(SettingsKeyOpener open);

inline constexpr const char* kRegistryWriteFailed = "Error: one or more attempts to write to the registry have failed!";
inline constexpr const char* kLogFileCaption = "Varnel TFTP Log File";

// Why a page may not be left: the message, the field that gets the focus
// (its object name, empty for none), and the caption when it is not the
// program's own.
struct PageError {
    std::string message;
    std::string field;
    std::string caption;
    bool operator==(const PageError&) const = default;
};

struct Range {
    uint32_t low, high;
};
inline constexpr Range kPortRange{1, 5000};
inline constexpr Range kRetriesRange{3, 10};
inline constexpr Range kTimeoutRange{1, 255};
inline constexpr Range kLogSizeRange{1, 500};

// A field read as an unsigned number within `range`; the error names `field`.
std::optional<PageError> TakeNumber(const std::string& text, Range range, const std::string& field, uint32_t& out);

// Trailing blanks of a typed path go; they are never part of a name.
std::string TrimTrailingBlanks(std::string text);

// What the Configure page's widgets show.
struct ConfigureFields {
    std::string port, retries, timeout, logSize, logPath;
    bool tsize = true, timeoutOption = true, blksize = true, logging = false;
};

class ConfigurePage {
public:
    // key: the open TFTP key, or null for the defaults. openLog: the view's
    // log file (a path it already holds is accepted without a check).
    ConfigurePage(TftpKey* key, const std::string& programFolder, const DesktopLogFile* openLog);

    ConfigureFields Fields() const;
    // Takes the widgets' values; the first refused field stops the exchange.
    std::optional<PageError> Take(const ConfigureFields& f);
    // "De&faults": the port, retries and time-out the package ships
    // (installed: retries 10, time-out 10), else the built-in 69, 3 and 10.
    void Defaults();
    // "&Browse..." chose `path`.
    void SetChosenLogFile(const std::string& path);
    // Leaving the page, and OK.
    std::optional<PageError> KillActive(const ConfigureFields& f);
    // The chosen log file may be written and holds only text.
    std::optional<PageError> CheckLogFile() const;
    // After OK: writes the values in the key's order. False when any write
    // failed; `reason` then says why the first one did.
    bool Write(SettingsKey* key, std::string* reason = nullptr) const;

    uint32_t port = 69, retries = 3, timeout = 10, logSizeKB = 10;
    AllowedOptions options;
    bool logging = false;
    std::string logPath, logFileName, acceptedLogFileName, logFolder;
    // The process's folder, which a bare log name is put in.
    std::string currentFolder;
    // Why the key's values could not all be read (TftpKey::Problem()), else
    // empty. The page is then not shown and Write stores nothing.
    std::string unreadable;

private:
    const DesktopLogFile* openLog_;
    uint32_t defaultPort_ = 69, defaultRetries_ = 3, defaultTimeout_ = 10;
};

// "&View log file": nothing when the file exists, else the message.
std::optional<std::string> ViewLogFileRefusal(const std::string& path);

struct FileTransferFields {
    bool overwrite = false, receiveSecure = false, transmitSecure = false;
    std::string receiveFolder, transmitFolder;
    // As ConfigurePage::unreadable.
    std::string unreadable;
};

class FileTransferPage {
public:
    explicit FileTransferPage(TftpKey* key);

    FileTransferFields Fields() const;
    void Take(const FileTransferFields& f);
    std::optional<PageError> KillActive(const FileTransferFields& f);
    bool Write(SettingsKey* key, std::string* reason = nullptr) const;

    bool overwrite = false, receiveSecure = false, transmitSecure = false;
    std::string receiveFolder, transmitFolder;
    // As ConfigurePage::unreadable.
    std::string unreadable;
};

// At the program's start: nothing when the TFTP key can be read (or the
// shipped values stand in for it), else the message that names the file and
// the reason, or what is missing. The program does not serve on its
// built-in values in place of settings it could not read or did not find.
std::optional<std::string> UnreadableSettingsRefusal(const SettingsKeyOpener& openKey);
// "The TFTP settings cannot be read:" and `problem` (a TftpKey::Problem()).
std::string UnreadableSettingsText(const std::string& problem);

// The sheet's OK: both pages' values into the key. Nothing when stored,
// else the box: "Error:" and why.
std::optional<std::string> StoreSettings(const ConfigurePage& configure, const FileTransferPage& transfer,
                                         SettingsKey* key);

}  // namespace tftp::desk
