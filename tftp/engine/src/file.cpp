#include "tftp/file.h"

#include "platform/paths.h"
#include "platform/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>

namespace tftp {

FileFailure FailureFromErrno(int err) {
    switch (err) {
        case ENOENT: return FileFailure::NotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL: return FileFailure::BadPath;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EWOULDBLOCK:
        case EISDIR:
        case EXDEV:  // a link that leads out of the served folder
        case ENXIO: return FileFailure::AccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return FileFailure::DiskFull;
        case EEXIST: return FileFailure::FileExists;
        default: return FileFailure::Other;
    }
}

std::string LocalPath(std::string_view requestPath) {
    std::string out(requestPath);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string RequestPath(bool secureMode, const std::string& folder, const std::string& fileName) {
    return secureMode ? folder + fileName : fileName;
}

bool PathHasDotDot(std::string_view path) { return path.find("..") != std::string_view::npos; }

namespace {

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};

// Opens relative to the current folder (AT_FDCWD, no confinement) or beneath
// a folder's descriptor.
int OpenAt(int dirfd, const std::string& path, int flags, mode_t mode = 0) {
    if (dirfd == AT_FDCWD) return ::open(path.c_str(), flags, mode);
    return OpenBeneath(dirfd, path, flags, mode);
}

// The entry of `folder` whose name equals `name` without regard to case; the
// smallest such name, so that the choice does not depend on directory order.
std::optional<std::string> FindNoCase(int dirfd, const std::string& folder, const std::string& name) {
    int fd = OpenAt(dirfd, folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (!best || *best > e->d_name)) best = e->d_name;
    }
    closedir(dir);
    return best;
}

// Whether the entry exists (a final link counts as itself); err says why not.
bool Exists(int dirfd, const std::string& path, int& err) {
    if (dirfd == AT_FDCWD) {
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0) return true;
        err = errno;
        return false;
    }
    Fd fd(OpenBeneath(dirfd, path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.fd >= 0) return true;
    err = errno;
    return false;
}

Resolution ResolveAt(int dirfd, const std::string& path, std::string& resolved) {
    int err = 0;
    // Exact spelling first; any failure but "missing" is left to the open.
    if (Exists(dirfd, path, err) || err != ENOENT) {
        resolved = path;
        return Resolution::Found;
    }
    std::string prefix = (!path.empty() && path[0] == '/') ? "/" : "";
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        bool last = end == path.size();
        pos = end + 1;
        if (part.empty()) {
            if (last) break;
            continue;
        }
        std::string candidate = prefix + part;
        if (!Exists(dirfd, candidate, err)) {
            if (err != ENOENT) {
                // Not a missing name (a link leading out, no permission): the
                // open of the whole path decides, and says why.
                resolved = last ? candidate : candidate + "/" + path.substr(pos);
                return Resolution::Found;
            }
            auto match = FindNoCase(dirfd, prefix, part);
            if (!match) {
                resolved = candidate;
                return last ? Resolution::NameMissing : Resolution::FolderMissing;
            }
            candidate = prefix + *match;
        }
        if (last) {
            resolved = candidate;
            return Resolution::Found;
        }
        prefix = candidate + "/";
    }
    // A path that ends in '/': the folder itself.
    resolved = prefix;
    return Resolution::Found;
}

// As many links as the kernel follows in one path walk.
constexpr int kMaxLinks = 40;

// The folder a confined name is resolved in, as the engine stored it.
int OpenFolder(const std::string& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// A name beneath its folder is relative: the separators a client put in front
// ("\boot\a.img") still mean the folder's own top.
std::string RelativeName(const std::string& name) {
    size_t first = name.find_first_not_of('/');
    return first == std::string::npos ? "." : name.substr(first);
}

}  // namespace

Resolution ResolvePath(const std::string& path, std::string& resolved) { return ResolveAt(AT_FDCWD, path, resolved); }

int OpenBeneath(int dirfd, const std::string& name, int flags, mode_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    // Kernels before 5.6 lack openat2; some container filters answer EPERM
    // for system calls they do not know. The walk decides then.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
#endif
    return WalkBeneath(dirfd, name, flags, mode);
}

