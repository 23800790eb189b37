// Raw diskette I/O: whole tracks through the drive's device file.
#include "imagelib/diskette.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "platform/reg.h"

namespace imagelib {

// Finds the device or file behind a drive letter and moves whole tracks between it and memory. A
// path, either the stored setting or the default, is opened and checked, then sector zero supplies
// the track size that scales each later offset, so a track can be read or written only after a
// successful open. Copying an image goes the same way: the diskette's capacity is compared first,
// then the volume is written cylinder by cylinder and flushed. Failures come back as return
// values, and messages appear only when a user interface was given.
std::string DriveDevicePath(uint32_t drive) {
    if (drive > 1) return {};
    std::string path = drive == 0 ? "/dev/fd0" : "/dev/fd1";
    reg::Key key;
    if (reg::Key::Open(reg::HKEY_LOCAL_MACHINE, kImagewrightKey, key) == reg::ERROR_SUCCESS) {
        std::string stored;
        if (key.GetString(drive == 0 ? "Diskette A" : "Diskette B", stored) == reg::ERROR_SUCCESS && !stored.empty())
            path = stored;
    }
    return path;
}

namespace {

// Reads or writes exactly size bytes at offset; a short transfer is an error
// (EIO when the device gave no reason: it ended early).
bool FullTransfer(int fd, uint64_t offset, uint8_t* data, size_t size, bool write, int* err) {
    // pread and pwrite may move fewer bytes than asked, so done advances both the buffer and the
    // file offset until size is reached. An interrupted call is repeated without losing progress.
    // err is set only on failure.
    size_t done = 0;
    while (done < size) {
        ssize_t n = write ? pwrite(fd, data + done, size - done, off_t(offset + done))
                          : pread(fd, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *err = n < 0 ? errno : (write ? ENOSPC : EIO);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

// Returns a descriptor that the caller must close, or -1. An empty path, which is what a drive
// number above 1 yields, is refused before any open.
int OpenDiskDevice(const std::string& path, bool forWriting) {
    if (path.empty()) return -1;
    // O_NONBLOCK keeps a FIFO named by mistake from blocking the open.
    int fd = open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    // The check is on the opened descriptor, so it describes the very object that will be used.
    // Only block devices and regular files pass. errno is set after close, which could change it,
    // because callers show it to the user.
    if (fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    // Non-blocking mode was needed only for the open; the transfers that follow use ordinary
    // blocking I/O.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool DisketteDrive::OpenDrive(uint32_t drive, bool forWriting) {
    return OpenPath(DriveDevicePath(drive), forWriting);
}

// Any device already held is closed first. On failure the object ends up closed, with a track size
// of 0.
bool DisketteDrive::OpenPath(const std::string& devicePath, bool forWriting) {
    CloseDrive();
    fd_ = OpenDiskDevice(devicePath, forWriting);
    if (fd_ < 0) return false;
    uint8_t sector[kSectorSize];
    if (!ReadSectorZero(sector)) {
        CloseDrive();
        return false;
    }
    // The value comes from the diskette itself and later multiplies every track offset, so zero
    // and oversized values are refused before it is stored.
    uint32_t spt = Get16(sector + bpb::kSectorsPerTrack);
    if (spt == 0 || spt > kMaxSectorsPerTrack) {
        CloseDrive();
        return false;
    }
    sectorsPerTrack_ = spt;
    return true;
}

void DisketteDrive::CloseDrive() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    sectorsPerTrack_ = 0;
}

bool DisketteDrive::ReadSectorZero(uint8_t* buffer) {
    int err = 0;
    return FullTransfer(fd_, 0, buffer, kSectorSize, false, &err);
}

// format must take exactly one unsigned long. Without a user interface the failure is silent here,
// and the caller's false result is the only sign.
void DisketteDrive::TransferFailed(const char* format, const char* caption, int err) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(err));
    if (ui_) ui_->ShowMessage(caption, text, Icon::Error);
}

// count may be less than a full track, but reading starts at the track's first sector. A closed
// drive is refused, and so is one opened only for its boot sector, since its track size is still
// 0.
bool DisketteDrive::ReadTrack(uint32_t cylinder, uint32_t head, uint32_t count, uint8_t* buffer) {
    if (fd_ < 0 || head > 1 || count == 0 || count > sectorsPerTrack_) return false;
    // Tracks lie in the order cylinder 0 head 0, cylinder 0 head 1, cylinder 1 head 0. With 18
    // sectors per track, cylinder 5 head 1 is track 11 and starts at 11 * 18 * 512 = 101376.
    uint64_t offset = (uint64_t(cylinder) * 2 + head) * sectorsPerTrack_ * kSectorSize;
    int err = 0;
    if (FullTransfer(fd_, offset, buffer, size_t(count) * kSectorSize, false, &err)) return true;
    TransferFailed("ReadFile failed: %lu", "Read floppy", err);
    return false;
}

bool DisketteDrive::WriteTrack(uint32_t cylinder, uint32_t head, uint32_t count, const uint8_t* buffer) {
    if (fd_ < 0 || head > 1 || count == 0 || count > sectorsPerTrack_) return false;
    uint64_t offset = (uint64_t(cylinder) * 2 + head) * sectorsPerTrack_ * kSectorSize;
    int err = 0;
    // The cast only fits the shared helper's signature: when writing, it hands the buffer to
    // pwrite, which does not modify it.
    if (FullTransfer(fd_, offset, const_cast<uint8_t*>(buffer), size_t(count) * kSectorSize, true, &err))
        return true;
    TransferFailed("WriteFile failed: %lu", "Write floppy", err);
    return false;
}

bool DisketteDrive::Flush() {
    if (fd_ < 0) return false;
    if (fsync(fd_) == 0 || errno == EINVAL) return true;  // EINVAL: nothing to sync on this kind of file
    TransferFailed("WriteFile failed: %lu", "Write floppy", errno);
    return false;
}

// drive matters only when nothing is open yet; otherwise the device already held is read and stays
// open.
bool DisketteDrive::ReadBootSector(uint32_t drive, uint8_t* buffer) {
    bool opened = false;
    if (fd_ < 0) {
        // The boot sector is at the start of the device whatever the
        // geometry, so it is read without asking for a sane track size.
        fd_ = OpenDiskDevice(DriveDevicePath(drive), false);
        if (fd_ < 0) return false;
        opened = true;
    }
    // A failed first read gets one more try, again from offset 0.
    bool ok = ReadSectorZero(buffer) || ReadSectorZero(buffer);
    if (opened) CloseDrive();
    return ok;
}

// Each pass uses a new probe, so a diskette swapped before Retry is opened and read afresh.
// Without a user interface the first mismatch or read failure ends the loop with false.
bool CheckDisketteSize(UserInterface* ui, uint32_t drive, uint32_t imageKB) {
    for (;;) {
        uint8_t sector[kSectorSize];
        DisketteDrive probe(ui);
        std::string text;
        if (probe.ReadBootSector(drive, sector)) {
            // For example, 512 bytes * 2880 sectors / 1024 = 1440 KB. The product is taken in 64
            // bits because two 16-bit fields can nearly fill 32.
            uint32_t kb = uint32_t(uint64_t(Get16(sector + bpb::kBytesPerSector)) * Get16(sector + bpb::kTotalSectors) /
                                   1024);
            if (kb == imageKB) return true;
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "Error:\nIncorrect disk type in drive.\n\nMake sure there is a %uK\ndisk in the drive.",
                          imageKB);
            text = buf;
        } else {
            text = "Error:\nUnable to read floppy disk.\n\nMake sure there is a blank\nformatted disk in the drive.";
        }
        if (!ui || ui->Ask("Create Floppy Disk", text, Icon::Error, Buttons::RetryCancel) != Answer::Retry)
            return false;
    }
}

int WriteImageToDiskette(UserInterface* ui, ProgressSink* progress, int imageFd, uint64_t volumeOffset,
                         const uint8_t* bootSector, uint32_t drive) {
    uint32_t spt = Get16(bootSector + bpb::kSectorsPerTrack);
    uint32_t bytesPerSector = Get16(bootSector + bpb::kBytesPerSector);
    uint32_t totalSectors = Get16(bootSector + bpb::kTotalSectors);
    // The volume's values decide the buffer and the loop: check them first.
    if (spt == 0 || spt > kMaxSectorsPerTrack || bytesPerSector != kSectorSize) return -11;
    // With 18 sectors per track, a cylinder is 18 * 512 * 2 = 18432 bytes, and 2880 sectors make
    // 2880 / 18 / 2 = 80 cylinders.
    uint32_t cylinderBytes = spt * bytesPerSector * 2;
    uint32_t cylinders = totalSectors / spt / 2;
    struct stat st {};
    if (fstat(imageFd, &st) != 0) return kIoError;
    uint64_t fileSize = uint64_t(st.st_size);

    DisketteDrive disk(ui);
    if (!disk.OpenDrive(drive, true)) {
        if (ui)
            ui->ShowMessage("Create Floppy Disk",
                            "Error:\nUnable to open the floppy disk drive " + DriveDevicePath(drive) + ".\n" +
                                std::strerror(errno ? errno : EIO),
                            Icon::Error);
        return -11;
    }
    // Writing tracks of one size where the diskette has another would scatter them.
    if (disk.sectorsPerTrack() != spt) {
        if (ui)
            ui->ShowMessage("Create Floppy Disk", "Error:\nThe disk in the drive has another track size than the image.",
                            Icon::Error);
        return -11;
    }
    std::vector<uint8_t> cylinder(cylinderBytes, 0);
    uint64_t written = 0;
    // A failed track does not stop the copy: the remaining ones are still attempted, and the
    // result is kIoError at the end.
    bool allWritten = true;
    for (uint32_t i = 0; i < cylinders; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "Copying track %u", i);
        // A file under 100 bytes gives 0 here, which would divide by zero below. For 1474560 bytes
        // it is 14745, so after 40 cylinders (737280 bytes) the progress is 50.
        uint64_t hundredth = fileSize / 100;
        if (progress) progress->Report(text, hundredth ? unsigned(std::min<uint64_t>(100, written / hundredth)) : 0);
        // Past the end of the image file the volume is free space: zeros.
        std::fill(cylinder.begin(), cylinder.end(), 0);
        uint64_t at = volumeOffset + uint64_t(i) * cylinderBytes;
        size_t got = 0;
        while (got < cylinderBytes) {
            ssize_t n = pread(imageFd, cylinder.data() + got, cylinderBytes - got, off_t(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (ui)
                    ui->ShowMessage("Create Floppy Disk",
                                    std::string("Error:\nUnable to read the image file.\n") + std::strerror(errno),
                                    Icon::Error);
                return kIoError;
            }
            // At the end of the file the rest of the buffer keeps the zeros filled in above.
            if (n == 0) break;
            got += size_t(n);
        }
        // The first half of the buffer is head 0's track and the second half head 1's, the same
        // order in which ReadTrack and WriteTrack compute offsets.
        if (!disk.WriteTrack(i, 0, spt, cylinder.data())) allWritten = false;
        if (!disk.WriteTrack(i, 1, spt, cylinder.data() + cylinderBytes / 2)) allWritten = false;
        written += cylinderBytes;
        // written counts from the start of the volume, while fileSize also includes whatever
        // precedes it, so by this point all volume data in the file has been copied.
        if (written >= fileSize) break;
    }
    // A device may hold writes back; a failure then is a failed write too.
    if (!disk.Flush()) allWritten = false;
    return allWritten ? 0 : kIoError;
}

// The context must already have an image loaded, since its boot sector, descriptor and volume
// offset are used as they stand. The size is computed as in CheckDisketteSize, so equal geometry
// compares equal.
int MakeDisketteFromImage(ImageContext& context, UserInterface* ui, ProgressSink* progress, uint32_t drive) {
    const uint8_t* boot = context.sectorBuffer();
    uint32_t kb = uint32_t(uint64_t(Get16(boot + bpb::kTotalSectors)) * Get16(boot + bpb::kBytesPerSector) / 1024);
    if (!CheckDisketteSize(ui, drive, kb)) return kCancelled;
    return WriteImageToDiskette(ui, progress, context.fileDescriptor(), context.diskImageOffset(), boot, drive);
}

}  // namespace imagelib
