// Boot image headers: identification, upgrade of older headers, writing
// headers from the image options, system and option switches, and moving the
// volume inside the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "imagelib/image.h"
#include "imagelib/replace.h"

namespace imagelib {
namespace {

constexpr char kEditImage[] = "Edit Image";
constexpr char kNewerFormat[] = "This image file is a newer format then this version of Imagewright supports.";

uint8_t PreOSByte(uint32_t options) {
    if (!(options & kOptPreOS)) return 0;
    return (options & kOptNoBanner) ? 3 : 1;
}

// Where a header says its volume starts: a whole sector past the first one.
// The value comes from the file, so anything else is refused before it is used.
bool PlausibleVolumeOffset(uint32_t offset) { return offset >= kSectorSize && offset % kSectorSize == 0; }

}  // namespace

bool ImageContext::ReadFirstSector() { return ReadAt(0, sectorBuffer_, kSectorSize); }

// An older header is only upgraded when the volume it points at is one the
// engine can use: the move and the new header are written only after this.
bool ImageContext::ValidVolumeAt(uint64_t offset) {
    if (!PlausibleVolumeOffset(uint32_t(offset))) return false;
    if (offset + kSectorSize > FileSize()) return false;
    uint8_t saved[kSectorSize];
    std::memcpy(saved, sectorBuffer_, kSectorSize);
    bool ok = ReadAt(offset, sectorBuffer_, kSectorSize) && Get16(sectorBuffer_ + 510) == 0xAA55 && ComputeGeometry();
    std::memcpy(sectorBuffer_, saved, kSectorSize);
    return ok;
}

int ImageContext::IdentifyImage() {
    imageOptions_ = 0;
    system_ = kSystemNone;
    diskImageOffset_ = 0;
    if (!ReadFirstSector()) return 0;
    const uint8_t* s = sectorBuffer_;

    int upgraded = -1;
    if (Matches(s + code_header::kTypeLabel, "TCP/IP image"))
        upgraded = UpgradeCodeHeader();
    else if (Matches(s + 2, "BootP") || Matches(s + 2, "KSAPI"))
        upgraded = UpgradeOldTcpipHeader();
    if (upgraded == 0) return 0;
    if (upgraded == 1) {
        system_ = kSystemTcpip;
        diskImageOffset_ = Get16(s + code_header::kDiskImageOffset);
    }

    if (Matches(s + image_loader::kSignature, "KSLOADER")) {
        if (!UpgradeImageLoader()) return 0;
        imageOptions_ |= kOptNetWareLoader;
        diskImageOffset_ = Get16(s + image_loader::kDiskImageOffset);
        system_ = kSystemNetWare;
        uint8_t preOS = s[image_loader::kPreOS];
        if (preOS) imageOptions_ |= kOptPreOS;
        if (preOS & 2) imageOptions_ |= kOptNoBanner;
    }

    if (Get16(s + 510) == 0xAA55) {
        system_ = kSystemNetWare;
        // Without a loader the first sector is the volume's own boot sector.
        if (!(imageOptions_ & kOptNetWareLoader)) {
            imageOptions_ = 0;
            diskImageOffset_ = 0;
        }
    }

    if (system_ == kSystemNone) {
        Invalid();
        return 0;
    }
    if (system_ == kSystemTcpip) {
        uint8_t preOS = s[code_header::kPreOS];
        if (preOS) imageOptions_ |= kOptPreOS;
        if (preOS & 2) imageOptions_ |= kOptNoBanner;
        if (s[code_header::kWriteProtected] == 0) imageOptions_ |= kOptWritable;
        if (s[code_header::kKeep] & 1) imageOptions_ |= kOptKeepUndi;
        if (s[code_header::kKeep] & 2) imageOptions_ |= kOptKeepBaseCode;
    }
    if (diskImageOffset_ != 0) {
        if (!PlausibleVolumeOffset(diskImageOffset_)) {
            Invalid();
            return 0;
        }
        if (!ReadAt(diskImageOffset_, sectorBuffer_, kSectorSize)) return 0;
    }
    if (Get16(sectorBuffer_ + 510) == 0xAA55) return 1;
    Invalid();
    return 0;
}

int ImageContext::UpgradeCodeHeader() {
    using namespace code_header;
    uint16_t version = Get16(sectorBuffer_ + kVersion);
    if (version == kCodeHeaderVersion) return 1;
    if (version > kCodeHeaderVersion) {
        Show(kEditImage, kNewerFormat, Icon::Error);
        return 0;
    }
    uint32_t oldOffset = Get16(sectorBuffer_ + kDiskImageOffset);
    if (!ValidVolumeAt(oldOffset)) {
        Invalid();
        return 0;
    }
    if (Ask(kEditImage,
            "This image file has an older code header, the header will be updated to the latest version.\n\n"
            "If you wish to edit this image without updating it, please use an older version of Imagewright.",
            Icon::Error, Buttons::OkCancel) != Answer::Ok)
        return 0;
    uint8_t kept[3];
    std::memcpy(kept, sectorBuffer_ + kPreOS, 3);
    bool moved = MoveImageData(oldOffset, kHeaderSize, [&] {
        std::memcpy(workBuffer_.data(), CodeHeaderTemplate(), kHeaderSize);
        std::memcpy(workBuffer_.data() + kPreOS, kept, 3);
        diskImageOffset_ = kHeaderSize;
        return WriteAt(0, workBuffer_.data(), kHeaderSize);
    });
    return moved && ReadFirstSector() ? 1 : 0;
}

int ImageContext::UpgradeOldTcpipHeader() {
    uint32_t oldOffset = Get16(sectorBuffer_ + code_header::kDiskImageOffset);
    if (!ValidVolumeAt(oldOffset)) {
        Invalid();
        return 0;
    }
    if (Ask(kEditImage,
            "This image file is an older format and must be upgraded before you can view it with Imagewright.\n"
            "Do you want to upgrade this image?",
            Icon::Error, Buttons::YesNo) != Answer::Yes)
        return 0;
    bool moved = MoveImageData(oldOffset, kHeaderSize, [this] { return WriteCodeHeader(); });
    return moved && ReadFirstSector() ? 1 : 0;
}

int ImageContext::UpgradeImageLoader() {
    uint16_t version = Get16(sectorBuffer_ + image_loader::kVersion);
    if (version == kLoaderVersion) return 1;
    if (version > kLoaderVersion) {
        Show(kEditImage, kNewerFormat, Icon::Error);
        return 0;
    }
    // Older loaders are 2048 bytes long, with the volume right behind them.
    constexpr uint32_t kOldLoaderSize = 2048;
    if (!ValidVolumeAt(kOldLoaderSize)) {
        Invalid();
        return 0;
    }
    if (Ask(kEditImage,
            "This image file is an older format and must be upgraded before you can view it with Imagewright.  "
            "Do you want to upgrade this image?",
            Icon::Error, Buttons::YesNo) != Answer::Yes)
        return 0;
    // The new loader's parameter block is the old loader's, still in the sector buffer.
    bool moved = MoveImageData(kOldLoaderSize, kHeaderSize, [this] { return WriteImageLoader(); });
    return moved && ReadFirstSector() ? 1 : 0;
}

uint32_t ImageContext::LoadSizeKB(uint32_t n) const {
    // The client loads the volume up to the end of cluster n. With 512-byte
    // clusters this is the long-standing formula, which adds one KB to the
    // rounded-down size. With larger clusters that formula counted only the
    // first 512 bytes of cluster n; here the whole cluster counts.
    int64_t fixedPart = int64_t(directoryBytes_) + 2 * int64_t(fatBytes_);
    int64_t kb;
    if (clusterBytes_ <= kSectorSize) {
        kb = ((int64_t(n) - 2) * clusterBytes_ + fixedPart + 1024) / 1024 + 1;
    } else {
        int64_t end = kSectorSize + fixedPart + (int64_t(n) - 1) * clusterBytes_;  // end of cluster n
        kb = (end + 1023) / 1024;
    }
    if (kb < 1) kb = 1;
    if (kb > 0xFFFF) kb = 0xFFFF;
    return uint32_t(kb);
}

bool ImageContext::WriteCodeHeader() {
    using namespace code_header;
    uint8_t* h = workBuffer_.data();
    std::memcpy(h, CodeHeaderTemplate(), kHeaderSize);
    diskImageOffset_ = kHeaderSize;
    h[kPreOS] = PreOSByte(imageOptions_);
    h[kWriteProtected] = (imageOptions_ & kOptWritable) ? 0 : 1;
    if (imageOptions_ & (kOptKeepUndi | kOptKeepBaseCode)) {
        std::memcpy(h + kSignature, "KSAPI", 5);
        h[kKeep] = (imageOptions_ & kOptKeepBaseCode) ? 3 : 1;
    } else {
        std::memcpy(h + kSignature, "TCPIP", 5);
    }
    // A track copy is never flushed, so its size is set here, for the whole volume.
    if ((imageOptions_ & kOptTrackCopy) && ComputeGeometry()) {
        Put16(h + kLoadSizeKB, uint16_t(LoadSizeKB(clusterBytes_ <= kSectorSize ? clusterLimit_ : clusterLimit_ + 1)));
        Put16(h + kSectorsPerTrack, Get16(sectorBuffer_ + bpb::kSectorsPerTrack));
    }
    return WriteAt(0, h, kHeaderSize);
}

bool ImageContext::WriteImageLoader() {
    using namespace image_loader;
    uint8_t* h = workBuffer_.data();
    std::memcpy(h, ImageLoaderTemplate(), kHeaderSize);
    diskImageOffset_ = kHeaderSize;
    h[kPreOS] = PreOSByte(imageOptions_);
    std::memcpy(h + kBpb, sectorBuffer_ + kBpb, kBpbSize);
    return WriteAt(0, h, kHeaderSize);
}

bool ImageContext::UpdateHeaderSize() {
    if (system_ != kSystemTcpip) return true;
    uint8_t* h = workBuffer_.data();
    if (!ReadAt(0, h, kSectorSize)) return false;
    PatchHeaderSize(h);
    return WriteAt(0, h, kSectorSize);
}

void ImageContext::PatchHeaderSize(uint8_t* h) const {
    using namespace code_header;
    uint32_t n;
    if (imageOptions_ & kOptWritable) {
        // The whole volume: every cluster the client may write to.
        n = clusterBytes_ <= kSectorSize ? clusterLimit_ : clusterLimit_ + 1;
        h[kWriteProtected] = 0;
    } else {
        n = HighestUsedCluster();
        h[kWriteProtected] = 1;
    }
    Put16(h + kLoadSizeKB, uint16_t(LoadSizeKB(n)));
    Put16(h + kSectorsPerTrack, Get16(sectorBuffer_ + bpb::kSectorsPerTrack));
}

uint32_t ImageContext::GetHeaderVersion() {
    uint8_t h[kSectorSize];
    if (diskImageOffset_ == 0 || !ReadAt(0, h, kSectorSize)) return 0;
    if (system_ == kSystemNetWare) return Get16(h + image_loader::kVersion);
    return (uint32_t(h[code_header::kBuild]) << 16) + Get16(h + code_header::kVersion);
}

bool ImageContext::MoveImageData(uint64_t from, uint64_t to, const std::function<bool()>& writeHeader) {
    if (from == to && !writeHeader) return true;
    // The moved volume and its new header are written to a new file beside
    // the image, which replaces it only when complete: a move interrupted
    // half-way, by a crash or a full disk, leaves the old image whole.
    ReplacementFile next;
    if (!next.Create(imagePath_)) {
        ReportIoError("replace", errno);
        return false;
    }
    struct stat opened {}, named {};
    if (fstat(fd_, &opened) != 0 || stat(next.path().c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        Show("Error", "Error:\nThe image file was moved or replaced by another program; it was not changed.",
             Icon::Error);
        return false;
    }
    uint64_t size = FileSize();
    uint64_t length = size > from ? size - from : 0;
    // The bytes in front of the volume stay until the caller's header
    // replaces them; a gap opened by the move reads as zeros.
    uint64_t kept = std::min({from, to, size});
    if (to + length > 0) {
        // Room for the whole new file first, so that a full disk shows
        // before anything is copied.
        int err = posix_fallocate(next.fd(), 0, off_t(to + length));
        if (err != 0) {
            ReportIoError("write", err == ENOSPC || err == EFBIG ? 0 : err);
            return false;
        }
    }
    int err = CopyBytes(fd_, 0, next.fd(), 0, kept, workBuffer_.data(), kWorkBufferSize);
    if (err == 0) err = CopyBytes(fd_, from, next.fd(), to, length, workBuffer_.data(), kWorkBufferSize);
    if (err != 0) {
        ReportIoError("write", err == ENOSPC ? 0 : err);
        return false;
    }
    int old = fd_;
    fd_ = next.fd();  // the header goes into the new file
    bool ok = !writeHeader || writeHeader();
    if (ok && !next.Commit()) {
        ReportIoError("replace", errno);
        ok = false;
    }
    if (!ok) {
        fd_ = old;
        return false;
    }
    close(old);
    fd_ = next.Release();
    return true;
}

bool ImageContext::InsertCodeHeader() {
    return MoveImageData(diskImageOffset_, kHeaderSize, [this] {
        if (!WriteAt(0, CodeHeaderTemplate(), kHeaderSize)) return false;
        diskImageOffset_ = kHeaderSize;
        system_ = kSystemTcpip;
        imageOptions_ = 0;
        return UpdateHeaderSize();
    });
}

bool ImageContext::RemoveHeader() {
    if (!MoveImageData(diskImageOffset_, 0)) return false;
    diskImageOffset_ = 0;
    return true;
}

int ImageContext::SetImageSystem(uint32_t newSystem) {
    if (newSystem == system_) return 0;
    bool ok = newSystem == kSystemNetWare ? RemoveHeader() : InsertCodeHeader();
    int loaded = LoadImage();
    return ok ? loaded : 1;
}

int ImageContext::SetImageOptions(uint32_t newOptions) {
    bool ok = system_ == kSystemNetWare ? SetNetWareOptions(newOptions) : SetTcpipOptions(newOptions);
    int loaded = LoadImage();
    return ok ? loaded : 1;
}

bool ImageContext::SetNetWareOptions(uint32_t newOptions) {
    newOptions &= 0xFF;
    if (newOptions & kOptPreOS) newOptions |= kOptNetWareLoader;
    bool wanted = newOptions & kOptNetWareLoader;
    bool present = (imageOptions_ & kOptNetWareLoader) && diskImageOffset_ != 0;
    uint8_t* h = workBuffer_.data();
    if (wanted && !present) {
        // The loader's parameter block is the volume's; build it before the
        // move reuses the work buffer.
        uint8_t header[kHeaderSize];
        std::memcpy(header, ImageLoaderTemplate(), kHeaderSize);
        header[image_loader::kPreOS] = PreOSByte(newOptions);
        std::memcpy(header + image_loader::kBpb, sectorBuffer_ + image_loader::kBpb, image_loader::kBpbSize);
        if (!MoveImageData(diskImageOffset_, kHeaderSize, [&] { return WriteAt(0, header, kHeaderSize); }))
            return false;
        diskImageOffset_ = kHeaderSize;
        return true;
    }
    if (present && !wanted) {
        if (!MoveImageData(diskImageOffset_, 0)) return false;
        diskImageOffset_ = 0;
        return true;
    }
    if (!present) return true;
    if (!ReadAt(0, h, kHeaderSize)) return false;
    h[image_loader::kPreOS] = PreOSByte(newOptions);
    return WriteAt(0, h, kHeaderSize);
}

bool ImageContext::SetTcpipOptions(uint32_t newOptions) {
    using namespace code_header;
    uint8_t* h = workBuffer_.data();
    if (!ReadAt(0, h, kHeaderSize)) return false;
    imageOptions_ = newOptions;
    h[kPreOS] = PreOSByte(newOptions);
    if (newOptions & kOptKeepUndi) {
        h[kKeep] = (newOptions & kOptKeepBaseCode) ? 3 : 1;
        std::memcpy(h + kSignature, "KSAPI", 5);
    } else {
        h[kKeep] = 0;
        std::memcpy(h + kSignature, "TCPIP", 5);
    }
    // The sizes too, so that the header changes in one write, never half.
    PatchHeaderSize(h);
    return WriteAt(0, h, kHeaderSize);
}

}  // namespace imagelib
