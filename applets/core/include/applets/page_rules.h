// The pages' checks and actions, without a window: the log file path check,
// the log size, View log file, and the Network Adapters list.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "desktop/desktop_rules.h"

namespace applets {

struct PageMessage {
    std::string title;
    std::string text;
};

// ---- Logging page ----------------------------------------------------------

inline constexpr const char* kLogFileTitle = "Log File";
inline constexpr const char* kViewLogFileTitle = "View Log File";
inline constexpr const char* kLogSizeText = "Invalid maximum log file size.  Value must be between 1 and 500K.";
constexpr unsigned kMinLogSizeKb = 1;
constexpr unsigned kMaxLogSizeKb = 500;

// A log file path the service can use: nothing, or the box (title "Log File").
// A file that does not exist yet is fine; its folder must exist.
std::optional<PageMessage> CheckLogFilePath(const std::string& path);
// The size field: decimal digits only, 1 to 500; nothing when not.
std::optional<unsigned> ParseLogSize(std::string_view text);

// What the Logging page's fields hold.
struct LoggingForm {
    bool enabled = false;
    std::string path;
    std::string size;
    bool logFound = false;
    bool logMissing = false;
};

// The page's validation: nothing when the form was taken into the values,
// else the box. Path and size are only looked at with logging on.
struct LoggingValues {
    bool logging = false;
    std::string logFile;
    unsigned logSizeKb = 0;
    bool logFound = false;
    bool logMissing = false;
};
std::optional<PageMessage> AcceptLoggingForm(const LoggingForm& form, LoggingValues& values);

// The desktop servers' program starter and log viewer lookup, shared.
using servers::desktop::Spawner;
using servers::desktop::DetachedSpawner;
using servers::desktop::LogViewerProgram;
// View log file: the lookup, then the viewer with the path as its one
// argument. Nothing when started, else the box (title "View Log File").
std::optional<PageMessage> ViewLogFile(const std::string& path, const std::string& viewer, const Spawner& spawn);

// ---- Network Adapters page -------------------------------------------------

inline constexpr const char* kAdaptersTitle = "Network Adapters";
inline constexpr const char* kNoAdapterText = "You must select at least one network adapter.";
inline constexpr const char* kOnlyAdapterText = "You can not unselect the only adapter.";

// Whether row 0's change from checked to unchecked must be undone (the only row).
bool KeepOnlyAdapterChecked(size_t rowCount, size_t row, bool wasChecked, bool isChecked);
// The page's validation: nothing when the ticks may be taken, else the box.
// An empty list has nothing to choose from and passes.
std::optional<PageMessage> CheckAdapterTicks(const std::vector<bool>& checked);

}  // namespace applets
