// The command-line tools answer --version and refuse an unknown option as
// the desktop programs do, and a usage error names what is missing; each
// writes where a shell user looks (the answer on stdout, a refusal on
// stderr) and exits with its usage code.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ovreg.h"
#include "ovtest/root.h"
#include "svcctl.h"

namespace {

using Tool = std::function<int(const std::vector<std::string>&, std::ostream&, std::ostream&)>;

TEST(CommandTexts, VersionUnknownOptionsAndMissingWords) {
    ovtest::ScopedRoot root;  // nothing here reads or writes the machine's own files
    const Tool svcctl = svcctl::Run, ovreg = ovreg::Run;
    const std::string version = std::string("(Ovalgate ") + OVALGATE_SUITE_VERSION + ")\n";
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int exit;
        std::string out, err;  // exactly; err "" also when only the start is checked below
        std::string errStart = "";
    };
    const Case cases[] = {
        {"svcctl", {"--version"}, svcctl::kOk, "svcctl " + version, ""},
        {"svcctl", {"--bogus"}, svcctl::kUsage, "", "svcctl: unknown option '--bogus'\nTry 'svcctl --help' for more information.\n"},
        {"svcctl", {"--wait", "5", "--version"}, svcctl::kOk, "svcctl " + version, ""},
        {"svcctl", {"--wait"}, svcctl::kUsage, "", "svcctl: --wait needs 1..86400 seconds\n"},
        {"svcctl", {"start"}, svcctl::kUsage, "", "", "svcctl: start needs a service name\nUsage: svcctl COMMAND"},
        {"ovreg", {"--version"}, ovreg::kOk, "ovreg " + version, ""},
        {"ovreg", {"--bogus"}, ovreg::kUsage, "", "ovreg: unknown option '--bogus'\nTry 'ovreg --help' for more information.\n"},
        {"ovreg", {"get"}, ovreg::kUsage, "", "", "ovreg: no key given\nusage: ovreg get"},
        // A value may start with '-': only the command's place takes options.
        {"ovreg", {"set", "HKCU\\T", "v", "sz", "--bogus"}, ovreg::kOk, "", ""},
        {"ovreg", {"get", "HKCU\\T", "v"}, ovreg::kOk, "--bogus\n", ""},
    };
    for (const auto& c : cases) {
        std::string line = c.tool;
        for (const auto& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        std::ostringstream out, err;
        const int exit = (std::string(c.tool) == "svcctl" ? svcctl : ovreg)(c.args, out, err);
        EXPECT_EQ(exit, c.exit);
        EXPECT_EQ(out.str(), c.out);
        if (c.errStart.empty()) EXPECT_EQ(err.str(), c.err);
        else EXPECT_EQ(err.str().rfind(c.errStart, 0), 0u) << err.str();
    }
}

}  // namespace
