// A settings store of the test's own (machine and per-user hives in a
// temporary folder), prompts that record what the window would show, and a
// spawner that records the argument vectors it was given.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../common/tests/test_support.h"
#include "desktop/desktop_server.h"
#include "platform/reg.h"

namespace servers::desktop::test {

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ovdesk.XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("OVALGATE_ROOT", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("OVALGATE_ROOT");
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(dir_);
    }

    std::string File(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static void SetString(reg::Hive hive, const char* key, const char* name, const std::string& value) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(hive, key, k), reg::ERROR_SUCCESS);
        ASSERT_EQ(k.SetString(name, value), reg::ERROR_SUCCESS);
    }
    static std::string GetString(reg::Hive hive, const char* key, const char* name) {
        reg::Key k;
        std::string value = "(absent)";
        if (reg::Key::Open(hive, key, k) == reg::ERROR_SUCCESS) k.GetString(name, value);
        return value;
    }

    std::string dir_;
};

struct Shown {
    std::string title, text;
    Icon icon;
    int help;
};

class RecordingPrompts : public DesktopPrompts {
public:
    void Message(const std::string& title, const std::string& text, Icon icon, int help) override {
        shown.push_back({title, text, icon, help});
    }
    bool AskYesNo(const std::string& title, const std::string& text, int help) override {
        shown.push_back({title, text, Icon::Question, help});
        return answer;
    }
    std::optional<std::string> ChooseBootFile(const std::string& folder) override {
        chooserFolders.push_back(folder);
        return bootFile;
    }

    std::vector<Shown> shown;
    bool answer = false;
    std::optional<std::string> bootFile;
    std::vector<std::string> chooserFolders;
};

// Probes for a server on the loopback of the test's own network namespace:
// the service layer answers `*service`, and the test's own process (root)
// opens the ports.
inline DesktopProbes LoopbackProbes(const ServiceState* service) {
    DesktopProbes probes;
    probes.service = [service](const std::string&) { return *service; };
    probes.startBinder = [](std::string&) { return std::make_unique<netbind::LocalBinder>(); };
    probes.interfaces = [] {
        net::Interface lo;
        lo.name = "lo";
        lo.index = 1;
        lo.address = net::Ipv4(127, 0, 0, 1);
        lo.netmask = net::Ipv4(255, 0, 0, 0);
        return std::vector<net::Interface>{lo};
    };
    return probes;
}

// A BOOTP request from 00:a0:c9:12:34:57, a client without host entry, to
// port 67 of the loopback of the calling thread's namespace.
inline void SendUnknownClientRequest() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    servers::test::RequestSpec spec;
    spec.mac[5] = 0x57;
    const auto bytes = servers::test::MakeRequest(spec);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

struct RecordingSpawner {
    std::vector<std::vector<std::string>> calls;
    pid_t result = 4242;
    Spawner Get() {
        return [this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return result;
        };
    }
};

}  // namespace servers::desktop::test
