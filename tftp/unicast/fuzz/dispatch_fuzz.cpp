// The unicast dispatch under arbitrary datagrams from eight clients, with
// reaper turns in between and a stop at the end: requests, DATA, ACK and
// ERROR in any order must never crash, leak a transfer or touch a file
// outside the served folders.
//
// Input: a row of records. 0xFF: one reaper turn. Otherwise the first byte's
// low 3 bits pick the client (127.0.0.1, ports 40000 to 40007), the next
// byte is the datagram's length, and that many bytes follow.
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tftp/unicast.h"

namespace {

class QuietHost final : public tftp::EngineHost {
public:
    tftp::TransferSettings SettingsForNewConnection() override { return {overwrite = !overwrite, 2, 1}; }
    void FileNotFound(const std::string&) override {}
    void AccessViolation(const std::string&) override {}
    void NoMemory() override {}
    void TransferStarted(tftp::Direction, uint32_t, const std::string&) override {}
    void TransferEnded(tftp::Direction, uint8_t, uint32_t, const std::string&) override {}
    void TransferAbortedAtStop(tftp::Direction, uint32_t, const std::string&) override {}

private:
    bool overwrite = false;
};

// A plain buffer, not a string: the exit handler below runs after static
// objects are destroyed.
char g_folder[64];

const char* Folder() {
    if (!g_folder[0]) {
        std::snprintf(g_folder, sizeof g_folder, "/tmp/tftp-dispatch-fuzz-XXXXXX");
        if (!mkdtemp(g_folder)) std::abort();
        std::string d = g_folder;
        std::filesystem::create_directories(d + "/tx");
        std::filesystem::create_directories(d + "/rx");
        std::ofstream(d + "/tx/a") << std::string(1500, 'a');
        std::ofstream(d + "/tx/b") << "b\nb\rb";
        std::ofstream(d + "/tx/e");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_folder, ec);
        });
    }
    return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietHost host;
    tftp::UnicastEngine engine(host);
    tftp::UnicastConfig config;
    config.port = 0;
    config.addresses = {INADDR_LOOPBACK};
    // Both folders in front of every name: inputs never reach other files.
    config.transmitSecureMode = config.receiveSecureMode = true;
    config.transmitFolder = std::string(Folder()) + "/tx/";
    config.receiveFolder = std::string(Folder()) + "/rx/";
    int code = 0;
    std::string reason;
    if (!engine.OpenSockets(config, code, reason)) return 0;
    size_t i = 0;
    while (i < size) {
        uint8_t head = data[i++];
        if (head == 0xFF) {
            engine.ReapConnections();
            continue;
        }
        if (i >= size) break;
        size_t length = data[i++];
        if (length > size - i) length = size - i;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(static_cast<uint16_t>(40000 + (head & 7)));
        engine.HandleDatagram(0, data + i, length, from);
        i += length;
    }
    engine.Stop();
    // Uploads are kept small and few between runs.
    for (const auto& e : std::filesystem::directory_iterator(std::string(Folder()) + "/rx")) std::filesystem::remove_all(e.path());
    return 0;
}
