#include "servers/settings.h"

#include <sys/stat.h>

#include "platform/evlog.h"
#include "platform/paths.h"
#include "platform/reg.h"

namespace servers {

namespace {

// Reads the values of one key, keeping the first failure that is the
// store's (the file cannot be opened or read, is not a regular file, or does
// not parse) rather than one value's (absent, of another type).
struct KeyReader {
    const reg::Key& key;
    std::string failure;

    long Check(long rc) {
        const bool valueLevel = rc == reg::ERROR_SUCCESS || rc == reg::ERROR_FILE_NOT_FOUND ||
                                rc == reg::ERROR_MORE_DATA || rc == reg::ERROR_UNSUPPORTED_TYPE;
        if (!valueLevel && failure.empty()) failure = StoreFailureText(rc);
        return rc;
    }

    // Only exactly "Yes" is on; anything else, absent included, is off.
    bool YesNo(const char* name) {
        std::string value;
        return Check(key.GetString(name, value)) == reg::ERROR_SUCCESS && value == "Yes";
    }

    // A path longer than the limit is not cut: the cut path names another
    // file. It is not used, as if the value were absent, and said.
    void Path(const char* name, std::string& out, std::vector<std::string>* problems) {
        std::string value;
        if (Check(key.GetString(name, value)) != reg::ERROR_SUCCESS) return;
        if (value.size() <= kMaxPathLength) {
            out = value;
            return;
        }
        if (problems) problems->push_back(LongPathText(name, value));
    }
};

}  // namespace

std::string LongPathText(const std::string& what, const std::string& path) {
    return "The " + what + " path is longer than " + std::to_string(kMaxPathLength) + " characters (" +
           std::to_string(path.size()) + ") and is not used: " + evlog::EscapeControl(path);
}

const char* KeyPath(ServerKind kind) { return kind == ServerKind::Bootp ? kBootpKey : kPxeKey; }

std::string DefaultLogFile(ServerKind kind) {
    return paths::LogDir() + (kind == ServerKind::Bootp ? "/Varnel-BOOTP.log" : "/Varnel-PXE.log");
}

std::string StoreFailureText(long rc) {
    return reg::FailureText(rc);
}

bool ReadServerSettings(ServerKind kind, ServerSettings& settings, std::string& unreadable,
                        std::vector<std::string>* problems) {
    ServerSettings read = settings;
    std::vector<std::string> found;
    reg::Key key;
    const long rc = reg::Key::Open(reg::HKEY_LOCAL_MACHINE, KeyPath(kind), key);
    if (rc != reg::ERROR_SUCCESS && rc != reg::ERROR_FILE_NOT_FOUND) {
        unreadable = StoreFailureText(rc);
        return false;
    }
    if (rc == reg::ERROR_SUCCESS) {
        KeyReader r{key, {}};
        if (kind == ServerKind::Bootp) read.broadcast = r.YesNo("Broadcast");
        else read.proxy = r.YesNo("Proxy");
        r.Path("Data file", read.dataFile, &found);
        read.logging = r.YesNo("Logging");
        r.Path("Log file", read.logFile, &found);
        uint32_t size = 0;
        if (r.Check(key.GetDword("Log size", size)) == reg::ERROR_SUCCESS) read.logSizeKb = size;
        read.logFound = r.YesNo("LogFound");
        read.logMissing = r.YesNo("LogMissing");
        // A store that broke half-way would leave the rest at what they were.
        if (!r.failure.empty()) {
            unreadable = r.failure;
            return false;
        }
    }
    if (read.logFile.empty()) {
        read.logFile = DefaultLogFile(kind);
        read.logSizeKb = 10;
    }
    settings = std::move(read);
    if (problems) problems->insert(problems->end(), found.begin(), found.end());
    return true;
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
