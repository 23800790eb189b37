// The settings store's files on disk (see reg_files.h).
#include "reg_files.h"

#include "platform/paths.h"
#include "platform/priv.h"
#include "platform/safe_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace reg::files {
namespace {

constexpr size_t kMaxFileSize = 64u << 20;  // a settings file is small; refuse anything absurd

// Every hive and lock is opened so: a link at the name is not followed
// (ELOOP), a FIFO or device does not block the open, a terminal does not
// become ours. Whether it is a regular file is decided on the descriptor.
constexpr int kCareful = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// How long a reader waits for a writer's lock before reading without it. A
// writer holds it for one read-modify-write; only someone holding it on
// purpose makes a reader wait this long.
constexpr int kSharedLockTries = 1000;
constexpr long kSharedLockPauseNs = 2'000'000;

LONG ErrnoCode(int err, LONG other) {
    return (err == EACCES || err == EPERM || err == EROFS) ? ERROR_ACCESS_DENIED : other;
}

// The reason an open failed: O_NOFOLLOW says ELOOP for a link at the name.
std::string OpenReason(int err) {
    return err == ELOOP ? "is a symbolic link, which the settings store does not follow" : std::strerror(err);
}

LONG OpenError(const std::string& name, int err, LONG other) {
    ErrorText() = name + ": " + OpenReason(err);
    return ErrnoCode(err, other);
}

LONG Fail(const std::string& text, LONG code) {
    ErrorText() = text;
    return code;
}

LONG NotRegular(const std::string& name, mode_t mode, LONG code) {
    return Fail(name + ": is " + std::string(safefile::KindOf(mode)) + ", not a regular file", code);
}

// Decides on what was opened: a regular file, else an error naming it.
LONG CheckRegular(int fd, const std::string& name, struct stat& st, LONG code) {
    if (fstat(fd, &st) != 0) return OpenError(name, errno, code);
    return S_ISREG(st.st_mode) ? ERROR_SUCCESS : NotRegular(name, st.st_mode, code);
}

// The primary group of an account; -1 when it has no entry.
gid_t PrimaryGroup(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    return getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found ? found->pw_gid : static_cast<gid_t>(-1);
}

// Root acts only on settings that someone allowed to change them wrote: the
// file belongs to root, to the caller or to an administrator (members of the
// group rewrite the hive, and a rewrite makes the file theirs), and nobody
// else may write it, by its mode or its ACL: no other user, and no group but
// root's, the administrators' and the owner's own.
LONG CheckTrustedByRoot(int fd, const std::string& file, const struct stat& st) {
    if (geteuid() != 0) return ERROR_SUCCESS;
    if (st.st_mode & S_IWOTH) return Fail(file + ": anyone may write it, so root does not read it", ERROR_READ_FAULT);
    auto trusted = [](uid_t uid) { return uid == 0 || uid == getuid() || priv::IsAdministrator(uid, static_cast<gid_t>(-1)); };
    if (!trusted(st.st_uid))
        return Fail(file + ": belongs to user " + std::to_string(st.st_uid) +
                        ", who may not change the settings (not in the group \"" + priv::kAdminGroup +
                        "\"), so root does not read it",
                    ERROR_READ_FAULT);
    gid_t admins = static_cast<gid_t>(-1);
    priv::AdminGroupId(&admins);
    const gid_t ownersOwn = PrimaryGroup(st.st_uid);
    const std::string who = safefile::UntrustedWriter(
        fd, {trusted, [&](gid_t gid) { return gid == 0 || gid == admins || gid == ownersOwn; }});
    if (!who.empty())
        return Fail(file + ": " + who + " (only root and the group \"" + priv::kAdminGroup +
                        "\" may change the settings), so root does not read it",
                    ERROR_READ_FAULT);
    return ERROR_SUCCESS;
}

// The machine's folders are the package's. Only in a scratch root that
// belongs to the caller (tests, demos) does the store make them itself.
bool MayMakeMachineFolders() {
    const std::string root = paths::Root();
    struct stat st {};
    return !root.empty() && lstat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::string DirOf(const std::string& file) {
    size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

std::string& ErrorText() {
    thread_local std::string text;
    return text;
}

LONG ReadHive(const std::string& file, std::string& text, FileState& state) {
    text.clear();
    state = FileState{};
    int fd = open(file.c_str(), O_RDONLY | kCareful);
    if (fd < 0) {
        if (errno == ENOENT) return ERROR_SUCCESS;  // no file yet: an empty hive
        return OpenError(file, errno, ERROR_READ_FAULT);
    }
    LONG rc = CheckRegular(fd, file, state.st, ERROR_READ_FAULT);
    if (rc == ERROR_SUCCESS) rc = CheckTrustedByRoot(fd, file, state.st);
    char buf[65536];
    while (rc == ERROR_SUCCESS) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = OpenError(file, errno, ERROR_READ_FAULT);
        } else if (n == 0) {
            break;
        } else {
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > kMaxFileSize) rc = Fail(file + ": file too large for a settings file", ERROR_INVALID_DATA);
        }
    }
    close(fd);
    state.exists = rc == ERROR_SUCCESS;
    return rc;
}

