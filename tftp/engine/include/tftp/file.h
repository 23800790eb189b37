// The file of one transfer, and the one place where a request's file name
// becomes a file on disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace tftp {

// Why a file operation failed, in the classes the TFTP error codes tell apart.
enum class FileFailure {
    None,
    NotFound,      // the file is missing
    BadPath,       // a folder on the way is missing, or the name is unusable
    AccessDenied,  // permissions, a lock held by another writer, not a regular file
    DiskFull,
    FileExists,    // upload with overwriting off
    Other,
};

FileFailure FailureFromErrno(int err);

// Request names come from DOS-minded clients: '\' separates folders.
std::string LocalPath(std::string_view requestPath);

// The path a request opens: in secure mode the served folder (which ends in a
// separator) with the name added as received; otherwise the name alone,
// absolute or relative to the server's current folder.
std::string RequestPath(bool secureMode, const std::string& folder, const std::string& fileName);

// A path that contains ".." anywhere is refused before any file access.
bool PathHasDotDot(std::string_view path);

// Case-insensitive look-up for names whose exact spelling is missing: the
// server this replaces ran on a file system that ignored case, and stored
// bootptab files name boot files in whatever case they were typed.
enum class Resolution { Found, NameMissing, FolderMissing };
// `resolved` is the path to use: the existing file (exact spelling first), or
// for NameMissing the resolved folder followed by the name as given.
Resolution ResolvePath(const std::string& path, std::string& resolved);

// Opens `name` (relative) beneath the folder `dirfd`: no step of it, symbolic
// links included, may lead out of that folder (EXDEV when one does; an
// absolute name is refused the same way). Returns the descriptor, or -1 with
// errno set. The kernel's openat2 decides; where it is missing (ENOSYS, or a
// filter that answers EPERM) WalkBeneath does the same walk step by step.
int OpenBeneath(int dirfd, const std::string& name, int flags, mode_t mode = 0);
int WalkBeneath(int dirfd, const std::string& name, int flags, mode_t mode = 0);

// Why a file opened outside any served folder may not be served, or null when
// it may: an unprivileged user could read it (the file readable by others,
// every folder on its real path open to others), and it is none of the
// kernel's files under /proc, /sys or /dev.
const char* PublicReadRefusal(int fd, const struct stat& st);

// What uploads leave free on the receive folder's file system, so that
// uploads cannot fill it (logs and the system's own state may share it): 5 %
// of its size, at most 1 GiB; and 5 % of its inodes, so that empty files
// under new names cannot use those up. A file system that counts no inodes
// (f_files 0) keeps no inode reserve.
uint64_t UploadReserve(uint64_t fileSystemSize);
inline constexpr uint64_t kMaxUploadReserve = uint64_t{1} << 30;
uint64_t UploadInodeReserve(uint64_t fileSystemInodes);

// The room above a file system's reserve is shared by every upload that
// runs in the process: an upload claims room before it writes (its tsize at
// the request, then a stretch at a time as data comes), and gives back what
// it did not write when it ends. One account per file system (by device).
struct UploadAccount;

class CTFTPFile {
public:
    CTFTPFile() = default;
    ~CTFTPFile();
    CTFTPFile(const CTFTPFile&) = delete;
    CTFTPFile& operator=(const CTFTPFile&) = delete;

    // Opens a regular file for a download. FIFOs, devices and folders are
    // refused as AccessDenied without ever blocking on them. A path that no
    // folder confines is served only when PublicReadRefusal allows it.
    FileFailure OpenForRead(const std::string& path);
    // The same for a name confined to `folder` (secure mode): the name is
    // resolved beneath the folder, and whatever the service may read there
    // is served, since the administrator chose what the folder holds.
    FileFailure OpenForReadBeneath(const std::string& folder, const std::string& name);
    // Opens a file for an upload: with overwrite off it must not exist; with
    // overwrite on an existing regular file may be replaced. The data goes to
    // a new temporary file beside the target (created exclusively, no link
    // followed), and the target is untouched until Close() renames the
    // temporary file into its place; an upload that ends otherwise leaves
    // the target as it was. One upload at a time may name a file: an
    // existing one stays locked against other writers while the upload runs.
    // publicOnly: the file may be created only in a folder that every user
    // may write, and replaced only when every user may write it.
    FileFailure OpenForWrite(const std::string& path, bool overwrite, bool publicOnly = false);
    // An upload confined to `folder` (secure mode): the name is resolved
    // beneath the folder, so a planted link cannot send it elsewhere.
    FileFailure OpenForWriteBeneath(const std::string& folder, const std::string& name, bool overwrite);

