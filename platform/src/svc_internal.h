// Shared between the service layer's parts: the files of a service and the
// control socket's datagrams.
#pragma once
#include "platform/svc.h"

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
std::string DeleteMarkPath(const std::string& key);
std::string PidPath(const std::string& key);     // run/ovalgate/KEY.pid
std::string SocketPath(const std::string& key);  // run/ovalgate/KEY.sock
std::string StatusPath(const std::string& key);  // run/ovalgate/KEY.status

// The set of capabilities named; false for a name that is not one.
bool CapabilitySet(const std::vector<std::string>& names, uint64_t* set);

// Reads a record; ERROR_SERVICE_DOES_NOT_EXIST or ERROR_INVALID_DATA.
long ReadRecord(const std::string& key, ServiceConfig* config);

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

// Binds and listens on the service's control socket (mode 0666: anyone may
// query; controls are checked against the peer). -1 on failure.
int OpenListener(const std::string& key);

// Sends one request and waits for the reply; false when the service does not
// answer (no socket, refused, or no reply in timeoutMs: *timedOut then).
bool Exchange(const std::string& key, const Request& request, Reply* reply, int timeoutMs, bool* timedOut);

int RequestTimeoutMs();

}  // namespace svc::detail
