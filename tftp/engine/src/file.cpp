#include "tftp/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// The entry of `folder` whose name equals `name` without regard to case; the
// smallest such name, so that the choice does not depend on directory order.
std::optional<std::string> FindNoCase(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<std::string> best;
    while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 && (!best || *best > e->d_name)) best = e->d_name;
    }
    closedir(dir);
    return best;
}

bool Exists(const std::string& path, int& err) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) return true;
    err = errno;
    return false;
}

}  // namespace

Resolution ResolvePath(const std::string& path, std::string& resolved) {
    int err = 0;
    // Exact spelling first; any failure but "missing" is left to the open.
    if (Exists(path, err) || err != ENOENT) {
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
        if (!Exists(candidate, err)) {
            auto match = err == ENOENT ? FindNoCase(prefix, part) : std::nullopt;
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

CTFTPFile::~CTFTPFile() {
    if (fd_ >= 0) ::close(fd_);
}

FileFailure CTFTPFile::OpenForRead(const std::string& path) {
    Close();
    std::string target;
    switch (ResolvePath(path, target)) {
        case Resolution::FolderMissing: return FileFailure::BadPath;
        case Resolution::NameMissing: return FileFailure::NotFound;
        case Resolution::Found: break;
    }
    // O_NONBLOCK: opening a FIFO without a writer must not hang the server.
    int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return FailureFromErrno(errno);
    struct stat st{};
    // The server runs with more rights than its anonymous clients: like the
    // classic TFTP servers it hands out only files that every user may read,
    // so private files (keys, shadow passwords) are never served.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IROTH)) {
        // Decide on what was opened, not on what the name said before.
        ::close(fd);
        return FileFailure::AccessDenied;
    }
    fd_ = fd;
    pending_ = false;
    readPos_ = readLen_ = 0;
    return FileFailure::None;
}

FileFailure CTFTPFile::OpenForWrite(const std::string& path, bool overwrite, bool publicOnly) {
    Close();
    std::string target;
    Resolution r = ResolvePath(path, target);
    if (r == Resolution::FolderMissing) return FileFailure::BadPath;
    if (r == Resolution::Found && !overwrite) {
        int err = 0;
        if (Exists(target, err)) return FileFailure::FileExists;
    }
    // An upload that no receive folder confines could otherwise create or
    // replace any file the server may write (start-up scripts, keys): it may
    // create files only where every user may, as in a public incoming folder.
    if (publicOnly && r != Resolution::Found) {
        auto slash = target.rfind('/');
        std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
        struct stat fst{};
        if (stat(folder.c_str(), &fst) != 0 || !(fst.st_mode & S_IWOTH)) return FileFailure::AccessDenied;
    }
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!overwrite) flags |= O_EXCL;
    int fd = ::open(target.c_str(), flags, 0644);
    if (fd < 0) return FailureFromErrno(errno);
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (publicOnly && r == Resolution::Found && !(st.st_mode & S_IWOTH))) {
        ::close(fd);
        return FileFailure::AccessDenied;
    }
    // Others may read but not write while the upload runs; a writer that
    // holds the file already makes this a sharing violation.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return FileFailure::AccessDenied;
    }
    if (overwrite && ftruncate(fd, 0) != 0) {
        FileFailure f = FailureFromErrno(errno);
        ::close(fd);
        return f;
    }
    fd_ = fd;
    return FileFailure::None;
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
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailureFromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return FileFailure::None;
}

FileFailure CTFTPFile::Close() {
    if (fd_ < 0) return FileFailure::None;
    int rc = ::close(fd_);
    fd_ = -1;
    pending_ = false;
    readPos_ = readLen_ = 0;
    return rc == 0 ? FileFailure::None : FailureFromErrno(errno);
}

}  // namespace tftp
