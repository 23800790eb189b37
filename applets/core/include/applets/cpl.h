// The applet entry point and its messages, shared by the applets and the
// `control` host that loads them. An applet is a loadable module exporting
//   long CPlApplet(void* window, unsigned message, intptr_t param1, intptr_t param2)
// The host sends CPL_INIT, CPL_GETCOUNT, CPL_INQUIRE for each applet, one
// CPL_DBLCLK for each time the user opens an applet, then CPL_STOP and CPL_EXIT.
#pragma once
#include <cstdint>

namespace applets {

enum CplMessage : unsigned {
    CPL_INIT = 1,      // -> nonzero when the module can run
    CPL_GETCOUNT = 2,  // -> how many applets the module holds
    CPL_INQUIRE = 3,   // param1: applet number, param2: CPLINFO* to fill -> 0
    CPL_SELECT = 4,
    CPL_DBLCLK = 5,    // param1: applet number -> 1 when the dialog was shown, else 0
    CPL_STOP = 6,
    CPL_EXIT = 7,
};

// What CPL_INQUIRE tells about an applet. The texts belong to the module and
// live as long as it is loaded.
struct CPLINFO {
    int32_t idIcon = 0;
    const char* name = nullptr;
    const char* info = nullptr;
    intptr_t data = 0;
};

using CplAppletFunction = long (*)(void* window, unsigned message, intptr_t param1, intptr_t param2);
inline constexpr const char* kCplEntryName = "CPlApplet";

}  // namespace applets
