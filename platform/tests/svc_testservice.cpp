// A small service program for the service layer's tests. Record arguments:
//   --name NAME    the service name (required)
//   --log FILE     each event is appended as one line
//   --hup          SIGHUP reaches the handler as control 200
//   --nopause      pause and continue are not accepted
// Start arguments: "fail=N" ends the start with 1066 and service code N;
// "holdstart" stays START_PENDING until the file LOG.release exists;
// "slowstop" makes a stop pass through checkpoints 1-3 (200 ms apart);
// anything else is logged as "arg <text>". The working folder is logged
// as "cwd <path>" before "main NAME".
// Control 201 blocks in the handler until the file LOG.release exists.
// --fds FILE: the descriptors the program was started with, one line each
// ("3 socket:[123]"), written to FILE before anything else is opened.
#include "platform/svc.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string g_name, g_log;
bool g_hup = false, g_pause = true;
svc::StatusHandle g_handle = 0;
svc::SERVICE_STATUS g_status;
std::mutex g_mutex;
std::condition_variable g_stopped;
bool g_stop = false;
bool g_slowStop = false;

void Log(const std::string& line) {
    if (g_log.empty()) return;
    std::ofstream(g_log, std::ios::app) << line << "\n";
}

void Report(svc::DWORD state, svc::DWORD checkpoint, svc::DWORD exitCode = 0, svc::DWORD specific = 0) {
    g_status.dwCurrentState = state;
    g_status.dwCheckPoint = checkpoint;
    g_status.dwWaitHint = checkpoint ? 1000 : 0;
    g_status.dwWin32ExitCode = exitCode;
    g_status.dwServiceSpecificExitCode = specific;
    g_status.dwControlsAccepted = svc::SERVICE_ACCEPT_STOP | svc::SERVICE_ACCEPT_SHUTDOWN |
                                  (g_pause ? svc::SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
    svc::SetServiceStatus(g_handle, g_status);
}

void Handler(svc::DWORD control) {
    Log("control " + std::to_string(control));
    switch (control) {
        case svc::SERVICE_CONTROL_STOP:
            Report(svc::SERVICE_STOP_PENDING, 1);
            for (svc::DWORD cp = 2; g_slowStop && cp <= 3; ++cp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                Report(svc::SERVICE_STOP_PENDING, cp);
            }
            {
                std::lock_guard lock(g_mutex);
                g_stop = true;
            }
            g_stopped.notify_all();
            Report(svc::SERVICE_STOPPED, 0);
            break;
        case svc::SERVICE_CONTROL_PAUSE:
            Report(svc::SERVICE_PAUSE_PENDING, 1);
            Report(svc::SERVICE_PAUSED, 0);
            break;
        case svc::SERVICE_CONTROL_CONTINUE:
            Report(svc::SERVICE_CONTINUE_PENDING, 1);
            Report(svc::SERVICE_RUNNING, 0);
            break;
        case 201:
            // Bounded: gives up after 20 s so a failed test cannot hang it.
            for (int i = 0; i < 2000 && access((g_log + ".release").c_str(), F_OK) != 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            Log("201 done");
            break;
        default:
            Report(g_status.dwCurrentState, 0);
            break;
    }
}

void ServiceMain(const std::vector<std::string>& args) {
    g_handle = svc::RegisterServiceCtrlHandler(g_name, Handler);
    if (!g_handle) return;
    char cwd[4096];
    Log(std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?"));
    Log("main " + args[0]);
    Report(svc::SERVICE_START_PENDING, 1);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("fail=", 0) == 0) {
            Report(svc::SERVICE_STOPPED, 0, svc::ERROR_SERVICE_SPECIFIC_ERROR,
                   static_cast<svc::DWORD>(std::stoul(args[i].substr(5))));
            return;
        }
        if (args[i] == "slowstop") g_slowStop = true;
        Log("arg " + args[i]);
    }
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != "holdstart") continue;
        for (int t = 0; t < 2000 && access((g_log + ".release").c_str(), F_OK) != 0; ++t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    Report(svc::SERVICE_START_PENDING, 2);
    // Logged before the report: a control that the report lets in is then
    // always logged after this line.
    Log("running");
    Report(svc::SERVICE_RUNNING, 0);
    std::unique_lock lock(g_mutex);
    g_stopped.wait(lock, [] { return g_stop; });
    Log("main ends");
}

}  // namespace

// What exec handed over: every descriptor but the one reading the list.
std::string StartDescriptors() {
    std::string lines;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return "?\n";
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == dirfd(dir)) continue;
        char target[256];
        ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
        lines += std::string(e->d_name) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    }
    closedir(dir);
    return lines;
}

int main(int argc, char** argv) {
    const std::string fds = StartDescriptors();
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fds" && i + 1 < argc) std::ofstream(argv[i + 1]) << fds;
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--name" && i + 1 < argc) g_name = argv[++i];
        else if (a == "--log" && i + 1 < argc) g_log = argv[++i];
        else if (a == "--hup") g_hup = true;
        else if (a == "--nopause") g_pause = false;
        else if (a == "--fds" && i + 1 < argc) ++i;
    }
    svc::DispatcherOptions options;
    options.hangupAsControl200 = g_hup;
    long rc = svc::StartServiceCtrlDispatcher(g_name, ServiceMain, options);
    Log("dispatcher " + std::to_string(rc));
    return rc == 0 ? 0 : 3;
}
