// Raw diskette access in whole tracks.
//
// Drives A: (0) and B: (1) are device paths from the settings store (machine
// key "Software\Varnel\Ovalgate\Imagewright", values "Diskette A" and
// "Diskette B"; defaults /dev/fd0 and /dev/fd1). Any device or regular file
// that holds a diskette's sectors will do: tests use image files and loop
// devices. A track always starts at sector 1 of a cylinder and head; two heads
// and 512-byte sectors are assumed, as on every diskette format.
#pragma once

#include <cstdint>
#include <string>

#include "imagelib/image.h"

namespace imagelib {

inline constexpr char kImagewrightKey[] = "Software\\Varnel\\Ovalgate\\Imagewright";
// No diskette format has more; a boot sector that says otherwise is not a
// diskette's, and its value would size buffers and offsets.
inline constexpr uint32_t kMaxSectorsPerTrack = 63;

// The device path of drive 0 (A:) or 1 (B:); empty for any other number.
std::string DriveDevicePath(uint32_t drive);

// Opens a diskette's device (a block device or a regular file holding its
// sectors; nothing else); -1 with errno set when it cannot.
int OpenDiskDevice(const std::string& path, bool forWriting);

class DisketteDrive {
public:
    explicit DisketteDrive(UserInterface* ui = nullptr) : ui_(ui) {}
    ~DisketteDrive() { CloseDrive(); }
    DisketteDrive(const DisketteDrive&) = delete;
    DisketteDrive& operator=(const DisketteDrive&) = delete;

    // Opens the drive and takes the sectors per track from its boot sector.
    // Reading opens the device read-only, so a write-protected diskette can
    // still be copied. False (no message) when it cannot be opened or its
    // boot sector cannot be read or names an impossible track size.
    bool OpenDrive(uint32_t drive, bool forWriting = false);
    bool OpenPath(const std::string& devicePath, bool forWriting);
    void CloseDrive();
    bool IsOpen() const { return fd_ >= 0; }
    uint32_t sectorsPerTrack() const { return sectorsPerTrack_; }

    // count sectors from sector 1 of (cylinder, head). A failed or short
    // transfer shows "ReadFile failed: %lu" ("Read floppy") or "WriteFile
    // failed: %lu" ("Write floppy") with the error number, and gives false.
    bool ReadTrack(uint32_t cylinder, uint32_t head, uint32_t count, uint8_t* buffer);
    bool WriteTrack(uint32_t cylinder, uint32_t head, uint32_t count, const uint8_t* buffer);

    // Makes the written tracks reach the diskette; false (shown) when they did not.
    bool Flush();

    // The diskette's first sector, tried twice. Opens the drive for the read
    // when this object has none open.
    bool ReadBootSector(uint32_t drive, uint8_t* buffer);

private:
    bool ReadSectorZero(uint8_t* buffer);
    void TransferFailed(const char* format, const char* caption, int err);

    UserInterface* ui_;
    int fd_ = -1;
    uint32_t sectorsPerTrack_ = 0;
};

// Asks for a diskette of imageKB until one is in the drive (yes) or the user
// cancels (no).
bool CheckDisketteSize(UserInterface* ui, uint32_t drive, uint32_t imageKB);

// Writes the volume that starts at volumeOffset of the image file onto the
// diskette, cylinder by cylinder, with the geometry of the volume's boot
// sector (bootSector, 512 bytes). 0 all written; -11 the drive cannot be
// opened or does not fit the volume's tracks; kIoError when a track or the
// image file failed (each failure shown; the copy goes on with the next track).
int WriteImageToDiskette(UserInterface* ui, ProgressSink* progress, int imageFd, uint64_t volumeOffset,
                         const uint8_t* bootSector, uint32_t drive);

// The image view's command: check the diskette's size, then write. 0 done,
// -4 cancelled at the size check, else WriteImageToDiskette's result.
int MakeDisketteFromImage(ImageContext& context, UserInterface* ui, ProgressSink* progress, uint32_t drive);

}  // namespace imagelib
