// Opens an arbitrary file as a boot image and walks it: headers, every
// directory reachable (bounded in depth and count), every file's data; then
// makes, renames and deletes entries in it. No input may crash, hang or grow
// the file beyond the volume its boot sector describes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagelib/image.h"

namespace {

class AnswerYes : public imagelib::UserInterface {
public:
    void ShowMessage(std::string_view, std::string_view, imagelib::Icon) override {}
    imagelib::Answer Ask(std::string_view, std::string_view, imagelib::Icon, imagelib::Buttons b) override {
        return b == imagelib::Buttons::YesNo ? imagelib::Answer::Yes : imagelib::Answer::Ok;
    }
};

void Walk(imagelib::ImageContext& ctx, int depth, int& budget) {
    std::vector<uint8_t> buffer(65536);
    for (const imagelib::DirEntry& e : ctx.ListDirectory()) {
        if (--budget < 0) return;
        std::string name = e.DisplayName();
        ctx.ReadEntryData(e, buffer.data(), buffer.size());
        if (e.IsDirectory() && name != "." && name != ".." && depth < 4) {
            if (ctx.ChangeDirectory(name.c_str()) == 1) {
                Walk(ctx, depth + 1, budget);
                ctx.ChangeDirectory("..");
            }
        }
    }
}

// In memory where the machine has /dev/shm: changes that move the volume
// write the image out to disk before they replace it, which would make every
// run wait for the disk.
std::string TempPath() {
    static std::string path = [] {
        const char* tmp = getenv("TMPDIR");
        std::string folder = tmp ? tmp : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        return folder + "/imagelib-fuzz-" + std::to_string(getpid()) + ".img";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = TempPath();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    AnswerYes ui;
    imagelib::ImageContext ctx(&ui);
    if (ctx.OpenImage(path) == imagelib::kOk) {
        int budget = 2000;
        Walk(ctx, 0, budget);
        ctx.GetHeaderVersion();
        static const uint8_t text[3000] = {1, 2, 3};
        ctx.CreateFile("NEW.TXT", text, sizeof text, 0, 0, 0);
        ctx.MakeDirectory("NEWDIR");
        ctx.FlushImage();
        if (ctx.ChangeDirectory("NEWDIR") == 1) {
            ctx.CreateFile("IN.TXT", text, 10, 0, 0, 0);
            ctx.FlushImage();
            ctx.ChangeDirectory("..");
        }
        std::vector<imagelib::DirEntry> entries = ctx.ListDirectory();
        if (!entries.empty()) {
            std::string first = entries.front().DisplayName();
            ctx.RenameEntry(first, "RENAMED.X");
            ctx.WriteEntryData("RENAMED.X", text, 700);
            ctx.DeleteEntry("RENAMED.X");
            ctx.RemoveDirectoryIfEmpty("NEWDIR");
        }
        ctx.SetImageOptions(ctx.imageOptions() ^ imagelib::kOptPreOS);
        ctx.CloseImage();
    }
    // Every write lands inside the volume the boot sector describes (at most
    // 65535 sectors) behind a header of at most 4096 bytes.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > std::max<uint64_t>(size, 4096 + 65535ull * 512) + 4096)
        abort();
    unlink(path.c_str());
    return 0;
}
