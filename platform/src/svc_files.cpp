// The service layer's files as root handles them: folders reached one name at
// a time without following links, files checked on the descriptor that was
// opened, and files written under a name nobody can predict.
//
// Root's rule: a process running as root never creates, opens, follows,
// changes the owner or mode of a name inside a folder that anyone but root
// can write, and never acts on a value (a path, a program, a port) that
// anyone but root can write.
#include "platform/reg.h"
#include "platform/paths.h"
#include "platform/safe_file.h"
#include "reg_files.h"
#include "svc_internal.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace svc::detail {

std::string RandomName() { return safefile::RandomSuffix(); }

int OpenDirChain(const std::string& path, bool create, DirCheck check, std::string* problem) {
    // The machine root is the caller's choice (its own environment); below it
    // every name is opened without following a link.
    std::string root = paths::Root();
    std::string start = root.empty() ? "/" : root;
    std::string rest;
    if (path.compare(0, root.size() + 1, root + "/") == 0) {
        rest = path.substr(root.size() + 1);
    } else {
        start = "/";
        size_t first = path.find_first_not_of('/');
        rest = first == std::string::npos ? "" : path.substr(first);
    }
    int fd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create && paths::MakeDirs(start)) {
        fd = open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (problem) *problem = start + ": " + std::strerror(errno);
        return -1;
    }
    std::string reached = start == "/" ? "" : start;
    auto refuse = [&](int err, const std::string& why) {
        if (problem) *problem = why;
        close(fd);
        errno = err;
        return -1;
    };
    // Who may write a folder: its mode bits and its ACL.
    std::string who;
    auto checkFd = [&](bool last) {
        if (check == DirCheck::None || (check == DirCheck::Last && !last)) return true;
        who = safefile::OthersThanRootMayWrite(fd);
        return who.empty();
    };
    auto whyFd = [&] { return (reached.empty() ? "/" : reached) + " can be written by others than root (" + who + ")"; };
    if (!checkFd(rest.empty())) return refuse(EACCES, whyFd());
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string name = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? rest.size() : slash + 1;
        if (name.empty() || name == ".") continue;
        reached += "/" + name;
        int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) return refuse(errno, reached + ": " + std::strerror(errno));
            next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int err = errno;
            return refuse(err, reached + ": " + (err == ELOOP ? "a link, not a folder" : std::strerror(err)));
        }
        close(fd);
        fd = next;
        if (!checkFd(pos >= rest.size())) return refuse(EACCES, whyFd());
    }
    return fd;
}

int WriteFileAt(int dirFd, const std::string& name, const std::string& text, mode_t mode, bool replace) {
    std::string temp = name + ".tmp." + RandomName();
    int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    int err = fchmod(fd, mode) == 0 ? 0 : errno;  // whatever the umask
    if (err == 0 && !safefile::WriteAll(fd, text)) err = errno;
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0) err = errno;
    if (err == 0) {
        // rename replaces whatever had the name (a planted link included)
        // without following it; link refuses an existing name, so that two
        // creators of one record cannot both win.
        int rc = replace ? renameat(dirFd, temp.c_str(), dirFd, name.c_str())
                         : linkat(dirFd, temp.c_str(), dirFd, name.c_str(), 0);
        if (rc != 0) err = errno;
    }
    if (err != 0 || !replace) unlinkat(dirFd, temp.c_str(), 0);
    return err;
}

bool ReadSmallFileAt(int dirFd, const std::string& name, std::string* text, struct stat* st) {
    // O_NONBLOCK: a FIFO put in a file's place must not hold the reader.
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat own {};
    if (!st) st = &own;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return false;
    }
    constexpr size_t kMaxFile = 64 * 1024;
    text->clear();
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text->append(buf, static_cast<size_t>(n));
        if (text->size() > kMaxFile) {
            close(fd);
            errno = EFBIG;
            return false;
        }
    }
    close(fd);
    return true;
}

}  // namespace svc::detail

