// A per-user settings hive of the test's own: XDG_CONFIG_HOME points at a
// fresh folder for as long as the object lives.
#pragma once
#include <stdlib.h>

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
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedUserHive(const ScopedUserHive&) = delete;
    ScopedUserHive& operator=(const ScopedUserHive&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tabeditor::test
