// The BOOTP and PXE servers' settings in the settings store, and the watch
// that reloads the host table when the data file changes.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/activity_log.h"
#include "servers/bootptab.h"

namespace servers {

enum class ServerKind { Bootp, Pxe };

inline constexpr const char* kBootpKey = "Software\\Varnel\\Ovalgate\\BOOTP";
inline constexpr const char* kPxeKey = "Software\\Varnel\\Ovalgate\\PXE";
constexpr size_t kMaxPathLength = 255;

struct ServerSettings {
    std::string dataFile;
    bool broadcast = false;    // BOOTP only
    bool proxy = false;        // PXE only
    bool logging = false;
    std::string logFile;
    uint32_t logSizeKb = 0;
    bool logFound = false;     // read for the services
    bool logMissing = false;
};

const char* KeyPath(ServerKind kind);
// The log file used when none is set: "Varnel-BOOTP.log" or "Varnel-PXE.log"
// in the log folder.
std::string DefaultLogFile(ServerKind kind);

// The message for a data-file or log path over kMaxPathLength: such a path is
// refused, never cut (the cut path names another file). `what` names it
// ("Data file", "Log file").
std::string LongPathText(const std::string& what, const std::string& path);

// Reads the kind's key into settings. Absent values keep what settings held
// (the services read again at every reconfiguration); absent Yes/No values
// count as off. A missing key leaves the defaults. An empty log file path
// becomes the default path with a limit of 10 KB. A path value over
// kMaxPathLength counts as absent, and its LongPathText goes to `problems`.
// False when the settings store cannot be read (its file cannot be opened
// or read, is not a regular file, or does not parse): `settings` are left as
// they were and `unreadable` says "FILE: reason". A program does not serve
// on settings it could not read.
[[nodiscard]] bool ReadServerSettings(ServerKind kind, ServerSettings& settings, std::string& unreadable,
                                      std::vector<std::string>* problems = nullptr);
// The text of a settings store failure: the store's own ("FILE: reason")
// when it gave one, else the hive file and the code.
std::string StoreFailureText(long rc);
// Writes "Data file", "Broadcast" or "Proxy", "Logging", "Log file" and
// "Log size", creating the key when missing. Returns a reg:: error code;
// ERROR_INVALID_PARAMETER, with nothing written, for a path over
// kMaxPathLength.
long WriteServerSettings(ServerKind kind, const ServerSettings& settings);

// Reloads the table when the data file's last-write time changes. The time is
// recorded only after a load that succeeded on a file that did not change
// while it was read, so a failed or half-written read is tried again.
class DataFileWatch {
public:
    using Installed = std::function<void()>;

    // One tick. Returns true when a new table was installed in `table`.
    bool Tick(const std::string& path, std::unique_ptr<BootpTable>& table, ActivityLog& log);
    // Forget the recorded time, so that the next tick loads (start-up, reconfiguration).
    void Reset() { known_ = false; }

private:
    bool reloading_ = false;
    bool known_ = false;
    struct timespec recorded_ {};
    uint64_t recordedSize_ = 0;
    uint64_t recordedInode_ = 0;
};

}  // namespace servers
