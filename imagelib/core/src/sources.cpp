// Files to add to an image: the host file system and a diskette's volume.
#include "imagelib/sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "bytes.h"

namespace imagelib {

// --- Short names ---------------------------------------------------------------

namespace {

// Supplies the files and folders to be put into an image, from the host's file system or a FAT12
// diskette, in one shared form, SourceItem. A caller gets items from Find, enters folders with
// List and fetches contents with Read; the items carry what the later calls need, such as path,
// root and link flag for the host or the first cluster for the diskette. DisketteSource must be
// opened first, which checks the boot sector and keeps the FAT and root folder in memory. The
// short-name functions turn host names into 8.3 names, with unfit characters becoming underscores.
char ShortChar(unsigned char c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return char(c);
    if (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c)) return char(c);
    return '_';
}

// Expects a name already in upper case, since ShortChar changes small letters and the comparison
// would then fail. INDEX.HTML is refused because its extension has 10 - 5 - 1 = 4 characters.
bool FitsShortName(const std::string& upper) {
    if (!IsValidShortName(upper)) return false;
    size_t dot = upper.find('.');
    size_t base = dot == std::string::npos ? upper.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : upper.size() - dot - 1;
    if (base > 8 || ext > 3) return false;
    // Only characters that stay the same on every code page.
    for (char c : upper)
        if (c != '.' && ShortChar(uint8_t(c)) != c) return false;
    return true;
}

}  // namespace

// Small letters alone do not call for an alias, so "readme.txt" gives false.
bool NeedsAlias(const std::string& hostName) {
    std::string upper = hostName;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return !FitsShortName(upper);
}

// A name that fits comes back in upper case and n is ignored. Otherwise the last dot splits it,
// blanks and other dots are dropped and a numbered tail is added: "My Report.final.html" with n =
// 1 becomes MYREPORTFINAL and HTM, then MYREPO~1.HTM.
std::string ShortNameFor(const std::string& hostName, unsigned n) {
    if (!NeedsAlias(hostName)) {
        std::string upper = hostName;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return upper;
    }
    size_t dot = hostName.find_last_of('.');
    // A dot at the very start does not begin an extension: ".profile" is all base and becomes
    // PROFIL~1.
    if (dot == 0) dot = std::string::npos;
    std::string base, ext;
    for (size_t i = 0; i < (dot == std::string::npos ? hostName.size() : dot); ++i) {
        char c = hostName[i];
        if (c == ' ' || c == '.') continue;
        base += ShortChar(uint8_t(c));
    }
    if (dot != std::string::npos)
        for (size_t i = dot + 1; i < hostName.size() && ext.size() < 3; ++i)
            if (hostName[i] != ' ') ext += ShortChar(uint8_t(hostName[i]));
    std::string tail = "~" + std::to_string(n == 0 ? 1 : n);
    // The base gives way to the tail, so "~1" leaves six characters and "~999999" one. The inner
    // limit keeps the subtraction from wrapping for a longer tail.
    if (base.size() + tail.size() > 8) base.resize(8 - std::min<size_t>(tail.size(), 8));
    std::string out = base + tail;
    if (!ext.empty()) out += "." + ext;
    return out;
}

// Tries ~1, ~2 and so on until taken refuses none, and returns an empty string when the numbers
// run out. The number alters the result only for names that need an alias.
std::string FreeAliasName(const std::string& hostName, const std::function<bool(const std::string&)>& taken) {
    for (unsigned n = 1; n <= 999999; ++n) {
        std::string name = ShortNameFor(hostName, n);
        if (!taken(name)) return name;
    }
    return {};
}

// --- Host file system ------------------------------------------------------------

namespace {

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return {};
    return buf;
}

// Both paths must already be resolved, and root itself does not count as inside. The test for a
// slash after the prefix keeps "/srv/img2/a" from passing as part of "/srv/img". An empty path,
// which RealPath gives on failure, is refused.
bool Inside(const std::string& path, const std::string& root) {
    if (root.empty() || path.empty()) return false;
    if (root == "/") return path.size() > 1;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

SourceItem HostItem(const std::string& name, const std::string& path, const struct stat& st) {
    SourceItem item;
    item.name = name;
    item.path = path;
    item.imageName = ShortNameFor(name);
    item.aliasName = NeedsAlias(name);
    item.isDirectory = S_ISDIR(st.st_mode);
    item.size = item.isDirectory ? 0 : uint64_t(st.st_size);
    // A file the owner may not write is read-only on FAT too; the archive bit
    // is set as it is on every file newly written on a DOS system.
    item.attributes = item.isDirectory ? kAttrDirectory : uint8_t(kAttrArchive | ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly));
    TimeToDos(st.st_mtime, &item.date, &item.time);
    return item;
}

