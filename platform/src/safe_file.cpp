// Pieces shared by the code that handles files where others may write (see
// platform/safe_file.h).
#include "platform/safe_file.h"

#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace safefile {

// getrandom may hand over fewer bytes than asked, so the loop adds to got until all twelve are in.
// The result has twelve characters, letters and digits only, so it can go into a file name as it
// is.
std::string RandomSuffix() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    std::string out;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Without the random source the name is still unique (O_EXCL), only guessable.
        unsigned value = i < got ? bytes[i] : static_cast<unsigned>(std::rand());
        // sizeof counts the closing NUL of the alphabet, hence the - 1: the divisor is 62, and a
        // byte of 65 picks index 3, 'D'.
        out.push_back(kAlphabet[value % (sizeof kAlphabet - 1)]);
    }
    return out;
}

// A regular file falls through to "not a file", so ask only after S_ISREG has failed.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a file";
}

// One write may take only part of the data, so the rest is offered again until none is left. After
// a false return, part of it may already be in the file.
bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno; EIO keeps the caller from reporting a stale
            // reason.
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Without O_EXCL in flags an existing file is opened as it is, and mode counts only for a new one.
// O_NOFOLLOW guards the last part of the name, not the folders before it.
int OpenShared(int dirFd, const std::string& name, int flags, mode_t mode) {
    return ::openat(dirFd, name.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
}

// The new file lies in the folder of name, so a later rename stays on one file system: "a/hive"
// gives "a/.hive." and the suffix. On success temp holds the name that the caller must rename or
// unlink.
int CreateTemp(int dirFd, const std::string& name, mode_t mode, std::string& temp) {
    // For a bare name npos + 1 wraps to 0, so base is the whole name and folder is empty.
    std::string base = name.substr(name.find_last_of('/') + 1);
    std::string folder = name.substr(0, name.size() - base.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = folder + "." + base + "." + RandomSuffix();
        int fd = OpenShared(dirFd, temp, O_WRONLY | O_EXCL, mode);
        // Only a taken name is worth another suffix; any other failure goes back at once with its
        // errno.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

namespace {

// The access ACL as the kernel keeps it in "system.posix_acl_access": a
// version word, then entries of tag (16 bits), permissions (16) and id (32),
// little-endian.
constexpr uint32_t kAclVersion = 2;
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20 };
constexpr uint16_t kWrite = 02;

struct AclEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

uint32_t Little(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The entries of the ACL of what fd refers to; empty when it has none
// (only the mode bits). False with errno when it cannot be read.
bool ReadAcl(int fd, std::vector<AclEntry>& entries) {
    entries.clear();
    std::vector<unsigned char> buf(512);
    ssize_t n;
    for (;;) {
        n = ::fgetxattr(fd, "system.posix_acl_access", buf.data(), buf.size());
        if (n < 0 && errno == EBADF) {
            // An O_PATH descriptor: its /proc name reaches the same file.
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            n = ::getxattr(proc.c_str(), "system.posix_acl_access", buf.data(), buf.size());
        }
        // ERANGE means the list outgrew the buffer: 512 bytes become 2048, then 8192, until the
        // size has passed the limit.
        if (n < 0 && errno == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        break;
    }
    // No ACL set, or a file system without ACLs, is success with no entries: the mode bits then
    // say everything.
    if (n < 0) return errno == ENODATA || errno == ENOTSUP;
    // Entries are 8 bytes after the 4-byte version, so 28 bytes are three entries and 30 are
    // refused.
    if (n < 4 || (n - 4) % 8 != 0 || Little(buf.data(), 4) != kAclVersion) {
        errno = EINVAL;
        return false;
    }
    for (ssize_t at = 4; at < n; at += 8) {
        const unsigned char* p = buf.data() + at;
        entries.push_back({static_cast<uint16_t>(Little(p, 2)), static_cast<uint16_t>(Little(p + 2, 2)), Little(p + 4, 4)});
    }
    return true;
}

std::string UserName(uid_t uid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    std::vector<char> buf(16384);
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_name;
    return std::to_string(gid);
}

}  // namespace

// An empty result means no writer outside trust was found. A failed look returns text too, so
// callers refuse what could not be judged.
std::string UntrustedWriter(int fd, const Trust& trust) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::string("it cannot be looked at: ") + std::strerror(errno);
    if (st.st_mode & S_IWOTH) return "everyone may write it";
    // The owner is judged even without a write bit, since an owner can change the mode at will.
    if (!trust.user(st.st_uid)) return "it belongs to " + UserName(st.st_uid);
    std::vector<AclEntry> acl;
    // A symbolic link has no ACL of its own (its /proc name would reach its target).
    if (!S_ISLNK(st.st_mode) && !ReadAcl(fd, acl)) return std::string("its access list cannot be read: ") + std::strerror(errno);
    // With an ACL the mode's group bits show its mask, not the owning group's rights, so they are
    // judged only here.
    if (acl.empty()) {
        if ((st.st_mode & S_IWGRP) && !trust.group(st.st_gid)) return "group " + GroupName(st.st_gid) + " may write it";
        return {};
    }
    // The mask caps named users and all groups, so it is found before any entry is judged. An
    // entry of 6 (rw) under a mask of 4 (r) leaves no write bit and is passed over.
    uint16_t mask = 07;
    for (const auto& e : acl)
        if (e.tag == kMask) mask = e.perm;
    for (const auto& e : acl) {
        if (!(e.perm & mask & kWrite)) continue;
        if (e.tag == kUser && !trust.user(e.id)) return "user " + UserName(e.id) + " may write it";
        // This entry's id names no group; the owning group comes from fstat.
        if (e.tag == kGroupObj && !trust.group(st.st_gid)) return "group " + GroupName(st.st_gid) + " may write it";
        if (e.tag == kGroup && !trust.group(e.id)) return "group " + GroupName(e.id) + " may write it";
    }
    return {};
}

std::string OthersThanRootMayWrite(int fd) {
    return UntrustedWriter(fd, {[](uid_t uid) { return uid == 0; }, [](gid_t gid) { return gid == 0; }});
}

}  // namespace safefile
