// Builds the demo's boot image with the image library: a TCP/IP boot image
// (code header in front of a FAT12 diskette volume) from a blank diskette
// volume, with a few files put inside it.
//
// usage: ovg-demo-image DISKETTE_VOLUME OUTPUT_IMAGE
#include "fixture_io.h"
#include "imagelib/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bootfixture::ConsoleUi;
using bootfixture::CopyFile;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DISKETTE_VOLUME OUTPUT_IMAGE\n", argv[0]);
        return 2;
    }
    // All later steps work on the copy, so the diskette volume given as input stays unchanged and
    // can be used again.
    if (!CopyFile(argv[1], argv[2])) {
        std::fprintf(stderr, "cannot copy %s to %s\n", argv[1], argv[2]);
        return 1;
    }
    ConsoleUi ui;
    imagelib::ImageContext image(&ui);
    if (image.OpenImage(argv[2]) != 0) {
        std::fprintf(stderr, "%s is not a usable diskette volume\n", argv[1]);
        return 1;
    }
    // The header goes in before any file is added; from then on the volume starts kHeaderSize
    // bytes into the image.
    if (image.SetImageSystem(imagelib::kSystemTcpip) != 0) {
        std::fprintf(stderr, "cannot put a code header in front of the volume\n");
        return 1;
    }
    std::printf("code header written: TCP/IP image, volume at offset %u\n", imagelib::kHeaderSize);

    uint16_t date = 0, time = 0;
    // Taken once, so both files carry the same DOS date and time.
    imagelib::TimeToDos(std::time(nullptr), &date, &time);
    const std::string readme = "This diskette image was served by Ovalgate.\r\n";
    std::string config;
    // Each line is 33 characters plus the digits of its number, 72890 bytes in all. That is more
    // than 64 KiB, so the file spans many sectors of the volume, while the readme fits in one.
    for (int i = 0; i < 2000; ++i) config += "LINE " + std::to_string(i) + " OF THE DEMO CONFIGURATION\r\n";
    struct File { const char* name; const std::string* data; };
    // File only points at the strings, which must outlive the loop.
    for (File f : {File{"README.TXT", &readme}, File{"CONFIG.SYS", &config}}) {
        int rc = image.CreateFile(f.name, reinterpret_cast<const uint8_t*>(f.data->data()), f.data->size(),
                                  imagelib::kAttrArchive, date, time);
        // The flush is tried only after the file was created, and either failure ends the program
        // with status 1.
        if (rc != imagelib::kOk || !image.FlushImage()) {
            std::fprintf(stderr, "cannot add %s to the image (%d)\n", f.name, rc);
            return 1;
        }
        std::printf("added %s (%zu bytes)\n", f.name, f.data->size());
    }
    // Closed before stat, so the size printed is that of the finished image.
    image.CloseImage();
    struct stat st {};
    stat(argv[2], &st);
    std::printf("image %s: %lld bytes\n", argv[2], static_cast<long long>(st.st_size));
    return 0;
}
