// The command line every desktop program answers before it opens a window,
// a socket or a settings file: --help and --version on standard output, an
// unknown option on standard error with a non-zero exit code.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qtk {

struct CommandLineOption {
    const char* name;           // "--grab"
    const char* value;          // "FILE", or nullptr for a flag
    const char* description;
};

struct CommandLineSpec {
    const char* program;        // "bootp"
    const char* summary;        // what the program is, one line
    const char* version;        // "v2.11 build 2"; nullptr: the suite's version only
    const char* arguments;      // after the options in the usage line: "[/NODE [FILE]]"; "" for none
    size_t maxArguments = 0;    // how many arguments that are not options it takes
    std::vector<CommandLineOption> options;   // besides --help, --version and Qt's own
    const char* more = nullptr; // further lines for --help
};

// The suite's version, as the package has it.
const char* SuiteVersion();

// Looks at argv before anything else happens. Returns the exit code when the
// program is to end now (0 after --help or --version, 2 after an unknown
// option or a surplus argument), nothing when it is to start. Qt's own
// options (-platform NAME, -style NAME, -display NAME, ...) are let through
// for QApplication.
std::optional<int> AnswerCommandLine(int argc, char** argv, const CommandLineSpec& spec, std::FILE* out = stdout,
                                     std::FILE* err = stderr);

}  // namespace qtk
