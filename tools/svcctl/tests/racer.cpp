// What a member of the administrators' group may try against root's files,
// for the boundary tests. Runs until killed, 120 s at most:
//   racer exchange DIR A B        swaps DIR/A and DIR/B over and over
//                                 (renameat2 RENAME_EXCHANGE)
//   racer plant DIR NAME TARGET   keeps a link to TARGET at DIR/NAME, and
//                                 takes over every folder DIR/NAME.* (renamed
//                                 away, replaced by one of its own holding a
//                                 link "s" to TARGET)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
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

}  // namespace

int main(int argc, char** argv) {
    alarm(120);  // bounded, whatever happens to the test
    if (argc < 5) {
        std::fprintf(stderr, "usage: racer exchange DIR A B | racer plant DIR NAME TARGET\n");
        return 2;
    }
    int dir = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        std::fprintf(stderr, "racer: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::string mode = argv[1];
    if (mode == "exchange") Exchange(dir, argv[3], argv[4]);
    if (mode == "plant") Plant(dir, argv[3], argv[4]);
    return 2;
}
