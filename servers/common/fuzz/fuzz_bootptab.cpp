// Feeds arbitrary bytes to the bootptab reader as a data file, then answers a
// few clients from the table it built.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "servers/bootptab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    servers::ActivityLog log;   // no display, no file
    servers::BootpTable table;
    table.Compile(std::string_view(reinterpret_cast<const char*>(data), size), &log);
    static const uint8_t macs[][6] = {{0, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                      {0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56}, {0, 0, 0, 0, 0, 1}};
    for (const auto& mac : macs) {
        const uint8_t* host = table.FindHost(mac);
        if (!host) continue;
        uint8_t request[300] = {1, 1, 6};
        const uint8_t cookie[] = {99, 130, 83, 99, 255};
        __builtin_memcpy(request + 236, cookie, sizeof cookie);
        __builtin_memcpy(request + 28, mac, 6);
        servers::Packet reply(request, sizeof request);
        const size_t length = table.ApplyRecord(reply, host);
        if (length < 300 || length > servers::kPacketSize) __builtin_trap();
    }
    table.FindTemplate(std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));
    return 0;
}
