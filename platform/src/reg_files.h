// The settings store's files on disk (internal to the store).
//
// The machine hive lies in a folder the administrators' group may write, and
// root reads it (svcctl, ovreg, services without an account). So every hive
// and lock is opened without following a link and without blocking, and
// what was opened is checked on its descriptor before anything is read from
// it: a link, a FIFO or a device planted at a hive's name is an error said at
// once, never followed and never waited on. A new hive file is made under a
// name nobody can guess, with O_EXCL, and renamed into place.
#pragma once
#include "platform/reg.h"

#include <sys/stat.h>

#include <string>

namespace reg::files {

// The text behind reg::LastError() (per thread).
std::string& ErrorText();

// The folder of a file ("." for a bare name).
std::string DirOf(const std::string& file);

// What a hive file was when it was read: its mode, owner and group are
// given to the file that replaces it.
struct FileState {
    bool exists = false;
    struct stat st {};
};

// Reads a hive file whole. A missing file reads as empty (state.exists false);
// one that exists but cannot be read is ERROR_ACCESS_DENIED or
// ERROR_READ_FAULT, with ErrorText() naming the file and the reason.
LONG ReadHive(const std::string& file, std::string& text, FileState& state);

// Replaces a hive file with text: a new file beside it, with the old file's
// mode and group (and owner, when root writes) or newMode, synced and renamed
// over it.
LONG SaveHive(const std::string& file, const std::string& text, const FileState& old, mode_t newMode);

// A flock on a hive's lock file, dropped when the object goes.
class Lock {
public:
    Lock() = default;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // A writer's hold: the lock opened for writing (made, with newMode,
    // when missing) and locked exclusively.
    LONG Exclusive(const std::string& lock, mode_t newMode);
    // A reader's hold: the lock opened read-only and locked shared, so the
    // reader sees both files of a hive as one writer left them. A lock
    // that does not exist, or that this user may not open, is not taken:
    // rename already gives readers whole files. Anyone who can open the
    // lock can hold it, so a reader waits a bounded time and then reads
    // without it rather than hang.
    LONG Shared(const std::string& lock);

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Where a hive's folder comes from.
enum class Folder {
    Machine,  // the package's: made only inside a scratch root of the caller's own
    User,     // the user's configuration folder: made when missing
    Private,  // the user's volatile folder: made 0700, and it must be the user's alone
};

// Makes the folder when this kind may be made and checks it; an error names it.
LONG PrepareFolder(const std::string& dir, Folder kind);
// For reading: a private folder, when it exists, must be the user's alone.
LONG CheckPrivateFolder(const std::string& dir);

}  // namespace reg::files
