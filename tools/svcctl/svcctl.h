// svcctl's commands, callable from tests without a process of their own.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace svcctl {

// Exit codes (listed in the help text).
enum Exit {
    kOk = 0,
    kUsage = 1,
    kNoService = 2,        // 1060
    kExists = 3,           // 1056, 1072, 1073, 1078
    kNotActive = 4,        // 1062
    kRefused = 5,          // 1052, 1061, 87
    kTimeout = 6,          // 1053, or the end state not reached in time
    kServiceFailed = 7,    // the service stopped with an exit code
    kDenied = 8,           // 5
    kOther = 9,
};

// Runs one command line (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace svcctl
