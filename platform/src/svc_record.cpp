// Service records, the status files, and the texts of codes and states.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write.
#include "platform/paths.h"
#include "platform/lockfile.h"
#include "platform/priv.h"
#include "platform/safe_file.h"
#include "svc_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace svc {
namespace detail {

std::optional<std::string> KeyOf(std::string_view name) {
    if (name.empty() || name.size() > 256 || name.front() == '.') return std::nullopt;
    std::string key;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return std::nullopt;
        key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return key;
}

std::string ServicesDir() { return paths::EtcDir() + "/services"; }
std::string RecordPath(const std::string& key) { return ServicesDir() + "/" + key + ".conf"; }
std::string PidPath(const std::string& key) { return paths::RunDir() + "/" + key + ".pid"; }
std::string SocketPath(const std::string& key) { return paths::RunDir() + "/" + key + ".sock"; }
std::string StatusPath(const std::string& key) { return paths::RunDir() + "/" + key + ".status"; }

namespace {

// A file of the run folder, by path: its folder is root's alone when root
// reads it (StartService checks), and the file is parsed as untrusted.
bool ReadSmallFile(const std::string& path, std::string* text) {
    auto slash = path.rfind('/');
    int dir = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    bool ok = ReadSmallFileAt(dir, path.substr(slash + 1), text);
    int err = errno;
    close(dir);
    errno = err;
    return ok;
}

bool ParseUnsigned(const std::string& text, DWORD* value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

std::string Lower(std::string s) {
    for (auto& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos; }

std::string FormatRecord(const ServiceConfig& c) {
    std::string out = "# Ovalgate service record\n";
    out += "Name=" + c.name + "\n";
    out += "DisplayName=" + c.displayName + "\n";
    out += "BinaryPath=" + c.binaryPath + "\n";
    for (const auto& a : c.arguments) out += "Argument=" + a + "\n";
    out += "StartType=" + std::to_string(c.startType) + "\n";
    out += "Description=" + c.description + "\n";
    for (const auto& d : c.dependencies) out += "Dependency=" + d + "\n";
    if (!c.account.empty()) out += "Account=" + c.account + "\n";
    if (!c.capabilities.empty()) {
        std::string list;
        for (const auto& cap : c.capabilities) list += (list.empty() ? "" : ",") + cap;
        out += "Capabilities=" + list + "\n";
    }
    return out;
}

}  // namespace

bool CapabilitySet(const std::vector<std::string>& names, uint64_t* set) {
    uint64_t result = 0;
    for (const auto& name : names) {
        int number = priv::CapabilityNumber(name);
        if (number < 0) return false;
        result |= uint64_t{1} << number;
    }
    *set = result;
    return true;
}

long ReadRecord(const std::string& key, ServiceConfig* config, bool strict, std::string* problem) {
    // Checked and read on the descriptors that were opened: a folder or a
    // record swapped in between two looks by path cannot slip through.
    int dir = OpenDirChain(ServicesDir(), false, strict ? DirCheck::Last : DirCheck::None, problem);
    if (dir < 0) {
        if (errno == ENOENT) return ERROR_SERVICE_DOES_NOT_EXIST;
        return errno == EACCES && strict ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA;
    }
    std::string text;
    struct stat st {};
    bool read = ReadSmallFileAt(dir, key + ".conf", &text, &st);
    int err = errno;
    // Opened again for its ACL only: in a folder root's alone, the name
    // still leads to the file that was read.
    int aclFd = read && strict ? openat(dir, (key + ".conf").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
    close(dir);
    if (!read) return err == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_INVALID_DATA;
    std::string who;
    if (strict) who = aclFd >= 0 ? safefile::OthersThanRootMayWrite(aclFd) : std::string("it cannot be opened again");
    const bool othersMayWrite = !who.empty();
    if (othersMayWrite && problem) *problem = RecordPath(key) + " can be written by others than root (" + who + ")";
    if (aclFd >= 0) close(aclFd);
    if (othersMayWrite) return ERROR_ACCESS_DENIED;
    return ParseRecord(text, key, config);
}

long ParseRecord(const std::string& text, const std::string& key, ServiceConfig* config) {
    ServiceConfig c;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) return ERROR_INVALID_DATA;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "Name") c.name = v;
        else if (k == "DisplayName") c.displayName = v;
        else if (k == "BinaryPath") c.binaryPath = v;
        else if (k == "Argument") c.arguments.push_back(v);
        else if (k == "Description") c.description = v;
        else if (k == "Dependency") c.dependencies.push_back(v);
        else if (k == "Account") c.account = v;
        else if (k == "Capabilities") {
            uint64_t set = 0;
            if (!priv::ParseCapabilities(v, &set, nullptr)) return ERROR_INVALID_DATA;
            c.capabilities = priv::CapabilityNames(set);
        }
        else if (k == "StartType" && !ParseUnsigned(v, &c.startType)) return ERROR_INVALID_DATA;
    }
    // Capabilities without an account would be given to whoever starts it.
    if (c.account.empty() && !c.capabilities.empty()) return ERROR_INVALID_DATA;
    auto nameKey = KeyOf(c.name);
    if (!nameKey || *nameKey != key || c.binaryPath.empty() || c.binaryPath[0] != '/') return ERROR_INVALID_DATA;
    if (config) *config = std::move(c);
    return NO_ERROR;
}

bool SweepIfMarked(const std::string& key) {
    // Root removes records only from the folder it starts them from.
    int dir = OpenDirChain(ServicesDir(), false, geteuid() == 0 ? DirCheck::Last : DirCheck::None);
    if (dir < 0) return true;
    struct stat st {};
    if (fstatat(dir, (key + ".deleted").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        close(dir);
        return true;
    }
    if (ServiceRuns(key)) {
        close(dir);
        return false;
    }
    unlinkat(dir, (key + ".conf").c_str(), 0);
    unlinkat(dir, (key + ".deleted").c_str(), 0);
    close(dir);
    unlink(StatusPath(key).c_str());
    unlink(PidPath(key).c_str());
    unlink(SocketPath(key).c_str());
    return true;
}

namespace {

// The start time of a process (clock ticks after boot, /proc/PID/stat's
// 22nd field): with the pid, it names one process. 0 when it does not run.
uint64_t ProcessStartTime(pid_t pid) {
    std::string text;
    if (pid <= 0 || !ReadSmallFile("/proc/" + std::to_string(pid) + "/stat", &text)) return 0;
    // The command name (field 2) may hold spaces and parentheses: count from
    // its closing one.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(text.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (in >> field); ++i) {
        if (i == 22) {
            uint64_t v = 0;
            for (char c : field) {
                if (c < '0' || c > '9') return 0;
                v = v * 10 + static_cast<uint64_t>(c - '0');
            }
            return v;
        }
    }
    return 0;
}

struct RunningStatus {
    pid_t pid = 0;
    uint64_t startTime = 0;
    DWORD state = 0;
};

// The running status in the service's status file; false when the file
// holds none (a final status, or nothing).
bool ReadRunningStatus(const std::string& key, RunningStatus* running) {
    std::string text;
    if (!ReadSmallFile(StatusPath(key), &text) || text.compare(0, 4, "Pid=") != 0) return false;
    std::istringstream in(text);
    std::string line;
    RunningStatus r;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        DWORD n = 0;
        if (k == "Pid" && ParseUnsigned(v, &n)) r.pid = static_cast<pid_t>(n);
        else if (k == "StartTime" && !v.empty() && v.size() < 20 && v.find_first_not_of("0123456789") == std::string::npos)
            r.startTime = std::stoull(v);
        else if (k == "CurrentState" && ParseUnsigned(v, &n)) r.state = n;
    }
    if (r.pid <= 0 || r.startTime == 0) return false;
    *running = r;
    return true;
}

}  // namespace

