// Multicast requests and acknowledgements from the network: the request
// parse, and a transfer fed the same bytes as acknowledgements.
#include <cstddef>
#include <cstdint>

#include "tftp/multicast.h"

namespace {

struct NullHost final : tftp::EngineHost {
    tftp::TransferSettings SettingsForNewConnection() override { return {}; }
    void FileNotFound(const std::string&) override {}
    void AccessViolation(const std::string&) override {}
    void NoMemory() override {}
    void TransferStarted(tftp::Direction, uint32_t, const std::string&) override {}
    void TransferEnded(tftp::Direction, uint8_t, uint32_t, const std::string&) override {}
    void TransferAbortedAtStop(tftp::Direction, uint32_t, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto request = tftp::ParseMulticastRequest(data, size);
    static NullHost host;
    tftp::RequestOptions options;
    if (request) options.blockSize = request->blockSize;
    // /dev/zero is not a regular file: the first ACK 0 fails the open.
    tftp::CMulticastConnection c("/dev/zero", 0x0100007F, options, 0x020000E0, 6900, host,
                                 [](const uint8_t*, size_t, uint32_t, uint16_t) {});
    c.OnAck(data, size);
    c.Tick();
    auto join = c.Join(0x0200007F, options.blockSize);
    (void)join;
    return 0;
}
