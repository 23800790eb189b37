// A path over the suite's 255-character limit whose first 255 characters
// name another file that exists: a program that cuts the path instead of
// refusing it uses that other file.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <string>

namespace ovtest {

struct LongPath {
    std::string path;     // 272 characters: `prefix` + ".previous-version"
    std::string prefix;   // 255 characters
};

// Both files made under `dir` (shorter than about 240 characters), each
// holding its own text. Empty paths when the folder could not be made.
inline LongPath MakeLongPath(const std::string& dir, const std::string& prefixText = "other\n",
                             const std::string& pathText = "chosen\n") {
    const std::string name = "/bootptab";
    const std::string folder = dir + "/" + std::string(255 - dir.size() - 1 - name.size(), 'd');
    LongPath p;
    if (::mkdir(folder.c_str(), 0755) != 0) return p;
    p.prefix = folder + name;
    p.path = p.prefix + ".previous-version";
    std::ofstream(p.prefix, std::ios::binary) << prefixText;
    std::ofstream(p.path, std::ios::binary) << pathText;
    return p;
}

}  // namespace ovtest