int WalkBeneath(int dirfd, const std::string& name, int flags, mode_t mode) {
    if (!name.empty() && name[0] == '/') {
        errno = EXDEV;
        return -1;
    }
    std::vector<std::string> todo;  // the next component at the back
    paths::PushComponents(todo, name);
    std::vector<int> folders;       // opened below dirfd, the current one last
    auto fail = [&folders](int err) {
        for (int f : folders) ::close(f);
        errno = err;
        return -1;
    };
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        int here = folders.empty() ? dirfd : folders.back();
        if (part == "..") {
            // Up is allowed only as far as the folder itself.
            if (folders.empty()) return fail(EXDEV);
            ::close(folders.back());
            folders.pop_back();
            continue;
        }
        bool last = todo.empty();
        int fd = last ? ::openat(here, part.c_str(), flags | O_NOFOLLOW, mode)
                      : ::openat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (last) {
                for (int f : folders) ::close(f);
                return fd;
            }
            folders.push_back(fd);
            continue;
        }
        int err = errno;
        // A link is followed by hand, so that its target is walked beneath the
        // folder too; a final one only when the caller follows final links.
        if ((err != ELOOP && err != ENOTDIR) || (last && (flags & O_NOFOLLOW))) return fail(err);
        char target[PATH_MAX];
        ssize_t n = readlinkat(here, part.c_str(), target, sizeof target);
        if (n < 0) return fail(err);  // not a link: the open's own failure
        if (static_cast<size_t>(n) == sizeof target) return fail(ENAMETOOLONG);
        if (++links > kMaxLinks) return fail(ELOOP);
        if (target[0] == '/') return fail(EXDEV);
        paths::PushComponents(todo, std::string_view(target, static_cast<size_t>(n)));
    }
    // Nothing left to open by name: the walk ended on a folder ("", ".", "a/..").
    int fd = ::openat(folders.empty() ? dirfd : folders.back(), ".", flags, mode);
    if (fd < 0) return fail(errno);
    for (int f : folders) ::close(f);
    return fd;
}

CTFTPFile::~CTFTPFile() { Discard(); }

namespace {
const char* DeniedReason(int err);
}  // namespace

FileFailure CTFTPFile::Refuse(FileFailure failure, const char* reason) {
    if (failure == FileFailure::AccessDenied) refusal_ = reason;
    failure_ = reason;
    return failure;
}

FileFailure CTFTPFile::Fail(const char* step, int err) {
    const FileFailure failure = FailureFromErrno(err);
    if (failure == FileFailure::AccessDenied) refusal_ = DeniedReason(err);
    // The system's text, except where our own words say more.
    const bool ours = err == ENXIO || err == EXDEV || err == EWOULDBLOCK || err == EISDIR;
    failure_ = std::string(step) + ": " + (ours ? DeniedReason(err) : std::strerror(err));
    return failure;
}

