// Linked into every test program: tells the tests where the source and the
// build trees are, unless the environment already says so. (Setting these as
// CTest environment properties is unreliable with discovered GoogleTest tests.)
#include <cstdlib>

namespace {
struct TestTreeEnvironment {
    TestTreeEnvironment() {
        setenv("OVALGATE_SOURCE_DIR", OVALGATE_TEST_SOURCE_DIR, 0);
        setenv("OVALGATE_BINARY_DIR", OVALGATE_TEST_BINARY_DIR, 0);
    }
} testTreeEnvironment;
}  // namespace