// One directory entry met in a walk whose folder may not be left. Links are
// taken only when they lead to a regular file inside root.
bool WalkEntry(int dirFd, const std::string& name, const std::string& path, const std::string& root,
               SourceItem* item) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // This second look follows the link. A dangling one fails here, and one to a folder is
        // refused, so links cannot lead a walk round in circles.
        if (fstatat(dirFd, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
        if (!Inside(RealPath(path), root)) return false;
        *item = HostItem(name, path, st);
        // Tells Read to open the path through the link, which it otherwise refuses to do.
        item->followLink = true;
        item->root = root;
        return true;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;  // FIFOs, devices, sockets
    *item = HostItem(name, path, st);
    item->root = root;
    return true;
}

bool ListFolder(const std::string& folder, const std::string& root, const std::string& pattern,
                std::vector<SourceItem>* out) {
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // From here the descriptor belongs to dir and closedir releases it; only when this call fails
    // must it be closed by hand.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    std::string prefix = folder.empty() ? "" : (folder.back() == '/' ? folder : folder + "/");
    std::vector<SourceItem> items;
    while (struct dirent* d = readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        if (!pattern.empty() && fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        SourceItem item;
        if (WalkEntry(dirfd(dir), name, prefix + name, root, &item)) items.push_back(std::move(item));
    }
    closedir(dir);
    // readdir promises no order, so sorting by name makes the result repeatable. Items that out
    // held before are left where they are.
    std::sort(items.begin(), items.end(), [](const SourceItem& a, const SourceItem& b) { return a.name < b.name; });
    for (SourceItem& item : items) out->push_back(std::move(item));
    return true;
}

}  // namespace

bool HostSource::Find(const std::string& pattern, std::vector<SourceItem>* out) {
    size_t slash = pattern.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (last.empty()) return false;
    size_t before = out->size();
    if (!HasWildcard(last)) {
        // A path the caller names is taken as it is, through links.
        struct stat st {};
        if (stat(pattern.c_str(), &st) != 0) return false;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
        SourceItem item = HostItem(last, pattern, st);
        item.followLink = true;
        if (item.isDirectory) item.root = RealPath(pattern);
        out->push_back(std::move(item));
        return true;
    }
    // "*.*" means every name on DOS and Windows, also those without a dot.
    if (last == "*.*") last = "*";
    std::string root = RealPath(folder.empty() ? "." : folder);
    if (!ListFolder(folder, root, last, out)) return false;
    // The walk of a matched folder stays inside that folder.
    for (size_t i = before; i < out->size(); ++i)
        if ((*out)[i].isDirectory) (*out)[i].root = RealPath((*out)[i].path);
    return out->size() > before;
}

bool HostSource::List(const SourceItem& folder, std::vector<SourceItem>* out) {
    return ListFolder(folder.path, folder.root, "", out);
}

bool HostSource::Read(const SourceItem& item, std::vector<uint8_t>* data, int* err) {
    // O_NONBLOCK keeps a FIFO from hanging the open before fstat can refuse it. O_NOFOLLOW makes
    // the open fail if an item listed as a plain file has since become a link.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (item.followLink ? 0 : O_NOFOLLOW);
    int fd = open(item.path.c_str(), flags);
    if (fd < 0) {
        *err = errno;
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = EINVAL;
        close(fd);
        return false;
    }
    // The size is the one measured at listing time, so bytes added to the file since then are not
    // read.
    data->assign(size_t(item.size), 0);
    size_t done = 0;
    while (done < data->size()) {
        ssize_t n = read(fd, data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Shorter than when it was measured: not copied half.
            *err = n < 0 ? errno : EIO;
            close(fd);
            return false;
        }
        done += size_t(n);
    }
    close(fd);
    return true;
}

// --- Diskette volume ----------------------------------------------------------------

namespace {
// FAT12 ends at 4084 clusters; a larger volume would have 16-bit FAT entries, which FatEntry does
// not decode.
constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxDirectoryBytes = 65536;
}  // namespace

DisketteSource::~DisketteSource() {
    if (fd_ >= 0) close(fd_);
}

// The prefix has to be set before OpenPath, which otherwise fills an empty one from the device
// path, and Load builds the root items' paths from it.
bool DisketteSource::Open(uint32_t drive) {
    if (drive > 1) return false;
    prefix_ = drive == 0 ? "A:" : "B:";
    std::string path = DriveDevicePath(drive);
    bool ok = OpenPath(path);
    prefix_ = drive == 0 ? "A:" : "B:";
    return ok;
}

bool DisketteSource::OpenPath(const std::string& devicePath) {
    if (fd_ >= 0) close(fd_);
    fd_ = OpenDiskDevice(devicePath, false);
    if (prefix_.empty()) prefix_ = devicePath + ":";
    return fd_ >= 0 && Load();
}

// Reads all of size or fails; reaching the end of the device early counts as a failure.
bool DisketteSource::ReadBytes(uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd_, data + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool DisketteSource::Load() {
    uint8_t s[kSectorSize];
    if (!ReadBytes(0, s, kSectorSize)) return false;
    uint32_t bytesPerSector = Get16(s + bpb::kBytesPerSector);
    uint32_t spc = s[bpb::kSectorsPerCluster];
    uint32_t reserved = Get16(s + bpb::kReservedSectors);
    uint32_t fats = s[bpb::kFatCount];
    uint32_t rootEntries = Get16(s + bpb::kRootEntries);
    uint32_t total = Get16(s + bpb::kTotalSectors);
    uint32_t spf = Get16(s + bpb::kSectorsPerFat);
    // spc & (spc - 1) is zero only for powers of two: 4 & 3 gives 0, while 6 & 5 gives 4 and is
    // refused.
    if (bytesPerSector != kSectorSize || spc == 0 || (spc & (spc - 1)) != 0 || spc > 64) return false;
    if (reserved == 0 || fats == 0 || fats > 2 || rootEntries == 0 || spf == 0) return false;
    uint32_t rootBytes = (rootEntries * 32 + kSectorSize - 1) / kSectorSize * kSectorSize;
    uint64_t fatBytes = uint64_t(spf) * kSectorSize;
    if (rootBytes > kMaxDirectoryBytes || fatBytes > 65536) return false;
    // Sectors ahead of the first cluster. A 1.44 MB diskette has 1 + 2 * 9 + 14 = 33, which leaves
    // 2880 - 33 = 2847 clusters; their FAT needs (2847 + 2) * 3 / 2 = 4273 bytes and has 4608. The
    // 2 stands for the two reserved entries at the start.
    uint64_t overhead = reserved + uint64_t(fats) * spf + rootBytes / kSectorSize;
    if (total <= overhead) return false;
    uint32_t clusters = uint32_t((total - overhead) / spc);
    if (clusters == 0 || clusters > kMaxFat12Clusters || (uint64_t(clusters) + 2) * 3 / 2 > fatBytes) return false;
    clusterBytes_ = spc * kSectorSize;
    clusters_ = clusters;
    rootOffset_ = (reserved + uint64_t(fats) * spf) * kSectorSize;
    rootBytes_ = rootBytes;
    dataOffset_ = rootOffset_ + rootBytes;
    fat_.assign(size_t(fatBytes), 0);
    if (!ReadBytes(uint64_t(reserved) * kSectorSize, fat_.data(), fat_.size())) return false;
    std::vector<uint8_t> raw(rootBytes);
    if (!ReadBytes(rootOffset_, raw.data(), raw.size())) return false;
    root_ = ParseDirectory(raw, prefix_);
    volumeLabel_.clear();
    for (size_t at = 0; at + 32 <= raw.size() && raw[at] != 0; at += 32) {
        const uint8_t* p = raw.data() + at;
        // Long-name entries carry the volume bit as well, so they have to be ruled out before the
        // bit can mean a label.
        if (p[0] != 0xE5 && p[11] != kAttrLongName && (p[11] & kAttrVolume) && !(p[11] & kAttrDirectory)) {
            volumeLabel_.assign(p, p + 32);
            break;
        }
    }
    return true;
}

// Two 12-bit entries share three bytes. With 03 40 00 at offset 3, entry 2 reads 0x4003 and keeps
// the low 0x003, while entry 3 reads 0x0040 at offset 4 and shifts it to 0x004. An entry beyond
// the table counts as an end mark.
uint32_t DisketteSource::FatEntry(uint32_t n) const {
    size_t at = size_t(n) * 3 / 2;
    if (at + 1 >= fat_.size()) return 0xFFF;
    uint32_t pair = Get16(fat_.data() + at);
    return (n & 1) ? pair >> 4 : pair & 0xFFF;
}

// The clusters of a chain, ending at an end mark, a link out of the volume,
// a free or bad entry, or a cluster met before.
std::vector<uint32_t> DisketteSource::Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    std::vector<bool> seen(clusters_ + 2, false);
    uint32_t n = first;
    // The range tests must come before seen[n], which has no such entry otherwise. They also catch
    // the bad mark 0xFF7 and the end marks, as clusters_ + 2 is at most 4086, or 0xFF6.
    while (n >= 2 && n < clusters_ + 2 && !seen[n]) {
        seen[n] = true;
        chain.push_back(n);
        n = FatEntry(n);
    }
    return chain;
}

std::vector<SourceItem> DisketteSource::ParseDirectory(const std::vector<uint8_t>& raw,
                                                       const std::string& parentPath) const {
    std::vector<SourceItem> items;
    for (size_t at = 0; at + 32 <= raw.size(); at += 32) {
        const uint8_t* p = raw.data() + at;
        if (p[0] == 0) break;
        // Skips deleted entries, long names, labels and the "." and ".." entries; following those
        // two would lead a walk back into the same folder or its parent.
        if (p[0] == 0xE5 || p[11] == kAttrLongName || (p[11] & kAttrVolume) || p[0] == '.') continue;
        DirEntry e;
        std::memcpy(e.raw, p, 11);
        SourceItem item;
        item.name = e.DisplayName();
        item.imageName = item.name;
        item.path = parentPath + "\\" + item.name;
        item.isDirectory = (p[11] & kAttrDirectory) != 0;
        item.attributes = uint8_t(p[11] & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
        if (item.isDirectory) item.attributes |= kAttrDirectory;
        item.time = Get16(p + 22);
        item.date = Get16(p + 24);
        item.cluster = Get16(p + 26);
        item.size = item.isDirectory ? 0 : Get32(p + 28);
        items.push_back(std::move(item));
    }
    return items;
}

// Searches the root folder read by Load, using the part of the pattern after the last colon or
// backslash: "A:\*.TXT" looks for "*.TXT". Case does not matter.
bool DisketteSource::Find(const std::string& pattern, std::vector<SourceItem>* out) {
    std::string last = pattern.substr(pattern.find_last_of(":\\") == std::string::npos
                                          ? 0
                                          : pattern.find_last_of(":\\") + 1);
    size_t before = out->size();
    for (const SourceItem& item : root_)
        if (last == "*.*" || last == "*" || fnmatch(last.c_str(), item.name.c_str(), FNM_CASEFOLD) == 0)
            out->push_back(item);
    return out->size() > before;
}

bool DisketteSource::List(const SourceItem& folder, std::vector<SourceItem>* out) {
    // A damaged volume may make folders contain themselves or share their
    // chains. Each pass over a sound tree lists a folder once, and a copy
    // takes a few passes: more listings than that mean a loop, which would
    // otherwise repeat up to the depth limit at every level.
    if (++listings_ > 8 * (uint64_t(clusters_) + 1)) return false;
    std::vector<uint32_t> chain = Chain(folder.cluster);
    if (chain.empty()) return false;
    std::vector<uint8_t> raw(chain.size() * clusterBytes_);
    for (size_t i = 0; i < chain.size(); ++i)
        if (!ReadBytes(dataOffset_ + uint64_t(chain[i] - 2) * clusterBytes_, raw.data() + i * clusterBytes_,
                       clusterBytes_))
            return false;
    std::vector<SourceItem> items = ParseDirectory(raw, folder.path);
    out->insert(out->end(), items.begin(), items.end());
    return true;
}

bool DisketteSource::Read(const SourceItem& item, std::vector<uint8_t>* data, int* err) {
    data->assign(size_t(item.size), 0);
    // An empty file normally has no cluster, so its chain must not be asked for.
    if (item.size == 0) return true;
    std::vector<uint32_t> chain = Chain(item.cluster);
    // Rounds up to whole clusters: 1300 bytes in clusters of 512 need 3, and the last chunk below
    // is 1300 - 1024 = 276. Clusters beyond that number are ignored.
    uint64_t needed = (item.size + clusterBytes_ - 1) / clusterBytes_;
    if (chain.size() < needed) {
        *err = EIO;  // the chain ends before the file does
        return false;
    }
    for (uint64_t i = 0; i < needed; ++i) {
        size_t chunk = size_t(std::min<uint64_t>(clusterBytes_, item.size - i * clusterBytes_));
        if (!ReadBytes(dataOffset_ + uint64_t(chain[i] - 2) * clusterBytes_, data->data() + i * clusterBytes_,
                       chunk)) {
            *err = errno ? errno : EIO;
            return false;
        }
    }
    return true;
}

bool DisketteSource::ReadRootFile(const std::string& name, size_t max, std::vector<uint8_t>* data) {
    for (const SourceItem& item : root_) {
        if (item.isDirectory || strcasecmp(item.name.c_str(), name.c_str()) != 0) continue;
        // The size is cut in a copy, so that root_ keeps the true one. Read then needs only the
        // clusters for the first max bytes, and a chain broken further on does no harm.
        SourceItem head = item;
        head.size = std::min<uint64_t>(item.size, max);
        int err = 0;
        return Read(head, data, &err);
    }
    return false;
}

}  // namespace imagelib
