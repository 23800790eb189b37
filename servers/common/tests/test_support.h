// Small fixtures shared by the servers' common tests: requests built in the
// test, and a readable rendering of a reply's fields and options.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "servers/bootptab.h"
#include "servers/packet.h"

namespace servers::test {

// The defaults make a valid 300-byte BOOTREQUEST with the magic cookie and an END option, so a
// test sets just what it varies.
struct RequestSpec {
    uint8_t op = 1;
    std::array<uint8_t, 6> mac{0x00, 0xA0, 0xC9, 0x12, 0x34, 0x56};
    bool cookie = true;
    std::vector<uint8_t> options = {255};   // bytes from 240
    // A value under 240 cuts the packet inside its fixed part. From 240 up it pads with zeros but
    // does not cut the options.
    size_t length = 300;                    // received length (at least the options)
    uint16_t flags = 0;
};

inline std::vector<uint8_t> MakeRequest(const RequestSpec& s) {
    // Room for the fixed part and the options is made even when a shorter length is wanted, so the
    // writes below stay in range; the cut comes last.
    std::vector<uint8_t> b(std::max<size_t>(s.length, 240 + s.options.size()), 0);
    b[0] = s.op;
    b[1] = 1;
    b[2] = 6;
    b[4] = 0x12; b[5] = 0x34; b[6] = 0x56; b[7] = 0x78;   // xid
    b[10] = static_cast<uint8_t>(s.flags >> 8);
    b[11] = static_cast<uint8_t>(s.flags);
    std::memcpy(b.data() + 28, s.mac.data(), s.mac.size());
    if (s.cookie) {
        const uint8_t cookie[] = {99, 130, 83, 99};
        std::memcpy(b.data() + 236, cookie, 4);
    }
    if (!s.options.empty()) std::memcpy(b.data() + 240, s.options.data(), s.options.size());
    // Length 100 with one option byte builds 241 bytes and returns 100; length 244 with 60 option
    // bytes returns all 300.
    b.resize(s.length < 240 ? s.length : b.size());
    return b;
}

inline std::string Hex(const uint8_t* p, size_t n) {
    std::string out;
    // Two hex digits and the terminating NUL.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

// "op=2 yi=.. si=.. gi=.. file=.. opts=53:02 60:.. 255" for a reply.
inline std::string Render(const std::vector<uint8_t>& r) {
    if (r.size() < 240) return "short reply";
    Packet p(r.data(), r.size());
    // The file field may fill its 128 bytes without a NUL, so its length is bounded by strnlen.
    std::string out = "op=" + std::to_string(r[0]) + " yi=" + DottedText(p.GetAddress(16)) +
                      " si=" + DottedText(p.GetAddress(20)) + " gi=" + DottedText(p.GetAddress(24)) +
                      " file=" + std::string(reinterpret_cast<const char*>(r.data() + 108),
                                             strnlen(reinterpret_cast<const char*>(r.data() + 108), 128));
    if (!p.HasCookie()) return out + " nocookie";
    out += " opts=";
    size_t i = 240;
    while (i < r.size()) {
        if (r[i] == 255) { out += "255"; break; }
        if (i + 1 >= r.size()) { out += "truncated"; break; }
        const size_t len = r[i + 1];
        // Checked before Hex reads the value. The bytes 53 1 2 give "53:02 " and move i on by 3.
        if (i + 2 + len > r.size()) { out += "overrun"; break; }
        out += std::to_string(r[i]) + ":" + Hex(r.data() + i + 2, len) + " ";
        i += 2 + len;
    }
    return out;
}

inline std::string TempDir() {
    // mkdtemp writes the name it made over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/ovservers.XXXXXX";
    const char* dir = mkdtemp(tmpl);
    return dir ? dir : "/tmp";
}

inline void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed open is silent here; the test notices when the file is read or used.
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened reads the same as an empty one.
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace servers::test
