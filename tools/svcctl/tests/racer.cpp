// What a member of the administrators' group may try against root's files,
// for the boundary tests. Runs until killed, 120 s at most:
//   racer exchange DIR A B        swaps DIR/A and DIR/B over and over
//                                 (renameat2 RENAME_EXCHANGE)
//   racer plant DIR NAME TARGET   keeps a link to TARGET at DIR/NAME, and
//                                 takes over every folder DIR/NAME.* (renamed
//                                 away, replaced by one of its own holding a
//                                 link "s" to TARGET)
//   racer flood DIR NAME          keeps opening connections to the socket
//                                 DIR/NAME that never send, 900 held at a
//                                 time (the oldest closed for each new
//                                 one), for 30 s at most
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>

namespace {

void Exchange(int dir, const char* a, const char* b) {
    for (;;) renameat2(dir, a, dir, b, RENAME_EXCHANGE);
}

void Plant(int dir, const std::string& name, const char* target) {
    const std::string prefix = name + ".";
    for (unsigned round = 0;; ++round) {
        unlinkat(dir, name.c_str(), 0);
        symlinkat(target, dir, name.c_str());
        if (round % 8 != 0) continue;
        int copy = dup(dir);
        DIR* list = copy < 0 ? nullptr : fdopendir(copy);
        if (!list) continue;
        rewinddir(list);
        while (dirent* e = readdir(list)) {
            std::string entry = e->d_name;
            if (entry.compare(0, prefix.size(), prefix) != 0 || entry.find(".mine") != std::string::npos) continue;
            if (renameat(dir, entry.c_str(), dir, (entry + ".mine").c_str()) != 0) continue;
            if (mkdirat(dir, entry.c_str(), 0777) == 0) {
                int own = openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY);
                if (own >= 0) {
                    symlinkat(target, own, "s");
                    close(own);
                }
            }
        }
        closedir(list);
    }
}

void Flood(int dir, const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::deque<int> held;
    for (time_t end = time(nullptr) + 30; time(nullptr) < end;) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            held.push_back(fd);
        }
        if (held.size() >= 900 || (fd < 0 && !held.empty())) {
            close(held.front());
            held.pop_front();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);  // bounded, whatever happens to the test
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc < (mode == "flood" ? 4 : 5)) {
        std::fprintf(stderr, "usage: racer exchange DIR A B | racer plant DIR NAME TARGET | racer flood DIR NAME\n");
        return 2;
    }
    int dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "racer: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    if (mode == "flood") {
        Flood(dir, argv[3]);
        return 0;
    }
    if (mode == "exchange") Exchange(dir, argv[3], argv[4]);
    if (mode == "plant") Plant(dir, argv[3], argv[4]);
    return 2;
}
