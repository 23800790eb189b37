// The service layer: our stand-in for the service control manager.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write. svcctl runs as root at boot and by sudo, and a
// service without an account runs as whoever started it.
//
// There is no resident manager. A service record is a text file
//   $OVALGATE_ROOT/etc/ovalgate/services/NAME.conf
// (NAME in lower case: service names compare without case). StartService
// spawns the record's program itself (detached, in a new session, stdio to
// /dev/null, a clean environment), so a service started inside a network
// namespace serves there.
// The program hands its main thread to StartServiceCtrlDispatcher, which
//   - makes "/" its working folder (OVALGATE_ROOT and OVALGATE_EVENTLOG
//     made absolute first),
//   - holds flock on $OVALGATE_ROOT/run/ovalgate/NAME.pid (with its pid),
//   - answers queries and controls on the UNIX socket run/ovalgate/NAME.sock
//     (a file, never an abstract socket: those belong to one network
//     namespace, and services run in namespaces of their own),
//   - runs ServiceMain on a thread of its own and the control handler on the
//     main thread, one control at a time,
//   - turns SIGTERM into the stop control (and SIGHUP into control 200 when
//     asked to),
//   - and, when the service has stopped, leaves its last status in
//     run/ovalgate/NAME.status so that Query still shows the exit codes.
// A service whose process died without that reads as STOPPED with exit code
// 1067 (the process ended unexpectedly); the next start clears what it left.
//
// Calls return Win32-style error codes (0 on success) so that the services
// and their managers keep the rules they were written to.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace svc {

using DWORD = uint32_t;

constexpr long NO_ERROR = 0;
constexpr long ERROR_FILE_NOT_FOUND = 2;
constexpr long ERROR_ACCESS_DENIED = 5;
constexpr long ERROR_INVALID_HANDLE = 6;
constexpr long ERROR_INVALID_DATA = 13;
constexpr long ERROR_INVALID_PARAMETER = 87;
constexpr long ERROR_INVALID_NAME = 123;
constexpr long ERROR_CANTREAD = 1012;  // a service's settings exist but cannot be read
constexpr long ERROR_DEPENDENT_SERVICES_RUNNING = 1051;
constexpr long ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr long ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr long ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr long ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr long ERROR_SERVICE_DISABLED = 1058;
constexpr long ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr long ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr long ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr long ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr long ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr long ERROR_PROCESS_ABORTED = 1067;
constexpr long ERROR_SERVICE_LOGON_FAILED = 1069;
constexpr long ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr long ERROR_SERVICE_EXISTS = 1073;
constexpr long ERROR_DUPLICATE_SERVICE_NAME = 1078;

// Service type.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

// States (dwCurrentState).
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Control codes. 128-255 are the service's own (the boot servers' 200).
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_USER_FIRST = 128;
constexpr DWORD SERVICE_CONTROL_USER_LAST = 255;

// Controls accepted (dwControlsAccepted). Interrogate and the user codes
// need no flag: every service that runs takes them.
constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

// Start types.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

