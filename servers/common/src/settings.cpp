#include "servers/settings.h"

#include <sys/stat.h>

#include "platform/evlog.h"
#include "platform/paths.h"
#include "platform/reg.h"

namespace servers {

namespace {

// Only exactly "Yes" is on; anything else, absent included, is off.
bool ReadYesNo(const reg::Key& key, const char* name) {
    std::string value;
    return key.GetString(name, value) == reg::ERROR_SUCCESS && value == "Yes";
}

// A path longer than the limit is not cut: the cut path names another file.
// It is not used, as if the value were absent, and said.
void ReadPath(const reg::Key& key, const char* name, std::string& out, std::vector<std::string>* problems) {
    std::string value;
    if (key.GetString(name, value) != reg::ERROR_SUCCESS) return;
    if (value.size() <= kMaxPathLength) {
        out = value;
        return;
    }
    if (problems) problems->push_back(LongPathText(name, value));
}

}  // namespace

std::string LongPathText(const std::string& what, const std::string& path) {
    return "The " + what + " path is longer than " + std::to_string(kMaxPathLength) + " characters (" +
           std::to_string(path.size()) + ") and is not used: " + evlog::EscapeControl(path);
}

const char* KeyPath(ServerKind kind) { return kind == ServerKind::Bootp ? kBootpKey : kPxeKey; }

std::string DefaultLogFile(ServerKind kind) {
    return paths::LogDir() + (kind == ServerKind::Bootp ? "/Varnel-BOOTP.log" : "/Varnel-PXE.log");
}

void ReadServerSettings(ServerKind kind, ServerSettings& settings, std::vector<std::string>* problems) {
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_LOCAL_MACHINE, KeyPath(kind), key) == reg::ERROR_SUCCESS) {
        if (kind == ServerKind::Bootp) settings.broadcast = ReadYesNo(key, "Broadcast");
        else settings.proxy = ReadYesNo(key, "Proxy");
        ReadPath(key, "Data file", settings.dataFile, problems);
        settings.logging = ReadYesNo(key, "Logging");
        ReadPath(key, "Log file", settings.logFile, problems);
        uint32_t size = 0;
        if (key.GetDword("Log size", size) == reg::ERROR_SUCCESS) settings.logSizeKb = size;
        settings.logFound = ReadYesNo(key, "LogFound");
        settings.logMissing = ReadYesNo(key, "LogMissing");
    }
    if (settings.logFile.empty()) {
        settings.logFile = DefaultLogFile(kind);
        settings.logSizeKb = 10;
    }
}

long WriteServerSettings(ServerKind kind, const ServerSettings& settings) {
    // The dialogs refuse a longer path; one that gets here is not cut.
    if (settings.dataFile.size() > kMaxPathLength || settings.logFile.size() > kMaxPathLength)
        return reg::ERROR_INVALID_PARAMETER;
    reg::Key key;
    long rc = reg::Key::Create(reg::HKEY_LOCAL_MACHINE, KeyPath(kind), key);
    if (rc != reg::ERROR_SUCCESS) return rc;
    auto yesNo = [](bool on) { return on ? "Yes" : "No"; };
    const long results[] = {
        key.SetString("Data file", settings.dataFile),
        kind == ServerKind::Bootp ? key.SetString("Broadcast", yesNo(settings.broadcast))
                                  : key.SetString("Proxy", yesNo(settings.proxy)),
        key.SetString("Logging", yesNo(settings.logging)),
        key.SetString("Log file", settings.logFile),
        key.SetDword("Log size", settings.logSizeKb),
    };
    for (long r : results)
        if (r != reg::ERROR_SUCCESS) return r;
    return reg::ERROR_SUCCESS;
}

namespace {
bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
}  // namespace

bool DataFileWatch::Tick(const std::string& path, std::unique_ptr<BootpTable>& table,
                         ActivityLog& log) {
    if (reloading_ || path.empty()) return false;
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return false;   // the table in use stays
    if (known_ && SameTime(before.st_mtim, recorded_) &&
        recordedSize_ == static_cast<uint64_t>(before.st_size) && recordedInode_ == before.st_ino)
        return false;

    reloading_ = true;
    bool installed = false;
    // A file that changes while it is read is read again, a few times at most;
    // after that the next tick tries once more.
    for (int attempt = 0; attempt < 3 && !installed; ++attempt) {
        auto fresh = std::make_unique<BootpTable>();
        if (!fresh->Load(path, log)) break;   // keep the old table; retry next tick
        struct stat after {};
        if (::stat(path.c_str(), &after) != 0) break;
        const bool unchanged = SameTime(before.st_mtim, after.st_mtim) &&
                               before.st_size == after.st_size && before.st_ino == after.st_ino;
        if (!unchanged) {
            before = after;
            continue;
        }
        table = std::move(fresh);
        recorded_ = after.st_mtim;
        recordedSize_ = static_cast<uint64_t>(after.st_size);
        recordedInode_ = after.st_ino;
        known_ = true;
        installed = true;
    }
    reloading_ = false;
    return installed;
}

}  // namespace servers
