// The PXE service program.
#include "service/boot_service.h"

int main(int argc, char** argv) {
    using namespace servers::service;
    // Skipping argv[0] puts the first real argument at args[0], where RunServiceProgram looks.
    return RunServiceProgram(kPxeService, std::vector<std::string>(argv + 1, argv + argc));
}
