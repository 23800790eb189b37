// Any message on the helper's socket: parsing never crashes, what parses is
// encoded back to the same bytes, and a refusal always says why. Replies
// (the other direction) parse without a crash too.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netbind/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    const auto request = netbind::ParseRequest({data, size}, why);
    if (!request) {
        if (why.empty()) std::abort();
    } else {
        const auto bytes = netbind::EncodeRequest(*request);
        if (size != bytes.size() || std::memcmp(bytes.data(), data, size) != 0) std::abort();
    }
    netbind::ParseReply({data, size});
    return 0;
}
