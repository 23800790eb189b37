// The two built-in header templates: the real-mode code assembled from
// boot/codehdr.asm (it makes the diskette image drive A: of a client that a
// network boot program of ours started), with the library's field values.
#include <array>
#include <cstring>

#include "bytes.h"
#include "imagelib/image.h"

namespace imagelib {
namespace {

// The real-mode code of the two headers, assembled from boot/codehdr.asm.
constexpr uint8_t kCodeHeaderCode[] = {
#include "boot/code_header.inc"
};
constexpr uint8_t kImageLoaderCode[] = {
#include "boot/image_loader.inc"
};
static_assert(sizeof kCodeHeaderCode == kHeaderSize && sizeof kImageLoaderCode == kHeaderSize);

std::array<uint8_t, kHeaderSize> BuildCodeHeader() {
    using namespace code_header;
    std::array<uint8_t, kHeaderSize> t{};
    std::memcpy(t.data(), kCodeHeaderCode, kHeaderSize);
    uint8_t* p = t.data();
    // The fields are the library's; the assembled block carries the same values.
    p[kJump] = 0xEB;
    p[kJump + 1] = uint8_t(kCode - 2);  // short jump over the fields
    std::memcpy(p + kSignature, "KSAPI", 5);
    Put16(p + kVersion, kCodeHeaderVersion);
    p[kBuild] = kCodeHeaderBuild;
    Put16(p + kDiskImageOffset, uint16_t(kHeaderSize));
    Put16(p + kLoadSizeKB, 1440);
    std::memcpy(p + kMarker, "ExTx", 4);
    std::memcpy(p + kTypeLabel, "TCP/IP image", 12);
    p[kPreOS] = 0;
    p[kWriteProtected] = 1;
    p[kKeep] = 0;
    Put16(p + kSectorsPerTrack, 18);
    Put16(p + kBytesPerSector, 512);
    return t;
}

std::array<uint8_t, kHeaderSize> BuildImageLoader() {
    using namespace image_loader;
    std::array<uint8_t, kHeaderSize> t{};
    std::memcpy(t.data(), kImageLoaderCode, kHeaderSize);  // banner, code and the boot signature
    uint8_t* p = t.data();
    p[0] = 0xEB;
    p[1] = uint8_t(kCode - 2);
    p[2] = 0x90;
    std::memcpy(p + kOemName, "Halvoran", 8);
    std::memcpy(p + kSignature, "KSLOADER", 8);
    Put16(p + kVersion, kLoaderVersion);
    Put16(p + kDiskImageOffset, uint16_t(kHeaderSize));
    p[kPreOS] = 0;
    return t;
}

const std::array<uint8_t, kHeaderSize> kCodeHeader = BuildCodeHeader();
const std::array<uint8_t, kHeaderSize> kImageLoader = BuildImageLoader();

}  // namespace

const uint8_t* CodeHeaderTemplate() { return kCodeHeader.data(); }
const uint8_t* ImageLoaderTemplate() { return kImageLoader.data(); }

}  // namespace imagelib