namespace svc {

using namespace detail;

std::string SettingsWritableByOthers() {
    // A service run as root reads the machine hive and the volatile one;
    // if someone else may write either, or a folder on the way to them, he
    // chooses what root does (a log file's name, a folder to serve).
    for (bool isVolatile : {false, true}) {
        std::string hive = reg::HivePath(reg::Hive::LocalMachine, isVolatile);
        std::string folder = hive.substr(0, hive.rfind('/'));
        std::string problem;
        int dir = OpenDirChain(folder, false, DirCheck::All, &problem);
        if (dir < 0) {
            if (errno == ENOENT) continue;  // nothing stored there: nobody else wrote it
            return problem;
        }
        std::string name = hive.substr(hive.rfind('/') + 1);
        int fd = openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (fd < 0) continue;
        struct stat st {};
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const std::string who = regular ? safefile::OthersThanRootMayWrite(fd) : std::string();
        close(fd);
        if (!regular) return hive + " is not a regular file";
        if (!who.empty()) return hive + " can be written by others than root (" + who + ")";
    }
    return {};
}

std::string detail::ProgramWritableByOthers(const std::string& path, bool* missing, safefile::UniqueFd* program) {
    *missing = false;
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string("/: ") + std::strerror(errno);
    std::string reached;  // the folder fd is, "" for "/"
    auto folderName = [&] { return reached.empty() ? std::string("/") : reached; };
    // The names still to walk, first at the back.
    std::vector<std::string> names;
    auto push = [&](std::string_view p) { paths::PushComponents(names, p); };
    push(path);
    auto fail = [&](const std::string& why) {
        close(fd);
        return why;
    };
    int links = 0;
    for (;;) {
        struct stat folder {};
        if (fstat(fd, &folder) != 0) return fail(folderName() + ": " + std::strerror(errno));
        const std::string folderWho = safefile::OthersThanRootMayWrite(fd);
        const bool folderOpen = !folderWho.empty();
        const bool sticky = folder.st_mode & S_ISVTX;
        std::string folderWhy = folderOpen ? folderName() + " can be written by others than root (" + folderWho + ")" : "";
        if (folderOpen && sticky && folder.st_uid != 0) {
            const passwd* owner = getpwuid(folder.st_uid);
            folderWhy = folderName() + " can be written by others than root (it belongs to " +
                        (owner ? std::string(owner->pw_name) : "uid " + std::to_string(folder.st_uid)) +
                        ", who may rename anything in it although it is sticky)";
        }
        // Others may write it: only a sticky folder keeps them from renaming
        // a name of root's in it, and only when it is root's (its owner may
        // rename anything in it).
        if (folderOpen && !(sticky && folder.st_uid == 0)) return fail(folderWhy);
        if (names.empty()) return fail(path + " is a folder, not a program");
        const std::string name = names.back();
        names.pop_back();
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            *missing = errno == ENOENT || errno == ENOTDIR;
            return fail((reached + "/" + name) + ": " + std::strerror(errno));
        }
        if (folderOpen && st.st_uid != 0) return fail(folderWhy);
        if (S_ISLNK(st.st_mode)) {
            // Followed here, by name, in a folder that was checked.
            char target[4096];
            ssize_t n = readlinkat(fd, name.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40) return fail(reached + "/" + name + ": " + std::strerror(n <= 0 ? errno : ELOOP));
            target[n] = '\0';
            if (target[0] == '/') {
                close(fd);
                fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (fd < 0) return std::string("/: ") + std::strerror(errno);
                reached.clear();
            }
            push(target);
            continue;
        }
        if (name == "..") {
            // The folder above, checked as every other.
            int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (up < 0) return fail(reached + "/..: " + std::strerror(errno));
            close(fd);
            fd = up;
            reached = reached.substr(0, reached.rfind('/') == std::string::npos ? 0 : reached.rfind('/'));
            continue;
        }
        const std::string here = reached + "/" + name;
        if (!names.empty()) {
            int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                *missing = errno == ENOENT || errno == ENOTDIR;
                return fail(here + ": " + std::strerror(errno));
            }
            close(fd);
            fd = next;
            reached = here;
            continue;
        }
        int file = openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        close(fd);
        if (file < 0) return here + ": " + std::strerror(errno);
        safefile::UniqueFd opened(file);
        struct stat judged {};
        if (fstat(file, &judged) != 0 || !S_ISREG(judged.st_mode)) return here + " is not a regular file";
        if (const std::string who = safefile::OthersThanRootMayWrite(file); !who.empty())
            return here + " can be written by others than root (" + who + ")";
        // What was judged is what runs: its descriptor, not its name.
        if (program) *program = std::move(opened);
        return {};
    }
}

