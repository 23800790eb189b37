/*
 * Decides what the desktop program's menu commands and dialogs may do, and words the result as
 * text for a box; an empty string from a check or a start means it was accepted. Checks run before
 * settings or adapter ticks change, so a refusal leaves them as they were. Other programs are
 * started from argument vectors through a Spawner, which gives a pid or a negated errno.
 * ChildWatches can stand behind a Spawner and reports each watched child's exit code on the event
 * loop. The DHCP probe compares the kernel's UDP table with this process's own sockets, then looks
 * for active services.
 */
#include "desktop/desktop_rules.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/hints.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/proc.h"
#include "platform/reg.h"

namespace servers::desktop {

namespace {

// Works on the text alone, without touching the disk: "/a/b.log" gives "/a", "/b.log" gives "/"
// and "b.log" gives ".". An empty path also gives ".", which CheckViewLogFile relies on.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links, so a link to a folder counts as one. A failed stat, for whatever reason,
// answers false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False covers both a missing key and a missing value. A value that is present but empty returns
// true, so callers that need a name test for empty themselves.
bool ReadUserString(const char* keyPath, const char* name, std::string& out) {
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_CURRENT_USER, keyPath, key) != reg::ERROR_SUCCESS) return false;
    return key.GetString(name, out) == reg::ERROR_SUCCESS;
}

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of zero. A file that cannot be opened gives an empty string.
std::string ReadText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// ---- settings writes -------------------------------------------------------

std::string SettingsWriteFailure(long rc) {
    // The store names the file and the system's reason ("...machine.reg:
    // Permission denied"); a failure without a file error gets its code.
    std::string reason = reg::LastError();
    // The fallback names the machine hive's file itself, so the box still says where the write
    // failed.
    if (reason.empty())
        reason = reg::HivePath(reg::HKEY_LOCAL_MACHINE) + ": " +
                 (rc == reg::ERROR_ACCESS_DENIED ? std::strerror(EACCES) : "error " + std::to_string(rc));
    // Only a refused access can be cured by joining a group, so other codes get no hint.
    const std::string hint = rc == reg::ERROR_ACCESS_DENIED ? priv::AdminGroupHintFor(EACCES) : "";
    return "Error:\nThe settings could not be stored.\n" + reason + hint;
}

// ---- Open Boot File --------------------------------------------------------

std::string BootFileStartFolder(const std::string& dataFile) {
    // Without a slash, or with the only slash at the start, the default folder is used:
    // "/bootptab" does not open the chooser at "/".
    const size_t slash = dataFile.rfind('/');
    if (slash != std::string::npos && slash > 0) return dataFile.substr(0, slash);
    return paths::Installed() ? paths::EtcDir() + "/" : paths::ProgramDir();
}

// ---- Log File dialog -------------------------------------------------------

LogFileForm LogFileFormFor(const ServerSettings& settings) {
    // The size becomes plain decimal text, which ParseLogSize reads back to the same number.
    return {settings.logging, settings.logFile, std::to_string(settings.logSizeKb)};
}

// Zero stands for text that is no number as well as for a typed 0. That works because
// AcceptLogFileForm refuses 0 as out of range, so the lower limit must stay above zero. For
// example " 20 " gives 20, while "12a" and "-5" give 0.
unsigned ParseLogSize(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 9) return 0;   // nine digits: no overflow, out of range anyway
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// The settings are written only after the last check has passed. Storing them is left to the
// caller, which puts its earlier copy back if the store refuses.
std::string AcceptLogFileForm(const LogFileForm& form, ServerSettings& settings) {
    // Switching logging off needs no valid path or size, so neither is checked or taken over; the
    // old ones are there when logging is switched on again.
    if (!form.enabled) {
        settings.logging = false;
        return "";
    }
    const std::string& path = form.path;
    // Refused, never cut: the cut path would name another file.
    if (path.size() > kMaxPathLength) return kLongLogPathText;
    std::string problem = CheckLogFilePath(path);
    if (!problem.empty()) return problem;
    const unsigned size = ParseLogSize(form.size);
    if (size < kMinLogSizeKb || size > kMaxLogSizeKb) return kLogSizeRangeText;
    settings.logFile = path;
    settings.logSizeKb = size;
    settings.logging = true;
    return "";
}

