// A connection fed arbitrary datagrams and ticks. The input is: one byte of
// set-up (bit 0 upload, bit 1 netascii, bit 2 options, bits 3-4 block size
// choice), then records of one length byte and that many datagram bytes; a
// length byte of 0 is a tick.
#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tftp/connection.h"

namespace {

class QuietHost final : public tftp::EngineHost {
public:
    tftp::TransferSettings SettingsForNewConnection() override { return {true, 3, 1}; }
    void FileNotFound(const std::string&) override {}
    void AccessViolation(const std::string&) override {}
    void NoMemory() override {}
    void TransferStarted(tftp::Direction, uint32_t, const std::string&) override {}
    void TransferEnded(tftp::Direction, uint8_t, uint32_t, const std::string&) override {}
    void TransferAbortedAtStop(tftp::Direction, uint32_t, const std::string&) override {}
};

const std::string& Folder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/tftp-fuzz-XXXXXX";
        std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
        std::string content;
        for (int i = 0; i < 3000; ++i) content += static_cast<char>(i % 7 == 0 ? '\n' : i % 11 == 0 ? '\r' : 'a' + i % 26);
        std::ofstream(d + "/file", std::ios::binary) << content;
        static char removeAtExit[64];
        snprintf(removeAtExit, sizeof removeAtExit, "%s", d.c_str());
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t setup = data[0];
    tftp::RequestOptions opt;
    opt.requestKind = (setup & 1) ? tftp::WRQ : tftp::RRQ;
    if (setup & 4) {
        static const uint16_t sizes[] = {8, 512, 1024, 8192};
        opt.blockSize = sizes[(setup >> 3) & 3];
        opt.transferSize = 0;
        opt.timeout = 1;
    }
    // Confined to the fuzz folder like a secure-mode request, so that uploads
    // are opened (beneath it) too.
    opt.folder = Folder() + "/";
    QuietHost host;
    size_t packets = 0;
    tftp::CTFTPConnection c(opt, Folder() + ((setup & 1) ? "/upload" : "/file"), sockaddr_in{}, (setup & 2) != 0, host,
                            [&](const uint8_t* p, size_t n, const sockaddr_in&) {
                                if (n < 2 || n > tftp::kReceiveBufferSize) __builtin_trap();
                                (void)p;
                                ++packets;
                            });
    size_t pos = 1;
    while (pos < size) {
        size_t len = data[pos++];
        if (len == 0) {
            c.Tick();
            continue;
        }
        // Long datagrams: the length byte counts in units of 40 above 200.
        if (len > 200) len = (len - 200) * 40;
        if (len > size - pos) len = size - pos;
        c.HandleDatagram(data + pos, len);
        pos += len;
    }
    return 0;
}
