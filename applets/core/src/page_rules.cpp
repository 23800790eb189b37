#include "applets/page_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "desktop/desktop_rules.h"
#include "platform/hints.h"
#include "servers/activity_log.h"

namespace applets {
namespace {

std::string ErrorLine(int error) { return std::string("Error:\n") + std::strerror(error); }

// Whether the folder that would hold `path` exists.
bool FolderExists(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Lookup { Exists, NoFile, NoFolder, Other };

// stat() with the two "missing" cases told apart as the file system's
// "file not found" and "path not found" are.
Lookup LookUp(const std::string& path, int* error) {
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) return Lookup::Exists;
    *error = path.empty() ? ENOENT : errno;
    if (*error == ENOTDIR) return Lookup::NoFolder;
    if (*error != ENOENT) return Lookup::Other;
    return !path.empty() && path.back() != '/' && FolderExists(path) ? Lookup::NoFile : Lookup::NoFolder;
}

}  // namespace

std::optional<PageMessage> CheckLogFilePath(const std::string& path) {
    // The servers' own check: the type before any open, and the byte rule
    // that accepts every log the servers write.
    std::string problem = servers::CheckLogFilePath(path);
    if (problem.empty()) return std::nullopt;
    return PageMessage{kLogFileTitle, std::move(problem)};
}

std::optional<unsigned> ParseLogSize(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < kMinLogSizeKb || value > kMaxLogSizeKb) return std::nullopt;
    return value;
}

std::optional<PageMessage> AcceptLoggingForm(const LoggingForm& form, LoggingValues& values) {
    values.logging = form.enabled;
    if (form.enabled) {
        // Refused, never cut: the cut path would name another file.
        if (form.path.size() > servers::kMaxPathLength)
            return PageMessage{kLogFileTitle, "Error:\nThe log file path is longer than " +
                                                  std::to_string(servers::kMaxPathLength) + " characters."};
        if (auto problem = CheckLogFilePath(form.path)) return problem;
        values.logFile = form.path;
        const auto size = ParseLogSize(form.size);
        if (!size) return PageMessage{kLogFileTitle, kLogSizeText};
        values.logSizeKb = *size;
    }
    values.logFound = form.logFound;
    values.logMissing = form.logMissing;
    return std::nullopt;
}

std::optional<PageMessage> ViewLogFile(const std::string& path, const std::string& viewer, const Spawner& spawn) {
    auto box = [](std::string text) { return PageMessage{kViewLogFileTitle, std::move(text)}; };
    int error = 0;
    switch (LookUp(path, &error)) {
        case Lookup::NoFile: return box("Error:\nLog file not found.");
        case Lookup::NoFolder: return box("Error:\nInvalid log file path.");
        case Lookup::Other: return box(ErrorLine(error));
        case Lookup::Exists: break;
    }
    // The path is the viewer's one argument; one that starts with '-' must
    // not be taken for an option.
    const std::string argument = path[0] == '-' ? "./" + path : path;
    const pid_t pid = spawn({viewer, argument});
    if (pid < 0) {
        const int err = static_cast<int>(-pid);
        // The default viewer missing: xdg-utils is only suggested by the package.
        if (err == ENOENT && viewer == servers::desktop::kDefaultViewer) return box(hints::NoTextViewerText(false));
        return box(ErrorLine(err));
    }
    return std::nullopt;
}

bool KeepOnlyAdapterChecked(size_t rowCount, size_t row, bool wasChecked, bool isChecked) {
    return rowCount == 1 && row == 0 && wasChecked && !isChecked;
}

std::optional<PageMessage> CheckAdapterTicks(const std::vector<bool>& checked) {
    if (checked.empty() || std::find(checked.begin(), checked.end(), true) != checked.end()) return std::nullopt;
    return PageMessage{kAdaptersTitle, kNoAdapterText};
}

}  // namespace applets
