// Doubles for tftpdesk's plain classes: a TFTP key in memory that can refuse
// writes, and a temporary folder.
#pragma once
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

class DeskKey final : public SettingsKey {
public:
    std::map<std::string, std::vector<uint8_t>> values;
    bool refuseWrites = false;

    void SetDword(const std::string& n, uint32_t v) {
        values[n] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    void SetString(const std::string& n, const std::string& s) {
        values[n] = std::vector<uint8_t>(s.begin(), s.end());
        values[n].push_back(0);
    }
    uint32_t Dword(const std::string& n) const {
        const auto& b = values.at(n);
        return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    }
    std::string String(const std::string& n) const {
        const auto& b = values.at(n);
        return std::string(b.begin(), b.end()).c_str();
    }
    reg::LONG ReadDword(std::string_view name, uint32_t& out) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        uint8_t b[4] = {};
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
    reg::LONG ReadBinary(std::string_view name, uint8_t* buffer, uint32_t& size) override {
        auto it = values.find(std::string(name));
        if (it == values.end()) return reg::ERROR_FILE_NOT_FOUND;
        if (it->second.size() > size) return reg::ERROR_MORE_DATA;
        size = static_cast<uint32_t>(it->second.size());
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

inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tftp::desk::testing
