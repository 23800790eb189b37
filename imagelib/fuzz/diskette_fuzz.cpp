// A diskette's volume from arbitrary bytes, read as a file copy reads it:
// the root, every folder below it, every file's data and CONFIG.SYS. Whatever
// the bytes, the walk ends, and nothing is read outside what was loaded.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/sources.h"

namespace {

void Walk(imagelib::DisketteSource& source, const std::vector<imagelib::SourceItem>& items, int depth) {
    for (const imagelib::SourceItem& item : items) {
        if (item.isDirectory) {
            std::vector<imagelib::SourceItem> children;
            if (depth < 8 && source.List(item, &children)) Walk(source, children, depth + 1);
        } else if (item.size <= 4 * 1024 * 1024) {
            std::vector<uint8_t> data;
            int err = 0;
            if (source.Read(item, &data, &err) && data.size() != item.size) abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int fd = memfd_create("diskette", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size && pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    imagelib::DisketteSource source;
    if (!source.OpenPath("/proc/self/fd/" + std::to_string(fd))) return 0;
    std::vector<imagelib::SourceItem> items;
    if (source.Find("A:\\*.*", &items)) Walk(source, items, 0);
    std::vector<uint8_t> config;
    source.ReadRootFile("CONFIG.SYS", 65535, &config);
    return 0;
}
