// Fixtures for the diskette, creation, add and menu tests: diskettes built by
// mkfs.fat and mcopy, the drive paths in a settings store of the test's own,
// a user interface that also answers four-button boxes, recorded progress.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "imagelib/image.h"

namespace imagelib::test {

// Answers four-button boxes from a queue (default: the last button).
class ButtonUi : public ScriptedUi {
public:
    int AskWithButtons(std::string_view caption, std::string_view text, Icon icon,
                       const std::vector<std::string>& labels) override;
    std::deque<int> buttons;
    std::vector<std::string> buttonQuestions;  // "caption|text"
};

class RecordedProgress : public ProgressSink {
public:
    void Report(const char* text, unsigned percent) override {
        lines.push_back(text ? text : "");
        percents.push_back(percent);
    }
    std::vector<std::string> lines;
    std::vector<unsigned> percents;
};

// A settings store under a folder of the test's own, naming the diskette
// device of drive A: (and B:).
class DriveSettings {
public:
    DriveSettings();
    ~DriveSettings();
    void SetDrive(uint32_t drive, const std::string& path);
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string oldRoot_;
    bool hadRoot_ = false;
};

struct DisketteFile {
    std::string path;        // "::DIR/NAME.EXT" form without the "::"
    std::vector<uint8_t> data;
    std::string attributes;  // for mattrib, e.g. "+s +h"
};

// mkfs.fat with a given size in KB (720, 1440), then mmd and mcopy of each
// file (folders made as needed); a label given names the volume.
void MakeDiskette(const std::string& path, unsigned kb, const std::vector<DisketteFile>& files,
                  const std::string& label = "");

// The standard source diskette of the creation tests: a boot diskette with
// system and hidden files, an empty file, a long name, sub-folders (one with
// 20 files) and a multi-cluster file.
std::vector<DisketteFile> BootDisketteFiles();

// The volume's label as mlabel -s shows it ("" when it has none).
std::string VolumeLabel(const std::string& image, uint64_t offset);

// Bytes free on a volume, as mdir counts them.
uint64_t BytesFree(const std::string& image, uint64_t offset);

// Output lines of a tool.
std::vector<std::string> ToolLines(const std::vector<std::string>& argv, int* status = nullptr);

// Every entry of a volume with attributes, as mattrib -/ lists them (long
// names shown where a volume has them).
std::vector<std::string> AttributeListing(const std::string& image, uint64_t offset);

// Every file's listing line of mdir -/ -a: name, size, date and time (long
// names and directory lines left out).
std::vector<std::string> FileListing(const std::string& image, uint64_t offset);

// A 1.44 MB volume made by mkfs.fat behind a TCP/IP code header of the given
// options, as the image file `image` (scratch files go to `scratchDir`).
void MakeTcpipImage(const std::string& image, const std::string& scratchDir, uint32_t options);

}  // namespace imagelib::test