LONG SaveHive(const std::string& file, const std::string& text, const FileState& old, mode_t newMode) {
    const std::string dir = DirOf(file);
    // The new file keeps the old one's mode and group (and owner, when root
    // writes), so a write by one administrator does not lock out the others.
    // A first hive is made as every shared file (newMode, left to the umask
    // and the folder's default ACL).
    std::string tmp;
    int fd = safefile::CreateTemp(AT_FDCWD, file, old.exists ? 0600 : newMode, tmp);
    if (fd < 0) return OpenError(file, errno, ERROR_WRITE_FAULT);
    if (old.exists && fchown(fd, geteuid() == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) != 0) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        return Fail(file + ": its group cannot be kept by this user (" + std::strerror(err) + ")", ERROR_ACCESS_DENIED);
    }
    bool ok = (!old.exists || fchmod(fd, old.st.st_mode & 07777) == 0) && safefile::WriteAll(fd, text) && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(tmp.c_str());
        ErrorText() = file + ": " + std::strerror(err);
        return ErrnoCode(err, ERROR_WRITE_FAULT);
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return ERROR_SUCCESS;
}

Lock::~Lock() {
    if (fd_ >= 0) close(fd_);  // closing drops the flock
}

LONG Lock::Exclusive(const std::string& lock, mode_t newMode) {
    int fd = open(lock.c_str(), O_RDWR | kCareful);
    if (fd < 0 && errno == ENOENT) {
        // Made whatever the umask; in the installed folder (setgid) it takes
        // the folder's group.
        fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | kCareful, newMode);
        if (fd >= 0 && fchmod(fd, newMode) != 0) {
            int err = errno;
            close(fd);
            return OpenError(lock, err, ERROR_WRITE_FAULT);
        }
        if (fd < 0 && errno == EEXIST) fd = open(lock.c_str(), O_RDWR | kCareful);  // made meanwhile
    }
    if (fd < 0) return OpenError(lock, errno, ERROR_WRITE_FAULT);
    struct stat st {};
    if (LONG rc = CheckRegular(fd, lock, st, ERROR_WRITE_FAULT); rc != ERROR_SUCCESS) {
        close(fd);
        return rc;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    fd_ = fd;
    return ERROR_SUCCESS;
}

LONG Lock::Shared(const std::string& lock) {
    int fd = open(lock.c_str(), O_RDONLY | kCareful);
    if (fd < 0) {
        if (errno == ENOENT || errno == EACCES) return ERROR_SUCCESS;
        return OpenError(lock, errno, ERROR_READ_FAULT);
    }
    struct stat st {};
    if (LONG rc = CheckRegular(fd, lock, st, ERROR_READ_FAULT); rc != ERROR_SUCCESS) {
        close(fd);
        return rc;
    }
    for (int i = 0; i < kSharedLockTries; ++i) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            fd_ = fd;
            return ERROR_SUCCESS;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        timespec pause{0, kSharedLockPauseNs};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return ERROR_SUCCESS;
}

LONG CheckPrivateFolder(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return ERROR_SUCCESS;  // nothing stored yet
        return OpenError(dir, errno, ERROR_ACCESS_DENIED);
    }
    struct stat st {};
    int ok = fstat(fd, &st);
    close(fd);
    if (ok != 0) return OpenError(dir, errno, ERROR_ACCESS_DENIED);
    if (st.st_uid != geteuid())
        return Fail(dir + ": belongs to user " + std::to_string(st.st_uid) +
                        ", not to this user; the settings store keeps a user's volatile settings only in a "
                        "folder of the user's own",
                    ERROR_ACCESS_DENIED);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Fail(dir + ": others may write in it; the settings store keeps a user's volatile settings only in a "
                          "folder of the user's own",
                    ERROR_ACCESS_DENIED);
    return ERROR_SUCCESS;
}

LONG PrepareFolder(const std::string& dir, Folder kind) {
    struct stat st {};
    switch (kind) {
    case Folder::Machine:
        if (stat(dir.c_str(), &st) == 0 || !MayMakeMachineFolders()) break;
        if (!paths::MakeDirs(dir)) return OpenError(dir, errno, ERROR_WRITE_FAULT);
        break;
    case Folder::User:
        if (!paths::MakeDirs(dir)) return OpenError(dir, errno, ERROR_WRITE_FAULT);
        break;
    case Folder::Private:
        if (!paths::MakeDirs(DirOf(dir))) return OpenError(DirOf(dir), errno, ERROR_WRITE_FAULT);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OpenError(dir, errno, ERROR_WRITE_FAULT);
        return CheckPrivateFolder(dir);
    }
    // A machine folder that is missing is said as such (not as its lock's).
    if (stat(dir.c_str(), &st) != 0) return OpenError(dir, errno, ERROR_WRITE_FAULT);
    if (!S_ISDIR(st.st_mode)) return OpenError(dir, ENOTDIR, ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
}

}  // namespace reg::files
