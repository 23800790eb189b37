/*
 * Answers the parts of a command line that need no window: help, version and mistakes. Arguments
 * are read from left to right, and the first that asks for one of these or is wrong settles the
 * exit code, 0 or 2. With nullopt there was nothing to answer and the program can go on. The pass
 * checks only the form: values are skipped, not handed back, and Qt's own options are accepted
 * without being acted on.
 */
#include "qtk/command_line.h"

#include "platform/version.h"

#include <cstring>
#include <string_view>

namespace qtk {

namespace {

// QApplication's and the platform plugins' options: with a value, and flags.
constexpr const char* kQtValueOptions[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                           "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-session",
                                           "-style", "-stylesheet", "-display", "-geometry", "-title", "-name"};
constexpr const char* kQtFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

bool OneOf(std::string_view arg, const auto& names) {
    for (const char* name : names)
        if (arg == name) return true;
    return false;
}

// Matches the bare name or name=value, and sets joined when the value is already inside arg. For
// an option "--port" with a value, "--port=69" matches and "--ports" does not. If "--port" takes
// no value, "--port=69" finds nothing and ends as an unknown option.
const CommandLineOption* FindOption(const CommandLineSpec& spec, std::string_view arg, bool& joined) {
    for (const auto& option : spec.options) {
        const std::string_view name = option.name;
        joined = false;
        if (arg == name) return &option;
        if (option.value && arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
            joined = true;
            return &option;
        }
    }
    return nullptr;
}

// spec.arguments must be a string, if only an empty one, because its first character is read;
// spec.more may be null.
void PrintHelp(const CommandLineSpec& spec, std::FILE* out) {
    std::fprintf(out, "Usage: %s [OPTION]...%s%s\n%s\n\nOptions:\n", spec.program, *spec.arguments ? " " : "",
                 spec.arguments, spec.summary);
    auto line = [out](const std::string& left, const char* description) {
        std::fprintf(out, "  %-22s %s\n", left.c_str(), description);
    };
    for (const auto& option : spec.options)
        line(std::string(option.name) + (option.value ? std::string(" ") + option.value : ""), option.description);
    line("--help", "show this help and exit");
    line("--version", "show the version and exit");
    if (spec.more) std::fprintf(out, "\n%s\n", spec.more);
}

int Refuse(const CommandLineSpec& spec, std::FILE* err, const char* what, std::string_view arg) {
    // The argument is printed by its length, since a string_view need not end in a zero byte.
    std::fprintf(err, "%s: %s '%.*s'\nTry '%s --help' for more information.\n", spec.program, what,
                 static_cast<int>(arg.size()), arg.data(), spec.program);
    return 2;
}

}  // namespace

const char* SuiteVersion() { return version::Suite(); }

std::optional<int> AnswerCommandLine(int argc, char** argv, const CommandLineSpec& spec, std::FILE* out,
                                     std::FILE* err) {
    size_t arguments = 0;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // An empty string, a lone "-" and whatever follows "--" count as plain arguments, up to
        // maxArguments.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (++arguments > spec.maxArguments) return Refuse(spec, err, "unexpected argument", arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            PrintHelp(spec, out);
            return 0;
        }
        if (arg == "--version") {
            if (spec.version) std::fprintf(out, "%s %s (Ovalgate %s)\n", spec.program, spec.version, SuiteVersion());
            else std::fprintf(out, "%s\n", version::Line(spec.program).c_str());
            return 0;
        }
        bool joined = false;
        if (const CommandLineOption* option = FindOption(spec, arg, joined)) {
            // Only a value that is not joined moves i on. It is skipped unread, so in "--port
            // --help" the second word is the value and no help is shown.
            if (option->value && !joined && ++i >= argc) return Refuse(spec, err, "option needs a value:", arg);
            continue;
        }
        if (OneOf(arg, kQtValueOptions)) {
            if (++i >= argc) return Refuse(spec, err, "option needs a value:", arg);
            continue;
        }
        if (OneOf(arg, kQtFlags)) continue;
        return Refuse(spec, err, "unknown option", arg);
    }
    return std::nullopt;
}

}  // namespace qtk