namespace {

// Why an open failed as AccessDenied, from its error number.
const char* DeniedReason(int err) {
    switch (err) {
        case EXDEV: return "a symbolic link leads out of the served folder";
        case EACCES:
        case EPERM: return "the service has no permission to open it";
        case EROFS: return "its file system is read-only";
        case ETXTBSY: return "it is a program that is running";
        case EWOULDBLOCK: return "another transfer is writing it";
        default: return "it is not a regular file";
    }
}

bool UnderKernelFolder(const std::string& path) {
    for (const char* top : {"/proc", "/sys", "/dev"}) {
        size_t n = std::strlen(top);
        if (path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/')) return true;
    }
    return false;
}

}  // namespace

const char* PublicReadRefusal(int fd, const struct stat& st) {
    if (!(st.st_mode & S_IROTH)) return "outside the transmit folder only files that every user may read are served";
    // The kernel's own files (process maps, mount tables, devices) read as
    // everyone's; they are nobody's to hand out.
    struct statfs fs{};
    if (fstatfs(fd, &fs) != 0) return "its file system could not be checked";
    if (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC)
        return "files of /proc, /sys and /dev are never served";
    // Where the opened file really lies, links followed: every folder on the
    // way must let others through, or the file is private after all.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char real[PATH_MAX];
    ssize_t n = readlink(link, real, sizeof real - 1);
    if (n <= 0 || real[0] != '/') return "its folders could not be checked";
    std::string path(real, static_cast<size_t>(n));
    if (UnderKernelFolder(path)) return "files of /proc, /sys and /dev are never served";
    for (size_t slash = 0; slash != std::string::npos && slash < path.size(); slash = path.find('/', slash + 1)) {
        std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        struct stat fst{};
        if (stat(folder.c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode) || !(fst.st_mode & S_IXOTH))
            return "outside the transmit folder only files in folders that every user may enter are served";
    }
    return nullptr;
}

FileFailure CTFTPFile::OpenForRead(const std::string& path) { return OpenRead(AT_FDCWD, path, true); }

FileFailure CTFTPFile::OpenForReadBeneath(const std::string& folder, const std::string& name) {
    Discard();
    Fd dir(OpenFolder(folder));
    if (dir.fd < 0) return errno == ENOENT ? FileFailure::BadPath : Refuse(FailureFromErrno(errno), DeniedReason(errno));
    return OpenRead(dir.fd, RelativeName(name), false);
}

FileFailure CTFTPFile::OpenRead(int dirfd, const std::string& path, bool publicOnly) {
    Discard();
    refusal_.clear();
    std::string target;
    switch (ResolveAt(dirfd, path, target)) {
        case Resolution::FolderMissing: return FileFailure::BadPath;
        case Resolution::NameMissing: return FileFailure::NotFound;
        case Resolution::Found: break;
    }
    // O_NONBLOCK: opening a FIFO without a writer must not hang the server.
    int fd = OpenAt(dirfd, target, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Refuse(FailureFromErrno(errno), DeniedReason(errno));
    struct stat st{};
    // Decide on what was opened, not on what the name said before.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Refuse(FileFailure::AccessDenied, "it is not a regular file");
    }
    // The server runs with more rights than its anonymous clients: where no
    // served folder says what is meant for them, it hands out only files
    // that an unprivileged user could read, like the classic TFTP servers,
    // so private files (keys, shadow passwords) are never served.
    if (publicOnly) {
        if (const char* why = PublicReadRefusal(fd, st)) {
            ::close(fd);
            return Refuse(FileFailure::AccessDenied, why);
        }
    }
    fd_ = fd;
    pending_ = false;
    readPos_ = readLen_ = 0;
    return FileFailure::None;
}

FileFailure CTFTPFile::OpenForWrite(const std::string& path, bool overwrite, bool publicOnly) {
    return OpenWrite(AT_FDCWD, path, overwrite, publicOnly);
}

FileFailure CTFTPFile::OpenForWriteBeneath(const std::string& folder, const std::string& name, bool overwrite) {
    return OpenWriteBeneath(folder, name, overwrite, kNoReserve);
}

FileFailure CTFTPFile::OpenWriteBeneath(const std::string& folder, const std::string& name, bool overwrite,
                                        int64_t reserveFor) {
    Discard();
    refusal_.clear();
    failure_.clear();
    Fd dir(OpenFolder(folder));
    if (dir.fd < 0) {
        const int err = errno;
        FileFailure f = Fail("cannot open the receive folder", err);
        return err == ENOENT ? FileFailure::BadPath : f;
    }
    return OpenWrite(dir.fd, RelativeName(name), overwrite, false, reserveFor);
}

namespace {

// The targets of the uploads that run in this process, by folder (device and
// inode) and name: a second upload of a name is refused while the first runs,
// as a second writer of an existing file is by that file's lock.
std::mutex g_claimsMu;
std::set<std::string> g_claims;

bool Claim(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_claimsMu);
    return g_claims.insert(key).second;
}

void Unclaim(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_claimsMu);
    g_claims.erase(key);
}

}  // namespace