bool HasFinalStatus(const std::string& key) {
    std::string text;
    return ReadSmallFile(StatusPath(key), &text) && text.compare(0, 6, "State=") == 0;
}

void ClearStatusFile(const std::string& key) {
    // A service under its own account may not remove names in run/ovalgate;
    // its status file was made for it, and is emptied instead.
    if (unlink(StatusPath(key).c_str()) != 0 && errno == EACCES) {
        int fd = open(StatusPath(key).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) close(fd);
    }
}

SERVICE_STATUS StoppedStatus(const std::string& key) {
    SERVICE_STATUS s;
    std::string text;
    if (HasFinalStatus(key) && ReadSmallFile(StatusPath(key), &text)) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            DWORD v = 0;
            if (!ParseUnsigned(line.substr(eq + 1), &v)) continue;
            std::string k = line.substr(0, eq);
            if (k == "Win32ExitCode") s.dwWin32ExitCode = v;
            else if (k == "ServiceSpecificExitCode") s.dwServiceSpecificExitCode = v;
        }
        return s;
    }
    // A pid file or a running status without a final status: the process
    // ended without its dispatcher's last word (killed, crashed).
    RunningStatus running;
    if (!lockfile::ReadText(PidPath(key)).empty() || ReadRunningStatus(key, &running)) {
        s.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    return s;
}

