#include "platform/lockfile.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lockfile {

std::string PathFor(std::string_view name) { return paths::RunDir() + "/" + std::string(name); }

Lock::~Lock() { Release(); }

Lock::Lock(Lock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

Lock& Lock::operator=(Lock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

int Lock::TryAcquire(const std::string& path) {
    Release();
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) paths::MakeDirs(path.substr(0, slash));
    // A holder that removes the file on release (Release(true)) may do so
    // between our open and our flock; we would then hold a lock on a file
    // without a name. Compare what we locked with what the path names now.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return errno;
        // IsHeld() probes with a shared lock for an instant; a few short
        // retries keep such a probe from passing for a holder.
        int rc = flock(fd, LOCK_EX | LOCK_NB);
        for (int retry = 0; rc != 0 && errno == EWOULDBLOCK && retry < 5; ++retry) {
            usleep(2000);
            rc = flock(fd, LOCK_EX | LOCK_NB);
        }
        if (rc != 0) {
            int err = errno;
            close(fd);
            return err;
        }
        struct stat locked {}, named {};
        if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            fd_ = fd;
            path_ = path;
            return 0;
        }
        close(fd);
    }
    return EAGAIN;
}

int Lock::Wait(int fd, int timeoutMs) {
    Release();
    // Polled rather than a blocking flock: the wait stays bounded, and a
    // probe's shared lock for an instant never passes for a holder.
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return 0;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || waited >= timeoutMs) {
            close(fd);
            return err == EWOULDBLOCK ? ETIMEDOUT : err;
        }
        usleep(10000);
    }
}

bool Lock::WriteText(std::string_view text) {
    if (fd_ < 0) return false;
    if (ftruncate(fd_, 0) != 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void Lock::Release(bool removeFile) {
    if (fd_ < 0) return;
    // A holder that may not remove names in the folder (a service under its
    // own account) empties the file instead, so no stale pid is left.
    if (removeFile && unlink(path_.c_str()) != 0) {
        int rc = ftruncate(fd_, 0);
        (void)rc;
    }
    close(fd_);
    fd_ = -1;
    path_.clear();
}

bool IsHeld(const std::string& path) { return Probe(path) == Holder::Held; }

Holder Probe(const std::string& path) {
    // A shared lock taken and dropped at once. (/proc/locks would spare the
    // holder even that instant, but on overlay filesystems it names the
    // lower file's device, which stat() of the path does not give.)
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Holder::Free : Holder::Unknown;
    bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held ? Holder::Held : Holder::Free;
}

std::string ReadText(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    std::string text(4096, '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

}  // namespace lockfile
