/*
 * Runs the shared desktop server program with the kPxeDesktop traits.
 */
#include "desktop_main.h"

int main(int argc, char** argv) { return servers::desktop::RunDesktopServer(servers::desktop::kPxeDesktop, argc, argv); }
