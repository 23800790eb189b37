// The FAT12 volume engine: boot sector and geometry, FAT, cluster chains,
// directories and the entries in them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "imagelib/image.h"

namespace imagelib {
namespace {

// Reads and changes a FAT12 diskette volume inside an image file, through one FAT, one current
// directory and one descriptor held in ImageContext. LoadImage checks the boot sector, derives the
// layout from it, then loads the first FAT copy and the root directory; the other methods work on
// those buffers. File data goes to disk at once through WriteChain, while FAT and directory
// changes stay in memory until FlushImage writes them. CreateFile, MakeDirectory and MarkDeleted
// leave that flush to the caller, but WriteEntryData, DeleteEntry and RenameEntry do it
// themselves. Loading another directory replaces the buffer, so pending changes must be flushed
// first.
constexpr uint16_t kEndOfChain = 0xFFF;
// Must differ from 0, or FindFreeCluster could return the very cluster that is waiting for its
// successor.
constexpr uint16_t kReservedMark = 1;  // a cluster held for a moment while a chain grows
// With 4084 clusters the highest number is 4085 (0xFF5), which stays below the special values from
// 0xFF7 up.
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxClusterBytes = 32768;  // one cluster must fit the work buffer
constexpr uint32_t kMaxFatBytes = 65536;

// False for free (0), reserved (1) and the end marks from 0xFF8. The range is wider than a real
// volume, so a link still needs IsDataCluster before it is used as an index.
bool IsLink(uint16_t v) { return v >= 2 && v <= 0xFF7; }

// The dot, the space and control characters are not listed because IsValidShortName tests them
// separately.
constexpr char kForbidden[] = "\"*+,/:;<=>?[\\]|";

// The part of a name that SetShortName stores: upper case, after the last ':' or '\\'.
std::string ShortPart(std::string_view name) {
    // Whichever separator comes last wins, so "A:\DOS\edit.com" gives "EDIT.COM". A name that ends
    // in a separator gives an empty string, which IsValidShortName refuses.
    size_t cut = name.find_last_of(":\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string out(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

}  // namespace

// --- Names -------------------------------------------------------------------

void MakeNamePattern(std::string_view name, uint8_t out[11]) {
    // Builds the 11 bytes a directory entry stores: 8 for the base and 3 for the extension, padded
    // with blanks and without the dot. Longer parts are cut, so "readme.text" becomes "README
    // TEX", and two long names can end up with the same pattern. "." and ".." come out blank,
    // which is why FindEntry handles them itself.
    std::memset(out, ' ', 11);
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    // Without this test, npos + 1 would wrap to 0 and a name with no dot would be copied into the
    // extension as well.
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    for (size_t i = 0; i < base.size() && i < 8; ++i) out[i] = uint8_t(std::toupper(uint8_t(base[i])));
    for (size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = uint8_t(std::toupper(uint8_t(ext[i])));
    if (out[0] == 0xE5) out[0] = 0x05;  // 0xE5 in the first byte marks a deleted entry
}

// Accepts one dot at most, and not in first place. Length is not tested, since MakeNamePattern
// cuts the parts to 8 and 3. The callers pass the result of ShortPart, so a drive or path is
// already gone.
bool IsValidShortName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    size_t dot = name.find('.');
    if (dot == 0) return false;
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) return false;
    for (char c : name) {
        uint8_t u = uint8_t(c);
        if (u < 0x20 || u == 0x7F || u == ' ') return false;
        if (std::strchr(kForbidden, c) && c != '\0') return false;
    }
    return true;
}

// Reverses MakeNamePattern on a copy, leaving raw as stored: "README  TXT" gives "README.TXT", and
// a blank extension gives no dot. Only trailing blanks go; a blank inside a part is kept.
std::string DirEntry::DisplayName() const {
    uint8_t n[11];
    std::memcpy(n, raw, 11);
    // 0x05 stands for a real first character 0xE5, which could not be stored as itself.
    if (n[0] == 0x05) n[0] = 0xE5;
    size_t baseLen = 8, extLen = 3;
    while (baseLen > 0 && n[baseLen - 1] == ' ') --baseLen;
    while (extLen > 0 && n[8 + extLen - 1] == ' ') --extLen;
    std::string out(reinterpret_cast<const char*>(n), baseLen);
    if (extLen) {
        out += '.';
        out.append(reinterpret_cast<const char*>(n + 8), extLen);
    }
    return out;
}

// The stored bytes come from the image and need not obey IsValidShortName. A slash would turn the
// name into a path on the host, so "A/B" becomes "A_B"; a blank name, "." and ".." have no usable
// form and give nullopt.
std::optional<std::string> SafeHostName(const DirEntry& entry) {
    std::string name = entry.DisplayName();
    for (char& c : name) {
        uint8_t u = uint8_t(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// The date holds 7 bits of years since 1980, 4 of month and 5 of day; the time holds 5 bits of
// hours, 6 of minutes and 5 of two-second steps. For example, 0x5A21 is 45, 1, 1, or 1 January
// 2025, and time 0x6000 is 12:00:00.
time_t DosToTime(uint16_t date, uint16_t time) {
    struct tm tm {};
    tm.tm_year = 80 + (date >> 9);
    // An entry without a date holds 0; raising month and day to 1 makes it 1 January 1980 instead
    // of letting mktime roll back into 1979.
    tm.tm_mon = std::max(1, (date >> 5) & 15) - 1;
    tm.tm_mday = std::max(1, date & 31);
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    // Lets mktime decide whether summer time applied, as the stored local time does not say.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Packs local time, so it pairs with DosToTime in the same time zone. Odd seconds round down: 31
// is stored as 15 and reads back as 30.
void TimeToDos(time_t t, uint16_t* date, uint16_t* time) {
    struct tm tm {};
    localtime_r(&t, &tm);
    // Seven bits hold 1980 to 2107. A year outside is moved to the nearer end while month and day
    // stay, so 2 March 1975 becomes 2 March 1980.
    int year = std::clamp(tm.tm_year - 80, 0, 127);
    *date = uint16_t((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// --- Context, file access ----------------------------------------------------

ImageContext::ImageContext(UserInterface* ui, ProgressSink* progress)
    : ui_(ui), progress_(progress), workBuffer_(kWorkBufferSize, 0) {}

// Closes the descriptor without flushing; changes still in the buffers are lost.
ImageContext::~ImageContext() { CloseImage(); }

void ImageContext::Show(std::string_view caption, std::string_view text, Icon icon) {
    if (ui_) ui_->ShowMessage(caption, text, icon);
}

Answer ImageContext::Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) {
    // With no user interface the answer is the one that declines, so a caller never goes ahead
    // unasked.
    if (!ui_) return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    return ui_->Ask(caption, text, icon, buttons);
}

void ImageContext::Invalid() { Show("Edit Image", "Error:\nInvalid image file format.", Icon::Error); }

// An err of 0 means the write moved no bytes and set no error, which is reported as a full disk.
// ioFailed_ is set even when there is no user interface to show the message.
void ImageContext::ReportIoError(const char* what, int err) {
    ioFailed_ = true;
    std::string text = "Error:\nUnable to ";
    text += what;
    text += " the image file.\n";
    text += err ? std::strerror(err) : "The disk is full.";
    Show("Error", text, Icon::Error);
}

// Repeats pread until the range is full, since one call may return less or be interrupted. Only a
// real error returns false; a file that ends early still counts as a success.
bool ImageContext::ReadAt(uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd_, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ReportIoError("read", errno);
            return false;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    // Past the end of a short file the volume reads as zeros: a missing boot
    // signature or free clusters, never stale buffer contents.
    std::memset(data + done, 0, size - done);
    return true;
}

bool ImageContext::WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd_, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure too, or the loop could run forever without
        // progress.
        if (n <= 0) {
            ReportIoError("write", n < 0 ? errno : 0);
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Returns 0 on failure, so a caller cannot tell that from an empty file.
uint64_t ImageContext::FileSize() {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return 0;
    return uint64_t(st.st_size);
}

// --- Open, load, close -------------------------------------------------------

int ImageContext::OpenImage(const std::string& path) {
    CloseImage();
    imagePath_ = path;
    // Opening for both reading and writing means a file the user may not write is refused here,
    // before any edit is made.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return kOpenFailed;
    // Only a regular file is an image: a pipe or a device could block reads forever.
    struct stat st {};
    // Tests the open descriptor and not the path, so the file checked is the file that is used.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        CloseImage();
        return kOpenFailed;
    }
    int result = LoadImage();
    if (result != 0) CloseImage();
    return result;
}

// Takes ownership of fd, which CloseImage later closes; it must not be the descriptor already
// held, because that one is closed first. Nothing is read here, so geometry, FAT and directory
// stay as they were until LoadImage runs.
void ImageContext::AttachFile(int fd, const std::string& path) {
    CloseImage();
    fd_ = fd;
    imagePath_ = path;
}

// Setting fd_ to -1 makes a second call harmless and lets LoadImage and FlushImage see that no
// file is open. The buffers keep their contents.
int ImageContext::CloseImage() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return 0;
}

// Works from the boot sector already in sectorBuffer_. A 1.44 MB diskette has 2880 sectors, 1
// sector per cluster, 224 root entries and 9 sectors per FAT; the numbers in the comments below
// follow that volume.
bool ImageContext::ComputeGeometry() {
    const uint8_t* s = sectorBuffer_;
    uint32_t bytesPerSector = Get16(s + bpb::kBytesPerSector);
    uint32_t sectorsPerCluster = s[bpb::kSectorsPerCluster];
    uint32_t rootEntries = Get16(s + bpb::kRootEntries);
    uint32_t totalSectors = Get16(s + bpb::kTotalSectors);
    uint32_t sectorsPerFat = Get16(s + bpb::kSectorsPerFat);
    // The layout (FATs at 512, one reserved sector, two FAT copies) holds for
    // diskette volumes only; anything else is refused rather than misread.
    if (bytesPerSector != kSectorSize || Get16(s + bpb::kReservedSectors) != 1 || s[bpb::kFatCount] != 2)
        return false;
    // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4. Zero
    // would pass that test and is refused first, as it is a divisor further down.
    if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0 ||
        sectorsPerCluster * bytesPerSector > kMaxClusterBytes)
        return false;
    // The root directory must fill whole sectors, or the data area would not start on one: 224 *
    // 32 is 7168 bytes, exactly 14 sectors.
    if (rootEntries == 0 || (rootEntries * 32) % bytesPerSector != 0) return false;
    if (sectorsPerFat == 0 || sectorsPerFat * bytesPerSector > kMaxFatBytes) return false;
    // Boot sector, two FATs and root directory: 1 + 18 + 14 = 33 sectors.
    uint32_t overhead = 1 + 2 * sectorsPerFat + rootEntries * 32 / bytesPerSector;
    // Must come before the subtraction, which is unsigned and would wrap to a huge cluster count.
    if (totalSectors <= overhead) return false;
    // 2880 - 33 leaves 2847 clusters; sectors that do not fill a last cluster are dropped.
    uint32_t clusters = (totalSectors - overhead) / sectorsPerCluster;
    if (clusters == 0 || clusters > kMaxFat12Clusters) return false;
    uint32_t fatBytes = sectorsPerFat * bytesPerSector;
    // Every data cluster, up to number clusters + 1, needs its entry in the FAT.
    if ((clusters + 2) * 3 / 2 + 1 > fatBytes) return false;

    // The members are set after the last test, so a refused volume does not leave them half
    // changed.
    fatBytes_ = fatBytes;
    directoryBytes_ = rootEntries * 32;
    clusterBytes_ = sectorsPerCluster * bytesPerSector;
    // This is a count, not the highest number: 2847 clusters are numbered 2 to 2848. Tables
    // indexed by cluster number therefore need clusterLimit_ + 2 places.
    clusterLimit_ = clusters;
    // Counted from the start of the volume: 19 * 512 + 7168 = 16896. ClusterOffset adds the place
    // of the volume in the file.
    dataStart_ = (2 * sectorsPerFat + 1) * bytesPerSector + directoryBytes_;
    return true;
}

int ImageContext::LoadImage() {
    if (fd_ < 0) return kNotUsable;
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
        lastWriteTime_ = st.st_mtime;
        lastAccessTime_ = st.st_atime;
        creationTime_ = st.st_ctime;
        // The birth time, where the file system keeps one (ext4, btrfs, xfs,
        // tmpfs); elsewhere the last status change stands in for it.
        struct statx sx {};
        if (statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
            creationTime_ = time_t(sx.stx_btime.tv_sec);
    }
    // Has to come before ComputeGeometry, which takes its values from sectorBuffer_, and before
    // the reads that use diskImageOffset_.
    if (IdentifyImage() == 0) return kNotUsable;
    if (!ComputeGeometry()) {
        Invalid();
        return kNotUsable;
    }
    // 2880 sectors of 512 bytes give 1440.
    capacityKB_ = uint32_t(uint64_t(Get16(sectorBuffer_ + bpb::kTotalSectors)) * kSectorSize / 1024);
    fatBuffer_.assign(fatBytes_, 0);
    // Only the first FAT copy is read; FlushImage writes it over both, so a differing second copy
    // is replaced.
    if (!ReadAt(diskImageOffset_ + kSectorSize, fatBuffer_.data(), fatBytes_)) return kNotUsable;
    directoryBuffer_.assign(directoryBytes_, 0);
    if (!LoadDirectory(nullptr)) return kNotUsable;
    currentPath_ = "\\";
    return kOk;
}

// --- FAT ---------------------------------------------------------------------

uint16_t ImageContext::GetFatEntry(uint32_t n) const {
    // Two 12-bit entries share three bytes, so entry n starts at byte n * 3 / 2. Entry 4 is the
    // low 12 bits of the pair at byte 6, and entry 5 is the high 12 bits of the pair at byte 7.
    size_t at = size_t(n) * 3 / 2;
    // An entry outside the table reads as an end mark: it is neither free to hand out nor a link
    // to follow.
    if (at + 1 >= fatBuffer_.size()) return kEndOfChain;
    uint16_t pair = Get16(fatBuffer_.data() + at);
    return (n & 1) ? uint16_t(pair >> 4) : uint16_t(pair & 0xFFF);
}

// Changes the buffer only. The byte shared with the neighbouring entry keeps the other half, so no
// other cluster's link is touched.
void ImageContext::SetFatEntry(uint32_t n, uint16_t value) {
    size_t at = size_t(n) * 3 / 2;
    if (at + 1 >= fatBuffer_.size()) return;
    uint8_t* p = fatBuffer_.data() + at;
    value &= 0xFFF;
    if (n & 1) {
        // Entry 5 set to 0x123 puts 3 in the high half of byte 7 and 0x12 in byte 8; the low half
        // of byte 7 belongs to entry 4.
        p[0] = uint8_t((p[0] & 0x0F) | (value << 4));
        p[1] = uint8_t(value >> 4);
    } else {
        p[0] = uint8_t(value);
        // Entry 4 set to 0x123 puts 0x23 in byte 6 and 1 in the low half of byte 7.
        p[1] = uint8_t((p[1] & 0xF0) | (value >> 8));
    }
}

// Clusters are handed out lowest first, from 2 to clusterLimit - 1; the last
// two a volume could hold are left alone, as volumes made here always did.
uint32_t ImageContext::FindFreeCluster() const {
    for (uint32_t n = 2; n < clusterLimit_; ++n)
        if (GetFatEntry(n) == 0) return n;
    // Cluster numbers begin at 2, so 0 can mean that the volume is full.
    return 0;
}

// Counts over the same range as FindFreeCluster, so the result is what can really be handed out.
uint32_t ImageContext::CountFreeClusters() const {
    uint32_t count = 0;
    for (uint32_t n = 2; n < clusterLimit_; ++n)
        if (GetFatEntry(n) == 0) ++count;
    return count;
}

// The search starts at the volume's last cluster: another system may have
// used the two that this engine never hands out, and a client has to load them.
uint32_t ImageContext::HighestUsedCluster() const {
    for (uint32_t n = clusterLimit_ + 1; n >= 2; --n)
        if (GetFatEntry(n) != 0) return n;
    // One below the first data cluster: no data cluster is in use.
    return 1;
}

// Lists the clusters in file order and stops at a repeated one, so a damaged chain 5, 9, 5 gives 5
// and 9 instead of looping. A start that is no data cluster gives an empty list; a valid start is
// listed whatever its own entry says.
std::vector<uint16_t> ImageContext::ChainOf(uint32_t first) const {
    std::vector<uint16_t> chain;
    std::vector<bool> seen(clusterLimit_ + 2, false);
    uint32_t n = first;
    // IsDataCluster must be tested first, as it keeps the index into seen in range.
    while (IsDataCluster(n) && !seen[n]) {
        seen[n] = true;
        chain.push_back(uint16_t(n));
        uint16_t next = GetFatEntry(n);
        if (!IsLink(next)) break;
        n = next;
    }
    return chain;
}

// Clears FAT entries only; the data stays in the clusters. A loop ends by itself, since an entry
// already cleared reads as 0 and is no link.
void ImageContext::FreeChain(uint32_t first, const std::vector<bool>* keep) {
    uint32_t n = first;
    for (uint32_t steps = 0; IsDataCluster(n) && steps <= clusterLimit_; ++steps) {
        if (keep && (*keep)[n]) break;  // a damaged chain that runs back into the part kept
        // Read before the entry is cleared, or the rest of the chain would be lost.
        uint16_t next = GetFatEntry(n);
        SetFatEntry(n, 0);
        if (!IsLink(next)) break;
        n = next;
    }
}

// n must be at least 2, or n - 2 wraps. With the volume at offset 0 and 512-byte clusters, cluster
// 5 lies at 16896 + 3 * 512 = 18432.
uint64_t ImageContext::ClusterOffset(uint32_t n) const {
    return uint64_t(diskImageOffset_) + dataStart_ + uint64_t(n - 2) * clusterBytes_;
}

bool ImageContext::WriteCluster(uint32_t n, const uint8_t* data) {
    if (!IsDataCluster(n)) return false;
    return WriteAt(ClusterOffset(n), data, clusterBytes_);
}

bool ImageContext::ReadCluster(uint32_t n, uint8_t* data) {
    if (!IsDataCluster(n)) return false;
    return ReadAt(ClusterOffset(n), data, clusterBytes_);
}

// Overwrites the chain from first, extends it from free clusters when it is too short and frees
// what is left over. With 512-byte clusters, 600 bytes on chain 5, 6, 7 fill 5 and 6, end the
// chain at 6 and free 7. Returns the bytes stored, fewer than size when the volume fills up, or -1
// on a write error. A size of 0 still keeps the first cluster.
int64_t ImageContext::WriteChain(uint32_t first, const uint8_t* data, uint64_t size) {
    if (!IsDataCluster(first)) return 0;
    std::vector<bool> seen(clusterLimit_ + 2, false);
    // The shared work buffer is overwritten for each cluster, so data must not point into it.
    uint8_t* block = workBuffer_.data();
    uint32_t a = first;
    bool following = true;
    uint64_t written = 0;
    while (written < size) {
        uint64_t chunk = std::min<uint64_t>(clusterBytes_, size - written);
        std::memcpy(block, data + written, chunk);
        // Fills the rest of the last cluster with zeros, so no bytes of the previous block reach
        // the disk.
        std::memset(block + chunk, 0, clusterBytes_ - chunk);
        if (!WriteCluster(a, block)) {
            // A fresh cluster still has a zero entry here although its predecessor already links
            // to it; the mark closes the chain.
            SetFatEntry(a, kEndOfChain);
            return -1;
        }
        seen[a] = true;
        written += chunk;
        // Leaves before a successor is looked for, so data that exactly fills its clusters takes
        // no extra one.
        if (written == size) break;
        if (following) {
            uint16_t next = GetFatEntry(a);
            // A link that leaves the volume or comes back on the chain ends
            // the old chain here; the rest is taken from free clusters.
            if (IsLink(next) && IsDataCluster(next) && !seen[next]) {
                a = next;
                continue;
            }
            following = false;
        }
        // The entry may be 0 here, for a fresh cluster or a damaged chain; without the mark the
        // search below could return this same cluster.
        SetFatEntry(a, kReservedMark);
        uint32_t fresh = FindFreeCluster();
        if (fresh == 0) {
            SetFatEntry(a, kEndOfChain);
            Show("Error", "Image full", Icon::Error);
            // Full clusters only have been written, so this is a multiple of the cluster size.
            return int64_t(written);
        }
        SetFatEntry(a, uint16_t(fresh));
        a = fresh;
    }
    uint16_t oldNext = GetFatEntry(a);
    SetFatEntry(a, kEndOfChain);
    // Once the write has left the old chain there is no old tail to free. Passing seen stops
    // FreeChain if the tail runs back into clusters just written.
    if (following && IsLink(oldNext) && IsDataCluster(oldNext) && !seen[oldNext]) FreeChain(oldNext, &seen);
    return int64_t(written);
}

bool ImageContext::FlushImage() {
    if (fd_ < 0) return false;
    uint64_t fatAt = uint64_t(diskImageOffset_) + kSectorSize;
    if (!WriteAt(fatAt, fatBuffer_.data(), fatBytes_) || !WriteAt(fatAt + fatBytes_, fatBuffer_.data(), fatBytes_))
        return false;
    if (currentCluster_ == 0) {
        if (!WriteAt(fatAt + 2 * uint64_t(fatBytes_), directoryBuffer_.data(), directoryBytes_)) return false;
    } else {
        // A sub-directory is written back whole; one shorter than the root
        // directory grows to the root's size when the volume has room for
        // it. On a full volume it keeps its length: no entry lies beyond its
        // chain (FindFreeSlot sees to that). The FAT is written again after.
        uint64_t size = directorySize_;
        // Both counts round up to whole clusters. A sub-directory of one 512-byte cluster beside a
        // 7168-byte root has 1 and wants 14, so it grows only if 13 clusters are free.
        uint64_t have = (directoryChainBytes_ + clusterBytes_ - 1) / clusterBytes_;
        uint64_t want = (size + clusterBytes_ - 1) / clusterBytes_;
        if (want > have && want - have > CountFreeClusters()) size = directoryChainBytes_;
        int64_t written = WriteChain(currentCluster_, directoryBuffer_.data(), size);
        if (written < 0) return false;
        directoryChainBytes_ = uint32_t(std::max<uint64_t>(directoryChainBytes_, written));
        if (!WriteAt(fatAt, fatBuffer_.data(), fatBytes_) ||
            !WriteAt(fatAt + fatBytes_, fatBuffer_.data(), fatBytes_))
            return false;
    }
    // Comes last, when growing the directory can no longer change which clusters are in use.
    return UpdateHeaderSize();
}

// --- Directories -------------------------------------------------------------

DirEntry ImageContext::EntryAt(size_t slot) const {
    // The slot is not checked, so it must be below DirectorySlots. The result is a copy that needs
    // StoreEntry to take effect, and bytes 12 to 21 of the entry are not carried in it.
    const uint8_t* p = directoryBuffer_.data() + slot * 32;
    DirEntry e;
    e.index = slot;
    std::memcpy(e.raw, p, 11);
    e.attributes = p[11];
    e.time = Get16(p + 22);
    e.date = Get16(p + 24);
    e.firstCluster = Get16(p + 26);
    e.size = Get32(p + 28);
    return e;
}

// Leaves bytes 12 to 21 as they are. That keeps them when an entry is updated, but a new entry has
// to clear its slot first.
void ImageContext::StoreEntry(const DirEntry& e) {
    uint8_t* p = directoryBuffer_.data() + e.index * 32;
    std::memcpy(p, e.raw, 11);
    p[11] = e.attributes;
    Put16(p + 22, e.time);
    Put16(p + 24, e.date);
    Put16(p + 26, e.firstCluster);
    Put32(p + 28, e.size);
}

// A null entry, or one whose first cluster is 0, means the root; that is how ".." points there
// from a first-level directory. Both paths read into a local buffer and swap at the end, so a
// failed read leaves the current directory in place.
bool ImageContext::LoadDirectory(const DirEntry* entry) {
    if (entry && entry->firstCluster != 0) {
        std::vector<uint16_t> chain = ChainOf(entry->firstCluster);
        if (chain.empty()) return false;
        uint64_t size = uint64_t(chain.size()) * clusterBytes_;
        // The buffer is at least as long as the root directory, giving room for new entries.
        // directoryChainBytes_ remembers how much of it has clusters behind it.
        uint64_t bufferSize = std::max<uint64_t>(size, directoryBytes_);
        std::vector<uint8_t> buffer(bufferSize, 0);
        for (size_t i = 0; i < chain.size(); ++i)
            if (!ReadCluster(chain[i], buffer.data() + i * clusterBytes_)) return false;
        directoryBuffer_.swap(buffer);
        directorySize_ = uint32_t(bufferSize);
        directoryChainBytes_ = uint32_t(size);
        currentCluster_ = entry->firstCluster;
        return true;
    }
    std::vector<uint8_t> buffer(directoryBytes_, 0);
    uint64_t rootAt = uint64_t(diskImageOffset_) + kSectorSize + 2 * uint64_t(fatBytes_);
    if (!ReadAt(rootAt, buffer.data(), directoryBytes_)) return false;
    directoryBuffer_.swap(buffer);
    directorySize_ = directoryBytes_;
    currentCluster_ = 0;
    return true;
}

// Moves one level at a time; the name is looked up as it stands, not split as a path. Returns 1
// when the directory is current and 0 when the name is not a directory or cannot be loaded.
int ImageContext::ChangeDirectory(const char* name) {
    if (!name) {
        LoadDirectory(nullptr);
        currentPath_.clear();
        return 1;
    }
    std::optional<DirEntry> e = FindEntry(name);
    if (!e || !e->IsDirectory() || e->IsVolumeLabel()) return 0;
    std::string_view n(name);
    if (n == ".") return 1;
    if (!LoadDirectory(&*e)) return 0;
    if (n == "..") {
        // "\A\B\" becomes "\A\", "\A\" becomes "\".
        if (currentPath_.size() > 1) {
            // The search starts before the final backslash, or it would find that one and cut
            // nothing. For "\A\B\" it starts at index 3, finds index 2 and keeps 3 characters.
            size_t cut = currentPath_.find_last_of('\\', currentPath_.size() - 2);
            currentPath_.resize(cut == std::string::npos ? 1 : cut + 1);
        }
        if (currentCluster_ == 0) currentPath_ = "\\";
    } else {
        currentPath_ += e->DisplayName();
        currentPath_ += '\\';
    }
    return 1;
}

std::optional<DirEntry> ImageContext::FindEntry(std::string_view name) const {
    // The parent entry is looked for in the second slot only; the root directory normally has none
    // there, so going up from it fails.
    if (name == "..") {
        if (DirectorySlots() >= 2 && Matches(directoryBuffer_.data() + 32, "..  ")) return EntryAt(1);
        return std::nullopt;
    }
    uint8_t pattern[11];
    MakeNamePattern(name, pattern);
    if (name == ".") std::memcpy(pattern, ".          ", 11);
    for (size_t slot = 0; slot < DirectorySlots(); ++slot) {
        const uint8_t* p = directoryBuffer_.data() + slot * 32;
        // A first byte of 0 marks the end of the directory; slots after it have never been used
        // and are not searched.
        if (p[0] == 0) break;
        // A long-name piece has text where the short name would be, so comparing it could give a
        // false match. Volume labels are not skipped, so callers that want a file or directory
        // must test for them.
        if (p[0] == 0xE5 || p[11] == kAttrLongName) continue;
        if (std::memcmp(p, pattern, 11) == 0) return EntryAt(slot);
    }
    return std::nullopt;
}

// Walks the slots by the same rules as FindEntry, so "." and ".." and a volume label are in the
// list. Each index still names the slot in the current directory and is stale once another one is
// loaded.
std::vector<DirEntry> ImageContext::ListDirectory() const {
    std::vector<DirEntry> out;
    for (size_t slot = 0; slot < DirectorySlots(); ++slot) {
        const uint8_t* p = directoryBuffer_.data() + slot * 32;
        if (p[0] == 0) break;
        if (p[0] == 0xE5 || p[11] == kAttrLongName) continue;
        out.push_back(EntryAt(slot));
    }
    return out;
}

// The slot in except may hold the name itself, so renaming an entry to its own name is not
// refused.
bool ImageContext::NameTaken(std::string_view name, std::optional<size_t> except) const {
    std::optional<DirEntry> e = FindEntry(name);
    return e && (!except || e->index != *except);
}

// A directory gets no more entries than the root directory can hold.
std::optional<size_t> ImageContext::FindFreeSlot() {
    size_t limit = std::min<size_t>(DirectorySlots(), directoryBytes_ / 32);
    for (size_t slot = 0; slot < limit; ++slot) {
        uint8_t* p = directoryBuffer_.data() + slot * 32;
        if (p[0] != 0 && p[0] != 0xE5) continue;
        // The buffer may be longer than the chain. With 512-byte clusters one cluster holds 16
        // entries, so slot 16 needs 544 bytes and the chain grows to 1024.
        uint64_t needed = (slot + 1) * 32;
        if (currentCluster_ != 0 && needed > directoryChainBytes_) {
            uint64_t grown = std::min<uint64_t>(directoryBuffer_.size(),
                                                (needed + clusterBytes_ - 1) / clusterBytes_ * clusterBytes_);
            // Writes the directory as it stands in memory to disk while taking the new cluster.
            // The FAT with the longer chain still waits for FlushImage.
            int64_t written = WriteChain(currentCluster_, directoryBuffer_.data(), grown);
            if (written < 0 || uint64_t(written) < needed) return std::nullopt;
            directoryChainBytes_ = uint32_t(written);
        }
        return slot;
    }
    return std::nullopt;
}

// Replaces the 11 name bytes only; attributes, date, first cluster and size stay.
void ImageContext::SetShortName(size_t slot, std::string_view name) {
    if (slot >= DirectorySlots()) return;
    MakeNamePattern(ShortPart(name), directoryBuffer_.data() + slot * 32);
}

// Long-name pieces stand right before the entry they belong to; they go with it.
static void DropLongNameBefore(std::vector<uint8_t>& dir, size_t slot) {
    // Walks back from the entry and stops at the first slot that is no live piece. With pieces in
    // slots 4 and 5 before an entry in slot 6, it marks 5, then 4.
    while (slot > 0) {
        uint8_t* p = dir.data() + (slot - 1) * 32;
        if (p[11] != kAttrLongName || p[0] == 0 || p[0] == 0xE5) break;
        p[0] = 0xE5;
        --slot;
    }
}

// Touches the directory buffer only. The clusters must be freed by the caller, as DeleteEntry does
// before this call.
void ImageContext::MarkDeleted(size_t slot) {
    if (slot >= DirectorySlots()) return;
    directoryBuffer_[slot * 32] = 0xE5;
    DropLongNameBefore(directoryBuffer_, slot);
}

int ImageContext::MakeDirectory(std::string_view name) {
    std::string shortName = ShortPart(name);
    if (!IsValidShortName(shortName)) return kBadName;
    if (NameTaken(shortName, std::nullopt)) return kNameExists;
    // Slot and cluster are both found before anything changes.
    std::optional<size_t> slot = FindFreeSlot();
    if (!slot) return kNoSlot;
    // Searched after the slot, because FindFreeSlot may itself take a cluster to lengthen the
    // current directory.
    uint32_t cluster = FindFreeCluster();
    if (cluster == 0) return kNoCluster;

    std::vector<uint8_t> block(clusterBytes_, 0);
    WriteFolderStart(block.data(), uint16_t(cluster), uint16_t(currentCluster_));
    // Written before the FAT entry is set, so a failed write leaves the cluster free and the
    // directory without a new entry.
    if (!WriteCluster(cluster, block.data())) return kIoError;

    SetFatEntry(cluster, kEndOfChain);
    // Clears what a deleted entry left in the bytes that StoreEntry does not write.
    std::memset(directoryBuffer_.data() + *slot * 32, 0, 32);
    DirEntry e;
    e.index = *slot;
    MakeNamePattern(shortName, e.raw);
    e.attributes = kAttrDirectory;
    e.firstCluster = uint16_t(cluster);
    StoreEntry(e);
    return kOk;
}

// Stores the data first and the entry last, so a write error leaves no entry behind. If the volume
// fills up, the part that fits is kept: 2000 bytes with three free 512-byte clusters give a file
// of 1536 bytes and kNoCluster.
int ImageContext::CreateFile(std::string_view name, const uint8_t* data, uint64_t size, uint8_t attributes,
                             uint16_t date, uint16_t time) {
    std::string shortName = ShortPart(name);
    if (!IsValidShortName(shortName)) return kBadName;
    if (NameTaken(shortName, std::nullopt)) return kNameExists;
    std::optional<size_t> slot = FindFreeSlot();
    if (!slot) return kNoSlot;
    DirEntry e;
    e.index = *slot;
    MakeNamePattern(shortName, e.raw);
    // Either bit would make the other methods take the new file for a directory or a volume label.
    e.attributes = uint8_t(attributes & ~(kAttrDirectory | kAttrVolume));
    e.date = date;
    e.time = time;
    int result = kOk;
    if (size > 0) {
        // A zero-length file holds no cluster.
        uint32_t cluster = FindFreeCluster();
        if (cluster == 0) {
            Show("Error", "Image full", Icon::Error);
            return kNoCluster;
        }
        // Marks the cluster as taken and as the whole chain, so WriteChain neither follows an old
        // link nor hands it out again.
        SetFatEntry(cluster, kEndOfChain);
        int64_t written = WriteChain(cluster, data, size);
        if (written < 0) {
            FreeChain(cluster);
            return kIoError;
        }
        e.firstCluster = uint16_t(cluster);
        e.size = uint32_t(written);
        if (uint64_t(written) < size) result = kNoCluster;
    }
    std::memset(directoryBuffer_.data() + *slot * 32, 0, 32);
    StoreEntry(e);
    return result;
}

int ImageContext::WriteEntryData(std::string_view name, const uint8_t* data, uint64_t size) {
    std::optional<DirEntry> e = FindEntry(ShortPart(name));
    if (!e || e->IsDirectory() || e->IsVolumeLabel()) return kNotFound;
    int result = kOk;
    // Handled apart because WriteChain would keep one cluster, while an empty file holds none.
    if (size == 0) {
        if (e->firstCluster) FreeChain(e->firstCluster);
        e->firstCluster = 0;
        e->size = 0;
    } else {
        // An empty file has first cluster 0 and needs a chain before WriteChain can store
        // anything.
        if (!IsDataCluster(e->firstCluster)) {
            uint32_t cluster = FindFreeCluster();
            if (cluster == 0) {
                Show("Error", "Image full", Icon::Error);
                return kNoCluster;
            }
            SetFatEntry(cluster, kEndOfChain);
            e->firstCluster = uint16_t(cluster);
        }
        int64_t written = WriteChain(e->firstCluster, data, size);
        if (written < 0) return kIoError;
        // The size always matches what the chain holds.
        e->size = uint32_t(written);
        if (uint64_t(written) < size) result = kNoCluster;
    }
    StoreEntry(*e);
    if (!FlushImage()) return kIoError;
    return result;
}

// Whether a directory's chain holds nothing but ".", ".." and deleted entries.
static bool ChainIsEmptyDirectory(const std::vector<uint8_t>& block) {
    // Starts at 64 to pass the two 32-byte entries "." and "..". A first byte of 0 ends the
    // directory, so later bytes do not count.
    for (size_t at = 64; at + 32 <= block.size(); at += 32) {
        if (block[at] == 0) break;
        if (block[at] != 0xE5) return false;
    }
    return true;
}

// Removes a file, a volume label or an empty directory from the current directory. The content
// check comes before any change, so kNotEmpty and a failed read leave the volume as it was.
int ImageContext::DeleteEntry(std::string_view name) {
    std::string shortName = ShortPart(name);
    // "." and ".." name the directory itself and its parent, never a file to delete.
    if (shortName == "." || shortName == "..") return kBadName;
    std::optional<DirEntry> e = FindEntry(shortName);
    if (!e) return kNotFound;
    if (e->IsDirectory() && !e->IsVolumeLabel() && e->firstCluster != 0) {
        // Freeing a directory that still holds entries would leave their
        // clusters allocated with nothing pointing at them.
        std::vector<uint16_t> chain = ChainOf(e->firstCluster);
        std::vector<uint8_t> block(chain.size() * clusterBytes_, 0);
        for (size_t i = 0; i < chain.size(); ++i)
            if (!ReadCluster(chain[i], block.data() + i * clusterBytes_)) return kIoError;
        if (!ChainIsEmptyDirectory(block)) return kNotEmpty;
    }
    if (e->firstCluster != 0) FreeChain(e->firstCluster);
    MarkDeleted(e->index);
    return FlushImage() ? kOk : kIoError;
}

// Renames within the current directory; a path in front of the new name is dropped, so this cannot
// move an entry. The data and the other fields of the entry are not touched.
int ImageContext::RenameEntry(std::string_view oldName, std::string_view newName) {
    std::string oldShort = ShortPart(oldName);
    if (oldShort == "." || oldShort == "..") return kBadName;
    std::optional<DirEntry> e = FindEntry(oldShort);
    if (!e) return kNotFound;
    std::string newShort = ShortPart(newName);
    if (!IsValidShortName(newShort)) return kBadName;
    if (NameTaken(newShort, e->index)) return kNameExists;
    SetShortName(e->index, newShort);
    // A long name left in front would still show the old name to systems that read it.
    DropLongNameBefore(directoryBuffer_, e->index);
    return FlushImage() ? kOk : kIoError;
}

// Returns 1 only when the directory was removed and flushed. A missing name, a file, a directory
// with entries and a read error all give 0.
int ImageContext::RemoveDirectoryIfEmpty(std::string_view name) {
    std::string shortName = ShortPart(name);
    if (shortName == "." || shortName == "..") return 0;
    std::optional<DirEntry> e = FindEntry(shortName);
    if (!e || !e->IsDirectory() || e->IsVolumeLabel()) return 0;
    std::vector<uint16_t> chain = ChainOf(e->firstCluster);
    std::vector<uint8_t> block(chain.size() * clusterBytes_, 0);
    for (size_t i = 0; i < chain.size(); ++i)
        if (!ReadCluster(chain[i], block.data() + i * clusterBytes_)) return 0;
    if (!ChainIsEmptyDirectory(block)) return 0;
    return DeleteEntry(shortName) == kOk ? 1 : 0;
}

// --- Reading entries ---------------------------------------------------------

int ImageContext::ExtractEntry(const DirEntry& entry, int hostFd) {
    // The entry's size limits the copy, so the unused end of the last cluster is not written.
    // hostFd stays open and belongs to the caller.
    uint64_t remaining = entry.size;
    if (entry.firstCluster != 0) {
        for (uint16_t cluster : ChainOf(entry.firstCluster)) {
            if (remaining == 0) break;
            if (!ReadCluster(cluster, workBuffer_.data())) return 0;
            size_t n = size_t(std::min<uint64_t>(remaining, clusterBytes_));
            // write may take only part of the block, so the rest is offered again.
            for (size_t done = 0; done < n;) {
                ssize_t w = write(hostFd, workBuffer_.data() + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    int err = w < 0 ? errno : 0;
                    Show("Error", std::string("Error:\nUnable to write the extracted file.\n") +
                                      (err ? std::strerror(err) : "The disk is full."),
                         Icon::Error);
                    return 0;
                }
                done += size_t(w);
            }
            remaining -= n;
        }
    }
    time_t t = DosToTime(entry.date, entry.time);
    struct timespec times[2] = {{t, 0}, {t, 0}};
    // Set after the last write, which would otherwise replace the modification time. The result is
    // ignored: a file without its old date is still extracted.
    futimens(hostFd, times);
    return 1;
}

int ImageContext::ExtractEntryToFolder(const DirEntry& entry, const std::string& folder) {
    std::optional<std::string> name = SafeHostName(entry);
    if (!name || entry.IsDirectory()) return kBadName;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return kIoError;
    // Opened relative to the folder's descriptor. An existing file of that name is overwritten,
    // but a symbolic link there makes the call fail instead of writing to its target.
    int out = openat(dir, name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    close(dir);
    if (out < 0) return kIoError;
    int done = ExtractEntry(entry, out);
    // Some file systems report a failed write only on close, so that result counts too.
    if (close(out) != 0) done = 0;
    return done ? kOk : kIoError;
}

// Copies at most bufferSize bytes. The result is 0 whether or not all data was read, and bytes not
// reached keep what the caller had in them.
int ImageContext::ReadEntryData(const DirEntry& entry, uint8_t* buffer, size_t bufferSize) {
    uint64_t remaining = std::min<uint64_t>(bufferSize, entry.size);
    if (entry.firstCluster == 0) return 0;
    size_t at = 0;
    for (uint16_t cluster : ChainOf(entry.firstCluster)) {
        if (remaining == 0) break;
        if (!ReadCluster(cluster, workBuffer_.data())) break;
        size_t n = size_t(std::min<uint64_t>(remaining, clusterBytes_));
        std::memcpy(buffer + at, workBuffer_.data(), n);
        at += n;
        remaining -= n;
    }
    return 0;
}

}  // namespace imagelib
