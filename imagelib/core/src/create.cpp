// Image creation from a diskette. The image is built in a temporary file in
// the target's folder and renamed over the target only when everything
// succeeded; any failure removes the temporary file and leaves the old target
// as it was.
#include "imagelib/create.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "imagelib/diskette.h"
#include "imagelib/replace.h"
#include "imagelib/sources.h"

namespace imagelib {
namespace {

constexpr char kCreateFile[] = "Create Image File";
constexpr char kBootSectorUnreadable[] = "Error:\nUnable to read boot\nsector from floppy disk.\n\nPlease check your disk.";

// The Part's text, and what the drive letter stands for here and how to
// point it at a diskette image file: on a machine without a diskette drive
// that is the way to make an image at all.
std::string BootSectorUnreadable(uint32_t drive) {
    std::string device = DriveDevicePath(drive);
    struct stat st {};
    bool missing = device.empty() || stat(device.c_str(), &st) != 0;
    return std::string(kBootSectorUnreadable) + "\n\nDrive " + (drive ? "B:" : "A:") + " is " + device +
           (missing ? " (not found)" : "") +
           ". To create the image from a diskette image file, choose it with \"Diskette file...\" in the create "
           "dialog, or set the machine value \"" + (drive ? "Diskette B" : "Diskette A") +
           "\" (HKLM\\Software\\Varnel\\Ovalgate\\Imagewright) to the file or device.";
}

}  // namespace

std::string CreatingImageText(const std::string& path) {
    std::string shown = path.size() >= 35 ? path.substr(0, 17) + "..." + path.substr(path.size() - 15) : path;
    return "Creating image \"" + shown + "\"";
}

int ImageContext::CreateImageFile(const CreateImageParams& params) {
    CloseImage();
    imagePath_ = params.fileName;
    system_ = params.system == kSystemNetWare ? kSystemNetWare : kSystemTcpip;
    imageOptions_ = params.imageOptions;
    uint64_t kb = uint64_t(params.capacityMB) * 1000;
    capacityKB_ = uint32_t(std::min<uint64_t>(kb, UINT32_MAX));
    diskImageOffset_ = 0;
    currentCluster_ = 0;
    currentPath_ = "\\";
    fatBuffer_.clear();
    directoryBuffer_.clear();
    totalBytes_ = doneBytes_ = 0;

    // The existing target is held, locked, while the new one is built, so
    // that two creations of one target do not interleave.
    int lock = -1;
    struct stat old {};
    bool exists = stat(params.fileName.c_str(), &old) == 0;
    if (exists) {
        lock = open(params.fileName.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (lock < 0 || !S_ISREG(old.st_mode) || flock(lock, LOCK_EX | LOCK_NB) != 0) {
            if (lock >= 0) close(lock);
            Show(kCreateFile,
                 "Error:\nUnable to open existing image.\nThe file maybe in use be another application,\nor the file "
                 "is locked on the server.",
                 Icon::Error);
            return -3;
        }
    }
    size_t slash = params.fileName.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : params.fileName.substr(0, slash);
    if (folder.empty()) folder = "/";
    std::string temp = folder + "/tmpXXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        if (lock >= 0) close(lock);
        Show(kCreateFile, "Error:\nUnable to create temp image file:\n" + temp, Icon::Error);
        return -3;
    }
    AttachFile(fd, params.fileName);
    ioFailed_ = false;

    int result = BuildImage(params.sourceDrive, (imageOptions_ & kOptTrackCopy) != 0);
    // mkstemp made the file private; an image is read by the TFTP server.
    if (result == kOk && fchmod(fd_, exists ? (old.st_mode & 07777) : mode_t(UsualFileMode())) != 0) result = -3;
    if (result == kOk && fsync(fd_) != 0) {
        ReportIoError("write", errno);
        result = -3;
    }
    if (result == kOk && ioFailed_) result = -3;
    CloseImage();
    if (result == kIoError) result = -3;
    if (result == kOk && rename(temp.c_str(), params.fileName.c_str()) != 0) result = -10;
    if (result != kOk) unlink(temp.c_str());
    if (lock >= 0) close(lock);
    fatBuffer_.clear();
    directoryBuffer_.clear();
    return result;
}

int ImageContext::BuildImage(uint32_t drive, bool trackCopy) {
    Progress("Setting up image...", 0);
    DisketteDrive probe(ui_);
    if (!probe.ReadBootSector(drive, sectorBuffer_)) {
        Show("Create image", BootSectorUnreadable(drive), Icon::Error);
        return -6;
    }
    if (!CheckHimemLine(drive)) return kCancelled;
    int result = trackCopy ? CopyDisketteTracks(drive) : CopyDisketteFiles(drive);
    Progress("Closing image...", 0);
    return result;
}

// DOS's HIMEM.SYS tests all memory at start unless told not to, and so
// overwrites the image that the boot ROM left in the client's memory.
bool ImageContext::CheckHimemLine(uint32_t drive) {
    if (system_ != kSystemTcpip) return true;
    DisketteSource disk;
    std::vector<uint8_t> data;
    if (!disk.Open(drive) || !disk.ReadRootFile("CONFIG.SYS", 65535, &data)) return true;
    std::string text(data.begin(), std::find(data.begin(), data.end(), uint8_t(0)));
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    size_t himem = text.find("HIMEM.SYS");
    if (himem == std::string::npos || text.find("/TESTMEM:OFF", himem) != std::string::npos) return true;
    return Ask(kCreateFile,
               "Warning:\nThe HIMEM.SYS line in the CONFIG.SYS file does not have the /TESTMEM:OFF parameter.  "
               "Without this parameter the boot image file may get overwritten when it is in client PC memory and "
               "may not function properly.",
               Icon::Warning, Buttons::OkCancel) != Answer::Cancel;
}

int ImageContext::ApplyExtendedCapacity() {
    if (capacityKB_ == 0) return kOk;
    if (capacityKB_ < 2000 || capacityKB_ > 16000) return -15;
    uint32_t kb = capacityKB_;
    uint8_t* s = sectorBuffer_;
    uint32_t spc = kb <= 7000 ? 4 : kb <= 14000 ? 8 : 16;
    uint32_t total = (2 * kb + (2 * kb) % 48) & 0xFFFF;
    uint32_t c = total / spc;
    s[bpb::kSectorsPerCluster] = uint8_t(spc);
    Put16(s + bpb::kRootEntries, 240);
    Put16(s + bpb::kSectorsPerTrack, 48);
    Put16(s + bpb::kTotalSectors, uint16_t(total));
    Put16(s + bpb::kSectorsPerFat, uint16_t((c + c / 2) / 512 + 1));
    return kOk;
}

int ImageContext::FormatEmptyVolume() {
    int result = ApplyExtendedCapacity();
    if (result != kOk) return result;
    if (!ComputeGeometry()) {
        Show("Create image", kBootSectorUnreadable, Icon::Error);
        return -6;
    }
    fatBuffer_.assign(fatBytes_, 0);
    directoryBuffer_.assign(directoryBytes_, 0);
    directorySize_ = directoryBytes_;
    directoryChainBytes_ = 0;
    currentCluster_ = 0;
    fatBuffer_[0] = sectorBuffer_[bpb::kMedia];
    fatBuffer_[1] = 0xFF;
    fatBuffer_[2] = 0xFF;
    bool ok = true;
    if (system_ == kSystemNetWare)
        ok = (imageOptions_ & kOptNetWareLoader) ? WriteImageLoader() : ((diskImageOffset_ = 0), true);
    else
        ok = WriteCodeHeader();
    uint64_t at = diskImageOffset_;
    ok = ok && WriteAt(at, sectorBuffer_, kSectorSize) && WriteAt(at + kSectorSize, fatBuffer_.data(), fatBytes_) &&
         WriteAt(at + kSectorSize + fatBytes_, fatBuffer_.data(), fatBytes_) &&
         WriteAt(at + kSectorSize + 2 * uint64_t(fatBytes_), directoryBuffer_.data(), directoryBytes_);
    // The file holds the whole volume from the start, as a diskette does:
    // tools that check a volume (fsck.fat, mtools) read up to its last
    // sector, and free clusters read as zeros.
    uint64_t end = at + uint64_t(Get16(sectorBuffer_ + bpb::kTotalSectors)) * kSectorSize;
    if (ok && ftruncate(fd_, off_t(end)) != 0) {
        ReportIoError("write", errno);
        ok = false;
    }
    return ok ? kOk : kIoError;
}

int ImageContext::CopyDisketteFiles(uint32_t drive) {
    int result = FormatEmptyVolume();
    if (result != kOk) return result;
    DisketteSource disk;
    if (!disk.Open(drive)) {
        Show("Create image", BootSectorUnreadable(drive), Icon::Error);
        return -6;
    }
    if (disk.root().empty()) {
        Show(kCreateFile, "There are no files on the floppy disk.", Icon::Error);
        return kCancelled;
    }
    bool bootable = std::any_of(disk.root().begin(), disk.root().end(),
                                [](const SourceItem& item) { return (item.attributes & kAttrSystem) != 0; });
    if (!bootable && Ask(kCreateFile, "This does not appear to be a bootable disk.\nDo you want to continue?",
                         Icon::Question, Buttons::YesNo) != Answer::Yes)
        return kCancelled;
    // The diskette's label names the volume in the image too (the boot
    // sector, copied whole, names it already).
    if (disk.volumeLabel().size() == 32) {
        std::memcpy(directoryBuffer_.data(), disk.volumeLabel().data(), 32);
        Put16(directoryBuffer_.data() + 26, 0);
        Put32(directoryBuffer_.data() + 28, 0);
    }
    std::string pattern = std::string(1, char('A' + drive)) + ":\\*.*";
    result = AddFileList(disk, "", {pattern});
    if (!FlushImage() && result == kOk) result = kIoError;
    return result;
}

int ImageContext::CopyDisketteTracks(uint32_t drive) {
    bool ok = true;
    if (system_ == kSystemNetWare)
        ok = (imageOptions_ & kOptNetWareLoader) ? WriteImageLoader() : ((diskImageOffset_ = 0), true);
    else
        ok = WriteCodeHeader();
    if (!ok) return kIoError;
    uint32_t spt = Get16(sectorBuffer_ + bpb::kSectorsPerTrack);
    uint32_t total = Get16(sectorBuffer_ + bpb::kTotalSectors);
    bool sane = spt != 0 && spt <= kMaxSectorsPerTrack && Get16(sectorBuffer_ + bpb::kBytesPerSector) == kSectorSize;
    uint32_t cylinders = sane ? total / spt / 2 : 0;
    if (cylinders != 40 && cylinders != 80) {
        Show(kCreateFile, "Error:\nUnrecognized disk size.", Icon::Error);
        return -2;
    }
    DisketteDrive disk(ui_);
    if (!disk.OpenDrive(drive) || disk.sectorsPerTrack() != spt) return -11;
    size_t trackBytes = size_t(spt) * kSectorSize;
    std::vector<uint8_t> track(trackBytes);
    for (uint32_t cylinder = 0; cylinder < cylinders; ++cylinder) {
        char text[32];
        std::snprintf(text, sizeof text, "Copying track %u", cylinder);
        Progress(text, cylinder * 100 / cylinders);
        for (uint32_t head = 0; head < 2; ++head) {
            // A track that cannot be read fails the copy: a shorter image
            // would look complete and boot into missing sectors.
            if (!disk.ReadTrack(cylinder, head, spt, track.data())) return -11;
            if (!WriteAt(diskImageOffset_ + (uint64_t(cylinder) * 2 + head) * trackBytes, track.data(), trackBytes))
                return kIoError;
        }
    }
    return kOk;
}

}  // namespace imagelib