namespace {

bool WriteStatusText(const std::string& key, const std::string& text) {
    int dir = open(paths::RunDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const std::string name = key + ".status";
    int err = WriteFileAt(dir, name, text, 0644, true);
    bool ok = err == 0;
    if (err == EACCES) {
        // A service under its own account may not make names there: it
        // writes the file made for it in place, through a descriptor of that
        // file and only when it is its own regular file. Readers take a file
        // without its first line for no status.
        int fd = openat(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        // Written over, then cut to its length: a reader never finds it
        // empty while the service runs (the running lines of one run differ
        // in the state's digit only).
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            ok = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
                 ftruncate(fd, static_cast<off_t>(text.size())) == 0;
        }
        if (fd >= 0) ok = close(fd) == 0 && ok;
    }
    close(dir);
    return ok;
}

}  // namespace

bool WriteStatusFile(const std::string& key, const SERVICE_STATUS& status) {
    return WriteStatusText(key, "State=" + std::to_string(status.dwCurrentState) + "\n" +
                                    "Win32ExitCode=" + std::to_string(status.dwWin32ExitCode) + "\n" +
                                    "ServiceSpecificExitCode=" + std::to_string(status.dwServiceSpecificExitCode) + "\n");
}

bool WriteRunningStatus(const std::string& key, const SERVICE_STATUS& status) {
    return WriteStatusText(key, "Pid=" + std::to_string(getpid()) + "\nStartTime=" +
                                    std::to_string(ProcessStartTime(getpid())) + "\nCurrentState=" +
                                    std::to_string(status.dwCurrentState) + "\n");
}

bool ServiceRuns(const std::string& key) {
    switch (lockfile::Probe(PidPath(key))) {
        case lockfile::Holder::Held: return true;
        case lockfile::Holder::Free: return false;
        case lockfile::Holder::Unknown: break;
    }
    RunningStatus running;
    if (!ReadRunningStatus(key, &running)) return false;
    const uint64_t started = ProcessStartTime(running.pid);
    if (started != 0) return started == running.startTime;
    // /proc may hide other users' processes (hidepid): one that the kernel
    // says exists is taken to run rather than read as stopped.
    return kill(running.pid, 0) != 0 && errno == EPERM;
}

std::string StartLockName(const std::string& key) { return key + ".start"; }

}  // namespace detail

using namespace detail;

