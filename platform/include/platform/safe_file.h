// Small pieces shared by the code that makes and reads files where others
// may write: the settings store, the service layer and the editors.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

namespace safefile {

// A descriptor that is closed when its owner goes, on every way out of a
// function. Moved, never copied; Release gives it up without closing it.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it held and takes fd (-1: nothing).
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Twelve letters and digits from the kernel's random source, for a file name
// nobody can plant a link at beforehand.
std::string RandomSuffix();

// What a name that is not a regular file is, for messages: "a folder",
// "a named pipe (FIFO)", "a device", "a socket", "a symbolic link".
const char* KindOf(mode_t mode);

// Writes all of `data` to `fd`; false with errno set (EIO when the file
// takes nothing more) otherwise.
bool WriteAll(int fd, std::string_view data);

// ---- Files the administrators and the services share ----
//
// The desktop programs (an administrator) and the services (their account)
// take turns on the same logs, received files, bootptab and machine
// settings. A new such file is made with kSharedFileMode (kSharedSettingsMode
// for settings, which others read but never write) and never changed with
// chmod afterwards: what it ends up as is the umask's and the folder's
// default ACL's to say. The shared folders' default ACLs give a new file to
// the administrators' group and the services' account; elsewhere the user's
// umask decides, as for any other program.
inline constexpr mode_t kSharedFileMode = 0666;
inline constexpr mode_t kSharedSettingsMode = 0664;

// Opens `name` (relative to `dirFd`, or a path with AT_FDCWD) with `flags`
// (the access mode and any of O_APPEND, O_EXCL, O_NONBLOCK, O_TRUNC),
// making it with `mode` when missing. Never through a symbolic link at the
// name (ELOOP), never becoming the controlling terminal; close-on-exec.
int OpenShared(int dirFd, const std::string& name, int flags, mode_t mode = kSharedFileMode);

// Makes a new file beside `name` in the folder `dirFd` under a name nobody
// can predict (".NAME.XXXXXXXXXXXX"), O_EXCL and never through a link, for
// writing; `mode` as OpenShared takes it. The way root writes any file (and
// anyone replaces one by rename). Returns the descriptor and sets `temp`, or
// -1 with errno.
int CreateTemp(int dirFd, const std::string& name, mode_t mode, std::string& temp);

// ---- Who may write a file or folder ----
//
// Judged on an opened descriptor (an O_PATH one too) with the mode bits and
// the access ACL: the owner (who may always change the mode), the owning
// group and every user and group the ACL names, each as the ACL's mask
// leaves them, and everyone else.
struct Trust {
    std::function<bool(uid_t)> user;   // users trusted to write
    std::function<bool(gid_t)> group;  // groups trusted to write (all their members)
};

// The first writer of what `fd` refers to that `trust` does not trust, in
// words: "it belongs to bob", "group staff may write it", "user bob may
// write it", "everyone may write it" (or "its access list cannot be read: …",
// which is not trusted either); "" when every writer is trusted.
std::string UntrustedWriter(int fd, const Trust& trust);

// The same for root's rule: trusted are root and root's group (which has no
// members but root on the machines we run on).
std::string OthersThanRootMayWrite(int fd);

}  // namespace safefile