struct SERVICE_STATUS {
    DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    DWORD dwCurrentState = SERVICE_STOPPED;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

// ---- the service program's side -------------------------------------------

// ServiceMain: args[0] is the service name, then the start arguments.
using ServiceMainFunction = std::function<void(const std::vector<std::string>& args)>;
using Handler = std::function<void(DWORD control)>;
using StatusHandle = uintptr_t;  // 0 means failure

struct DispatcherOptions {
    // SIGHUP reaches the handler as control 200 (the boot servers reload
    // their settings on it); otherwise SIGHUP is ignored.
    bool hangupAsControl200 = false;
};

// Runs the service: takes its lock and control socket, runs serviceMain on a
// thread of its own and serves controls on the calling thread until the
// service has stopped. Returns 0 then, or:
//   ERROR_FAILED_SERVICE_CONTROLLER_CONNECT  not started by StartService
//                                            for this service
//   ERROR_SERVICE_ALREADY_RUNNING            another process runs it
//   another code                             the lock or socket failed
long StartServiceCtrlDispatcher(std::string_view serviceName, ServiceMainFunction serviceMain,
                                const DispatcherOptions& options = {});

// What a service program says when it is run by hand or asked for --help:
// one line naming the program, what it is, how root starts it and how it
// is recorded again under the services' account ("PROGRAM is WHAT, run as
// the service NAME by the service controller, not by hand: sudo svcctl
// start NAME (...)"), with its end.
std::string ServiceProgramUsage(std::string_view serviceName, std::string_view what);

// Registers the control handler of the service that this process runs. The
// handler is called on the dispatcher's thread, one control at a time.
// Returns 0 when no dispatcher runs for that name.
StatusHandle RegisterServiceCtrlHandler(std::string_view serviceName, Handler handler);

// Reports the service's status. False (ERROR_INVALID_HANDLE,
// ERROR_INVALID_DATA for a state outside 1..7) on a bad call.
bool SetServiceStatus(StatusHandle handle, const SERVICE_STATUS& status);

// ---- the managers' side ----------------------------------------------------

struct ServiceConfig {
    std::string name;
    std::string displayName;
    std::string binaryPath;               // absolute path of the program
    std::vector<std::string> arguments;   // given to the program before all others
    DWORD startType = SERVICE_DEMAND_START;
    std::string description;
    std::vector<std::string> dependencies;  // recorded, as the suite's installer gives them
    // The account the service runs as (its log-on account) and the
    // capabilities it keeps there (names such as "cap_net_bind_service").
    // No account: the service runs as whoever starts it.
    std::string account;
    std::vector<std::string> capabilities;
};

struct ENUM_SERVICE_STATUS {
    std::string serviceName;
    std::string displayName;
    SERVICE_STATUS status;
    // What QueryServiceStatus gave: ERROR_SERVICE_REQUEST_TIMEOUT when the
    // service runs but did not answer (status then says nothing).
    long queryError = NO_ERROR;
};

// The record's name is checked (letters, digits, '.', '_', '-'; at most 256;
// else ERROR_INVALID_NAME), as are the binary path (absolute) and every text
// (no line breaks; else ERROR_INVALID_PARAMETER). ERROR_SERVICE_EXISTS when
// the name, ERROR_DUPLICATE_SERVICE_NAME when the display name, is taken.
// ERROR_INVALID_SERVICE_ACCOUNT when the account does not exist, is root
// with capabilities listed (root keeps them all), or capabilities are listed
// without an account; ERROR_INVALID_PARAMETER for an unknown capability.
long CreateService(const ServiceConfig& config);

// Puts the account and capabilities a tool was given (the capabilities as a
// comma-separated list of names) into config. Returns "" when they can be
// recorded, else a sentence naming what is wrong (no such account, an
// unknown capability, capabilities without an account or for root).
std::string SetAccount(ServiceConfig* config, const std::string& account, const std::string& capabilities);

// Removes the record. A running service is marked for deletion and removed
// once it has stopped; until then Start, Create and Delete give
// ERROR_SERVICE_MARKED_FOR_DELETE.
long DeleteService(std::string_view serviceName);

// NO_ERROR when the record exists (ERROR_SERVICE_DOES_NOT_EXIST otherwise).
long OpenService(std::string_view serviceName);

long QueryServiceConfig(std::string_view serviceName, ServiceConfig* config);

// Spawns the service program (record arguments first; the start arguments
// reach ServiceMain) and returns once its dispatcher answers (at most 30 s:
// ERROR_SERVICE_REQUEST_TIMEOUT), with the service START_PENDING or later.
// ERROR_SERVICE_ALREADY_RUNNING when it runs; ERROR_SERVICE_DISABLED for a
// disabled record; ERROR_FILE_NOT_FOUND when the program does not exist.
//
// The program starts as a service manager starts one: in a new session,
// in "/", with descriptors 0-2 on /dev/null and the control socket (bound
// here, mode 0666) as descriptor 3, every other descriptor of the caller
// closed, and an environment of its own: PATH=/usr/sbin:/usr/bin:/sbin:/bin,
// LANG (the caller's when it is a plain locale name, else C.UTF-8),
// OVALGATE_ROOT and OVALGATE_EVENTLOG only for a scratch root (when
// OVALGATE_ROOT is set), and the start's own OVALGATE_SERVICE* variables.
//
// One start at a time: a start holds the service's start lock
// (run/ovalgate/NAME.start; root's, readable to a record's account) from
// before it looks whether the service runs until the service has answered
// or ended; a second start waits for it (at most twice the request time:
// ERROR_SERVICE_REQUEST_TIMEOUT), then finds it running
// (ERROR_SERVICE_ALREADY_RUNNING). So the control socket's name always leads
// to the process that runs the service.
//
// Root never runs what others may change (ERROR_ACCESS_DENIED, with the
// reason and what to do in *refusal):
//   - the program the record names, and every folder down to it (links
//     followed, the folders they lie in checked too), must be root's alone,
//     by the mode bits and any ACL; a sticky folder others may write (/tmp)
//     passes when the name below it is root's;
//   - the record and the services folder must be root's alone; both are
//     checked on the descriptors they are read from;
//   - a record without an account, or one whose account is root (uid 0),
//     would run as root on the settings: the machine and the volatile hive
//     and every folder from the machine root down to them must be root's
//     alone;
//   - the run folder, and every folder above it, must be root's alone.
//
// A record that names an account: started by root, the program runs as that
// account (its groups, gid and uid) with exactly the record's capabilities
// (permitted, effective, inheritable and ambient) and a bounding set of
// those alone. Every service runs with no_new_privs. The account needs no
// write access to run/ovalgate, which stays root's: the manager makes the
// service's lock and status files (NAME.pid, NAME.status) and gives them to
// the account. Started by the account itself, it runs as it is; started by
// anyone else, ERROR_ACCESS_DENIED (it would run under the wrong user).
// ERROR_SERVICE_LOGON_FAILED when the account no longer exists or the change
// of user fails.
long StartService(std::string_view serviceName, const std::vector<std::string>& args = {},
                  std::string* refusal = nullptr);

// "" when the settings a service run as root would read (the machine and the
// volatile hive, and every folder from the machine root down to them) can
// be written by root alone; else a sentence naming the first that others
// may write. Root does not start a record that would run as root while so.
std::string SettingsWritableByOthers();

// The check of a program that acts on the machine settings (a desktop server,
// the image editor, a service): "" when it may go on, that is when it does
// not run as root (`euid` is not 0) or root alone may write the settings;
// else SettingsWritableByOthers()'s sentence. Run as root on settings others
// may write, it would use their paths, ports and devices as root.
std::string RootOnSettingsOthersMayWrite(uid_t euid = ::geteuid());

// Sends a control and returns after the handler has returned, with the
// status then current in *status. ERROR_SERVICE_NOT_ACTIVE when the service
// does not run; ERROR_INVALID_SERVICE_CONTROL when the control is not in the
// accepted set; ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it starts or stops or
// handles another control; ERROR_INVALID_PARAMETER for an undefined code;
// ERROR_ACCESS_DENIED when the caller is neither root, nor a member of the
// administrators' group "ovalgate", nor the service's own user.
// The wait for the handler is bounded (ERROR_SERVICE_REQUEST_TIMEOUT), and
// so is the wait for a service whose process runs (holds its lock) but does
// not answer, someone flooding its socket say: ERROR_SERVICE_REQUEST_TIMEOUT,
// never ERROR_SERVICE_NOT_ACTIVE.
long ControlService(std::string_view serviceName, DWORD control, SERVICE_STATUS* status);

// The last status the service reported, also while it starts or stops; a
// service that does not run reads as STOPPED (with its exit codes). One
// whose process runs but does not answer in time (at most 5 s) gives
// ERROR_SERVICE_REQUEST_TIMEOUT: its state is not known. Whether it runs is
// its lock's word, or, for a caller who may not open the lock, the status
// file's (the process it names, by pid and start time, still lives).
long QueryServiceStatus(std::string_view serviceName, SERVICE_STATUS* status);

// Every record with its status, sorted by name (a service that did not
// answer is listed with its queryError).
long EnumServicesStatus(std::vector<ENUM_SERVICE_STATUS>& services);

// The text of an error code, for messages ("The service has not been started.").
std::string ErrorText(long code);
// The name of a state ("RUNNING", "STOP_PENDING", ...).
std::string StateName(DWORD state);

// How long StartService and ControlService wait at most (ms); tests shorten it.
void SetRequestTimeout(int milliseconds);

}  // namespace svc
