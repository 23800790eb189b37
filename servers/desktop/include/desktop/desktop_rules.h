// Rules of the desktop BOOTP and PXE servers that need no window: the Log
// File and Network Adapters dialogs' checks, the activity list, the hardware
// address of a list line, the hand-off to the bootptab editor, the log
// viewer and the DHCP-server-on-this-host probe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/event_loop.h"
#include "servers/settings.h"
#include "servers/socket_sets.h"

namespace servers::desktop {

// ---- settings writes -------------------------------------------------------

// The box for a settings write that failed with the reg:: code `rc`:
// "Error:", where the settings live and why they could not be stored there.
std::string SettingsWriteFailure(long rc);

// ---- Open Boot File --------------------------------------------------------

// Where the chooser starts: the folder of the data file in use; without one
// the machine's settings folder (/etc/ovalgate/, where the package proposes
// the bootptab) when installed, the program's own folder in a build tree.
std::string BootFileStartFolder(const std::string& dataFile);

// ---- Log File dialog -------------------------------------------------------

constexpr unsigned kMinLogSizeKb = 1;
constexpr unsigned kMaxLogSizeKb = 500;
inline constexpr const char* kLogFileTitle = "Log File";
inline constexpr const char* kViewLogFileTitle = "View Log File";
inline constexpr const char* kLogSizeRangeText =
    "Invalid maximum file size, please enter a value between 1 and 500.";
inline constexpr const char* kLongLogPathText = "Error:\nThe log file path is longer than 255 characters.";
inline constexpr const char* kLongDataPathText = "The data file path is longer than 255 characters:\n";

// What the dialog's fields hold.
struct LogFileForm {
    bool enabled = false;     // "&Enable log file"; governs every other field
    std::string path;
    std::string size;         // the size field's text, KB
};

LogFileForm LogFileFormFor(const ServerSettings& settings);
// OK: "" when the form was taken into settings (the caller then writes them),
// else the text of the box (title "Log File") and settings are unchanged.
// An unticked box turns logging off and keeps the path and size as they were.
std::string AcceptLogFileForm(const LogFileForm& form, ServerSettings& settings);
// The size field as a number: decimal digits only, else 0 (out of range).
unsigned ParseLogSize(std::string_view text);

// View: "" when the file exists, else the box text (title "View Log File").
std::string CheckViewLogFile(const std::string& path);
// The per-user value that names the program showing log files; xdg-open
// when it is not set.
inline constexpr const char* kViewerKey = "Software\\Varnel\\Ovalgate";
inline constexpr const char* kViewerValue = "Log viewer";
inline constexpr const char* kDefaultViewer = "xdg-open";
std::string LogViewerProgram();

// Starts a program with an argument vector; returns a pid or -errno
// (proc::Spawn in the programs, a recorder in tests).
using Spawner = std::function<pid_t(const std::vector<std::string>& argv)>;
Spawner DetachedSpawner();
// View's whole action: the check, then the viewer with the path as its one
// argument. "" when started, else the box text (xdg-open missing: which
// package brings it and how a program for text files is chosen).
std::string ViewLogFile(const std::string& path, const Spawner& spawn);
// The box (title "View Log File") when the viewer ended with a non-zero exit
// code (xdg-open: 3 when it found no program for the file, which the box
// then says with the command that sets one), naming the per-user value that
// chooses another viewer.
std::string ViewerFailedText(const std::string& viewer, int exitCode);

// Programs started from the window whose end is awaited without holding up
// the window: a pidfd per child, watched by the loop.
class ChildWatches {
public:
    using Ended = std::function<void(int exitCode)>;   // 128 + the signal when one ended it
    explicit ChildWatches(ev::EventLoop& loop) : loop_(loop) {}
    // Stops watching; children still running are reaped in the background.
    ~ChildWatches();
    ChildWatches(const ChildWatches&) = delete;
    ChildWatches& operator=(const ChildWatches&) = delete;
    // Starts argv in a session of its own without our standard streams;
    // `ended` runs on the loop's thread. Returns the pid or -errno.
    pid_t Start(const std::vector<std::string>& argv, Ended ended);
    size_t watching() const { return watched_.size(); }

private:
    void Collect(int fd);

    ev::EventLoop& loop_;
    struct Child {
        pid_t pid;
        Ended ended;
    };
    std::map<int, Child> watched_;
};

// ---- Network Adapters dialog -----------------------------------------------

inline constexpr const char* kAdaptersTitle = "Network Adapters";
inline constexpr const char* kNoAdapterText = "You must select at least one network adapter.";

struct AdapterRow {
    std::string address;   // dotted
    bool checked = false;
};
std::vector<AdapterRow> AdapterRowsOf(const SocketSetBase& set);
// OK: "" when the ticks became the entries' choice, else the box text and
// the choice is unchanged. `checked` has one flag per row.
std::string AcceptAdapterRows(const std::vector<bool>& checked, SocketSetBase& set);

// ---- the activity list -----------------------------------------------------

// The main window's list: the newest 101 lines, the newest one selected.
class ActivityLines {
public:
    static constexpr size_t kCapacity = 101;
    void Add(std::string line);
    size_t size() const { return lines_.size(); }
    const std::string& at(size_t i) const { return lines_[i]; }
    // -1 when empty.
    int selected() const { return selected_; }
    void Select(int row);
    const std::string* SelectedLine() const;

private:
    std::deque<std::string> lines_;
    int selected_ = -1;
};

// ---- Edit BOOTPTAB and Copy Address ----------------------------------------

// The 12 hexadecimal digits between '[' and the ']' 13 characters after it;
// nothing when the line has no such address.
std::optional<std::string> HardwareAddressOfLine(std::string_view line);

inline constexpr const char* kEditorKey = "Software\\Varnel\\Ovalgate\\Tabwright";
inline constexpr const char* kSelectHostText = "Please select a host entry to edit.";

// Starts the bootptab editor named by its "Program" value with this server's
// kind ("--mode=bootp" or "--mode=pxe"), "/" and the selected line's
// address, and the served data file when one is set, so that the editor
// opens the file this server reads in the mode that file is for. "" when started, else
// the box text (the program's title, error icon).
std::string EditBootptabEntry(const std::string* selectedLine, ServerKind kind, const std::string& dataFile,
                              const Spawner& spawn);

// ---- a DHCP server on this host --------------------------------------------

// Socket inodes of UDP sockets bound to local port 67 in /proc/net/udp text.
std::vector<uint64_t> Port67Inodes(std::string_view procNetUdp);
// Socket inodes among this process's open descriptors.
std::vector<uint64_t> OwnSocketInodes();
// The Debian DHCP servers whose service counts as "DHCP runs here".
const std::vector<std::string>& KnownDhcpServices();
// True when a program other than this one holds UDP port 67 in this
// network namespace, or the service of a known DHCP server is active.
bool DhcpServerRunsHere();

}  // namespace servers::desktop
