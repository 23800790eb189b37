// Services run under a test's own machine root (ovtest::ScopedRoot), with
// the settings keys the tests read back. Stopped when the object goes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ovtest/process.h"
#include "platform/reg.h"
#include "platform/svc.h"

namespace ovtest {

class TestServices {
public:
    explicit TestServices(std::string root) : root_(std::move(root)) {}
    ~TestServices() { StopAll(); }
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    // Records `name` for `binary` with its arguments; starts it and waits
    // until it runs when `run` is set.
    void Add(const std::string& name, const std::string& binary, const std::vector<std::string>& args, bool run) {
        svc::ServiceConfig c;
        c.name = name;
        c.binaryPath = binary;
        c.arguments = args;
        ASSERT_EQ(svc::CreateService(c), svc::NO_ERROR) << name;
        if (run) Start(name);
    }

    void Start(const std::string& name) {
        ASSERT_EQ(svc::StartService(name), svc::NO_ERROR) << name;
        started_.push_back(name);
        svc::SERVICE_STATUS s;
        for (int i = 0; i < 250 && svc::QueryServiceStatus(name, &s) == 0 && s.dwCurrentState != svc::SERVICE_RUNNING; ++i)
            usleep(20000);
        ASSERT_EQ(s.dwCurrentState, svc::SERVICE_RUNNING) << name;
    }

    // Stops what was started here and waits for the processes to end.
    void StopAll() {
        for (const auto& name : started_) {
            svc::SERVICE_STATUS s;
            svc::ControlService(name, svc::SERVICE_CONTROL_STOP, &s);
            WaitForServiceExit(root_, name, 10);
        }
        started_.clear();
    }

private:
    std::string root_;
    std::vector<std::string> started_;
};

// The names of the recorded services, sorted.
inline std::vector<std::string> RecordedServices() {
    std::vector<svc::ENUM_SERVICE_STATUS> all;
    EXPECT_EQ(svc::EnumServicesStatus(all), svc::NO_ERROR);
    std::vector<std::string> names;
    for (const auto& e : all) names.push_back(e.serviceName);
    return names;
}

// A machine key, created when missing.
inline reg::Key MachineKey(const char* path) {
    reg::Key key;
    EXPECT_EQ(reg::Key::Create(reg::HKEY_LOCAL_MACHINE, path, key), reg::ERROR_SUCCESS) << path;
    return key;
}

// The key as REGEDIT4 text, "" when it does not exist.
inline std::string ExportMachineKey(const char* path) {
    std::string text;
    reg::ExportKey(reg::HKEY_LOCAL_MACHINE, path, text);
    return text;
}

}  // namespace ovtest
