// A complete new file renamed over its target; see replace.h.
#include "imagelib/replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace imagelib {
namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "tmp" and six random letters or digits, as the temporary files of image
// creation are named.
std::string TempName(const std::string& folder) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        static unsigned counter;
        unsigned x = unsigned(getpid()) * 2654435761u + ++counter * 40503u;
        for (unsigned char& b : bytes) b = (unsigned char)(x >>= 3);
    }
    std::string name = folder + "/tmp";
    for (unsigned char b : bytes) name += kChars[b % (sizeof kChars - 1)];
    return name;
}

}  // namespace

int CopyBytes(int in, uint64_t inAt, int out, uint64_t outAt, uint64_t length, uint8_t* buffer, size_t bufferSize) {
    for (uint64_t done = 0; done < length;) {
        size_t chunk = size_t(std::min<uint64_t>(bufferSize, length - done));
        size_t got = 0;
        while (got < chunk) {
            ssize_t n = pread(in, buffer + got, chunk - got, off_t(inAt + done + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno;
            if (n == 0) break;
            got += size_t(n);
        }
        std::memset(buffer + got, 0, chunk - got);
        for (size_t put = 0; put < chunk;) {
            ssize_t n = pwrite(out, buffer + put, chunk - put, off_t(outAt + done + put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : ENOSPC;
            put += size_t(n);
        }
        done += chunk;
    }
    return 0;
}

unsigned UsualFileMode() {
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !tempName_.empty()) unlink(tempName_.c_str());
    fd_ = -1;
    tempName_.clear();
    committed_ = false;
}

bool ReplacementFile::Create(const std::string& target) {
    Discard();
    struct stat st {};
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        // Renaming over a device, a FIFO or a folder would put a plain file
        // where the system expects something else.
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        char real[PATH_MAX];
        if (!realpath(target.c_str(), real)) return false;
        path_ = real;
    } else {
        if (errno != ENOENT) return false;
        struct stat link {};
        if (lstat(target.c_str(), &link) == 0) {
            errno = ELOOP;  // a link to nothing: where the file would go is unclear
            return false;
        }
        path_ = target;
    }
    folder_ = FolderOf(path_);
    mode_t mode = exists ? (st.st_mode & 07777) : 0666;
    fd_ = open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, removed again on failure.
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            std::string name = TempName(folder_);
            fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) tempName_ = name;
            else if (errno != EEXIST) return false;
        }
    }
    if (fd_ < 0) return false;
    if (exists) {
        // The owner first: a change of owner clears the set-id bits that the
        // mode then puts back. Only root, or a member of the file's group, may
        // keep them; anyone else's replacement is theirs, as an editor's is.
        if (st.st_uid != geteuid() || st.st_gid != getegid()) (void)fchown(fd_, st.st_uid, st.st_gid);
        (void)fchmod(fd_, mode);  // exactly the target's, whatever the umask
    }
    return true;
}

bool ReplacementFile::Commit() {
    if (fd_ < 0 || committed_) {
        errno = EBADF;
        return false;
    }
    if (fsync(fd_) != 0) return false;
    // An unnamed file gets a name beside the target to be renamed from:
    // through /proc any user may link it; root may also link the descriptor.
    for (int attempt = 0; attempt < 100 && tempName_.empty(); ++attempt) {
        std::string name = TempName(folder_);
        std::string proc = "/proc/self/fd/" + std::to_string(fd_);
        if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
            tempName_ = name;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    if (tempName_.empty()) return false;
    if (rename(tempName_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        unlink(tempName_.c_str());
        tempName_.clear();
        errno = err;
        return false;
    }
    tempName_.clear();
    committed_ = true;
    // The rename itself is durable only once the folder is written out.
    int dir = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)fsync(dir);
        close(dir);
    }
    return true;
}

int ReplacementFile::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

}  // namespace imagelib
