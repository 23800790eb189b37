// svcsweep: the uninstall hook that stops and removes the suite's services
// before the package's files go. The uninstaller (the `uninstall` program,
// run by the package's removal scripts) loads the library and calls its two
// entry points by name.
#pragma once
#include <cstdint>
#include <ostream>

extern "C" {
// Removes the services; the arguments are the uninstaller's and unused.
// Always 0: the removal goes on whatever happened here.
int32_t UninstInitialize(uint32_t window, uint32_t instance, uint32_t reserved);
// Does nothing; 0.
int32_t UninstUnInitialize(uint32_t window, uint32_t instance, uint32_t reserved);
}

namespace uninstall {

// The services, in the order they are removed.
inline constexpr const char* kSuiteServices[] = {"VarnelPXE", "VarnelTFTP", "VarnelBOOTP"};

// The work of UninstInitialize, with its messages going to `err`: each
// service that is recorded is sent the stop control (not waited for) and
// deleted (removed by the service layer once it has stopped).
void SweepServices(std::ostream& err);

}  // namespace uninstall
