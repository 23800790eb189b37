// Any text: parsing never crashes; what parses, written out, parses back to the
// same content and is written out again byte for byte.
#include "platform/reg.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    reg::text::Document doc;
    std::string error;
    if (!reg::text::Parse(text, "HKEY_LOCAL_MACHINE", "fuzz.reg", doc, error)) {
        if (error.rfind("fuzz.reg:", 0) != 0) std::abort();
        return 0;
    }
    std::string written = reg::text::Write(doc, "HKEY_LOCAL_MACHINE");
    reg::text::Document again;
    if (!reg::text::Parse(written, "HKEY_LOCAL_MACHINE", "again.reg", again, error)) std::abort();
    if (!(again == doc)) std::abort();
    if (reg::text::Write(again, "HKEY_LOCAL_MACHINE") != written) std::abort();
    return 0;
}