namespace {

// The interpreter the kernel runs for a script, read from its descriptor as
// the kernel reads it: at most its first 256 bytes, "#!" then the line up to
// the first newline (without one, the first 255 bytes, and only when the
// path ends within them), blanks and tabs before the path skipped, the path
// ending at the first blank, tab or NUL. False when the kernel would not run
// the file as a script (the exec then fails with ENOEXEC, nothing runs).
bool ScriptInterpreter(int fd, std::string* interpreter) {
    constexpr size_t kBuf = 256;  // the kernel's BINPRM_BUF_SIZE
    char buf[kBuf] = {};          // what lies beyond the file reads as NULs
    ssize_t n;
    do n = pread(fd, buf, sizeof buf, 0);
    while (n < 0 && errno == EINTR);
    if (n < 2 || buf[0] != '#' || buf[1] != '!') return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto ends = [&](char c) { return blank(c) || c == '\0'; };
    const char* newline = static_cast<const char*>(std::memchr(buf, '\n', kBuf));
    const char* lineEnd = newline ? newline : buf + kBuf - 1;
    const char* name = buf + 2;
    while (name < lineEnd && blank(*name)) ++name;
    if (name == lineEnd || *name == '\0') return false;  // no path
    const char* end = name;
    const char* cutEnd = newline ? lineEnd : buf + kBuf;  // the kernel looks at the last byte too
    while (end < cutEnd && !ends(*end)) ++end;
    if (!newline && end == cutEnd) return false;  // a path the buffer cuts off
    interpreter->assign(name, static_cast<size_t>(std::min(end, lineEnd) - name));
    return true;
}

}  // namespace

std::string detail::InterpreterWritableByOthers(int programFd, const std::string& path, bool* missing) {
    *missing = false;
    // The kernel runs an interpreter that is a script itself, up to four of
    // them in a row (five scripts, the last interpreter a program); root
    // follows as many.
    constexpr int kMaxInterpreterScripts = 4;
    std::string chain = path;  // "S names the interpreter I, which names J"
    safefile::UniqueFd interpreterFd;
    int fd = programFd;
    for (int scripts = 0;; ++scripts) {  // the interpreters so far that are scripts
        std::string interpreter;
        if (!ScriptInterpreter(fd, &interpreter)) return {};
        if (scripts > kMaxInterpreterScripts) {
            return chain + " in their #! lines, and the last is a script too: more interpreters that are scripts than " +
                   "the kernel runs (" + std::to_string(kMaxInterpreterScripts) + ")";
        }
        chain += (scripts == 0 ? " names the interpreter " : ", which names ") + interpreter;
        const std::string said = chain + (scripts == 0 ? " in its #! line" : " in their #! lines");
        if (interpreter[0] != '/') {
            return said + ", a relative path, which the kernel would look up from the folder the program starts in";
        }
        safefile::UniqueFd next;
        if (std::string problem = ProgramWritableByOthers(interpreter, missing, &next); !problem.empty()) {
            return said + ", and " + problem;
        }
        interpreterFd = std::move(next);
        fd = interpreterFd.get();
    }
}

std::string RootOnSettingsOthersMayWrite(uid_t euid) { return euid == 0 ? SettingsWritableByOthers() : std::string(); }

}  // namespace svc
