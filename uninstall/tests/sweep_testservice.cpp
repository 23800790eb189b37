// A service for the uninstall hook's tests: it runs until stopped and appends
// "NAME stop" to the file named by --log when the stop control arrives, so
// that several of them show the order of the stops in one file.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/svc.h"

namespace {

std::string g_name, g_log;
svc::StatusHandle g_handle = 0;
std::mutex g_mutex;
std::condition_variable g_wake;
bool g_stop = false;

void Report(svc::DWORD state) {
    svc::SERVICE_STATUS s;
    s.dwCurrentState = state;
    s.dwControlsAccepted = svc::SERVICE_ACCEPT_STOP;
    svc::SetServiceStatus(g_handle, s);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--name") g_name = argv[i + 1];
        if (a == "--log") g_log = argv[i + 1];
    }
    return static_cast<int>(svc::StartServiceCtrlDispatcher(g_name, [](const std::vector<std::string>&) {
        g_handle = svc::RegisterServiceCtrlHandler(g_name, [](svc::DWORD control) {
            if (control != svc::SERVICE_CONTROL_STOP) return;
            std::ofstream(g_log, std::ios::app) << g_name << " stop\n";
            Report(svc::SERVICE_STOP_PENDING);
            std::lock_guard lock(g_mutex);
            g_stop = true;
            g_wake.notify_all();
        });
        Report(svc::SERVICE_RUNNING);
        std::unique_lock lock(g_mutex);
        g_wake.wait(lock, [] { return g_stop; });
        lock.unlock();
        Report(svc::SERVICE_STOPPED);
    }));
}
