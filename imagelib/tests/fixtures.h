// Shared helpers of the image library tests: temporary folders, real tools
// run by argument vector, volume files made by mkfs.fat, a scripted user.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "imagelib/image.h"

namespace imagelib::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit code, or -1 when the program could not run
    std::string output;  // stdout and stderr together
};
RunResult RunTool(const std::vector<std::string>& argv);

enum class VolumeKind { Floppy144, Floppy720, Extended8MB, Extended16MB };
// A fresh FAT12 volume file made by mkfs.fat.
void MakeVolume(const std::string& path, VolumeKind kind);

std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);
// Bytes of a given size in a pattern that differs per seed, so misplaced
// clusters show.
std::vector<uint8_t> Pattern(size_t size, unsigned seed);

// fsck.fat -n on a volume at an offset inside a file (copied out first, as
// fsck.fat reads a whole device). Returns fsck's output; status in *status.
std::string FsckVolume(const std::string& image, uint64_t offset, int* status);
// "file" or "file@@offset" for mtools' -i.
std::string MtoolsImage(const std::string& image, uint64_t offset);
// Expects a clean fsck.fat -n of the volume.
void ExpectFsckClean(const std::string& image, uint64_t offset);
// mtype of one file, as bytes (expects mtype to succeed).
std::vector<uint8_t> Mtype(const std::string& image, uint64_t offset, const std::string& name);

// Answers questions from a queue (default: the first, positive answer) and
// records every message and question.
class ScriptedUi : public UserInterface {
public:
    void ShowMessage(std::string_view caption, std::string_view text, Icon icon) override;
    Answer Ask(std::string_view caption, std::string_view text, Icon icon, Buttons buttons) override;

    std::deque<Answer> answers;
    std::vector<std::string> messages;   // "caption|text"
    std::vector<std::string> questions;  // "caption|text"
};

}  // namespace imagelib::test
