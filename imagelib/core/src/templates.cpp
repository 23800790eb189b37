// The two built-in header templates. Their real-mode part is, for now, a
// small stub of our own: it prints that the boot code is not included and
// gives control back to the BIOS with INT 18h, so a client that fetches such
// an image goes on to its next boot device instead of hanging.
#include <array>
#include <cstring>

#include "bytes.h"
#include "imagelib/image.h"

namespace imagelib {
namespace {

// Position-independent 16-bit code (nasm):
//         push cs
//         pop  ds
//         call next
// next:   pop  si
//         add  si, msg - next     ; msg follows the code
//         cld
// print:  lodsb
//         test al, al
//         jz   done
//         mov  ah, 0x0E           ; teletype output
//         mov  bx, 0x0007
//         int  0x10
//         jmp  print
// done:   int  0x18               ; back to the BIOS: try the next boot device
// halt:   hlt
//         jmp  halt
// msg:    db "...", 13, 10, 0
constexpr uint8_t kStubCode[] = {0x0e, 0x1f, 0xe8, 0x00, 0x00, 0x5e, 0x83, 0xc6, 0x18, 0xfc,
                                 0xac, 0x84, 0xc0, 0x74, 0x09, 0xb4, 0x0e, 0xbb, 0x07, 0x00,
                                 0xcd, 0x10, 0xeb, 0xf2, 0xcd, 0x18, 0xf4, 0xeb, 0xfd};
constexpr char kStubMessage[] = "Boot code is not included in this image.\r\n";

void PutStub(uint8_t* at) {
    std::memcpy(at, kStubCode, sizeof kStubCode);
    std::memcpy(at + sizeof kStubCode, kStubMessage, sizeof kStubMessage);  // with its NUL
}

std::array<uint8_t, kHeaderSize> BuildCodeHeader() {
    using namespace code_header;
    std::array<uint8_t, kHeaderSize> t{};
    uint8_t* p = t.data();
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
    PutStub(p + kCode);
    // Bytes 510 and 511 stay zero: 55 AA there would make the file a bare
    // NetWare volume when it is identified.
    return t;
}

std::array<uint8_t, kHeaderSize> BuildImageLoader() {
    using namespace image_loader;
    std::array<uint8_t, kHeaderSize> t{};
    uint8_t* p = t.data();
    p[0] = 0xEB;
    p[1] = uint8_t(kCode - 2);
    p[2] = 0x90;
    std::memcpy(p + kOemName, "Halvoran", 8);
    std::memcpy(p + kSignature, "KSLOADER", 8);
    Put16(p + kVersion, kLoaderVersion);
    Put16(p + kDiskImageOffset, uint16_t(kHeaderSize));
    p[kPreOS] = 0;
    const char banner[] = "Ovalgate image loader";
    std::memcpy(p + kBanner, banner, sizeof banner);
    PutStub(p + kCode);
    // The loader is started like a boot sector and carries its signature.
    p[510] = 0x55;
    p[511] = 0xAA;
    return t;
}

const std::array<uint8_t, kHeaderSize> kCodeHeader = BuildCodeHeader();
const std::array<uint8_t, kHeaderSize> kImageLoader = BuildImageLoader();

}  // namespace

const uint8_t* CodeHeaderTemplate() { return kCodeHeader.data(); }
const uint8_t* ImageLoaderTemplate() { return kImageLoader.data(); }

}  // namespace imagelib
