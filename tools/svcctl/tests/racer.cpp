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
//   racer overflow DIR NAME GO    once the file GO exists, opens 100
//                                 connections to DIR/NAME that never send,
//                                 says "dropped" when the listener has closed
//                                 one of them, and holds the others
//   racer ask DIR NAME GO         connects to DIR/NAME, says "connected",
//                                 sends an interrogate only once the file GO
//                                 exists (a caller slow to send), and says
//                                 "answered ERROR STATE" or "no answer"
// Each waits at most 60 s for what it waits for.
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
#include <vector>

#include <poll.h>

#include "svc_internal.h"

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

// Waits for the file `go` (made by the test), 60 s at most.
bool WaitFor(const char* go) {
    for (int i = 0; i < 60000; ++i) {
        if (access(go, F_OK) == 0) return true;
        usleep(1000);
    }
    return false;
}

bool Address(int dir, const std::string& name, sockaddr_un* addr) {
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int Overflow(int dir, const std::string& name, const char* go) {
    sockaddr_un addr;
    if (!Address(dir, name, &addr) || !WaitFor(go)) return 1;
    std::vector<pollfd> held;
    while (held.size() < 100) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
        held.push_back({fd, POLLIN, 0});
    }
    // The listener closes a connection that waited too long or that a newer
    // one pushed out of its pool: the end reads as input.
    if (poll(held.data(), held.size(), 60000) <= 0) return 1;
    std::printf("dropped\n");
    std::fflush(stdout);
    pause();
    return 0;
}

int Ask(int dir, const std::string& name, const char* go) {
    sockaddr_un addr;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0 || !Address(dir, name, &addr) || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::printf("cannot connect: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("connected\n");
    std::fflush(stdout);
    if (!WaitFor(go)) return 1;
    const svc::detail::Request request{svc::detail::kMagic, svc::detail::kOpControl, svc::SERVICE_CONTROL_INTERROGATE};
    svc::detail::Reply reply{};
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request) ||
        recv(fd, &reply, sizeof reply, 0) != static_cast<ssize_t>(sizeof reply) || reply.magic != svc::detail::kMagic) {
        std::printf("no answer\n");
        return 1;
    }
    std::printf("answered %u %u\n", reply.error, reply.status[1]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(120);  // bounded, whatever happens to the test
    std::string mode = argc > 1 ? argv[1] : "";
    if (argc < (mode == "flood" ? 4 : 5)) {
        std::fprintf(stderr,
                     "usage: racer exchange DIR A B | racer plant DIR NAME TARGET | racer flood DIR NAME |\n"
                     "       racer overflow DIR NAME GO | racer ask DIR NAME GO\n");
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
    if (mode == "overflow") return Overflow(dir, argv[3], argv[4]);
    if (mode == "ask") return Ask(dir, argv[3], argv[4]);
    if (mode == "exchange") Exchange(dir, argv[3], argv[4]);
    if (mode == "plant") Plant(dir, argv[3], argv[4]);
    return 2;
}
