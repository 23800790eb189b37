// The PXE service program.
#include "service/boot_service.h"

int main() { return servers::service::RunServiceProgram(servers::service::kPxeService); }
