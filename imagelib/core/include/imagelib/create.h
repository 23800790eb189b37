// Making a boot image from a diskette: by file copy into a freshly formatted
// volume (optionally of an extended capacity) or by track copy, behind a code
// header or an image loader.
#pragma once

#include <cstdint>
#include <string>

#include "imagelib/image.h"

namespace imagelib {

struct CreateImageParams {
    std::string fileName;              // the target
    uint32_t system = kSystemTcpip;    // 1 TCP/IP, 2 NetWare (anything else counts as TCP/IP)
    uint32_t imageOptions = 0;         // 0x10 track copy and the header options
    uint32_t sourceDrive = 0;          // 0 A:, 1 B:
    uint32_t capacityMB = 0;           // 0 the diskette's size, else 2 to 16
};

// The first line of the progress window: Creating image "path", a path of 35
// characters or more shortened to its first 17, "..." and its last 15.
std::string CreatingImageText(const std::string& path);

}  // namespace imagelib