// What the uploads that run on one file system hold of the room above its
// reserve. The lock orders the looks at the file system with the claims, and
// keeps the making of new files one at a time, so that each upload's look
// counts every file made before it. `unwritten` falls without the lock as
// data is written: always after the write, and read before the file system is
// looked at, so that a byte in flight is counted twice rather than never.
struct UploadAccount {
    std::mutex mu;
    uint64_t uploads = 0;                // running uploads with claims here
    std::atomic<uint64_t> unwritten{0};  // claimed by them and not written yet
};

namespace {

// One account per file system the process has received on; kept for the
// process's life (there are as many as receive file systems).
UploadAccount& AccountFor(dev_t device) {
    static std::mutex mu;
    static std::map<dev_t, std::unique_ptr<UploadAccount>> accounts;
    std::lock_guard<std::mutex> lock(mu);
    auto& a = accounts[device];
    if (!a) a = std::make_unique<UploadAccount>();
    return *a;
}

// How much an upload without a tsize claims at a time: the file system is
// looked at once per stretch, not per block. A stretch is at least 64 KiB
// and at least 16 blocks, so large blocks (blksize up to 65464) do not look
// at it for nearly every block.
constexpr uint64_t kClaimStretch = 64 * 1024;
constexpr uint64_t kClaimBlocks = 16;
uint64_t ClaimStretch(size_t length) { return std::max<uint64_t>(kClaimStretch, uint64_t{length} * kClaimBlocks); }

// Names the temporary files take; never one a client could ask for by
// accident, and a dot keeps them out of ordinary listings.
std::string TemporaryName() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}() ^ (uint64_t{std::random_device{}()} << 32);
    uint64_t v = (seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(getpid());
    char text[40];
    std::snprintf(text, sizeof text, ".tftp-upload-%012llx", static_cast<unsigned long long>(v & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

FileFailure CTFTPFile::OpenWrite(int dirfd, const std::string& path, bool overwrite, bool publicOnly,
                                 int64_t reserveFor) {
    Discard();
    refusal_.clear();
    failure_.clear();
    std::string target;
    Resolution r = ResolveAt(dirfd, path, target);
    if (r == Resolution::FolderMissing) {
        Fail("cannot open its folder", ENOENT);
        return FileFailure::BadPath;
    }
    int err = 0;
    const bool exists = r == Resolution::Found && Exists(dirfd, target, err);
    if (exists && !overwrite) return FileFailure::FileExists;
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Refuse(FileFailure::AccessDenied, "it is not a regular file");
    // The folder the temporary file and the target share; beneath the served
    // folder when one confines the name.
    Fd dir(OpenAt(dirfd, folder, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return Fail("cannot open its folder", errno);
    struct stat fst{};
    if (fstat(dir.fd, &fst) != 0) return Fail("cannot open its folder", errno);
    // An upload that no receive folder confines could otherwise create or
    // replace any file the server may write (start-up scripts, keys): it may
    // create files only where every user may, as in a public incoming folder.
    if (publicOnly && !exists && !(fst.st_mode & S_IWOTH))
        return Refuse(FileFailure::AccessDenied, "outside the receive folder files are created only in folders that every user may write");
    struct stat old{};
    Fd lock;
    if (exists) {
        // The file to be replaced: one the service may write, a regular file,
        // locked against other writers (a writer that holds it already makes
        // this a sharing violation). It is not changed here.
        lock.fd = OpenAt(dirfd, target, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (lock.fd < 0) return Fail("cannot replace file", errno);
        if (fstat(lock.fd, &old) != 0 || !S_ISREG(old.st_mode))
            return Refuse(FileFailure::AccessDenied, "it is not a regular file");
        if (publicOnly && !(old.st_mode & S_IWOTH))
            return Refuse(FileFailure::AccessDenied, "outside the receive folder only files that every user may write are replaced");
        if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) return Refuse(FileFailure::AccessDenied, DeniedReason(EWOULDBLOCK));
    }
    std::string claim = std::to_string(fst.st_dev) + ":" + std::to_string(fst.st_ino) + "/" + name;
    if (!Claim(claim)) return Refuse(FileFailure::AccessDenied, DeniedReason(EWOULDBLOCK));
    FileFailure f = FileFailure::None;
    if (reserveFor == kNoReserve) {
        f = CreateTemporary(dir.fd, exists ? &old : nullptr);
    } else {
        // The file system's look, the claim and the new file, one upload
        // at a time on this file system.
        UploadAccount& account = AccountFor(fst.st_dev);
        std::lock_guard<std::mutex> hold(account.mu);
        f = JoinAccount(account, dir.fd, reserveFor > 0 ? static_cast<uint64_t>(reserveFor) : 0);
        if (f == FileFailure::None) {
            f = CreateTemporary(dir.fd, exists ? &old : nullptr);
            if (f != FileFailure::None) {
                account.unwritten.fetch_sub(room_, std::memory_order_release);
                --account.uploads;
                account_ = nullptr;
                room_ = 0;
            }
        }
    }
    if (f != FileFailure::None) {
        Unclaim(claim);
        return f;
    }
    folderFd_ = dir.release();
    lockFd_ = lock.release();
    claim_ = std::move(claim);
    finalName_ = std::move(name);
    replace_ = overwrite;
    return FileFailure::None;
}

FileFailure CTFTPFile::CreateTemporary(int folderFd, const struct stat* replaced) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temp = TemporaryName();
        // One name in the folder's own descriptor: created here or nowhere,
        // never through a link. Made as a shared file, so that in a receive
        // folder shared by the service's account and the administrators'
        // group the file stays writable by both; the rename keeps what it got.
        int fd = safefile::OpenShared(folderFd, temp, O_WRONLY | O_EXCL);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail("cannot create file", errno);
        }
        if (replaced) {
            // The new file keeps the owner and permissions of the one it
            // replaces where the service may give them (the set-id bits go).
            int rc = fchown(fd, replaced->st_uid, replaced->st_gid);
            (void)rc;
            fchmod(fd, replaced->st_mode & 0777);
        }
        fd_ = fd;
        tempName_ = std::move(temp);
        return FileFailure::None;
    }
    return FileFailure::Other;
}

void CTFTPFile::EndUpload(bool commit, FileFailure& failure) {
    if (commit) {
        int rc;
        if (replace_) {
            rc = renameat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str());
        } else {
            // With overwrite off a file that appeared meanwhile is kept.
            rc = renameat2(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str(), RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                // A file system without the flag: a link fails the same way.
                rc = linkat(folderFd_, tempName_.c_str(), folderFd_, finalName_.c_str(), 0);
                if (rc == 0) unlinkat(folderFd_, tempName_.c_str(), 0);
            }
        }
        if (rc != 0) {
            failure = Fail("cannot store file", errno);
            commit = false;
        }
    }
    if (!commit) unlinkat(folderFd_, tempName_.c_str(), 0);
    LeaveAccount();
    ::close(folderFd_);
    folderFd_ = -1;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    Unclaim(claim_);
    claim_.clear();
    tempName_.clear();
    finalName_.clear();
}

namespace {

bool Confines(const std::string& folder, const std::string& path) {
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

FileFailure CTFTPFile::OpenForDownload(const std::string& folder, const std::string& path) {
    if (!Confines(folder, path)) return OpenForRead(LocalPath(path));
    return OpenForReadBeneath(LocalPath(folder), LocalPath(std::string_view(path).substr(folder.size())));
}

FileFailure CTFTPFile::OpenForUpload(const std::string& folder, const std::string& path, bool overwrite,
                                     int64_t expectedSize) {
    // The reserves are kept in the folder the file is made in, whatever
    // file system that is.
    const int64_t reserveFor = expectedSize >= 0 ? expectedSize : -1;
    if (!Confines(folder, path))
        return OpenWrite(AT_FDCWD, LocalPath(path), overwrite, /*publicOnly=*/true, reserveFor);
    return OpenWriteBeneath(LocalPath(folder), LocalPath(std::string_view(path).substr(folder.size())), overwrite,
                            reserveFor);
}

uint64_t UploadReserve(uint64_t fileSystemSize) { return std::min(fileSystemSize / 20, kMaxUploadReserve); }

uint64_t UploadInodeReserve(uint64_t fileSystemInodes) { return fileSystemInodes / 20; }

namespace {

// What a file system says of its size: the unit its counts are in, the bytes
// an unprivileged writer may still use and the reserve kept of them.
struct Room {
    bool counted = false;  // false: it does not say, and no reserve is kept
    uint64_t unit = 0;
    uint64_t reserve = 0;
    uint64_t available = 0;
};

Room RoomOf(const struct statvfs& fs) {
    Room r;
    if (fs.f_blocks == 0) return r;
    r.counted = true;
    r.unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    r.reserve = UploadReserve(static_cast<uint64_t>(fs.f_blocks) * r.unit);
    r.available = static_cast<uint64_t>(fs.f_bavail) * r.unit;
    return r;
}

// What is left above the reserve once `held` is counted as used.
uint64_t Above(const Room& r, uint64_t held) {
    return r.available > r.reserve + held ? r.available - r.reserve - held : 0;
}

std::string ReserveText(const Room& r) {
    return "the receive folder's file system keeps " + std::to_string(r.reserve) + " bytes free in reserve, and ";
}

// Said after a refusal when other uploads hold room on the file system.
std::string OthersText(uint64_t others) {
    if (others == 0) return "";
    return " with what " + std::to_string(others) + (others == 1 ? " other upload" : " other uploads") +
           " running there may still write";
}

}  // namespace

FileFailure CTFTPFile::JoinAccount(UploadAccount& account, int folderFd, uint64_t expected) {
    // What is claimed is read before the file system is looked at (see
    // UploadAccount).
    const uint64_t unwritten = account.unwritten.load(std::memory_order_acquire);
    struct statvfs fs{};
    if (fstatvfs(folderFd, &fs) != 0) fs = {};  // a file system that does not say keeps no reserve
    if (fs.f_files > 0) {
        // The new file takes one inode; the files of the other running
        // uploads were made before this look, under the account's lock.
        const uint64_t keep = UploadInodeReserve(fs.f_files);
        if (static_cast<uint64_t>(fs.f_favail) <= keep) {
            failure_ = "the receive folder's file system keeps " + std::to_string(keep) +
                       " of its inodes free in reserve, and no more than that is free";
            return FileFailure::DiskFull;
        }
    }
    const Room r = RoomOf(fs);
    uint64_t claim = 0;
    if (r.counted) {
        // Every running upload, this one too, may still write what it
        // claimed and one unit more: its last block is a whole unit.
        const uint64_t room = Above(r, unwritten + r.unit * (account.uploads + 1));
        if (room == 0 || expected > room) {
            failure_ = ReserveText(r) +
                       (expected > 0 ? "the file's " + std::to_string(expected) + " bytes would cross it"
                                     : std::string("no more than that is free")) +
                       OthersText(account.uploads);
            return FileFailure::DiskFull;
        }
        claim = expected;
    }
    account_ = &account;
    room_ = claim;
    roomClaims_ = 0;
    ++account.uploads;
    account.unwritten.fetch_add(claim, std::memory_order_release);
    return FileFailure::None;
}

FileFailure CTFTPFile::ClaimRoom(size_t length) {
    UploadAccount& account = *account_;
    std::lock_guard<std::mutex> hold(account.mu);
    const uint64_t unwritten = account.unwritten.load(std::memory_order_acquire);
    struct statvfs fs{};
    if (fstatvfs(fd_, &fs) != 0) fs = {};
    const Room r = RoomOf(fs);
    ++roomClaims_;
    const uint64_t need = length - room_;
    const uint64_t stretch = ClaimStretch(length);
    uint64_t claim = std::max(need, stretch);
    if (r.counted) {
        // This upload's own claim is in `unwritten` and it is among the uploads.
        const uint64_t room = Above(r, unwritten + r.unit * account.uploads);
        if (need > room) {
            failure_ = ReserveText(r) + "the next block of " + std::to_string(length) + " bytes would cross it" +
                       OthersText(account.uploads - 1);
            return FileFailure::DiskFull;
        }
        claim = std::max(need, std::min(stretch, room));
    }
    room_ += claim;
    account.unwritten.fetch_add(claim, std::memory_order_release);
    return FileFailure::None;
}

void CTFTPFile::LeaveAccount() {
    if (!account_) return;
    std::lock_guard<std::mutex> hold(account_->mu);
    account_->unwritten.fetch_sub(room_, std::memory_order_release);
    --account_->uploads;
    account_ = nullptr;
    room_ = 0;
}

std::optional<int64_t> CTFTPFile::Size() const {
    struct stat st{};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

long CTFTPFile::ReadRaw(uint8_t* buffer, size_t count, FileFailure& failure) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = ::read(fd_, buffer + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = FailureFromErrno(errno);
            return -1;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

int CTFTPFile::ReadByte(FileFailure& failure) {
    if (readPos_ == readLen_) {
        if (readBuf_.empty()) readBuf_.resize(8192);
        long n = ReadRaw(readBuf_.data(), readBuf_.size(), failure);
        if (n < 0) return -2;
        readPos_ = 0;
        readLen_ = static_cast<size_t>(n);
        if (n == 0) return -1;
    }
    return readBuf_[readPos_++];
}

long CTFTPFile::ReadBlock(uint8_t* buffer, size_t count, bool netascii, FileFailure& failure) {
    failure = FileFailure::None;
    if (fd_ < 0) {
        failure = FileFailure::Other;
        return -1;
    }
    if (!netascii) return ReadRaw(buffer, count, failure);
    size_t produced = 0;
    if (pending_) {
        buffer[produced++] = pendingByte_;
        pending_ = false;
    }
    while (produced < count) {
        int c = ReadByte(failure);
        if (c == -2) return -1;
        if (c == -1) break;
        if (c == '\n') {
            buffer[produced++] = '\r';
            buffer[produced++] = '\n';
        } else if (c == '\r') {
            buffer[produced++] = '\r';
            buffer[produced++] = 0;
        } else {
            buffer[produced++] = static_cast<uint8_t>(c);
        }
    }
    if (produced > count) {
        // The last pair overran the block by one byte: it opens the next block.
        pendingByte_ = buffer[count];
        pending_ = true;
        produced = count;
    }
    return static_cast<long>(produced);
}

FileFailure CTFTPFile::Write(const uint8_t* data, size_t length) {
    if (fd_ < 0) return FileFailure::Other;
    // The claimed room is counted down at each write; the file system is
    // looked at again (others may have written or freed meanwhile) only when
    // this write would use it up.
    if (account_ && room_ < length) {
        FileFailure f = ClaimRoom(length);
        if (f != FileFailure::None) return f;
    }
    const bool written = safefile::WriteAll(fd_, std::string_view(reinterpret_cast<const char*>(data), length));
    const int err = errno;
    if (account_) {
        // After the write: the bytes are now the file system's to count.
        room_ -= length;
        account_->unwritten.fetch_sub(length, std::memory_order_release);
    }
    if (!written) return Fail("cannot write file", err);
    return FileFailure::None;
}

FileFailure CTFTPFile::Close() {
    FileFailure failure = FileFailure::None;
    if (fd_ >= 0 && ::close(fd_) != 0) failure = Fail("cannot write file", errno);
    fd_ = -1;
    pending_ = false;
    readPos_ = readLen_ = 0;
    if (folderFd_ >= 0) EndUpload(failure == FileFailure::None, failure);
    return failure;
}

void CTFTPFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_ = false;
    readPos_ = readLen_ = 0;
    FileFailure ignored = FileFailure::None;
    if (folderFd_ >= 0) EndUpload(false, ignored);
}

}  // namespace tftp
