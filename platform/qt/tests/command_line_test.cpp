/*
 * Checks which command lines are answered on the spot and which let the program start. Answer runs
 * AnswerCommandLine with in-memory streams in place of stdout and stderr, and the table compares
 * the exit code and the beginning of each text. No code means start the program, 0 follows help or
 * version output, and 2 follows a usage error.
 */
#include "qtk/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// --grab names a value and is refused without one; --header has nullptr there and stands alone.
const qtk::CommandLineSpec kSpec = {"tabwright", "Edits a bootptab file.", nullptr, "[/NODE [FILE]]", 2,
                                    {{"--grab", "FILE", "save a picture of the window and exit"},
                                     {"--header", nullptr, "with --grab: the Edit Header dialog"}}};

struct Outcome {
    std::optional<int> code;
    std::string out, err;
};

// Takes the arguments by value because it puts the program name in front. The argv pointers lead
// into these strings, so args must not change once they are collected.
Outcome Answer(std::vector<std::string> args) {
    args.insert(args.begin(), "tabwright");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    std::FILE* err = open_memstream(&errText, &errSize);
    Outcome o{qtk::AnswerCommandLine(static_cast<int>(argv.size()), argv.data(), kSpec, out, err), "", ""};
    // open_memstream sets the buffer pointer and size only on a flush or close, so both streams
    // are closed before the texts are read. The buffers then belong to this function, which copies
    // and frees them.
    std::fclose(out);
    std::fclose(err);
    o.out = outText;
    o.err = errText;
    std::free(outText);
    std::free(errText);
    return o;
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> code;
        const char* outStart;   // "" for nothing on stdout
        const char* errStart;
    };
    // Help wins even after an ordinary argument, as the "-h" case shows. After "--", a word with a
    // leading dash is an argument and not an unknown option.
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tabwright [OPTION]... [/NODE [FILE]]\nEdits a bootptab file.\n", ""},
        {{"/0000E8123456", "-h"}, 0, "Usage: tabwright", ""},
        {{"--version"}, 0, "tabwright (Ovalgate ", ""},
        {{"--bogus"}, 2, "", "tabwright: unknown option '--bogus'\nTry 'tabwright --help' for more information.\n"},
        {{"-x"}, 2, "", "tabwright: unknown option '-x'"},
        {{"/0000E8123456", "/srv/bootptab", "third"}, 2, "", "tabwright: unexpected argument 'third'"},
        {{"--grab"}, 2, "", "tabwright: option needs a value: '--grab'"},
        // What starts the program: its arguments, its own options, Qt's.
        {{}, std::nullopt, "", ""},
        {{"/0000E8123456", "/srv/bootptab"}, std::nullopt, "", ""},
        {{"--grab", "x.png", "--header"}, std::nullopt, "", ""},
        {{"--grab=x.png", "-platform", "offscreen", "-reverse"}, std::nullopt, "", ""},
        {{"--", "-file-with-a-dash"}, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        const Outcome o = Answer(c.args);
        const std::string where = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(o.code, c.code) << where;
        // rfind with position 0 can match only at the beginning, which makes it a prefix test. An
        // empty prefix matches whatever was printed, so the checks below demand empty output for
        // those cases.
        EXPECT_EQ(o.out.rfind(c.outStart, 0), 0u) << where << ": " << o.out;
        EXPECT_EQ(o.err.rfind(c.errStart, 0), 0u) << where << ": " << o.err;
        if (!*c.outStart) EXPECT_EQ(o.out, "") << where;
        if (!*c.errStart) EXPECT_EQ(o.err, "") << where;
    }
}

}  // namespace
