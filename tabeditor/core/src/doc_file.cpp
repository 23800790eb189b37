// The document's file on disk (see doc_file.h).
#include "doc_file.h"

#include "platform/paths.h"
#include "platform/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tabeditor::docfile {

namespace {

// The kernel's own limit on links in one lookup.
constexpr int kMaxLinks = 40;

const char kNotFollowed[] =
    "is a symbolic link in a folder others may write; not followed. Open the file it points to by its own path "
    "if that is the file you mean";

Failure Fail(int err, std::string where, std::string why = {}) {
    return {err, std::move(where), why.empty() ? std::strerror(err) : std::move(why)};
}

Failure NotRegular(const std::string& where, mode_t mode) {
    return {0, where, std::string("is ") + safefile::KindOf(mode) + ", not a regular file"};
}

// Whether anyone but this user and root may write in the folder (by its
// mode or its ACL; its owner may always make it writable). A link there may
// have been put by someone else, and is not followed. Root's group has no
// members but root on the machines we run on.
bool OthersMayWrite(int folder) {
    const uid_t self = ::geteuid();
    return !safefile::UntrustedWriter(folder, {[self](uid_t uid) { return uid == self || uid == 0; },
                                               [](gid_t gid) { return gid == 0; }})
                .empty();
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool ReadLinkAt(int dir, const std::string& name, std::string& target) {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buf.size()) {
            target.assign(buf.data(), static_cast<size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

int OpenStart(bool absolute) { return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

Place::~Place() {
    if (dir_ >= 0) ::close(dir_);
}

std::string Place::folderShown() const { return folder_.empty() ? "./" : Join(folder_, ""); }

Failure Locate(const std::string& path, Place& place) {
    // The components still to walk, the next one last.
    std::vector<std::string> todo;
    paths::PushComponents(todo, path);
    bool absolute = !path.empty() && path[0] == '/';
    if (place.dir_ >= 0) ::close(place.dir_);
    place.dir_ = OpenStart(absolute);
    place.folder_ = absolute ? "/" : "";
    if (place.dir_ < 0) return Fail(errno, absolute ? "/" : "./");
    if (todo.empty()) return path.empty() ? Fail(ENOENT, path) : NotRegular(path, S_IFDIR);

    for (int links = 0;;) {
        const std::string name = todo.back();
        todo.pop_back();
        const std::string here = Join(place.folder_, name);
        // O_PATH opens nothing: a FIFO or a device at the name is looked at, not opened.
        int fd = ::openat(place.dir_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (todo.empty() && err == ENOENT) {
                place.name_ = name;
                place.shown_ = here;
                place.exists_ = false;
                return {};
            }
            return Fail(err, todo.empty() ? here : here + "/");
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int err = errno;
            ::close(fd);
            return Fail(err, here);
        }
        if (S_ISLNK(st.st_mode)) {
            ::close(fd);
            if (OthersMayWrite(place.dir_)) return {0, here, kNotFollowed};
            std::string target;
            if (++links > kMaxLinks) return Fail(ELOOP, here);
            if (!ReadLinkAt(place.dir_, name, target)) {
                const int err = errno;
                return Fail(err, here);
            }
            // The target goes on from the link's folder, or from "/".
            if (!target.empty() && target[0] == '/') {
                ::close(place.dir_);
                place.dir_ = OpenStart(true);
                place.folder_ = "/";
                if (place.dir_ < 0) return Fail(errno, "/");
            }
            if (target.empty()) return Fail(ENOENT, here);
            const bool wasLast = todo.empty();
            paths::PushComponents(todo, target);
            // A link to "/" or "." names a folder, not a file.
            if (wasLast && todo.empty()) return NotRegular(here, S_IFDIR);
            continue;
        }
        if (todo.empty()) {
            ::close(fd);
            place.name_ = name;
            place.shown_ = here;
            place.exists_ = true;
            place.st_ = st;
            return {};
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(fd);
            return Fail(ENOTDIR, here);
        }
        ::close(place.dir_);
        place.dir_ = fd;
        place.folder_ = here;
    }
}

Failure NotAFile(const Place& place) {
    return place.exists() && !S_ISREG(place.st().st_mode) ? NotRegular(place.shown(), place.st().st_mode) : Failure{};
}

Failure Read(const Place& place, std::string& text, struct stat& st, uint64_t maxSize) {
    if (!place.exists()) return Fail(ENOENT, place.shown());
    if (Failure failure = NotAFile(place)) return failure;
    // Whatever was put at the name since it was looked at: a link is not
    // followed, a FIFO does not hold the open, and what was opened is
    // decided on its descriptor.
    int fd = ::openat(place.dir(), place.name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Fail(err, place.shown(), err == ELOOP ? "is a symbolic link; not followed" : "");
    }
    Failure failure;
    if (::fstat(fd, &st) != 0)
        failure = Fail(EIO, place.shown());
    else if (!S_ISREG(st.st_mode))
        failure = NotRegular(place.shown(), st.st_mode);
    else if (static_cast<uint64_t>(st.st_size) > maxSize)
        failure = Fail(EFBIG, place.shown());
    text.clear();
    char buf[65536];
    while (!failure) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            failure = Fail(err, place.shown());
        }
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > maxSize) failure = Fail(EFBIG, place.shown());
    }
    ::close(fd);
    return failure;
}

Failure Replace(const Place& place, std::string_view text, struct stat* made) {
    if (Failure failure = NotAFile(place)) return failure;
    // A new file is made as shared files are (the umask and the folder's
    // default ACL decide: in the administrators' folder every administrator
    // may edit it); an existing one keeps its mode, given below.
    std::string temp;
    int fd = safefile::CreateTemp(place.dir(), place.name(), place.exists() ? 0600 : safefile::kSharedFileMode, temp);
    // The new text is written beside the file: it is the folder that must
    // let this user make a file.
    if (fd < 0) {
        const int err = errno;
        return Fail(err, place.folderShown());
    }

    int err = 0;
    // The old file's owner and group, when this user may give the file away
    // (root, or the owner keeping a group of theirs); otherwise it belongs to
    // whoever saves it. Before the mode, since a change of owner clears the
    // set-id bits.
    if (place.exists() && ::fchown(fd, place.st().st_uid, place.st().st_gid) != 0) {
        // Not ours to give away; the group still, where this user is in it.
        if (::fchown(fd, static_cast<uid_t>(-1), place.st().st_gid) != 0) {
        }
    }
    if ((place.exists() && ::fchmod(fd, place.st().st_mode & 07777) != 0) || !safefile::WriteAll(fd, text) ||
        ::fsync(fd) != 0 || (made && ::fstat(fd, made) != 0))
        err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    // rename replaces whatever has the name by now (a link put there
    // included) and never follows it.
    if (err == 0 && ::renameat(place.dir(), temp.c_str(), place.dir(), place.name().c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlinkat(place.dir(), temp.c_str(), 0);
        return Fail(err, place.shown());
    }
    // The rename itself lasts once the folder is synced; a folder this user
    // may not read is left to the file system.
    int sync = ::openat(place.dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sync >= 0) {
        ::fsync(sync);
        ::close(sync);
    }
    return {};
}

}  // namespace tabeditor::docfile