// Tells a wrong folder from a missing file: stat reports ENOENT for both, so the parent folder is
// looked at as well. ENOTDIR means that something used as a folder in the path is not one.
std::string CheckViewLogFile(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) return "";
    // errno is saved before IsFolder calls stat and may overwrite it. For an empty path no stat
    // was made and errno would be stale, so ENOENT is put in; its folder "." exists, which leads
    // to "not found".
    const int err = path.empty() ? ENOENT : errno;
    if (err == ENOTDIR || (err == ENOENT && !IsFolder(FolderOf(path)))) return "Invalid log file path.";
    if (err == ENOENT) return "Log file not found.";
    return std::strerror(err);
}

// An empty per-user value counts as unset, so clearing it brings the default viewer back.
std::string LogViewerProgram() {
    std::string program;
    if (ReadUserString(kViewerKey, kViewerValue, program) && !program.empty()) return program;
    return kDefaultViewer;
}

// For programs whose end is of no interest: the caller learns only whether the start worked.
// ChildWatches::Start is the variant that also reports the exit code.
Spawner DetachedSpawner() {
    return [](const std::vector<std::string>& argv) {
        proc::SpawnOptions options;
        options.newSession = true;
        options.nullStdio = true;
        return proc::Spawn(argv, options);
    };
}

// Returns as soon as the viewer has been started. A viewer that starts and then fails is seen only
// if the spawner watches its children.
std::string ViewLogFile(const std::string& path, const Spawner& spawn) {
    std::string problem = CheckViewLogFile(path);
    if (!problem.empty()) return problem;
    const std::string viewer = LogViewerProgram();
    const pid_t pid = spawn({viewer, path});
    if (pid >= 0) return "";
    const int err = static_cast<int>(-pid);
    // The default viewer missing: xdg-utils is only suggested by the package.
    if (err == ENOENT && viewer == kDefaultViewer) return hints::NoTextViewerText(false);
    return "The log viewer \"" + viewer + "\" could not be started: " + std::strerror(err);
}

// Both forms of the text end up naming the per-user value, so the user can pick another viewer
// whichever program failed.
std::string ViewerFailedText(const std::string& viewer, int exitCode) {
    const std::string perUser = "the per-user value \"" + std::string(kViewerValue) +
                                "\" names the program that shows log files, for example:\novreg set 'HKCU\\" +
                                kViewerKey + "' \"" + kViewerValue + "\" sz /usr/bin/mousepad";
    // xdg-open exits 3 when it finds no program for the file.
    if (viewer == kDefaultViewer && exitCode == 3) return hints::NoTextViewerText(true) + "\n\nOr " + perUser + ".";
    return "The log file could not be shown: the viewer \"" + viewer + "\" ended with exit code " +
           std::to_string(exitCode) + ".\n\nChoose another: " + perUser +
           "\n\nor set the desktop's program for text files (xdg-mime default).";
}