    // The file of a request's path (as received, '\' separators): beneath
    // `folder` when the engine put that secure-mode folder in front of the
    // name, otherwise the path as it stands (folder empty).
    FileFailure OpenForDownload(const std::string& folder, const std::string& path);
    // An upload also keeps its file system's reserves free (see
    // UploadReserve), together with every other upload that runs: refused
    // as DiskFull when no room is left above the reserve, when
    // `expectedSize` (the client's tsize; -1 unknown) would cross it, or
    // when the new file would leave fewer free inodes than the inode
    // reserve. Writes that would cross it fail as DiskFull too.
    FileFailure OpenForUpload(const std::string& folder, const std::string& path, bool overwrite,
                              int64_t expectedSize = -1);

    // Why the last open was refused as AccessDenied, in words for the log.
    const std::string& RefusalReason() const { return refusal_; }
    // Why the last upload open, write or store failed, for the client's
    // ERROR and the log ("cannot create file: Permission denied"); empty
    // when it did not say.
    const std::string& FailureText() const { return failure_; }

    bool IsOpen() const { return fd_ >= 0; }
    // How often this upload has looked at its file system for more room
    // since it opened (a test counts them: it is meant to be rare).
    size_t RoomClaims() const { return roomClaims_; }
    // The opened file's size, or nullopt when its status cannot be read.
    std::optional<int64_t> Size() const;

    // Reads up to `count` bytes (netascii: the buffer holds count + 1 bytes
    // and LF goes out as CR LF, CR as CR NUL, the byte that does not fit
    // carried into the next block). Returns the bytes placed, or -1 with
    // `failure` set.
    long ReadBlock(uint8_t* buffer, size_t count, bool netascii, FileFailure& failure);
    FileFailure Write(const uint8_t* data, size_t length);
    // Closes the file; a failure here is a late write failure. An upload's
    // file then takes the place of its target (with overwrite off, only
    // while no file of that name has appeared meanwhile).
    FileFailure Close();
    // Closes the file; an upload's temporary file is removed.
    void Discard();

private:
    // OpenWrite's `reserveFor`: no reserve is kept (kNoReserve), or the
    // upload's expected size (-1 unknown).
    static constexpr int64_t kNoReserve = -2;
    FileFailure OpenRead(int dirfd, const std::string& path, bool publicOnly);
    FileFailure OpenWriteBeneath(const std::string& folder, const std::string& name, bool overwrite,
                                 int64_t reserveFor);
    FileFailure OpenWrite(int dirfd, const std::string& path, bool overwrite, bool publicOnly,
                          int64_t reserveFor = kNoReserve);
    FileFailure Refuse(FileFailure failure, const char* reason);
    // A failed step of an upload and its error number.
    FileFailure Fail(const char* step, int err);
    int ReadByte(FileFailure& failure);  // -1 at the end, -2 on failure
    long ReadRaw(uint8_t* buffer, size_t count, FileFailure& failure);

    // Under the account's lock, before the temporary file is made: whether
    // a new file and `expected` bytes (0 when unknown) fit above the
    // reserves with what the running uploads have claimed; claims them.
    FileFailure JoinAccount(UploadAccount& account, int folderFd, uint64_t expected);
    // Claims room for `length` bytes beyond what this upload holds.
    FileFailure ClaimRoom(size_t length);
    // Gives back what this upload claimed and did not write.
    void LeaveAccount();
    FileFailure CreateTemporary(int folderFd, const struct stat* replaced);
    void EndUpload(bool commit, FileFailure& failure);

    int fd_ = -1;
    // An upload that keeps the reserve: its file system's account, and the
    // bytes it has claimed there and not written yet (more are claimed when
    // a write would use them up).
    UploadAccount* account_ = nullptr;
    uint64_t room_ = 0;
    size_t roomClaims_ = 0;
    // An upload: the target's folder, the temporary file's name in it, the
    // target's name, whether it may replace a file, and the file it
    // replaces, held open for its lock.
    int folderFd_ = -1;
    std::string tempName_;
    std::string finalName_;
    bool replace_ = false;
    int lockFd_ = -1;
    std::string claim_;  // this upload's entry among the targets being written
    std::string refusal_;
    std::string failure_;
    bool pending_ = false;     // the netascii carry
    uint8_t pendingByte_ = 0;
    std::vector<uint8_t> readBuf_;
    size_t readPos_ = 0;
    size_t readLen_ = 0;
};

}  // namespace tftp
