// Doubles for tftpdesk's tests: a TFTP key in memory that can refuse writes,
// a temporary folder and a TFTP client by hand.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tftp/desk/settings_pages.h"

namespace tftp::desk::testing {

// Values are kept as bare bytes with no type, so a test can plant a malformed one directly in the
// map. A read of a missing name returns ERROR_FILE_NOT_FOUND and leaves the output alone, which
// lets a caller's preset default stand.
class DeskKey final : public SettingsKey {
public:
    std::map<std::string, std::vector<uint8_t>> values;
    // Makes the Write methods fail before they touch the map. SetDword and SetString ignore it, so
    // a test can still seed values.
    bool refuseWrites = false;
    // The installed package's shipped values (none: a build tree).
    std::vector<reg::text::Value> shipped;
    const std::vector<reg::text::Value>* ShippedValues() const override { return shipped.empty() ? nullptr : &shipped; }

    // Stored low byte first: 0xC0A80105 becomes 05 01 A8 C0.
    void SetDword(const std::string& n, uint32_t v) {
        values[n] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    // The closing zero is stored too, so "ab" takes three bytes.
    void SetString(const std::string& n, const std::string& s) {
        values[n] = std::vector<uint8_t>(s.begin(), s.end());
        values[n].push_back(0);
    }
    // For checks on values that must be there: at() throws when the name was never stored.
    uint32_t Dword(const std::string& n) const {
        const auto& b = values.at(n);
        // The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24
        // would not fit a signed int.
        return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    }
    std::string String(const std::string& n) const {
        const auto& b = values.at(n);
        // Going through c_str() ends the text at the first zero and so drops the stored
        // terminator.
        return std::string(b.begin(), b.end()).c_str();
    }
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        uint8_t b[4] = {};
        // A value shorter than four bytes is filled up with zeros, so a lone 05 reads as 5; of a
        // longer one only the first four bytes count.
        std::memcpy(b, it->second.data(), std::min<size_t>(4, it->second.size()));
        out = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
        return 0;
    }
    reg::LONG ReadString(std::string_view name, std::string& out) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        out = std::string(it->second.begin(), it->second.end()).c_str();
        return 0;
    }
    // `size` holds the buffer's capacity on entry and the value's length on success. When the
    // value does not fit, both buffer and size stay as they were.
    reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        if (it->second.size() > size) return reg::ERROR_MORE_DATA;
        size = static_cast<uint32_t>(it->second.size());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size) std::memcpy(buffer, it->second.data(), size);
        return 0;
    }
    reg::LONG WriteDword(std::string_view name, uint32_t value) override {
        if (refuseWrites) return reg::ERROR_ACCESS_DENIED;
        SetDword(std::string(name), value);
        return 0;
    }
    reg::LONG WriteString(std::string_view name, std::string_view value) override {
        if (refuseWrites) return reg::ERROR_ACCESS_DENIED;
        SetString(std::string(name), std::string(value));
        return 0;
    }
    reg::LONG WriteBinary(std::string_view name, const uint8_t* data, uint32_t size) override {
        if (refuseWrites) return reg::ERROR_ACCESS_DENIED;
        values[std::string(name)] = std::vector<uint8_t>(data, data + size);
        return 0;
    }
};

// An opener over one shared DeskKey (null when `key` is null).
inline SettingsKeyOpener OpenerFor(DeskKey* key) {
    // The caller owns and destroys what an opener returns, while the test keeps its DeskKey. So
    // each call hands out a fresh View that forwards to the shared key, which must outlive the
    // opener and its views.
    return [key]() -> std::unique_ptr<SettingsKey> {
        if (!key) return nullptr;
        struct View final : SettingsKey {
            DeskKey* k;
            explicit View(DeskKey* kk) : k(kk) {}
            reg::LONG ReadDword(std::string_view n, uint32_t& o) override { return k->ReadDword(n, o); }
            reg::LONG ReadString(std::string_view n, std::string& o) override { return k->ReadString(n, o); }
            reg::LONG ReadBinary(std::string_view n, uint8_t* b, uint32_t& s) override { return k->ReadBinary(n, b, s); }
            reg::LONG WriteDword(std::string_view n, uint32_t v) override { return k->WriteDword(n, v); }
            reg::LONG WriteString(std::string_view n, std::string_view v) override { return k->WriteString(n, v); }
            reg::LONG WriteBinary(std::string_view n, const uint8_t* d, uint32_t s) override {
                return k->WriteBinary(n, d, s);
            }
        };
        return std::make_unique<View>(key);
    };
}

class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the unique name over the X's, so this has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/tftpdesk-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    // The folder with its trailing '/', followed by `name`.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

constexpr uint32_t kLoopback = 0x7F000001;

// A TFTP client by hand on 127.0.0.1, for transfers held half-way.
class Client {
public:
    explicit Client(uint16_t port) : port_(port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        // The port is left at zero, so the system picks a free one and several clients can exist
        // at once.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Client() { close(fd_); }
    // Each datagram goes to the port given at construction; the sender of a reply is not
    // remembered.
    void Send(const std::vector<uint8_t>& d) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kLoopback);
        to.sin_port = htons(port_);
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void Request(uint8_t op, const std::string& name) {
        std::vector<uint8_t> d = {0, op};
        // The zeros are appended as single characters because a zero inside a literal would end
        // it. Opcode 1 with the name "a" gives 00 01, "a", 00, "octet", 00: ten bytes.
        const std::string rest = name + '\0' + "octet" + '\0';
        d.insert(d.end(), rest.begin(), rest.end());
        Send(d);
    }
    // Opcode 4 and the block number, high byte first: block 258 is sent as 00 04 01 02.
    void Ack(uint16_t b) { Send({0, 4, uint8_t(b >> 8), uint8_t(b)}); }
    // Waits up to five seconds for one datagram. An empty result means a timeout, an error or a
    // datagram without data, so a silent server cannot hang a test.
    std::vector<uint8_t> Receive() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return {};
        std::vector<uint8_t> b(9000);
        ssize_t n = recv(fd_, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    int fd_ = -1;
    uint16_t port_;
};

// A file that cannot be opened also reads as "", so an empty result does not prove that the file
// exists.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the caller goes on.
inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tftp::desk::testing
