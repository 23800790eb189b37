// The BOOTP service program.
#include "service/boot_service.h"

int main(int argc, char** argv) {
    using namespace servers::service;
    // The program name is dropped, so a leading --help arrives as args[0].
    return RunServiceProgram(kBootpService, std::vector<std::string>(argv + 1, argv + argc));
}
