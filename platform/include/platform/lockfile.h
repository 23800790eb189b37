// Lock files: our stand-in for named kernel objects that mark "one at a time"
// (a running service, a single program instance). A lock is flock() on a file,
// usually under $OVALGATE_ROOT/run/ovalgate/, so it ends with its process,
// however that process ends: a crashed holder never leaves a stale lock.
#pragma once
#include <string>
#include <string_view>

namespace lockfile {

// $OVALGATE_ROOT/run/ovalgate/NAME.
std::string PathFor(std::string_view name);

class Lock {
public:
    Lock() = default;
    ~Lock();
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Takes the exclusive lock on path (creating the file and its folder)
    // without waiting for a holder (a few milliseconds at most). Returns 0, EWOULDBLOCK when another process holds it,
    // or another errno. A file that its last holder removed while this call
    // waited on it is detected and the lock is taken on the new file.
    int TryAcquire(const std::string& path);

    // Takes the exclusive lock on a file the caller opened and checked
    // (the Lock keeps fd), waiting for its holder at most timeoutMs. Returns
    // 0, ETIMEDOUT, or another errno; fd is closed on failure.
    int Wait(int fd, int timeoutMs);

    bool held() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // Replaces the file's contents (e.g. the holder's pid); false on failure.
    bool WriteText(std::string_view text);

    // Gives the lock up; with removeFile the file is unlinked first, while the
    // lock is still held, so no other process can be left holding a lock on
    // a file that no longer has a name. A file that may not be removed is
    // emptied instead.
    void Release(bool removeFile = false);

private:
    int fd_ = -1;
    std::string path_;
};

// True when some process holds the lock on path. It takes a shared lock for
// an instant; TryAcquire retries briefly so that this probe never makes a
// would-be holder fail.
bool IsHeld(const std::string& path);

// IsHeld, telling apart a file the caller may not open (Unknown) from one
// that nobody holds or that does not exist (Free).
enum class Holder { Free, Held, Unknown };
Holder Probe(const std::string& path);

// The file's contents (at most 4096 bytes); empty when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace lockfile