// Children still running are left running. Their callbacks are dropped, and a detached thread per
// child waits for its end so that no zombie stays. The thread copies the pid because the map entry
// is gone by then.
ChildWatches::~ChildWatches() {
    for (auto& [fd, child] : watched_) {
        loop_.Unwatch(fd);
        ::close(fd);
        std::thread([pid = child.pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

// Returns the pid, or the negated errno when nothing was started; in that case `ended` is never
// called.
pid_t ChildWatches::Start(const std::vector<std::string>& argv, Ended ended) {
    proc::SpawnOptions options;
    options.newSession = true;
    options.nullStdio = true;
    // Collect and the waiting threads take the exit status with waitid and waitpid, so nothing
    // else may reap the child first.
    options.callerReaps = true;
    const pid_t pid = proc::Spawn(argv, options);
    if (pid < 0) return pid;
    // A pidfd becomes readable when its process ends, which turns the child's end into an ordinary
    // poll event.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        // No pidfd (an old kernel): the end goes unseen, the child is still reaped.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return pid;
    }
    // Entered before the watch is set, because Collect ignores descriptors it does not find in the
    // map.
    watched_[fd] = Child{pid, std::move(ended)};
    loop_.Watch(fd, POLLIN, [this, fd](short) { Collect(fd); });
    return pid;
}

// Runs on the loop and must not block, hence WNOHANG.
void ChildWatches::Collect(int fd) {
    auto it = watched_.find(fd);
    if (it == watched_.end()) return;
    siginfo_t info{};
    int code = 0;   // unknown (reaped elsewhere): nothing to say
    if (::waitid(P_PID, static_cast<id_t>(it->second.pid), &info, WEXITED | WNOHANG) == 0) {
        // waitid also succeeds when no child has ended; the zeroed si_pid is what tells the two
        // apart.
        if (info.si_pid == 0) return;   // not ended yet
        // A child killed by a signal is reported the way a shell does it: signal 9 gives 137.
        code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    } else if (errno == EINTR) {
        return;
    }
    // The callback is moved out and called last, when the entry is gone, so it may start another
    // child or touch the map. The watch ends before the close, since the number can be given to a
    // new descriptor at once.
    Ended ended = std::move(it->second.ended);
    loop_.Unwatch(fd);
    ::close(fd);
    watched_.erase(it);
    if (ended) ended(code);
}

// ---- Network Adapters dialog -----------------------------------------------

std::vector<AdapterRow> AdapterRowsOf(const SocketSetBase& set) {
    std::vector<AdapterRow> rows;
    for (const auto& entry : set.entries()) rows.push_back({net::Dotted(entry.iface.address), entry.selected});
    return rows;
}

// Ticks and entries are matched by position, so `checked` must be in the order AdapterRowsOf gave.
// Entries beyond the end of `checked` become unselected: {true} for two adapters leaves only the
// first.
std::string AcceptAdapterRows(const std::vector<bool>& checked, SocketSetBase& set) {
    auto& entries = set.entries();
    const size_t n = std::min(checked.size(), entries.size());
    // Looks only at ticks that belong to an entry; a tick past the last adapter does not count as
    // a choice.
    if (std::find(checked.begin(), checked.begin() + static_cast<long>(n), true) == checked.begin() + static_cast<long>(n))
        return kNoAdapterText;
    for (size_t i = 0; i < entries.size(); ++i) entries[i].selected = i < n && checked[i];
    return "";
}

// ---- the activity list -----------------------------------------------------

void ActivityLines::Add(std::string line) {
    lines_.push_back(std::move(line));
    while (lines_.size() > kCapacity) lines_.pop_front();
    // Each new line takes the selection, which also keeps the index right after older lines were
    // dropped from the front.
    selected_ = static_cast<int>(lines_.size()) - 1;
}

// A row outside the list clears the selection, so `selected_` is either -1 or a valid index.
void ActivityLines::Select(int row) {
    selected_ = row >= 0 && static_cast<size_t>(row) < lines_.size() ? row : -1;
}

// Points into the list itself: the pointer is good only until that line is dropped by a later Add.
const std::string* ActivityLines::SelectedLine() const {
    return selected_ < 0 ? nullptr : &lines_[static_cast<size_t>(selected_)];
}

// ---- Edit BOOTPTAB ---------------------------------------------------------

std::optional<std::string> HardwareAddressOfLine(std::string_view line) {
    // Only the first bracket is tried. With it at position p, the digits fill p+1 to p+12 and the
    // closing bracket must be at p+13, which is checked against the length before it is read.
    const size_t open = line.find('[');
    if (open == std::string_view::npos || open + 13 >= line.size() || line[open + 13] != ']') return std::nullopt;
    const std::string_view digits = line.substr(open + 1, 12);
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(digits);
}

std::string EditBootptabEntry(const std::string* selectedLine, ServerKind kind, const std::string& dataFile,
                              const Spawner& spawn) {
    const auto address = selectedLine ? HardwareAddressOfLine(*selectedLine) : std::nullopt;
    if (!address) return kSelectHostText;
    std::string program;
    if (!ReadUserString(kEditorKey, "Program", program) || program.empty()) {
        return kind == ServerKind::Bootp
                   ? "Unable to find Varnel Tabwright in registry."
                   : "Unable to find Varnel Tabwright in registry.\n"
                     "Please run Tabwright once from the applications menu to update the registry.";
    }
    program = program.substr(0, kMaxPathLength);
    struct stat st {};
    // Checked here so that a stale entry gets its own message instead of a start error.
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "Varnel Tabwright was not found.";
    // Arguments, never a command line: nothing in the stored path, the data
    // file's name or the list line can add arguments or commands.
    // The editor edits in this server's kind whatever mode it was last used
    // in: a BOOTP file edited in PXE mode would lose its hosts' addresses.
    std::vector<std::string> argv = {program, kind == ServerKind::Bootp ? "--mode=bootp" : "--mode=pxe",
                                     "/" + *address};
    // With no data file the argument is left out altogether, not passed as an empty one.
    if (!dataFile.empty()) argv.push_back(dataFile);
    const pid_t pid = spawn(argv);
    if (pid < 0) return "Varnel Tabwright could not be started:\n" + std::string(std::strerror(static_cast<int>(-pid)));
    return "";
}

// ---- a DHCP server on this host --------------------------------------------

std::vector<uint64_t> Port67Inodes(std::string_view text) {
    std::vector<uint64_t> inodes;
    std::istringstream in{std::string(text)};
    std::string line;
    std::getline(in, line);   // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The queue pair and the timer pair are each one word joined by a colon, which makes the
        // inode the tenth field. Shorter lines are skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        // The kernel prints ports as four hexadecimal digits, and 67 is 0x43. The whole part after
        // the colon is compared, so 1043 does not match.
        if (local.substr(colon + 1) != "0043") continue;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(inode.c_str(), &end, 10);
        if (end && *end == '\0' && value != 0) inodes.push_back(value);
    }
    return inodes;
}

// A socket's link reads like "socket:[51234]", with the same number as the inode column of
// /proc/net/udp. Links to files and pipes do not fit the pattern and are passed over.
std::vector<uint64_t> OwnSocketInodes() {
    std::vector<uint64_t> inodes;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return inodes;
    while (dirent* e = ::readdir(dir)) {
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink does not terminate what it writes, which is why one byte was kept back above.
        target[n] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1) inodes.push_back(inode);
    }
    ::closedir(dir);
    return inodes;
}

// Full unit names, because DhcpServerRunsHere builds link names from them; the message boxes cut
// off ".service".
const std::vector<std::string>& KnownDhcpServices() {
    static const std::vector<std::string> names = {"isc-dhcp-server.service", "kea-dhcp4-server.service",
                                                   "udhcpd.service"};
    return names;
}

// A port 67 socket counts only if this process does not hold it too, so the program's own server
// is not mistaken for a DHCP server.
bool DhcpServerRunsHere() {
    const std::vector<uint64_t> own = OwnSocketInodes();
    for (uint64_t inode : Port67Inodes(ReadText("/proc/net/udp")))
        if (std::find(own.begin(), own.end(), inode) == own.end()) return true;
    // A server that is configured but has not bound its port yet (or binds
    // in another way) still counts when its service is active. systemd
    // keeps a link per active unit; without systemd there is none.
    for (const auto& unit : KnownDhcpServices()) {
        struct stat st {};
        // lstat looks at the link itself; its target is an identifier, not a file, so following it
        // would fail.
        if (::lstat(("/run/systemd/units/invocation:" + unit).c_str(), &st) == 0) return true;
    }
    return false;
}

}  // namespace servers::desktop
