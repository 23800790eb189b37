#include "uninstall/svcsweep.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/svc.h"

namespace uninstall {
namespace {

std::string DeleteError(const char* name, long code) {
    const std::string head = std::string("ERROR: Delete ") + name + " Service - ";
    switch (code) {
        case svc::ERROR_ACCESS_DENIED:
            return head + "Access Denied!\nYour login account must have Administrator privileges!\n";
        case svc::ERROR_INVALID_HANDLE: return head + "Invalid Handle!\n";
        case svc::ERROR_SERVICE_MARKED_FOR_DELETE: return head + "Already Marked for Deletion!\n";
        default: {
            char code16[24];
            std::snprintf(code16, sizeof code16, "%lX", static_cast<unsigned long>(code));
            return head + "Error 0x" + code16 + "!\n";
        }
    }
}

}  // namespace

void SweepServices(std::ostream& err) {
    // The service records' folder stands for the service manager: none means
    // nothing was ever recorded; one we may not change means we may remove
    // nothing, so nothing is touched and the removal goes on.
    const std::string records = paths::EtcDir() + "/services";
    struct stat st {};
    if (stat(records.c_str(), &st) != 0) {
        if (errno != ENOENT) err << "svcsweep: the services were not removed: " << records << ": " << std::strerror(errno) << "\n";
        return;
    }
    if (access(records.c_str(), W_OK) != 0) {
        err << "svcsweep: the services were not removed: no right to change " << records
            << " (run the removal as root)\n";
        return;
    }
    for (const char* name : kSuiteServices) {
        if (svc::OpenService(name) != svc::NO_ERROR) continue;
        svc::SERVICE_STATUS status;
        svc::ControlService(name, svc::SERVICE_CONTROL_STOP, &status);  // a stopped one refuses: fine
        const long rc = svc::DeleteService(name);
        if (rc != svc::NO_ERROR) err << DeleteError(name, rc);
    }
}

}  // namespace uninstall

extern "C" {

__attribute__((visibility("default"))) int32_t UninstInitialize(uint32_t, uint32_t, uint32_t) {
    uninstall::SweepServices(std::cerr);
    return 0;
}

__attribute__((visibility("default"))) int32_t UninstUnInitialize(uint32_t, uint32_t, uint32_t) { return 0; }

}
