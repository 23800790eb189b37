// Little-endian field access for the packed on-disk formats.
#pragma once
#include <cstdint>
#include <cstring>

#include "imagelib/image.h"

namespace imagelib {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline bool Matches(const uint8_t* p, const char* text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// The "." and ".." entries that open a new folder's first cluster: the
// folder's own first cluster and its parent's (0 for the root).
inline void WriteFolderStart(uint8_t* block, uint16_t self, uint16_t parent) {
    std::memcpy(block, ".          ", 11);
    block[11] = kAttrDirectory;
    Put16(block + 26, self);
    std::memcpy(block + 32, "..         ", 11);
    block[32 + 11] = kAttrDirectory;
    Put16(block + 32 + 26, parent);
}

// Boot sector parameter block offsets (FAT standard).
namespace bpb {
inline constexpr size_t kBytesPerSector = 11, kSectorsPerCluster = 13, kReservedSectors = 14, kFatCount = 16,
                        kRootEntries = 17, kTotalSectors = 19, kMedia = 21, kSectorsPerFat = 22,
                        kSectorsPerTrack = 24, kHeads = 26;
}

}  // namespace imagelib
