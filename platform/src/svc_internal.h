// Shared between the service layer's parts: the files of a service and the
// control socket's datagrams.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write.
#pragma once
#include "platform/safe_file.h"
#include "platform/svc.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svc::detail {

// The key of a name: its lower-case form (service names compare without
// case); nullopt when the name is not acceptable as a file name.
std::optional<std::string> KeyOf(std::string_view name);

std::string ServicesDir();                       // etc/ovalgate/services
std::string RecordPath(const std::string& key);  // services/KEY.conf
std::string PidPath(const std::string& key);     // run/ovalgate/KEY.pid
std::string SocketPath(const std::string& key);  // run/ovalgate/KEY.sock
std::string StatusPath(const std::string& key);  // run/ovalgate/KEY.status

// The set of capabilities named; false for a name that is not one.
bool CapabilitySet(const std::vector<std::string>& names, uint64_t* set);

// ---- files as root handles them (svc_files.cpp) ----

// "" when the program at path and every folder down to it (links followed,
// and the folders they lie in checked too) can be changed by root alone;
// else a sentence naming the first that others may change. A folder that
// others may write but whose sticky bit keeps them from renaming root's
// names in it (/tmp) passes when root owns it and the name below it is
// root's. *missing is set when a name on the way does not exist. On ""
// *program (when given) holds the program file that was judged, opened
// read-only and close-on-exec: root runs that, never the name again.
std::string ProgramWritableByOthers(const std::string& path, bool* missing, safefile::UniqueFd* program = nullptr);

// "" when the program open at programFd (path its name) is no script the
// kernel runs, or when the interpreter its #! line names passes
// ProgramWritableByOthers, and so on for an interpreter that is a script
// itself (four of them at most, as the kernel runs); else a sentence naming
// the script, its interpreter and what is wrong (a relative path too: the
// kernel would look it up from wherever the program starts). *missing as
// above.
std::string InterpreterWritableByOthers(int programFd, const std::string& path, bool* missing);

// 24 hex digits nobody can predict, for temporary names.
std::string RandomName();

// Opens the folder at path (below the machine root) one name at a time,
// never following a link; with create, missing folders are made (0755).
// DirCheck::Last: the folder itself, All: every folder from the machine
// root down must be root's alone (else -1 with errno EACCES). -1 with errno
// and *problem (a sentence naming the folder) on failure.
enum class DirCheck { None, Last, All };
int OpenDirChain(const std::string& path, bool create, DirCheck check, std::string* problem = nullptr);

// Writes name in dirFd through a temporary file made O_EXCL|O_NOFOLLOW under
// an unpredictable name, then renamed over name (replace) or linked to it
// (fails with EEXIST when name exists). 0 or an errno.
int WriteFileAt(int dirFd, const std::string& name, const std::string& text, mode_t mode, bool replace);

// Reads a small regular file (at most 64 KiB) without following a link or
// waiting on a FIFO; *st (when given) is the opened file's status.
bool ReadSmallFileAt(int dirFd, const std::string& name, std::string* text, struct stat* st = nullptr);

// Reads a record; ERROR_SERVICE_DOES_NOT_EXIST or ERROR_INVALID_DATA. With
// strict (root about to start it), the services folder and the record must
// be root's alone: else ERROR_ACCESS_DENIED with *problem saying which.
long ReadRecord(const std::string& key, ServiceConfig* config, bool strict = false, std::string* problem = nullptr);

// Parses a record's text for the service of that key; ERROR_INVALID_DATA
// when a line is not KEY=VALUE, a number is bad, or the name, key and
// binary path do not agree.
long ParseRecord(const std::string& text, const std::string& key, ServiceConfig* config);

// Removes a record marked for deletion once its service no longer runs.
// True when the record was removed (or absent), false when it stays.
bool SweepIfMarked(const std::string& key);

// What a service that does not answer reads as: its saved final status, or
// STOPPED with ERROR_PROCESS_ABORTED when it left a pid file and no status.
SERVICE_STATUS StoppedStatus(const std::string& key);

// Whether the service's last run left its final status; ClearStatusFile
// forgets it.
bool HasFinalStatus(const std::string& key);
void ClearStatusFile(const std::string& key);

bool WriteStatusFile(const std::string& key, const SERVICE_STATUS& status);

// While the service runs its status file says which process runs it (pid
// and start time) and the state it last reported: anyone may read it, also
// who may not open the lock. A running status is never taken for a final
// one (its first line is not "State=").
bool WriteRunningStatus(const std::string& key, const SERVICE_STATUS& status);

// Whether the service's process runs: its lock is held or, for a caller who
// may not open the lock, the process its status file names still lives (the
// same one: its start time agrees).
bool ServiceRuns(const std::string& key);

// The service's start lock (run/ovalgate/KEY.start): one start at a time.
std::string StartLockName(const std::string& key);

// Control socket datagrams (SOCK_SEQPACKET, host byte order: both ends are
// on this machine). Every field is checked by the receiver.
constexpr uint32_t kMagic = 0x4F565343;  // "OVSC"
constexpr uint32_t kOpQuery = 1;
constexpr uint32_t kOpControl = 2;

struct Request {
    uint32_t magic;
    uint32_t op;
    uint32_t code;
};

struct Reply {
    uint32_t magic;
    uint32_t error;
    uint32_t pid;
    uint32_t status[7];
};

Reply MakeReply(long error, pid_t pid, const SERVICE_STATUS& status);
SERVICE_STATUS StatusOf(const Reply& reply);

// Fills a sockaddr_un for path; a path longer than sun_path is reached
// through an O_PATH descriptor of its folder (*dirFd, closed by the caller).
bool SocketAddress(const std::string& path, sockaddr_un* addr, int* dirFd);

// Binds and listens on the service's control socket in the run folder runFd
// (mode 0666: anyone may query; controls are checked against the peer). The
// socket is made in a private folder, given its mode there and renamed into
// place, so no name others may reach is ever changed. -1 on failure.
int OpenListener(int runFd, const std::string& key);

// Sends one request and waits for the reply; false when the service does not
// answer (no socket, refused, or no reply in timeoutMs: *timedOut then).
bool Exchange(const std::string& key, const Request& request, Reply* reply, int timeoutMs, bool* timedOut);

// Exchange, until the service answers or timeoutMs has passed in all. A
// connection refused, missing or closed without a reply is not taken for a
// service that does not run while its pid lock is held (its process lives):
// its listener drops connections when many wait (someone may be flooding
// the socket), and the socket is missing for a moment while the service
// starts or ends; the request is sent again. NO_ERROR with *reply;
// ERROR_SERVICE_NOT_ACTIVE when nobody holds the lock; else
// ERROR_SERVICE_REQUEST_TIMEOUT (never "not running" for a service whose
// lock is held).
long Ask(const std::string& key, const Request& request, Reply* reply, int timeoutMs);

int RequestTimeoutMs();

}  // namespace svc::detail
