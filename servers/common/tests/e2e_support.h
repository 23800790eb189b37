// Running peer programs from the end-to-end tests: argument vectors only,
// never a shell. The helpers themselves are shared by all tests.
#pragma once
#include "ovtest/process.h"

namespace servers::test {

using ovtest::Found;
using ovtest::NeighbourTableFulls;
using ovtest::NoteNeighbourTableOverflow;
using ovtest::Run;
using ovtest::RunResult;
using ovtest::Start;

// A temporary folder under /tmp named after this area's tests.
class ScopedDir : public ovtest::ScopedDir {
public:
    explicit ScopedDir(const char* prefix = "ovservers") : ovtest::ScopedDir(prefix) {}
};

}  // namespace servers::test
