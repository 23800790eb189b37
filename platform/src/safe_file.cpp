// Pieces shared by the code that handles files where others may write (see
// platform/safe_file.h).
#include "platform/safe_file.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace safefile {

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
        out.push_back(kAlphabet[value % (sizeof kAlphabet - 1)]);
    }
    return out;
}

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a file";
}

}  // namespace safefile
