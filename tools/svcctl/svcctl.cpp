/*
 * Turns one command line into calls on the svc functions, and their results into text and an exit
 * code. Run takes off a leading --wait, sets the request timeout from it, checks the arguments and
 * picks the command. Commands that wait for a state poll the service's status about every 100 ms
 * until a deadline, with Progress printing the changes. Failures go through Fail, which prints the
 * error and maps it with ExitFor, so scripts see a small set of codes. StartAuto and Shutdown
 * reuse Start and SendAndWait for each service and return the first failure.
 */
#include "svcctl.h"

#include "platform/hints.h"
#include "platform/priv.h"
#include "platform/svc.h"
#include "platform/version.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace svcctl {
namespace {

// Printed to stdout when asked for and to stderr after a usage error. Its exit codes repeat
// ExitFor and the Exit enum, so a change to one has to be made in all three.
constexpr const char* kHelp =
    "Usage: svcctl COMMAND [ARGS]\n"
    "  create NAME --binary PATH [--display TEXT] [--description TEXT]\n"
    "         [--start auto|demand|disabled] [--account USER]\n"
    "         [--capabilities CAP,...] [--args ARG...]\n"
    "                        record a service (--args takes the rest of the line);\n"
    "                        with --account, svcctl start run as root runs it as\n"
    "                        USER keeping only the capabilities listed\n"
    "                        (e.g. cap_net_bind_service,cap_net_raw,cap_net_admin)\n"
    "  delete NAME           remove a service's record (a running service is\n"
    "                        removed once it has stopped)\n"
    "  start NAME [ARGS...]  start a service and wait until it runs or stops\n"
    "  stop NAME | pause NAME | continue NAME\n"
    "                        send the control and wait for STOPPED, PAUSED or RUNNING\n"
    "  control NAME CODE     send a control code (1-5, or 128-255)\n"
    "  query NAME            show a service's status, account and capabilities\n"
    "  list                  show every service with its state (NO_ANSWER: it runs\n"
    "                        but did not answer in time)\n"
    "  start-auto            start every service recorded with --start auto that\n"
    "                        does not run (at boot); the result is the first failure\n"
    "  shutdown              give every running service the shutdown control, then\n"
    "                        stop those still running and wait for them (at shutdown)\n"
    "Options: --wait SECONDS (before the command) bounds the waits (default 30);\n"
    "         --version shows the version.\n"
    "Exit codes:\n"
    "  0  success\n"
    "  1  wrong usage\n"
    "  2  the service does not exist (1060)\n"
    "  3  the service exists, runs already or is marked for deletion (1073, 1078, 1056, 1072)\n"
    "  4  the service is not running (1062)\n"
    "  5  the service refused the control (1052, 1061, 87)\n"
    "  6  no answer or end state in time (1053)\n"
    "  7  the service stopped with an error exit code\n"
    "  8  access denied (5): controls are for root, members of the group\n"
    "     ovalgate and the service's own account; starting a service recorded\n"
    "     with an account, creating and deleting are root's (sudo); root starts\n"
    "     only what root alone may change (the message says what to do)\n"
    "  9  any other error\n";

// The codes a service takes, as a refused or malformed control is told.
constexpr const char* kControlCodes =
    "the control codes are 1 stop, 2 pause, 3 continue, 4 interrogate, 5 shutdown, and 128-255 the service's own "
    "(200: the boot services read their settings again)";

// Several errors share one exit code where the caller's situation is the same: 1056 (runs already)
// and 1073 (exists) both give 3. An error without a case here gives kOther, and an invalid account
// counts as wrong usage.
int ExitFor(long code) {
    switch (code) {
        case svc::NO_ERROR: return kOk;
        case svc::ERROR_SERVICE_DOES_NOT_EXIST: return kNoService;
        case svc::ERROR_SERVICE_EXISTS:
        case svc::ERROR_DUPLICATE_SERVICE_NAME:
        case svc::ERROR_SERVICE_ALREADY_RUNNING:
        case svc::ERROR_SERVICE_MARKED_FOR_DELETE: return kExists;
        case svc::ERROR_SERVICE_NOT_ACTIVE: return kNotActive;
        case svc::ERROR_INVALID_SERVICE_CONTROL:
        case svc::ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
        case svc::ERROR_INVALID_PARAMETER: return kRefused;
        case svc::ERROR_SERVICE_REQUEST_TIMEOUT: return kTimeout;
        case svc::ERROR_ACCESS_DENIED:
        case svc::ERROR_SERVICE_LOGON_FAILED: return kDenied;
        case svc::ERROR_INVALID_SERVICE_ACCOUNT: return kUsage;
        default: return kOther;
    }
}

// Prints the error's number and text, and returns the exit code so that callers can write return
// Fail(...).
int Fail(std::ostream& err, const std::string& what, long code) {
    err << "svcctl: " << what << ": error " << code << ": " << svc::ErrorText(code) << "\n";
    return ExitFor(code);
}

// How one who is neither root nor an administrator becomes one, after a
// refusal; nothing for the others.
void GroupHint(std::ostream& err) {
    const std::string hint = priv::AdminGroupHintForThisUser("control the suite's services");
    if (!hint.empty()) err << hint << "\n";
}

// A refused control, with who may send one.
int FailControl(std::ostream& err, const std::string& what, long code) {
    // The exit code is settled first; the lines that follow only add advice.
    int result = Fail(err, what, code);
    if (code == svc::ERROR_ACCESS_DENIED) {
        err << "svcctl: only root, members of the group \"" << priv::kAdminGroup
            << "\" and the service's own account may control a service\n";
        GroupHint(err);
    }
    return result;
}

void PrintStatus(std::ostream& out, const std::string& name, const svc::SERVICE_STATUS& s) {
    out << "SERVICE_NAME: " << name << "\n"
        << "STATE: " << s.dwCurrentState << " " << svc::StateName(s.dwCurrentState) << "\n"
        << "CONTROLS_ACCEPTED: " << s.dwControlsAccepted << "\n"
        << "WIN32_EXIT_CODE: " << s.dwWin32ExitCode << "\n"
        << "SERVICE_EXIT_CODE: " << s.dwServiceSpecificExitCode << "\n"
        << "CHECKPOINT: " << s.dwCheckPoint << "\n"
        << "WAIT_HINT: " << s.dwWaitHint << "\n";
}

// An empty account means the service runs as whoever starts it. Capabilities are joined with
// commas in the form that create's --capabilities takes.
void PrintAccount(std::ostream& out, const svc::ServiceConfig& c) {
    std::string caps;
    for (const auto& cap : c.capabilities) caps += (caps.empty() ? "" : ",") + cap;
    out << "ACCOUNT: " << (c.account.empty() ? "(whoever starts it)" : c.account) << "\n"
        << "CAPABILITIES: " << (caps.empty() ? "(none kept)" : caps) << "\n";
}

// Prints a pending state's checkpoints as they change.
class Progress {
public:
    Progress(std::ostream& out, std::string name) : out_(out), name_(std::move(name)) {}
    void Show(const svc::SERVICE_STATUS& s) {
        // Called at each poll, so an unchanged state and checkpoint print nothing. A wait hint
        // that changes alone is not printed either.
        if (s.dwCurrentState == state_ && s.dwCheckPoint == checkpoint_) return;
        state_ = s.dwCurrentState;
        checkpoint_ = s.dwCheckPoint;
        out_ << name_ << ": " << svc::StateName(s.dwCurrentState);
        // With both at zero there is no progress to tell and the state stands alone. Checkpoint 3
        // with hint 2000 adds "checkpoint 3 wait hint 2000 ms".
        if (s.dwCheckPoint != 0 || s.dwWaitHint != 0) {
            out_ << " checkpoint " << s.dwCheckPoint << " wait hint " << s.dwWaitHint << " ms";
        }
        out_ << "\n";
    }

private:
    std::ostream& out_;
    std::string name_;
    svc::DWORD state_ = 0;
    // A start value that a real checkpoint is not expected to have, so the first Show prints.
    svc::DWORD checkpoint_ = ~0u;
};

// A stopped service's exit codes as a failure, when they say one.
int StoppedResult(std::ostream& err, const std::string& name, const svc::SERVICE_STATUS& s) {
    if (s.dwWin32ExitCode == 0) return kOk;
    err << "svcctl: " << name << " stopped with exit code " << s.dwWin32ExitCode << ": "
        << svc::ErrorText(static_cast<long>(s.dwWin32ExitCode));
    if (s.dwWin32ExitCode == svc::ERROR_SERVICE_SPECIFIC_ERROR) err << " (service code " << s.dwServiceSpecificExitCode << ")";
    err << "\n";
    return kServiceFailed;
}

using Clock = std::chrono::steady_clock;

int Create(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    // The comma operator writes the text first and then makes kUsage the value returned. The usage
    // errors below have the same form.
    if (a.size() < 2) return err << kHelp, kUsage;
    svc::ServiceConfig c;
    c.name = a[1];
    std::string account, capabilities;
    for (size_t i = 2; i < a.size(); ++i) {
        const std::string& opt = a[i];
        // Tested before the check for a value, because --args may stand last with nothing after
        // it. In create NAME --binary /x --args -v 2 it is at index 4, and the arguments become -v
        // and 2, with no option parsing.
        if (opt == "--args") {
            c.arguments.assign(a.begin() + static_cast<long>(i) + 1, a.end());
            break;
        }
        if (i + 1 >= a.size()) return err << "svcctl: " << opt << " needs a value\n", kUsage;
        // Moves past the value, so a value that looks like an option is taken as it stands.
        const std::string& v = a[++i];
        if (opt == "--binary") c.binaryPath = v;
        else if (opt == "--display") c.displayName = v;
        else if (opt == "--description") c.description = v;
        else if (opt == "--account") account = v;
        else if (opt == "--capabilities") capabilities = v;
        else if (opt == "--start" && v == "auto") c.startType = svc::SERVICE_AUTO_START;
        else if (opt == "--start" && v == "demand") c.startType = svc::SERVICE_DEMAND_START;
        else if (opt == "--start" && v == "disabled") c.startType = svc::SERVICE_DISABLED;
        else return err << "svcctl: unknown option " << opt << " " << v << "\n", kUsage;
    }
    if (c.binaryPath.empty()) return err << "svcctl: create needs --binary PATH\n", kUsage;
    // Account and capabilities are kept aside until the loop ends, as they are checked together
    // and may come in either order. A non-empty result is the problem's text.
    if (auto problem = svc::SetAccount(&c, account, capabilities); !problem.empty()) {
        return err << "svcctl: create " << c.name << ": " << problem << "\n", kUsage;
    }
    long rc = svc::CreateService(c);
    // Root can be denied too, because of who may write the folder. That needs other advice than
    // the sudo hint given to everyone else below.
    if (rc == svc::ERROR_ACCESS_DENIED && geteuid() == 0) {
        Fail(err, "create " + c.name, rc);
        err << "svcctl: root writes records only into a services folder (etc/ovalgate/services) that root alone may "
               "write: make it root:root 0755\n";
        return kDenied;
    }
    if (rc == svc::ERROR_ACCESS_DENIED) {
        Fail(err, "create " + c.name, rc);
        err << "svcctl: only root records a service: sudo svcctl create " << c.name << " ...\n";
        return kDenied;
    }
    if (rc != svc::NO_ERROR) return Fail(err, "create " + c.name, rc);
    out << c.name << ": created\n";
    return kOk;
}

int Start(const std::vector<std::string>& a, int waitSeconds, std::ostream& out, std::ostream& err) {
    const std::string& name = a[1];
    std::string refusal;
    // Words after the name go to the service as its start arguments. When the start is denied,
    // refusal may hold a more exact reason, which is printed after the error.
    long rc = svc::StartService(name, std::vector<std::string>(a.begin() + 2, a.end()), &refusal);
    if (rc == svc::ERROR_ACCESS_DENIED) {
        svc::ServiceConfig c;
        int result = Fail(err, "start " + name, rc);
        if (!refusal.empty()) err << "svcctl: " << refusal << "\n";
        // For root the refusal is all there is to say: the hints below are about becoming root or
        // an administrator.
        if (geteuid() == 0) return result;
        priv::Account account;
        // True when the record names an account and the caller is not it; an account that cannot
        // be looked up counts as not the caller's. Joining the administrators' group would not
        // help then, so GroupHint is skipped.
        if (svc::QueryServiceConfig(name, &c) == svc::NO_ERROR && !c.account.empty() &&
            !(priv::LookupAccount(c.account, &account) && account.uid == geteuid())) {
            // Only root can switch to the record's account, administrators
            // included.
            err << "svcctl: " << name << " runs as \"" << c.account
                << "\": only root or that account may start it. Start it as root:\nsudo svcctl start " << name << "\n";
            return result;
        }
        GroupHint(err);
        return result;
    }
    if (rc != svc::NO_ERROR) return Fail(err, "start " + name, rc);
    Progress progress(out, name);
    // A steady clock, so that setting the system time neither shortens nor stretches the wait.
    auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    for (;;) {
        svc::SERVICE_STATUS s;
        rc = svc::QueryServiceStatus(name, &s);
        if (rc != svc::NO_ERROR) return Fail(err, "query " + name, rc);
        progress.Show(s);
        if (s.dwCurrentState == svc::SERVICE_RUNNING) return kOk;
        // A service that ends before this loop sees it RUNNING has failed to start, even with exit
        // code 0: StoppedResult gives kOk then, and it is turned into kServiceFailed.
        if (s.dwCurrentState == svc::SERVICE_STOPPED) {
            int result = StoppedResult(err, name, s);
            if (result == kOk) err << "svcctl: " << name << " stopped during its start\n";
            return result == kOk ? kServiceFailed : result;
        }
        // Tested after the query, so the state is looked at once more before giving up.
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    err << "svcctl: " << name << " did not reach RUNNING within " << waitSeconds << " s\n";
    return kTimeout;
}

// stop, pause, continue: the control runs on a thread of its own (it returns
// only when the handler has), while this one follows the checkpoints.
int SendAndWait(const std::vector<std::string>& a, svc::DWORD control, svc::DWORD endState, int waitSeconds,
                std::ostream& out, std::ostream& err) {
    const std::string& name = a[1];
    // The thread has its own copy of the name and a status of its own, so it shares nothing with
    // the loop. Each return below comes after sent.get(), which is needed because the future's
    // destructor would otherwise block until the control returns.
    auto sent = std::async(std::launch::async, [name, control] {
        svc::SERVICE_STATUS s;
        return svc::ControlService(name, control, &s);
    });
    Progress progress(out, name);
    auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    bool answered = false;
    for (;;) {
        // The wait for the answer also paces the loop at 100 ms; once answered, the sleep below
        // takes over. The answered flag also keeps get() from being called twice, which a future
        // does not allow.
        if (!answered && sent.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) {
            answered = true;
            long rc = sent.get();
            // A handler that outlasts the control's own wait (a stop waiting
            // for transfers) goes on: follow its checkpoints all the same.
            if (rc != svc::NO_ERROR && rc != svc::ERROR_SERVICE_REQUEST_TIMEOUT) return FailControl(err, a[0] + " " + name, rc);
        } else if (answered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        svc::SERVICE_STATUS s;
        long rc = svc::QueryServiceStatus(name, &s);
        if (rc != svc::NO_ERROR) {
            // While the control is on its way, its own answer decides.
            if (answered) return Fail(err, a[0] + " " + name, rc);
            if (Clock::now() >= deadline) break;
            continue;
        }
        progress.Show(s);
        // An end state seen before the answer does not count: the service may have been in it
        // already, or the control may yet be refused.
        if (answered && s.dwCurrentState == endState) {
            return endState == svc::SERVICE_STOPPED ? StoppedResult(err, name, s) : kOk;
        }
        // Reached only for pause and continue, since a stop has returned above. A service that
        // stopped instead did not do what was asked, so even exit code 0 gives kOther here.
        if (answered && s.dwCurrentState == svc::SERVICE_STOPPED) return StoppedResult(err, name, s) == kOk ? kOther : kServiceFailed;
        if (Clock::now() >= deadline) break;
    }
    if (!answered) {
        // ControlService's own wait is bounded. A control that never got an
        // answer says why (1053: the service did not answer).
        long rc = sent.get();
        if (rc != svc::NO_ERROR) return FailControl(err, a[0] + " " + name, rc);
    }
    err << "svcctl: " << name << " did not reach " << svc::StateName(endState) << " within " << waitSeconds << " s\n";
    return kTimeout;
}

// Every recorded auto-start service that does not run is started; one that
// fails does not keep the others from starting.
int StartAuto(int waitSeconds, std::ostream& out, std::ostream& err) {
    std::vector<svc::ENUM_SERVICE_STATUS> all;
    long rc = svc::EnumServicesStatus(all);
    if (rc != svc::NO_ERROR) return Fail(err, "start-auto", rc);
    int result = kOk;
    for (const auto& e : all) {
        svc::ServiceConfig c;
        // A record that cannot be read is passed over like one that is not auto-start; neither
        // changes the result.
        if (svc::QueryServiceConfig(e.serviceName, &c) != svc::NO_ERROR || c.startType != svc::SERVICE_AUTO_START) continue;
        if (e.status.dwCurrentState != svc::SERVICE_STOPPED) continue;
        // Waits for this service before the next is started, so waitSeconds bounds each one and
        // not the whole run.
        const int started = Start({"start", e.serviceName}, waitSeconds, out, err);
        // The first failure stays the result. If three services give 0, 7 and 6, the command
        // returns 7.
        if (result == kOk) result = started;
    }
    return result;
}

// As at a machine's shutdown: the shutdown control goes to every service that
// takes it; whatever still runs afterwards gets the stop control, and all are
// waited for (bounded). A service that does not answer is taken to run.
int Shutdown(int waitSeconds, std::ostream& out, std::ostream& err) {
    std::vector<svc::ENUM_SERVICE_STATUS> all;
    long rc = svc::EnumServicesStatus(all);
    if (rc != svc::NO_ERROR) return Fail(err, "shutdown", rc);
    int result = kOk;
    for (const auto& e : all) {
        const std::string& name = e.serviceName;
        svc::SERVICE_STATUS s = e.status;
        // Without an answer the state and accepted controls in e.status say nothing. Such a
        // service is neither skipped as stopped nor sent the shutdown control, but goes on to the
        // query and stop below.
        const bool known = e.queryError == svc::NO_ERROR;
        if (known && s.dwCurrentState == svc::SERVICE_STOPPED) continue;
        if (known && (s.dwControlsAccepted & svc::SERVICE_ACCEPT_SHUTDOWN)) {
            // The result is not looked at: the fresh query below decides whether the service has
            // stopped, is stopping or still needs the stop control.
            svc::ControlService(name, svc::SERVICE_CONTROL_SHUTDOWN, &s);
        }
        rc = svc::QueryServiceStatus(name, &s);
        if (rc == svc::NO_ERROR && s.dwCurrentState == svc::SERVICE_STOPPED) {
            out << name << ": STOPPED\n";
            continue;
        }
        // Stays a timeout unless STOPPED is seen, so a failing query in the wait below counts as
        // not stopped.
        int stopped = kTimeout;
        if (rc == svc::NO_ERROR && s.dwCurrentState == svc::SERVICE_STOP_PENDING) {
            // Stopping already: only its end is waited for.
            Progress progress(out, name);
            for (auto deadline = Clock::now() + std::chrono::seconds(waitSeconds); Clock::now() < deadline;) {
                if (svc::QueryServiceStatus(name, &s) != svc::NO_ERROR) break;
                progress.Show(s);
                if (s.dwCurrentState == svc::SERVICE_STOPPED) {
                    stopped = kOk;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (stopped != kOk) err << "svcctl: " << name << " did not reach STOPPED within " << waitSeconds << " s\n";
        } else {
            // Also taken when the query failed. SendAndWait then gives the outcome, with its own
            // deadline for this service.
            stopped = SendAndWait({"stop", name}, svc::SERVICE_CONTROL_STOP, svc::SERVICE_STOPPED, waitSeconds, out, err);
            // It ended by itself meanwhile (nobody holds its lock): stopped.
            if (stopped == kNotActive) stopped = kOk;
        }
        // Stopped with an error exit code is stopped all the same.
        if (stopped != kOk && stopped != kServiceFailed) err << "svcctl: shutdown: " << name << " may still run: it did not stop\n";
        // An error exit code of the service (7) prints no warning above but can still become the
        // result.
        if (result == kOk) result = stopped;
    }
    return result;
}

// Takes decimal only, so 0x10 is refused at the x, as is an empty string. The length limit keeps a
// plain number at 999999999 or less, which fits in 32 bits.
bool ParseCode(const std::string& text, svc::DWORD* code) {
    if (text.empty() || text.size() > 9) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (*end != '\0' || text[0] == '-') return false;
    *code = static_cast<svc::DWORD>(v);
    return true;
}

}  // namespace

int Run(const std::vector<std::string>& argsIn, std::ostream& out, std::ostream& err) {
    std::vector<std::string> a = argsIn;
    int waitSeconds = 30;
    if (!a.empty() && a[0] == "--wait") {
        svc::DWORD w = 0;
        // The upper bound is one day. It also keeps the milliseconds below within an int: 86400 *
        // 1000 is 86400000.
        if (a.size() < 2 || !ParseCode(a[1], &w) || w == 0 || w > 86400) return err << "svcctl: --wait needs 1..86400 seconds\n", kUsage;
        waitSeconds = static_cast<int>(w);
        // Leaves the command at a[0] and its first argument at a[1], which is what the commands
        // index. Only one leading --wait is taken; a second is an unknown option.
        a.erase(a.begin(), a.begin() + 2);
    }
    // Each request to a service too (a control, or a query of one that
    // does not answer), not only the wait for its end state.
    svc::SetRequestTimeout(waitSeconds * 1000);
    // Without a command, also after --wait alone, the help is an error on stderr with code 1.
    // Asked for, it goes to stdout with code 0.
    if (a.empty() || a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        (a.empty() ? err : out) << kHelp;
        return a.empty() ? kUsage : kOk;
    }
    const std::string& cmd = a[0];
    if (cmd == "--version") return out << version::Line("svcctl") << "\n", kOk;
    if (cmd[0] == '-') {
        return err << "svcctl: unknown option '" << cmd << "'\nTry 'svcctl --help' for more information.\n", kUsage;
    }
    if (cmd == "list") {
        std::vector<svc::ENUM_SERVICE_STATUS> all;
        long rc = svc::EnumServicesStatus(all);
        if (rc != svc::NO_ERROR) return Fail(err, "list", rc);
        // One that runs but did not answer is listed as such (never as
        // STOPPED), and said on stderr.
        int result = kOk;
        for (const auto& e : all) {
            const bool known = e.queryError == svc::NO_ERROR;
            out << e.serviceName << "\t" << (known ? svc::StateName(e.status.dwCurrentState) : "NO_ANSWER") << "\t"
                << e.displayName << "\n";
            if (known) continue;
            // The row stays in the list on stdout, while the error goes to stderr and the first
            // one sets the exit code.
            const int failed = Fail(err, "query " + e.serviceName, e.queryError);
            if (result == kOk) result = failed;
        }
        return result;
    }
    if (cmd == "start-auto" || cmd == "shutdown") {
        if (a.size() != 1) return err << "svcctl: " << cmd << " takes no arguments\n", kUsage;
        return cmd == "shutdown" ? Shutdown(waitSeconds, out, err) : StartAuto(waitSeconds, out, err);
    }
    const bool known = cmd == "create" || cmd == "delete" || cmd == "start" || cmd == "stop" || cmd == "pause" ||
                       cmd == "continue" || cmd == "control" || cmd == "query";
    if (!known) return err << "svcctl: unknown command " << cmd << "\n" << kHelp, kUsage;
    // Commands without a service name have returned by now. From here a[1] exists, which Start and
    // SendAndWait rely on.
    if (a.size() < 2) return err << "svcctl: " << cmd << " needs a service name\n" << kHelp, kUsage;
    const std::string& name = a[1];
    if (cmd == "create") return Create(a, out, err);
    if (cmd == "start") return Start(a, waitSeconds, out, err);
    // Placed after create and start, which take more words; control checks its own count below.
    if (a.size() > 2 && cmd != "control") return err << "svcctl: too many arguments for " << cmd << "\n", kUsage;
    if (cmd == "delete") {
        long rc = svc::DeleteService(name);
        // Only a caller who is not root gets the sudo advice; root's denial falls through to the
        // plain error.
        if (rc == svc::ERROR_ACCESS_DENIED && geteuid() != 0) {
            Fail(err, "delete " + name, rc);
            err << "svcctl: only root removes a service's record: sudo svcctl delete " << name << "\n";
            return kDenied;
        }
        if (rc != svc::NO_ERROR) return Fail(err, "delete " + name, rc);
        out << name << ": deleted\n";
        return kOk;
    }
    if (cmd == "stop") return SendAndWait(a, svc::SERVICE_CONTROL_STOP, svc::SERVICE_STOPPED, waitSeconds, out, err);
    if (cmd == "pause") return SendAndWait(a, svc::SERVICE_CONTROL_PAUSE, svc::SERVICE_PAUSED, waitSeconds, out, err);
    if (cmd == "continue") return SendAndWait(a, svc::SERVICE_CONTROL_CONTINUE, svc::SERVICE_RUNNING, waitSeconds, out, err);
    if (cmd == "control") {
        svc::DWORD code = 0;
        if (a.size() != 3 || !ParseCode(a[2], &code)) {
            return err << "svcctl: control needs NAME CODE\nsvcctl: " << kControlCodes << "\n", kUsage;
        }
        svc::SERVICE_STATUS s;
        // Sent from this thread, with no wait for an end state: the status printed is the one that
        // came back with the control.
        long rc = svc::ControlService(name, code, &s);
        if (rc != svc::NO_ERROR) {
            const int result = FailControl(err, "control " + name + " " + a[2], rc);
            // The range of codes is not checked here, so ControlService decides, and the list of
            // codes follows when it calls the parameter invalid.
            if (rc == svc::ERROR_INVALID_PARAMETER) err << "svcctl: " << kControlCodes << "\n";
            return result;
        }
        PrintStatus(out, name, s);
        return kOk;
    }
    if (cmd == "query") {
        svc::SERVICE_STATUS s;
        long rc = svc::QueryServiceStatus(name, &s);
        if (rc != svc::NO_ERROR) return Fail(err, "query " + name, rc);
        PrintStatus(out, name, s);
        svc::ServiceConfig c;
        // The status is already printed, so a record that cannot be read only leaves out the
        // account lines, and the result stays kOk.
        if (svc::QueryServiceConfig(name, &c) == svc::NO_ERROR) PrintAccount(out, c);
        return kOk;
    }
    return kUsage;  // not reached: every known command is served above
}

}  // namespace svcctl
