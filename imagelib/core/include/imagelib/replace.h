// A file that takes the place of another only once it is complete.
//
// The new content is written to a file in the target's own folder (unnamed,
// where the file system allows it) and renamed over the target at the end, so
// that a process killed half-way, or a failure, leaves the old target as it
// was. Programs that read the target meanwhile (a TFTP server sending it) see
// the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace imagelib {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();  // discards the new file unless it was committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Opens the new file for reading and writing. A target that exists must be
    // a regular file (a link to one is followed): it is what gets replaced, and
    // the new file takes its permissions and, where allowed, its owner. A
    // target that does not exist yet gets the usual rw-rw-rw- less the umask.
    // False, with errno set, when no new file can be made there.
    bool Create(const std::string& target);
    int fd() const { return fd_; }
    // The path that the commit replaces (the target, links followed).
    const std::string& path() const { return path_; }

    // Writes the file out, gives it the target's name and writes the folder
    // out, so that after a crash the name holds the old file or the whole new
    // one. False, with errno set, when it did not replace the target.
    bool Commit();
    // After a commit: the descriptor, now the target's; the caller closes it.
    int Release();

private:
    void Discard();

    int fd_ = -1;
    std::string path_;
    std::string folder_;
    std::string tempName_;  // only where the file system has no unnamed files
    bool committed_ = false;
};

// Copies length bytes from one file to another through a buffer of
// bufferSize bytes; bytes past the end of the source are zeros. 0 when done,
// else the error number (ENOSPC for a write that wrote nothing).
int CopyBytes(int in, uint64_t inAt, int out, uint64_t outAt, uint64_t length, uint8_t* buffer, size_t bufferSize);

// The usual mode of a new file: rw-rw-rw- less the process's umask.
unsigned UsualFileMode();

}  // namespace imagelib
