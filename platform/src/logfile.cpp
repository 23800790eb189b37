#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logfile {

int OpenForAppend(const std::string& path, int& error) {
    error = 0;
    // Mode 0666, left to the umask and to the folder's default ACL: a log
    // that the administrators (desktop programs) and the services' account
    // both write is made writable by both in the shared log folder,
    // whichever of them creates it.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = EINVAL;
        return -1;
    }
    return fd;
}

std::string ReasonText(int error) {
    switch (error) {
        case ELOOP: return "it is a symbolic link";
        case EINVAL:
        case ENXIO:
        case EISDIR: return "it is not a regular file";
        default: return std::strerror(error);
    }
}

}  // namespace logfile
