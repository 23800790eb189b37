// Service records are files an administrator may edit by hand: any text must
// parse or be refused, never crash.
#include "../src/svc_internal.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    svc::ServiceConfig config;
    if (svc::detail::ParseRecord(text, "varneltftp", &config) == svc::NO_ERROR) {
        if (config.binaryPath.empty() || config.binaryPath[0] != '/') __builtin_trap();
    }
    return 0;
}
