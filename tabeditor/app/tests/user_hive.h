// A per-user settings hive of the test's own: XDG_CONFIG_HOME points at a
// fresh folder for as long as the object lives.
#pragma once
#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tabeditor::test {

class ScopedUserHive {
public:
    ScopedUserHive() {
        char tmpl[] = "/tmp/tabwright-user.XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
        setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
    }
    ~ScopedUserHive() {
        SetReadOnly(false);  // what a failed test left read-only can be removed
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedUserHive(const ScopedUserHive&) = delete;
    ScopedUserHive& operator=(const ScopedUserHive&) = delete;
    const std::string& path() const { return path_; }

    // Makes the hive's folder read-only, as for a user who may not write it;
    // false when this machine cannot (the test then says so and skips). Root
    // is not stopped by a folder's mode, so for root the folder is marked
    // immutable instead, which stops root as well.
    bool SetReadOnly(bool on) {
        if (path_.empty()) return false;
        const std::string dir = path_ + "/ovalgate";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (geteuid() != 0) return ::chmod(dir.c_str(), on ? 0555 : 0755) == 0;
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok && ((flags & FS_IMMUTABLE_FL) != 0) != on) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

private:
    std::string path_;
};

}  // namespace tabeditor::test
