// uninstall: loads the uninstall hook svcsweep and calls it as an uninstaller
// does, before the package's files are removed.
//   uninstall [--library PATH]
// Without --library the hook is looked up beside this program, then in the
// installed layout's module folder (lib/ovalgate beside libexec/ovalgate).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace {

using Entry = int32_t (*)(uint32_t, uint32_t, uint32_t);

std::string FindHook() {
    const std::string dir = paths::ProgramDir();
    for (const std::string& candidate : {dir + "/svcsweep.so", dir + "/../../lib/ovalgate/svcsweep.so"}) {
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return dir + "/../../lib/ovalgate/svcsweep.so";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string library;
    if (args.size() == 2 && args[0] == "--library") {
        library = args[1];
    } else if (!args.empty()) {
        const bool help = args[0] == "--help" || args[0] == "-h";
        (help ? std::cout : std::cerr)
            << "Usage: uninstall [--library PATH]\n"
               "Stops and removes the suite's services (VarnelPXE, VarnelTFTP, VarnelBOOTP)\n"
               "through the uninstall hook svcsweep, as the package's removal does.\n";
        return help ? 0 : 1;
    } else {
        library = FindHook();
    }
    // The hook is ours and named by path: never looked up on a search path.
    if (library.find('/') == std::string::npos) library = "./" + library;
    void* hook = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!hook) {
        std::cerr << "uninstall: cannot load " << library << ": " << dlerror() << "\n";
        return 1;
    }
    auto init = reinterpret_cast<Entry>(dlsym(hook, "UninstInitialize"));
    auto uninit = reinterpret_cast<Entry>(dlsym(hook, "UninstUnInitialize"));
    if (!init || !uninit) {
        std::cerr << "uninstall: " << library << " is not an uninstall hook\n";
        dlclose(hook);
        return 1;
    }
    const int32_t result = init(0, 0, 0);
    uninit(0, 0, 0);
    dlclose(hook);
    return result == 0 ? 0 : 1;
}
