// A machine root of the test's own: a fresh folder named by OVALGATE_ROOT
// for as long as the object lives, removed with everything in it afterwards.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ovtest {

class ScopedRoot {
public:
    ScopedRoot() {
        char tmpl[] = "/tmp/ovroot.XXXXXX";
        if (mkdtemp(tmpl)) path_ = tmpl;
        setenv("OVALGATE_ROOT", path_.c_str(), 1);
    }
    ~ScopedRoot() {
        unsetenv("OVALGATE_ROOT");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

    // Empty when no folder could be made (the test then fails on its files).
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace ovtest
