#include "platform/lockfile.h"

#include "platform/paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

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
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
    if (removeFile) unlink(path_.c_str());
    close(fd_);
    fd_ = -1;
    path_.clear();
}

bool IsHeld(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; blocked waiters
        // are listed as "1: -> FLOCK ..." and hold nothing.
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        fields >> number >> kind;
        if (kind != "FLOCK") continue;
        fields >> mode >> access >> pid >> where;
        if (where == id) return true;
    }
    return false;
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
