// The ovreg command: get, set, delete, list and export keys of the settings store.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace ovreg {

// Exit codes of the command.
constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 3;

// Runs the command with its arguments (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ovreg
