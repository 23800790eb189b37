// The suite's version, as every program's --version says it.
#pragma once
#include <string>
#include <string_view>

namespace version {

// The suite's version number ("1.2.0").
const char* Suite();

// What `program --version` prints: "PROGRAM (Ovalgate 1.2.0)".
std::string Line(std::string_view program);

}  // namespace version
