// The BOOTP and PXE services: ServiceMain, the control handler, and the
// worker thread that owns the socket set, the host table, the 1-second timer
// and the activity log. bootpservice and pxeservice are this code with their
// own names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/evlog.h"
#include "servers/settings.h"

namespace servers::service {

struct ServiceTraits {
    ServerKind kind;
    const char* serviceName;    // "VarnelBOOTP"
    const char* eventSource;    // "Varnel BOOTP"
    const char* tracePrefix;    // "BOOTP: "
    // The BOOTP service waits before it reopens its sockets at a reconfiguration.
    unsigned reconfigurePauseMs;
};

extern const ServiceTraits kBootpService;
extern const ServiceTraits kPxeService;

// Event ids of the services' message table.
enum EventId : uint32_t {
    kEventStarted = 0x40000001,
    kEventStopped = 0x40000002,
    kEventPaused = 0x40000003,
    kEventContinued = 0x40000004,
    kEventReconfigured = 0x40000005,
    kEventDataFileNotFound = 0xC0000006,
    kEventDataFileLoaded = 0xC0000007,
    kEventAddressNotFound = 0xC0000008,
    kEventRequestFromHost = 0xC0000009,
    kEventError = 0xC000000A,
};

// One entry of the message table. The type is the table's own, not the
// id's severity bits: "Data file loaded." and "Request from host: %1" carry
// error ids but are reported as information.
struct MessageEntry {
    uint32_t id;
    evlog::Type type;
    const char* text;   // without its line end
};
const std::vector<MessageEntry>& MessageTable();
// Reports one event of the table with its insert.
void ReportEvent(const char* source, uint32_t id, const std::string& insert = "");

// The user control that makes a service read its settings again.
constexpr uint32_t SERVICE_CONTROL_RECONFIGURE = 200;

// Runs the service program: hands the main thread to the service layer and
// returns the process's exit code when the service has stopped. Run by hand
// (no service controller started it) it says on standard error what it is
// and how it is started, and ends with 1; with --help it says the same on
// standard output and ends with 0.
int RunServiceProgram(const ServiceTraits& traits, const std::vector<std::string>& args);

}  // namespace servers::service