long CreateService(const ServiceConfig& config) {
    auto key = KeyOf(config.name);
    if (!key) return ERROR_INVALID_NAME;
    if (config.binaryPath.empty() || config.binaryPath[0] != '/') return ERROR_INVALID_PARAMETER;
    if (config.startType > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
    std::vector<const std::string*> texts = {&config.displayName, &config.binaryPath, &config.description};
    for (const auto& a : config.arguments) texts.push_back(&a);
    for (const auto& d : config.dependencies) texts.push_back(&d);
    for (const auto* t : texts) {
        if (HasLineBreak(*t)) return ERROR_INVALID_PARAMETER;
    }
    uint64_t capabilities = 0;
    if (!CapabilitySet(config.capabilities, &capabilities)) return ERROR_INVALID_PARAMETER;
    if (!config.account.empty() || capabilities != 0) {
        priv::Account account;
        if (!priv::LookupAccount(config.account, &account)) return ERROR_INVALID_SERVICE_ACCOUNT;
        if (account.uid == 0 && capabilities != 0) return ERROR_INVALID_SERVICE_ACCOUNT;
    }
    if (!SweepIfMarked(*key)) return ERROR_SERVICE_MARKED_FOR_DELETE;

    ServiceConfig c = config;
    c.capabilities = priv::CapabilityNames(capabilities);
    if (c.displayName.empty()) c.displayName = c.name;
    std::vector<ENUM_SERVICE_STATUS> existing;
    EnumServicesStatus(existing);
    for (const auto& e : existing) {
        if (KeyOf(e.serviceName) == key) return ERROR_SERVICE_EXISTS;
        // A display name may be neither another service's name nor its
        // display name, so that either finds one service only.
        if (Lower(e.displayName) == Lower(c.displayName) || Lower(e.serviceName) == Lower(c.displayName) ||
            Lower(e.displayName) == *key) {
            return ERROR_DUPLICATE_SERVICE_NAME;
        }
    }
    // Root writes only into a services folder that is root's alone (the one
    // it starts records from).
    bool folderExisted = access(ServicesDir().c_str(), F_OK) == 0;
    int dir = OpenDirChain(ServicesDir(), true, geteuid() == 0 ? DirCheck::Last : DirCheck::None);
    if (dir < 0) return errno == EACCES || errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA;
    if (!folderExisted) fchmod(dir, 0755);  // as for the record (0644), whatever the umask
    int err = WriteFileAt(dir, *key + ".conf", FormatRecord(c), 0644, false);
    close(dir);
    if (err != 0) return err == EEXIST ? ERROR_SERVICE_EXISTS : err == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA;
    return NO_ERROR;
}

std::string SetAccount(ServiceConfig* config, const std::string& account, const std::string& capabilities) {
    priv::Account found;
    if (!account.empty() && !priv::LookupAccount(account, &found)) {
        return "there is no account \"" + account + "\" on this machine";
    }
    uint64_t set = 0;
    std::string bad;
    if (!priv::ParseCapabilities(capabilities, &set, &bad)) {
        return "\"" + bad + "\" is not a capability (names as in capabilities(7), e.g. cap_net_bind_service)";
    }
    if (set != 0 && account.empty()) return "capabilities need an account to run the service as";
    if (set != 0 && found.uid == 0) return "capabilities need an account other than root (root keeps them all)";
    config->account = account;
    config->capabilities = priv::CapabilityNames(set);
    return {};
}

long OpenService(std::string_view serviceName) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    if (!SweepIfMarked(*key)) return NO_ERROR;  // still there until it stops
    return access(RecordPath(*key).c_str(), F_OK) == 0 ? NO_ERROR : ERROR_SERVICE_DOES_NOT_EXIST;
}

long QueryServiceConfig(std::string_view serviceName, ServiceConfig* config) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    SweepIfMarked(*key);
    return ReadRecord(*key, config);
}

