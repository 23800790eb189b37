// Doubles shared by the engine's tests: a TFTP key held in memory, a host
// that records what the connection reports, and datagram builders.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tftp/host.h"
#include "tftp/settings.h"

namespace tftp::testing {

// Settings live as raw bytes in a map that tests fill directly or through the setters; they carry
// no type, so reads check only presence and size. OpenerFor hands out a fresh view of one such map
// per open, so a write through one view shows in the next. RecordingHost supplies transfer
// settings and keeps failure reports as strings to assert on. The free functions build packets and
// a client address in network byte order.
class MemoryKey final : public TftpKey {
public:
    std::map<std::string, std::vector<uint8_t>> values;

    void SetDword(const std::string& n, uint32_t v) {
        // Low byte first, the order ReadDword expects: 6969 (0x1B39) is stored as 39 1B 00 00.
        values[n] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    void SetString(const std::string& n, const std::string& s) {
        std::vector<uint8_t> b(s.begin(), s.end());
        // The NUL counts towards the stored size, so ReadString's limit of 200 bytes admits 199
        // characters.
        b.push_back(0);
        values[n] = b;
    }
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        // Must precede the copy into the 4-byte buffer; the caller's `out` keeps its old value.
        if (it->second.size() > 4) return reg::ERROR_MORE_DATA;
        // Zero filling lets a short value read as its low bytes: 34 12 gives 0x1234.
        uint8_t b[4] = {};
        std::memcpy(b, it->second.data(), it->second.size());
        out = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
        return 0;
    }
    reg::LONG ReadString(std::string_view name, std::string& out) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        if (it->second.size() > 200) return reg::ERROR_MORE_DATA;
        out.assign(it->second.begin(), it->second.end());
        // Cuts at the first NUL, dropping the stored terminator; a value without one is kept
        // whole.
        out = out.c_str();
        return 0;
    }
    reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        // `size` is the buffer's capacity on entry and the value's length on success; a failed
        // read leaves it unchanged.
        if (it->second.size() > size) return reg::ERROR_MORE_DATA;
        size = static_cast<uint32_t>(it->second.size());
        if (size) std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    reg::LONG WriteDword(std::string_view name, uint32_t value) override {
        SetDword(std::string(name), value);
        return 0;
    }
};

// A key opener over one shared MemoryKey (null when `missing`).
inline KeyOpener OpenerFor(MemoryKey* key) {
    // Only the pointer is captured, so the MemoryKey must outlive the opener and its views. A null
    // key makes each open report a missing key.
    return [key]() -> std::unique_ptr<TftpKey> {
        if (!key) return nullptr;
        // The caller owns and destroys what it opens, so it gets this forwarding object while the
        // test keeps the MemoryKey.
        struct View final : TftpKey {
            MemoryKey* k;
            explicit View(MemoryKey* kk) : k(kk) {}
            reg::LONG ReadDword(std::string_view n, uint32_t& o) override { return k->ReadDword(n, o); }
            reg::LONG ReadString(std::string_view n, std::string& o) override { return k->ReadString(n, o); }
            reg::LONG ReadBinary(std::string_view n, uint8_t* b, uint32_t& s) override { return k->ReadBinary(n, b, s); }
            reg::LONG WriteDword(std::string_view n, uint32_t v) override { return k->WriteDword(n, v); }
        };
        return std::make_unique<View>(key);
    };
}

class RecordingHost final : public EngineHost {
public:
    TransferSettings settings;
    std::vector<std::string> notFound, accessViolations, refusals, uploadFailures;
    // Counts requests for settings, so a test can tell how often they were fetched.
    int settingsReads = 0;

    TransferSettings SettingsForNewConnection() override {
        ++settingsReads;
        return settings;
    }
    void FileNotFound(const std::string& p) override { notFound.push_back(p); }
    void AccessViolation(const std::string& p) override { accessViolations.push_back(p); }
    // Direction and number are dropped; tests match the text "path: reason".
    void FileRefused(Direction, uint32_t, const std::string& p, const std::string& reason) override {
        refusals.push_back(p + ": " + reason);
    }
    void UploadFailed(uint32_t, const std::string& p, const std::string& why) override {
        uploadFailures.push_back(p + ": " + why);
    }
    // This report and the three below leave no trace in the recorder.
    void NoMemory() override {}
    void TransferStarted(Direction, uint32_t, const std::string&) override {}
    void TransferEnded(Direction, uint8_t, uint32_t, const std::string&) override {}
    void TransferAbortedAtStop(Direction, uint32_t, const std::string&) override {}
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
    std::vector<uint8_t> out;
    // Keeps the low 8 bits, so 0xC0 can be written without a cast.
    for (int v : b) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// A request: opcode, then each string with its NUL.
inline std::vector<uint8_t> Request(uint8_t op, std::initializer_list<std::string> strings) {
    std::vector<uint8_t> d = {0, op};
    for (const auto& s : strings) {
        d.insert(d.end(), s.begin(), s.end());
        d.push_back(0);
    }
    return d;
}

// The block number goes high byte first: block 258 gives 0 4 1 2.
inline std::vector<uint8_t> Ack(uint16_t block) { return {0, 4, uint8_t(block >> 8), uint8_t(block)}; }

// The payload goes in unpadded and may hold NULs; its length matters, as a short block ends a TFTP
// transfer.
inline std::vector<uint8_t> Data(uint16_t block, const std::string& payload) {
    std::vector<uint8_t> d = {0, 3, uint8_t(block >> 8), uint8_t(block)};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

inline sockaddr_in Client(const char* ip = "192.168.0.5", uint16_t port = 1024) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

}  // namespace tftp::testing
