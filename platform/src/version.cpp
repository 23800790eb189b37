/*
 * Builds the suite's version text, alone and behind a program's name.
 */
#include "platform/version.h"

namespace version {

const char* Suite() { return OVALGATE_SUITE_VERSION; }

std::string Line(std::string_view program) { return std::string(program) + " (Ovalgate " + Suite() + ")"; }

}  // namespace version
