// The document's file on disk (internal to the editor's core).
//
// The bootptab the editor is made for lies in the administrators' folder,
// which every member of the group may write, and root edits it too. So no
// one else may choose where the editor reads or writes:
// - A path is walked one name at a time from a descriptor of each folder;
//   the kernel never follows a link on the editor's behalf. A symbolic link
//   is followed only when the folder holding it can be written by nobody but
//   this user and root, so a user's own link in their own folder works as
//   before (the file it names is edited and the link kept). A link in a
//   folder others may write is refused: whoever planted it would choose the
//   file written. The same holds for root and for everyone else.
// - What is at the file's name is decided on a descriptor that does not open
//   it (O_PATH): a FIFO or a device is refused, never opened for reading.
// - A save makes the new text under a name nobody can predict (O_EXCL) in the
//   folder already held open, gives it the old file's mode, owner and group
//   (a new file's mode is the umask's and the folder's default ACL's),
//   syncs it and renames it over the name. The old file is never opened for
//   writing, and a folder swapped meanwhile cannot redirect the save.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tabeditor::docfile {

// Why a step failed, for a message "<where>: <why>".
struct Failure {
    int err = 0;        // the errno behind it; 0 for a refusal of the editor's own
    std::string where;  // the path as reached, a folder with a trailing '/'
    std::string why;    // the reason: the system's text or the editor's
    explicit operator bool() const { return !why.empty(); }
};

// A file's folder, held open, and its name there.
class Place {
public:
    Place() = default;
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    int dir() const { return dir_; }
    const std::string& name() const { return name_; }
    // The file's path as reached (a followed link's target in place of the link).
    const std::string& shown() const { return shown_; }
    // Its folder, with a trailing '/'.
    std::string folderShown() const;
    // What was at the name when it was found, not followed; exists false
    // when nothing was.
    bool exists() const { return exists_; }
    const struct stat& st() const { return st_; }

private:
    friend Failure Locate(const std::string& path, Place& place);
    int dir_ = -1;
    std::string folder_;  // the folder as reached ("" for the working folder)
    std::string name_;
    std::string shown_;
    bool exists_ = false;
    struct stat st_ {};
};

// Finds the folder and the name of path, following links only as the rule
// above allows.
Failure Locate(const std::string& path, Place& place);

// Refuses anything but a regular file at the place (nothing there passes).
Failure NotAFile(const Place& place);

// Reads the regular file at the place whole, into text, with its state in
// st. A file larger than maxSize fails with err EFBIG.
Failure Read(const Place& place, std::string& text, struct stat& st, uint64_t maxSize);

// Replaces the file at the place with text (or makes it as a shared file:
// mode 0666 less the umask, or as the folder's default ACL says), the new
// file's state in *made. Nothing but a regular file may be at the name.
Failure Replace(const Place& place, std::string_view text, struct stat* made);

}  // namespace tabeditor::docfile
