#pragma once
#include "desktop/desktop_server.h"

namespace servers::desktop {

// The whole program: the window, the start-up, the event loop. Returns the
// process's exit code.
int RunDesktopServer(const DesktopTraits& traits, int argc, char** argv);

}  // namespace servers::desktop
