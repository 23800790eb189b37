// Request parsing and datagram sorting fed arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "tftp/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tftp::ClassifyDatagram(data, size);
    auto r = tftp::ParseRequest(data, size, tftp::AllowedOptions{});
    if (r) {
        // The parse never hands on a value the connection could not honour.
        if (r->options.blockSize != 0xFFFF &&
            (r->options.blockSize < tftp::kMinBlockSize || r->options.blockSize > tftp::kMaxBlockSize))
            __builtin_trap();
        if (r->options.timeout != -1 && (r->options.timeout < 1 || r->options.timeout > 255)) __builtin_trap();
    }
    if (size > 1) {
        tftp::ScanFlagOption(data + 1, size - 1, "multicast");
        tftp::ScanWordOption(data + 1, size - 1, "blksize");
    }
    return 0;
}
