#include "platform/logfile.h"

#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logfile {

int OpenForAppend(const std::string& path, int& error) {
    error = 0;
    // Made as a shared file: a log that the administrators (desktop
    // programs) and the services' account both write is made writable by
    // both in the shared log folder, whichever of them creates it.
    const int fd = safefile::OpenShared(AT_FDCWD, path, O_WRONLY | O_APPEND | O_NONBLOCK);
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