long DeleteService(std::string_view serviceName) {
    auto key = KeyOf(serviceName);
    if (!key) return ERROR_INVALID_NAME;
    if (!SweepIfMarked(*key)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (access(RecordPath(*key).c_str(), F_OK) != 0) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (ServiceRuns(*key)) {
        int dir = OpenDirChain(ServicesDir(), false, geteuid() == 0 ? DirCheck::Last : DirCheck::None);
        int fd = dir < 0 ? -1 : openat(dir, (*key + ".deleted").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        bool marked = fd >= 0 || errno == EEXIST;
        if (fd >= 0) close(fd);
        if (dir >= 0) close(dir);
        if (!marked) return ERROR_ACCESS_DENIED;
        // It may have stopped meanwhile; then nobody else would sweep it.
        SweepIfMarked(*key);
        return NO_ERROR;
    }
    if (unlink(RecordPath(*key).c_str()) != 0) return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED;
    unlink(StatusPath(*key).c_str());
    unlink(PidPath(*key).c_str());
    unlink(SocketPath(*key).c_str());
    return NO_ERROR;
}

long EnumServicesStatus(std::vector<ENUM_SERVICE_STATUS>& services) {
    services.clear();
    int dirFd = OpenDirChain(ServicesDir(), false, DirCheck::None);
    DIR* dir = dirFd < 0 ? nullptr : fdopendir(dirFd);
    if (!dir) {
        if (dirFd >= 0) close(dirFd);
        return NO_ERROR;
    }
    std::vector<std::string> keys;
    while (dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".conf") != 0) continue;
        auto key = KeyOf(file.substr(0, file.size() - 5));
        if (key && *key == file.substr(0, file.size() - 5)) keys.push_back(*key);
    }
    closedir(dir);
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        SweepIfMarked(key);  // a marked record stays listed until its service stops
        ServiceConfig c;
        if (ReadRecord(key, &c) != NO_ERROR) continue;
        ENUM_SERVICE_STATUS entry;
        entry.serviceName = c.name;
        entry.displayName = c.displayName;
        entry.queryError = QueryServiceStatus(c.name, &entry.status);
        services.push_back(std::move(entry));
    }
    return NO_ERROR;
}

std::string ErrorText(long code) {
    switch (code) {
        case NO_ERROR: return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
        case ERROR_ACCESS_DENIED: return "Access is denied.";
        case ERROR_INVALID_HANDLE: return "The handle is invalid.";
        case ERROR_INVALID_DATA: return "The data is invalid.";
        case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
        case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_CANTREAD: return "The configuration registry key could not be read.";
        case ERROR_INVALID_SERVICE_CONTROL: return "The requested control is not valid for this service.";
        case ERROR_SERVICE_REQUEST_TIMEOUT: return "The service did not respond to the start or control request in a timely fashion.";
        case ERROR_SERVICE_ALREADY_RUNNING: return "An instance of the service is already running.";
        case ERROR_INVALID_SERVICE_ACCOUNT: return "The account name is invalid or does not exist.";
        case ERROR_SERVICE_LOGON_FAILED: return "The service did not start due to a logon failure.";
        case ERROR_SERVICE_DISABLED: return "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it.";
        case ERROR_SERVICE_DOES_NOT_EXIST: return "The specified service does not exist as an installed service.";
        case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "The service cannot accept control messages at this time.";
        case ERROR_SERVICE_NOT_ACTIVE: return "The service has not been started.";
        case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: return "The service process could not connect to the service controller.";
        case ERROR_SERVICE_SPECIFIC_ERROR: return "The service has returned a service-specific error code.";
        case ERROR_PROCESS_ABORTED: return "The process terminated unexpectedly.";
        case ERROR_SERVICE_MARKED_FOR_DELETE: return "The specified service has been marked for deletion.";
        case ERROR_SERVICE_EXISTS: return "The specified service already exists.";
        case ERROR_DUPLICATE_SERVICE_NAME: return "The name is already in use as either a service name or a service display name.";
        default: return "Error " + std::to_string(code) + ".";
    }
}

std::string StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED: return "STOPPED";
        case SERVICE_START_PENDING: return "START_PENDING";
        case SERVICE_STOP_PENDING: return "STOP_PENDING";
        case SERVICE_RUNNING: return "RUNNING";
        case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
        case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
        case SERVICE_PAUSED: return "PAUSED";
        default: return "UNKNOWN(" + std::to_string(state) + ")";
    }
}

}  // namespace svc
